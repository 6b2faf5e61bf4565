/*
 * Reads a physical disk's partition layout straight from its sectors and answers the restore
 * wizard's destination checks. DiskReader opens \\.\PhysicalDriveN and reads 512-byte units,
 * scaling each table's native sector numbers by per_sector so every position handed out is in
 * 512-byte units. ReadMbrPartitionTable walks the MBR and then the extended chain. The letter
 * functions open \\.\X: volumes for their extent and lock state, and the rest test or rewrite
 * sector 0. RescanDisks refreshes the shared DiskContext tables the letter lookups read.
 */
#include "restore/yarv_disks.h"

#include <cstring>
#include <set>

#include "disk/disk_tables.h"
#include "platform/core/ascii_case.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/partition_table.h"

namespace {

struct TypeRow {
  uint8_t type;
  const char16_t* name;
};
constexpr TypeRow kTypeTable[] = {
    {0x00, u"NONE"},  {0x01, u"FAT12"}, {0x01, u"FAT16"}, {0x04, u"FAT16"}, {0x06, u"FAT16"},
    {0x07, u"NTFS"},  {0x0B, u"FAT32"}, {0x0C, u"FAT32"}, {0x0E, u"FAT16"}, {0x1B, u"FAT32"},
    {0x1C, u"FAT32"}, {0x1E, u"FAT16"}, {0x83, u"LINUX"}, {0x42, u"DYNMC"},
};
// Caps the EBR walk, so a chain that never repeats an address still ends.
constexpr int kMaxChainLinks = 64;

// On any failure the constructors leave h invalid and units 0, so ok() and read() fail and callers
// need not check each step; the handle closes with the reader.
struct DiskReader {
  HANDLE h = INVALID_HANDLE_VALUE;
  int64_t per_sector = 1;  // 512-byte units per native sector
  int64_t units = 0;       // disk size in 512-byte units
  explicit DiskReader(PhysicalDiskNumber disk) {
    // The number is written into the path as one digit, so only disks 0 to 9 can be opened; index
    // 17 is the path's trailing '0'.
    if (disk.value < 0 || disk.value > 9) return;
    char16_t path[] = u"\\\\.\\PhysicalDrive0";
    path[17] = static_cast<char16_t>(u'0' + disk.value);
    h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DISK_GEOMETRY geometry{};
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    // A failed geometry query or a sector below 512 bytes keeps per_sector at 1; a 4096-byte
    // sector gives 8.
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned, nullptr) &&
        geometry.BytesPerSector >= 512)
      per_sector = geometry.BytesPerSector / 512;
    // Without the length, units stays 0 and read() rejects every unit.
    if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
      units = length.Length.QuadPart / 512;
  }
  // Opened for writing as well.
  DiskReader(PhysicalDiskNumber disk, bool write) : DiskReader(kNoPhysicalDisk) {
    // Starts from the delegated constructor's defaults and asks no geometry, so per_sector stays 1
    // and units given to read() are plain 512-byte units.
    if (!write || disk.value < 0 || disk.value > 9) return;
    char16_t path[] = u"\\\\.\\PhysicalDrive0";
    path[17] = static_cast<char16_t>(u'0' + disk.value);
    h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (ok() && DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
      units = length.Length.QuadPart / 512;
  }
  ~DiskReader() {
    if (ok()) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  // The 512 bytes at a 512-byte unit.
  bool read(int64_t unit, uint8_t* out) {
    LARGE_INTEGER to{};
    to.QuadPart = unit * 512;
    DWORD got = 0;
    // Unit 63 is byte 32256; a unit at or past the disk's end, or a short read, gives false.
    return unit >= 0 && unit < units && SetFilePointerEx(h, to, nullptr, FILE_BEGIN) &&
           ReadFile(h, out, 512, &got, nullptr) && got == 512;
  }
};

}  // namespace

