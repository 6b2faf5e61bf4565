/*
 * Builds the disk and drive-letter tables in DiskContext and the rows in DiskListRows, and answers
 * the file and registry tests that recognise Windows, boot and running-system partitions.
 * DetectSystemAndSpecialDisks rebuilds everything in a fixed order: the registry disk count, the
 * physical disks probed for geometry and identity, each letter's disk number, each letter's volume
 * extent, and only then each disk's partition list matched against those extents. Letter volume
 * starts are kept divided by the disk's sector multiplier, so every comparison with a partition
 * start multiplies back first. FindRunningSystemPartitions does not use these tables; it asks each
 * volume directly for its disk and extent.
 */
#include "disk/disk_tables.h"

#include <cstring>

#include "disk/disk_access.h"
#include "disk/drive_identity.h"
#include "disk/drive_layout_table.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shell_folders.h"
#include "platform/registry/registry.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/volume_api.h"
#include "program_support/message_pump.h"
#include "program_support/path_helpers.h"
#include "program_support/registry_readers.h"
#include "program_support/running_system.h"
#include "program_support/shell_state.h"

namespace {

constexpr uint64_t kSectorBuffer = 4096;
constexpr int kMaxWindowsFolderMatches = 256;  // bounds the "\win*.*" walk
// Matches the record's model field, so the enumeration can copy the whole field into a buffer one
// byte longer that always stays zero-terminated.
constexpr size_t kModelTextSize = sizeof(DriveIdentityRecord{}.modelText);

bool Found(const CString& path) { return !FindFirstName(path).IsEmpty(); }

// Clearing bit 0x20 upper-cases an ASCII letter, e.g. 'c' (0x63) becomes 'C' (0x43); an upper-case
// letter is left as it is.
WCHAR Upper(WCHAR c) { return static_cast<WCHAR>(c & ~0x20); }

// Multiplier of a physical disk for comparing native positions with 512-byte
// units; a disk whose geometry was not read counts as 512-byte sectors (its
// letter volumes are then kept in 512-byte units too).
uint64_t CompareMultiplier(PhysicalDiskNumber disk) {
  // A multiplier of 0 or less counts as 1, so multiplying a stored start by it leaves the start
  // unchanged.
  int32_t m = SectorMultiplierOf(disk);
  return m > 0 ? static_cast<uint64_t>(m) : 1;
}


// Reads sector 0 into an aligned sector-sized buffer. The marker counts only when the read returns
// 0 and the bytes match without the marker's terminating zero.
bool HasOneTouchMarker(PhysicalDiskNumber disk) {
  alignas(64) uint8_t sector[kSectorBuffer] = {};
  if (!OpenDiskReadWrite(disk)) return false;
  int32_t result = ReadDiskSectors(sector, 0, 1);
  CloseCurrentDisk();
  return result == 0 &&
         memcmp(sector + kOneTouchMarkerOffset, kOneTouchDiskMarker, sizeof kOneTouchDiskMarker - 1) == 0;
}

// A partition row stores the index of its disk's header row in rowKind, while header rows store
// minus the listed number. A row that does not fit still leaves r unchanged, so the count stops at
// kMaxListRows.
void AddPartitionRow(int32_t& r, int32_t diskRow, const PartitionEntry& p) {
  if (r >= kMaxListRows) return;  // the lists have 26 rows; later partitions get none
  DiskListRows.rowKind[r] = diskRow;
  DiskListRows.rowStart[r] = p.start;
  DiskListRows.rowLength[r] = p.length;
  DiskListRows.rowEbrSector[r] = p.ebrSector;
  DiskListRows.rowSlot[r] = p.slot;
  ++r;
}

}  // namespace

