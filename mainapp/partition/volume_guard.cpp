#include "mainapp/partition/volume_guard.h"

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/partition_list.h"
#include "mainapp/partition/page_header.h"
#include "mainapp/partition/partition_state.h"
#include "mainapp/partition/partition_table_edit.h"
#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

namespace {

bool IsLetter(WCHAR c) { return c >= u'A' && c <= u'Z'; }

// The drives the running Windows needs: its Windows folder's and its boot
// folder's. Under WinPE the running system is X:, on no disk.
bool IsRunningSystemLetter(int32_t letter) {
  if (ShellState.winPEMode || !IsLetter(static_cast<WCHAR>(letter))) return false;
  return letter == WindowsDirectoryLetter() || letter == BootDirLetter();
}

// Physical disk of the running Windows, kNoPhysicalDisk when it runs from no disk.
PhysicalDiskNumber RunningSystemDisk() {
  if (ShellState.winPEMode) return kNoPhysicalDisk;
  return LetterPhysicalDisk(WindowsDirectoryLetter());
}

// The active partition of the running Windows' disk holds its boot files.
bool IsRunningBootPartition(const DiskMapItem& item) {
  if (RunningSystemDisk().is_none() || RunningSystemDisk() != SelectedPhysicalDisk()) return false;
  const int32_t count = ReadSelectedLayout();
  for (int32_t i = 0; i < count && i < kMaxLayoutEntries; ++i) {
    const LayoutEntry& e = DiskContext.layoutTable[i];
    if (e.lengthBytes != 0 && e.startBytes / 512 == item.start && (e.bootIndicator & 0x80) != 0) return true;
  }
  return false;
}

// Whether another user holds the volume: it cannot be opened as a device or
// refuses one lock (which is let go again at once).
bool IsVolumeInUse(int32_t letter) {
  if (!IsLetter(static_cast<WCHAR>(letter))) return false;
  WCHAR path[] = u"\\\\.\\C:";
  path[4] = static_cast<WCHAR>(letter);
  HANDLE volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
  }
  DWORD returned = 0;
  const bool locked = DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
  if (locked) DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(volume);
  return !locked;
}

}  // namespace

std::optional<GuardedVolume> FindGuardedVolume(uint64_t start, uint64_t length) {
  const auto& s = PartitionManagerState;
  // The system's volumes first: a running system also refuses its lock, and
  // its own reason is the one to give.
  for (const GuardReason reason : {GuardReason::RunningSystem, GuardReason::InUse}) {
    for (int32_t i = 0; i < s.diskMapCount && i < kMaxDiskMapItems; ++i) {
      const DiskMapItem& item = s.diskMap[i];
      if (item.partitionIndex < 0 || item.start < start || item.start - start >= length) continue;
      const bool guarded = reason == GuardReason::RunningSystem
                               ? IsRunningSystemLetter(item.driveLetter) || IsRunningBootPartition(item)
                               : IsVolumeInUse(item.driveLetter);
      if (guarded) return GuardedVolume{i, reason};
    }
  }
  return std::nullopt;
}

CString GuardMessage(const GuardedVolume& volume, GuardedAction action) {
  const DiskMapItem* item = ManagerMapItem(volume.item);
  CString name;
  if (item && IsLetter(static_cast<WCHAR>(item->driveLetter)))
    name = DriveText(item->driveLetter);
  else if (item)
    name = PartitionTypeName(item->type).Trim() + u" " + FormatSectorCount(item->length);
  const bool remove = action == GuardedAction::Delete;
  const char16_t* key = volume.reason == GuardReason::RunningSystem
                            ? (remove ? u"IDS_PartDeleteSystem" : u"IDS_PartFormatSystem")
                            : (remove ? u"IDS_PartDeleteInUse" : u"IDS_PartFormatInUse");
  CString text = LookupString(key);
  text.Replace(u"%1", name);
  return text;
}