// The first row whose byte matches wins; an unknown byte falls to row 0, which callers treat as no
// partition.
int RestoreTypeRow(uint8_t type) {
  for (int row = 0; row < static_cast<int>(std::size(kTypeTable)); ++row)
    if (kTypeTable[row].type == type) return row;
  return 0;
}

CString RestoreTypeName(int row) {
  // Row 0 and any row outside the table give the empty name.
  if (row <= 0 || row >= static_cast<int>(std::size(kTypeTable))) return CString();
  return kTypeTable[row].name;
}

std::vector<RestorePartitionEntry> ReadMbrPartitionTable(PhysicalDiskNumber disk) {
  std::vector<RestorePartitionEntry> out;
  DiskReader reader(disk);
  uint8_t mbr[512];
  // Sector 0 must end in the 0x55 0xAA boot record signature, or the list is empty.
  if (!reader.ok() || !reader.read(0, mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return out;
  // Entry bytes 4 (type), 8 (first sector) and 12 (sector count) are read little-endian; the start
  // is offset by base_native and both are scaled to 512-byte units. With 4096-byte sectors, base 0
  // and first sector 256, start is 2048.
  auto add = [&](const uint8_t* e, int64_t base_native, int64_t table_unit, int slot) {
    const int row = RestoreTypeRow(e[4]);
    // Unlisted types are dropped, and so is every entry once the cap is reached, while the walk
    // itself goes on.
    if (row == 0 || out.size() >= kMaxRestorePartitions) return;
    out.push_back({(base_native + platform::ReadLe32(e + 8)) * reader.per_sector, row,
                   int64_t{platform::ReadLe32(e + 12)} * reader.per_sector, table_unit, slot});
  };
  int64_t extended_native = -1;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* e = mbr + 446 + 16 * slot;
    // Only the MBR's first extended entry is followed; its start anchors every EBR link.
    if (platform::storage::IsDosExtendedType(e[4])) {
      if (extended_native < 0) extended_native = platform::ReadLe32(e + 8);
    } else if (e[4] != 0) {
      add(e, 0, 0, slot);
    }
  }
  // Logical drives: each EBR's data entry is relative to the EBR, its link
  // relative to the outer extended partition.
  std::set<int64_t> seen;
  int64_t ebr_native = extended_native;
  for (int link = 0; ebr_native > 0 && link < kMaxChainLinks; ++link) {
    // A start already visited means the chain loops.
    if (!seen.insert(ebr_native).second) break;
    uint8_t ebr[512];
    const int64_t unit = ebr_native * reader.per_sector;
    // An unreadable sector, one past the disk's end, or one without the signature stops the chain;
    // partitions found so far are kept.
    if (!reader.read(unit, ebr) || ebr[510] != 0x55 || ebr[511] != 0xAA) break;
    int64_t next = -1;
    for (int slot = 0; slot < 4; ++slot) {
      const uint8_t* e = ebr + 446 + 16 * slot;
      if (platform::storage::IsDosExtendedType(e[4])) {
        // A link of 0 names no next EBR, so next stays -1 and the loop ends.
        if (next < 0 && platform::ReadLe32(e + 8) != 0) next = extended_native + platform::ReadLe32(e + 8);
      } else if (e[4] != 0) {
        // Data entries are offset from this EBR, and their tableSector records the EBR's 512-byte
        // unit.
        add(e, ebr_native, unit, slot);
      }
    }
    ebr_native = next;
  }
  return out;
}

int32_t LetterPartitionNumber(char16_t letter) {
  const int index = LetterIndex(platform::AsciiUpper(letter));
  // An index of 0 or below gives 0; otherwise the number comes from DiskContext as RescanDisks
  // last built it.
  return index <= 0 ? 0 : DiskContext.letterPartitionNumber[index];
}

bool QueryLetterPartition(char16_t letter, int64_t& start, int64_t& length) {
  const int index = LetterIndex(platform::AsciiUpper(letter));
  // Indexes below 2 (A and B, by the 'A' + index mapping the path uses) are refused; path[4] is
  // the letter's place in \\.\C:.
  if (index < 2) return false;
  char16_t path[] = u"\\\\.\\C:";
  path[4] = static_cast<char16_t>(u'A' + index);
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  PARTITION_INFORMATION_EX info{};
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof info, &returned, nullptr);
  CloseHandle(h);
  if (!ok) return false;
  // 512-byte units, whatever the disk's sector size.
  start = info.StartingOffset.QuadPart / 512;
  length = info.PartitionLength.QuadPart / 512;
  return true;
}