void DetectSystemAndSpecialDisks() {
  DiskContext.systemDisk = kNoPhysicalDisk;
  DiskContext.destinationDisk = kNoListedDisk;
  DiskContext.MarkedBootDisk = 0;
  for (auto& kind : DiskListRows.rowKind) kind = 0;
  int32_t r = 0;

  // The count must be read first, because EnumerateDisks bounds its probing by it.
  DiskContext.diskCount = ReadDiskCount();
  EnumerateDisks();
  // Letters are mapped to disks before volumes are listed, because QueryLetterVolume needs a
  // letter's disk to scale its extent by that disk's multiplier.
  MapLettersToDisks();
  ListLetterVolumes();

  // The running Windows' disk, as its Windows drive's volume answers for it;
  // under WinPE the first disk with a Windows partition stands for it. The
  // machine says which it is, not a flag set at some earlier start.
  const bool winPE = IsRunningWinPE();
  const PhysicalDiskNumber runningDisk = winPE ? kNoPhysicalDisk : RunningSystemDisk();
  // Listed numbers beyond the table are never read, whatever the registry says.
  int32_t last = DiskContext.diskCount < kMaxListedDisks ? DiskContext.diskCount : kMaxListedDisks;
  for (int32_t n = 1; n <= last; ++n) {
    const ListedDiskIndex listed{n - 1};
    const PhysicalDiskNumber physical = ListedPhysicalDisk(listed);
    if (physical.is_none()) continue;
    CString model = DiskContext.listedModel[n];
    if (model.Trim().IsEmpty()) continue;

    int32_t diskRow = r;
    if (r < kMaxListRows) {
      // The header row is taken before the partitions are read, so the disk's partition rows
      // follow directly below it; diskRow still holds r when the table is full.
      DiskListRows.rowKind[r] = -n;
      ++r;
    }

    int32_t count = 0;
    // A disk whose size is 0 keeps count 0 and reads no partition list.
    if (DiskContext.listedDiskSize[n] != 0) count = ReadPartitionList(sharedPartitionBuffer, physical);
    const bool marked = HasOneTouchMarker(physical);
    if (marked) DiskContext.MarkedBootDisk = n;
    // In one-click mode the last marked disk becomes the destination. Otherwise the largest disk
    // without partitions is chosen; because the test is strict, the earlier of two equal sizes
    // stays.
    if (ShellState.oneClickAutoMode) {
      if (marked) DiskContext.destinationDisk = listed;
    } else if (count == 0) {
      const ListedDiskIndex current = DiskContext.destinationDisk;
      if (current.is_none() || DiskContext.listedDiskSize[n] > ListedSize(current))
        DiskContext.destinationDisk = listed;
    }
    DiskListRows.partitionsPerDisk[n] = count;

    // Letter starts were divided by m when stored. For example, with m = 8 a volume at byte offset
    // 1 MiB is stored as 2048 / 8 = 256, and 256 * 8 = 2048 matches a partition start of 2048.
    uint64_t m = CompareMultiplier(physical);
    for (int32_t k = 0; k < count && k < kMaxPartitions; ++k) {
      const PartitionEntry& p = sharedPartitionBuffer[k];
      for (int32_t l = 1; l <= DiskContext.letterVolumeCount; ++l) {
        const LetterVolume& v = DiskContext.letterVolumes[l];
        if (v.start * m != p.start || LetterPhysicalDisk(v.letter) != physical) continue;
        AddPartitionRow(r, diskRow, p);
        // Only the first partition that qualifies sets systemDisk. Under WinPE that is the first
        // lettered partition holding Windows files; otherwise it is any lettered partition on the
        // running disk.
        if (DiskContext.systemDisk.is_none()) {
          WCHAR letter = static_cast<WCHAR>(v.letter);
          bool system = winPE ? IsWindowsPartition(MakeDriveText(letter)) : physical == runningDisk;
          if (system) DiskContext.systemDisk = physical;
        }
      }
    }
  }
  // Counts both disk header rows and partition rows, at most kMaxListRows.
  DiskListRows.rowCount = r;
}

