/*
 * Answers questions about the running system by asking Windows and the volumes themselves.
 * IsRunningSystemDrive combines the rest in a fixed order. The drive of the Windows folder counts
 * first, and WinPE stops there. Then comes the Setup key's BootDir drive. Last comes the volume of
 * the active MBR partition on the same physical disk as the Windows drive.
 */
#include "program_support/running_system.h"

#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shell_folders.h"
#include "platform/process/machine_link.h"
#include "platform/registry/registry.h"
#include "platform/storage/ioctl.h"

namespace {

WCHAR UpperLetter(WCHAR c) {
  // Any non-letter maps to 0, which the callers here take as no drive.
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - u'a' + u'A');
  return c >= u'A' && c <= u'Z' ? c : 0;
}

// Where a drive's volume lies: its disk, its first byte there and whether
// its partition is the active one. Asked of the volume opened without data
// access, so a volume another program holds still answers.
struct VolumePlace {
  // These defaults stay when the volume cannot be opened or either query fails.
  PhysicalDiskNumber disk = kNoPhysicalDisk;
  int64_t offset = -1;
  bool active = false;
};

VolumePlace PlaceOfDrive(WCHAR letter) {
  VolumePlace place;
  letter = UpperLetter(letter);
  if (!letter) return place;
  WCHAR path[] = u"\\\\.\\C:";
  // Index 4 is the C in \\.\C:, so D gives \\.\D:.
  path[4] = letter;
  HANDLE volume = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return place;
  STORAGE_DEVICE_NUMBER number{};
  PARTITION_INFORMATION_EX partition{};
  DWORD returned = 0;
  if (DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                      nullptr) &&
      DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof partition, &returned,
                      nullptr)) {
    place.disk = PhysicalDiskNumber{static_cast<int32_t>(number.DeviceNumber)};
    place.offset = partition.StartingOffset.QuadPart;
    // GPT partitions never count as active.
    place.active = partition.PartitionStyle == PARTITION_STYLE_MBR && partition.Mbr.BootIndicator;
  }
  CloseHandle(volume);
  return place;
}

// The drive of the Setup key's BootDir, 0 when there is none.
WCHAR BootDriveLetter() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  WCHAR value[MAX_PATH] = {};
  // One character is held back so the zeroed buffer keeps a terminator.
  DWORD type = 0, size = sizeof value - sizeof(WCHAR);
  const LSTATUS read = RegQueryValueExW(key, u"BootDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS && type == REG_SZ ? UpperLetter(value[0]) : 0;
}

}  // namespace

bool IsRunningWinPE() { return platform::process::Machine().os().winpe; }

WCHAR RunningWindowsLetter() {
  WCHAR folder[MAX_PATH] = {};
  // A folder without a drive letter gives 0. So does a buffer too small, since the call then
  // returns the needed size and leaves the buffer unwritten.
  if (GetWindowsDirectoryW(folder, MAX_PATH) < 2 || folder[1] != u':') return 0;
  return UpperLetter(folder[0]);
}

PhysicalDiskNumber RunningSystemDisk() {
  if (IsRunningWinPE()) return kNoPhysicalDisk;
  // A letter of 0 leaves PlaceOfDrive at its defaults, so the result is kNoPhysicalDisk.
  return PlaceOfDrive(RunningWindowsLetter()).disk;
}

bool IsRunningSystemDrive(WCHAR letter) {
  letter = UpperLetter(letter);
  if (!letter) return false;
  if (letter == RunningWindowsLetter()) return true;
  if (IsRunningWinPE()) return false;
  if (letter == BootDriveLetter()) return true;
  const PhysicalDiskNumber system = RunningSystemDisk();
  if (system.is_none()) return false;
  const VolumePlace place = PlaceOfDrive(letter);
  return place.active && place.disk == system;
}