bool IsLetterVolumeInUse(char16_t letter) {
  const int index = LetterIndex(platform::AsciiUpper(letter));
  if (index < 2) return false;
  char16_t path[] = u"\\\\.\\C:";
  path[4] = static_cast<char16_t>(u'A' + index);
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // An open that succeeds means no other program holds the volume.
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const DWORD error = GetLastError();
  // Any other error, such as a missing volume, does not count as in use.
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Each step updates DiskContext in this order; the value returned is DiskContext.diskCount, which
// ListedDiskCount caps at kMaxListedDisks.
int32_t RescanDisks() {
  DiskContext.diskCount = ReadDiskCount();
  EnumerateDisks();
  MapLettersToDisks();
  ListLetterVolumes();
  return DiskContext.diskCount;
}

int32_t ListedDiskCount() { return std::min<int32_t>(DiskContext.diskCount, kMaxListedDisks); }

bool IsFirstPartitionActive(PhysicalDiskNumber disk) {
  DiskReader reader(disk);
  uint8_t mbr[512];
  // Byte 446 is the first entry's status byte; 0x80 marks it active.
  return reader.ok() && reader.read(0, mbr) && mbr[446] == 0x80;
}

bool ClearDiskSignature(PhysicalDiskNumber disk) {
  DiskReader writer(disk, true);
  uint8_t mbr[512];
  // Sector 0 is read first, so when the whole sector is written back only the four signature bytes
  // change.
  if (!writer.ok() || !writer.read(0, mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
  std::memset(mbr + 440, 0, 4);
  LARGE_INTEGER to{};
  DWORD done = 0;
  return SetFilePointerEx(writer.h, to, nullptr, FILE_BEGIN) && WriteFile(writer.h, mbr, 512, &done, nullptr) &&
         done == 512 && FlushFileBuffers(writer.h);
}

std::vector<uint8_t> KoztBootTemplate;
DRUM_FRESH_STATE(KoztBootTemplate);

namespace {
constexpr size_t kBootManagerMarkBytes = 30;
}

bool IsKoztBootPartition(PhysicalDiskNumber disk, int64_t start, int64_t length) {
  // An empty or short template means no disk is recognised.
  if (KoztBootTemplate.size() < kBootManagerMarkBytes) return false;
  DiskReader reader(disk);
  uint8_t sector[512];
  if (!reader.ok() || !reader.read(0, sector) ||
      std::memcmp(sector, KoztBootTemplate.data(), kBootManagerMarkBytes) != 0)
    return false;
  // Byte 442 is an offset to the boot manager's record. With offset 0, the start is read from
  // bytes 264..267 and the length from 268..271, in native sectors scaled to 512-byte units.
  // Offsets above 240 would run past the sector and give false.
  const size_t b = sector[442];
  if (b + 268 + 4 > sizeof sector) return false;
  return int64_t{platform::ReadLe32(sector + b + 264)} * reader.per_sector == start &&
         int64_t{platform::ReadLe32(sector + b + 268)} * reader.per_sector == length;
}

bool DiskHasKoztPartition(PhysicalDiskNumber disk) {
  // Each partition the MBR walk lists is tested, and the disk is reopened for every one.
  for (const RestorePartitionEntry& e : ReadMbrPartitionTable(disk))
    if (IsKoztBootPartition(disk, e.start, e.length)) return true;
  return false;
}