int32_t ReadDiskCount() {
  return ReadRegistryByte(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\disk\\Enum", u"Count");
}

void EnumerateDisks() {
  for (int n = 1; n <= kMaxListedDisks; ++n) DiskContext.listedToPhysical[n] = -1;
  for (int p = 0; p < 8; ++p) DiskContext.sectorMultiplier[p] = 0;
  // Physical numbers 0 to diskCount are probed while listed numbers remain:
  // a gap in the numbering is bridged once, and the number after the last
  // listed disk is still probed (and found absent).
  int32_t n = 1;
  // Example with diskCount 2 and physical disks 0 and 2 present: p=0 lists n=1. p=1 reads size 0,
  // sets listedDiskSize[2] to 0 and keeps n=2. p=2 overwrites listed 2 with disk 2. When disks 0
  // and 1 are both present, p=2 still reads its geometry before the break.
  for (int32_t p = 0; p <= DiskContext.diskCount; ++p) {
    uint64_t size = ReadDiskGeometry(PhysicalDiskNumber{p});
    if (n > DiskContext.diskCount || n > kMaxListedDisks) break;
    DiskContext.listedDiskSize[n] = size;
    if (size == 0) continue;
    DiskContext.listedToPhysical[n] = p;
    ReadDriveIdentityForDisk(PhysicalDiskNumber{p});
    char model[kModelTextSize + 1] = {};
    int32_t bus = 0;
    if (p < kDriveIdentityCount) {
      memcpy(model, DriveIdentities[p].modelText, kModelTextSize);
      // A bus code outside the name table falls back to index 0 of busNames.
      bus = DriveIdentities[p].busCode < kBusCodeCount ? DriveIdentities[p].busCode : 0;
    }
    DiskContext.listedModel[n] = CString(model);
    DiskContext.listedBusName[n] = busNames[bus];
    ++n;
  }
}

void MapLettersToDisks() {
  for (int i = 0; i < kLetterCount; ++i) DiskContext.letterToDisk[i] = -1;
  WCHAR roots[4 * kLetterCount + 2] = {};
  // GetLogicalDriveStringsW returns the size it needs when the buffer is too small, so a length at
  // or above the buffer's size is treated like failure. Each root "X:\" takes four characters plus
  // its zero.
  DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(roots)), roots);
  if (length == 0 || length >= std::size(roots)) return;
  for (const WCHAR* root = roots; *root; root += std::char_traits<char16_t>::length(root) + 1) {
    int index = LetterIndex(root[0]);
    if (index <= 0) continue;  // A: and anything that is no letter
    WCHAR path[] = u"\\\\.\\C:";
    path[4] = root[0];
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr);
    CloseHandle(h);
    if (!ok) continue;
    // Stored as the device number plus 1, so disk 0 is 1 and the cleared -1 still means unmapped.
    DiskContext.letterToDisk[index] = static_cast<int32_t>(number.DeviceNumber) + 1;
    DiskContext.letterPartitionNumber[index] = static_cast<int32_t>(number.PartitionNumber);
  }
}

int32_t ListLetterVolumes() {
  DiskContext.letterVolumeCount = 0;
  for (int32_t index = 0; index < 26; ++index) {
    LetterVolume v{};
    if (!QueryLetterVolume(v, index)) continue;
    // The table is 1-based; once kMaxLetterVolumes entries are stored, the remaining letters are
    // not added.
    if (DiskContext.letterVolumeCount >= kMaxLetterVolumes) break;
    DiskContext.letterVolumes[++DiskContext.letterVolumeCount] = v;
  }
  return DiskContext.letterVolumeCount;
}

int32_t QueryLetterVolume(LetterVolume& volume, int32_t index) {
  PumpMessages(ShellState.MainDialogHandle);
  WCHAR letter = static_cast<WCHAR>(u'C' + index);
  WCHAR path[] = u"\\\\.\\C:";
  path[4] = letter;
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  WCHAR root[] = u"C:\\";
  root[0] = letter;
  UINT type = GetDriveTypeW(root);
  // Only removable and fixed drives count; other drive types are closed and answer 0.
  if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) {
    CloseHandle(h);
    return 0;
  }
  PARTITION_INFORMATION_EX info{};
  DWORD returned = 0;
  if (!DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr)) {
    CloseHandle(h);
    return 0;
  }
  volume.letter = letter;
  volume.partitionNumber = static_cast<int32_t>(info.PartitionNumber);
  // Byte offsets are first turned into 512-byte units, then divided by the disk's multiplier when
  // one is known. A letter on an unmapped disk keeps plain 512-byte units.
  volume.start = static_cast<uint64_t>(info.StartingOffset.QuadPart) / 512;
  volume.length = static_cast<uint64_t>(info.PartitionLength.QuadPart) / 512;
  const PhysicalDiskNumber disk = LetterPhysicalDisk(letter);
  int32_t m = disk.is_none() ? 0 : SectorMultiplierOf(disk);
  if (m > 0) {
    volume.start /= static_cast<uint64_t>(m);
    volume.length /= static_cast<uint64_t>(m);
  }
  CloseHandle(h);
  return 1;
}

PhysicalDiskNumber LetterPhysicalDisk(int32_t letter) {
  const int index = LetterIndex(letter);
  // The table keeps the number + 1, so that -1 (and 0) mean unmapped.
  const int32_t numberPlusOne = index < 0 ? -1 : DiskContext.letterToDisk[index];
  return numberPlusOne > 0 ? PhysicalDiskNumber{numberPlusOne - 1} : kNoPhysicalDisk;
}

int32_t FindLetterByOffset(uint64_t start, PhysicalDiskNumber disk) {
  // Native positions of `disk` itself, so a lookup for another disk than the
  // current one compares in the right unit.
  uint64_t m = CompareMultiplier(disk);
  // Letters are tried in table order, so the first volume matching both start and disk wins.
  for (int32_t l = 1; l <= DiskContext.letterVolumeCount && l <= kMaxLetterVolumes; ++l) {
    const LetterVolume& v = DiskContext.letterVolumes[l];
    if (v.start * m == start && LetterPhysicalDisk(v.letter) == disk) return v.letter;
  }
  return -1;
}

bool IsWindowsPartition(const CString& driveText) {
  // A Windows or Winnt entry alone is not enough; one of bootmgr, pagefile.sys or ntldr must also
  // be present.
  if (!Found(driveText + u"\\Windows*.*") && !Found(driveText + u"\\Winnt*.*")) return false;
  return Found(driveText + u"\\bootmgr") || Found(driveText + u"\\pagefile.sys") || Found(driveText + u"\\ntldr");
}

bool IsWindowsDirectoryDrive(WCHAR letter) {
  WCHAR folder[260] = {};
  if (GetWindowsDirectoryW(folder, 260) == 0) return false;
  return folder[0] == letter;
}

bool HasNtdetect(WCHAR letter) { return Found(MakeDriveText(letter) + u"\\NTDETECT.COM"); }

bool HasWindowsSystem(WCHAR letter) {
  CString drive = MakeDriveText(letter);
  // The k-th match is reached by starting the search again and skipping k - 1
  // matches, since the kernel test below replaces the open search.
  for (int k = 1; k <= kMaxWindowsFolderMatches; ++k) {
    CString name = FindFirstName(drive + u"\\win*.*");
    // Match k costs one FindFirstName and k - 1 FindNextName calls. Fewer than k matches ends the
    // walk with false.
    for (int skip = 1; skip < k && !name.IsEmpty(); ++skip) name = FindNextName();
    if (name.IsEmpty()) return false;
    if (Found(drive + u"\\" + name + u"\\system32\\kernel32.dll")) return true;
  }
  return false;
}

bool HasWindowsSystem32(WCHAR letter) { return Found(MakeDriveText(letter) + u"\\WINDOWS\\SYSTEM32"); }

bool HasSystem32Folder(const CString& root) { return Found(root + u"\\WINDOWS\\SYSTEM32"); }

bool HasBootBcd(const CString& root) {
  // An empty root returns false, so it never turns into a search for the bare path "\BOOT\BCD".
  if (root.IsEmpty()) return false;
  return Found(root + u"\\BOOT\\BCD");
}

bool DriveHasBootBcd(WCHAR letter) { return Found(MakeDriveText(letter) + u"\\BOOT\\BCD"); }

CString MakeDriveText(WCHAR letter) {
  WCHAR text[3] = {letter, u':', 0};
  return CString(text);
}

WCHAR BootDirLetter() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return 0;
  WCHAR value[260] = {};
  // Leaving one WCHAR out of the size keeps the zeroed last character, so the value stays
  // terminated even when the stored string is not.
  DWORD type = 0, size = sizeof value - sizeof(WCHAR);
  LSTATUS rc = RegQueryValueExW(key, u"BootDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return 0;
  // The caller range-checks this result, so 0 and non-letters are dropped there.
  return Upper(value[0]);
}

namespace {

constexpr GUID kEfiSystemPartition = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

enum class VolumePlace { OnDisk, OnNoDisk, NoVolume, Unknown };

// Where the volume of drive `letter` lies: its disk and extent (512-byte
// units) as the volume itself reports them. OnNoDisk for a volume that is no
// disk's partition (a host folder, a RAM drive); NoVolume for a letter
// without one; Unknown when the volume is there but will not say.
VolumePlace LocateLetterVolume(WCHAR letter, RunningSystemPartition* part) {
  WCHAR path[] = u"\\\\.\\C:";
  path[4] = letter;
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only "not found" means the letter has no volume. Any other open failure is Unknown, which
    // FindRunningSystemPartitions turns into false.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? VolumePlace::NoVolume
                                                                          : VolumePlace::Unknown;
  }
  STORAGE_DEVICE_NUMBER number{};
  PARTITION_INFORMATION_EX info{};
  DWORD returned = 0;
  // A volume that cannot report a device number lies on no disk. Partition info is asked for only
  // after the device number is known.
  const bool onDisk =
      DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr);
  const bool placed =
      onDisk && DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr);
  CloseHandle(h);
  if (!onDisk) return VolumePlace::OnNoDisk;
  if (!placed) return VolumePlace::Unknown;
  part->disk = PhysicalDiskNumber{static_cast<int32_t>(number.DeviceNumber)};
  part->start = static_cast<uint64_t>(info.StartingOffset.QuadPart) / 512;
  part->length = static_cast<uint64_t>(info.PartitionLength.QuadPart) / 512;
  return VolumePlace::OnDisk;
}

// The active partitions (MBR) or EFI system partitions (GPT) of `disk`.
bool AddBootPartitionsOf(PhysicalDiskNumber disk, std::vector<RunningSystemPartition>* out) {
  HANDLE h = OpenDiskHandle(disk);
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  // A vector of 64-bit words gives the byte buffer the alignment the layout structures need.
  std::vector<uint64_t> words(kLayoutBufferSize / sizeof(uint64_t));
  auto* buffer = reinterpret_cast<uint8_t*>(words.data());
  DWORD returned = 0;
  const bool read = DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer, kLayoutBufferSize, &returned,
                                    nullptr) &&
                    returned >= kDriveLayoutHeaderSize;
  CloseDeviceHandle(h);
  if (!read) return false;
  const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer);
  // The count is limited to the entries that actually arrived, so a PartitionCount larger than the
  // returned bytes never causes reads past them.
  const uint64_t fit = (returned - kDriveLayoutHeaderSize) / sizeof(PARTITION_INFORMATION_EX);
  const uint64_t count = layout->PartitionCount < fit ? layout->PartitionCount : fit;
  for (uint64_t i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const PARTITION_INFORMATION_EX*>(buffer + kDriveLayoutHeaderSize +
                                                                     i * sizeof(PARTITION_INFORMATION_EX));
    // Entries of zero length are skipped before the partition style is tested.
    if (e->PartitionLength.QuadPart <= 0) continue;
    const bool boot = e->PartitionStyle == PARTITION_STYLE_MBR   ? e->Mbr.BootIndicator != 0
                      : e->PartitionStyle == PARTITION_STYLE_GPT ? SameGuid(e->Gpt.PartitionType, kEfiSystemPartition)
                                                                 : false;
    if (!boot) continue;
    // Both MBR active partitions and GPT EFI system partitions get the role ActivePartition.
    out->push_back({disk, static_cast<uint64_t>(e->StartingOffset.QuadPart) / 512,
                    static_cast<uint64_t>(e->PartitionLength.QuadPart) / 512, RunningSystemRole::ActivePartition});
  }
  return true;
}

}  // namespace

bool FindRunningSystemPartitions(std::vector<RunningSystemPartition>* out) {
  out->clear();
  RunningSystemPartition windows{};
  const WCHAR windowsLetter = WindowsDirectoryLetter();
  // When GetWindowsDirectoryW fails, the buffer stays zeroed and Upper(0) is 0, so the function
  // returns false here.
  if (windowsLetter < u'A' || windowsLetter > u'Z') return false;
  switch (LocateLetterVolume(windowsLetter, &windows)) {
    case VolumePlace::Unknown:
    case VolumePlace::NoVolume:  // the machine names a drive it does not have
      return false;
    case VolumePlace::OnNoDisk:
      return true;  // the system runs from no disk: none of their partitions is its own
    case VolumePlace::OnDisk:
      break;
  }
  windows.role = RunningSystemRole::WindowsDrive;
  // When a later step returns false, out keeps the entries already added.
  out->push_back(windows);
  const WCHAR bootLetter = BootDirLetter();
  if (bootLetter >= u'A' && bootLetter <= u'Z' && bootLetter != windowsLetter) {
    RunningSystemPartition boot{};
    const VolumePlace place = LocateLetterVolume(bootLetter, &boot);
    if (place == VolumePlace::Unknown) return false;  // a letter without a volume is a stale record
    boot.role = RunningSystemRole::BootDrive;
    // A boot letter with no volume, or one on no disk, gets no entry but does not fail the search.
    if (place == VolumePlace::OnDisk) out->push_back(boot);
  }
  // Only the Windows folder's disk is searched for active or EFI system partitions; its layout
  // read decides the result.
  return AddBootPartitionsOf(windows.disk, out);
}

WCHAR WindowsDirectoryLetter() {
  WCHAR folder[260] = {};
  GetWindowsDirectoryW(folder, 260);
  return Upper(folder[0]);
}
