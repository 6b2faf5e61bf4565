// Yarv's view of the machine's disks for the restore wizard: the partitions
// of a disk as its MBR and extended boot records list them (positions in
// 512-byte units whatever the disk's sector size), the drive-letter tables
// (which disk and partition number each letter lies on, each letter's
// extent) and the tests the destination checks make. The letter tables are
// the shared disk layer's (disk/disk_tables.h); this adds the restore's own
// partition walk and its small partition type table.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/cstring.h"
#include "program_support/disk_numbers.h"

// One partition: start and length in 512-byte units; the 512-byte sector
// that holds its table (0 for the MBR, else its EBR) and its slot there.
struct RestorePartitionEntry {
  int64_t start = 0;
  int32_t typeRow = 0;
  int64_t length = 0;
  int64_t tableSector = 0;
  int32_t slot = 0;
};

inline constexpr int kMaxRestorePartitions = 26;

// The row of a partition type byte in the restore's type table (0 = none,
// also for a byte the table does not hold), and the row's file-system name
// ("FAT32", "NTFS"...; empty for row 0).
int RestoreTypeRow(uint8_t type);
CString RestoreTypeName(int row);

// The data partitions of physical disk `disk`: primaries in slot order, then
// the logical drives in chain order; at most kMaxRestorePartitions. An EBR
// chain that loops, points outside the disk or cannot be read ends the
// list. Empty when the disk cannot be opened.
std::vector<RestorePartitionEntry> ReadMbrPartitionTable(PhysicalDiskNumber disk);

// The partition number of a drive letter; its extent (false when the letter
// has no volume). The letter's disk is the disk layer's LetterPhysicalDisk.
int32_t LetterPartitionNumber(char16_t letter);
bool QueryLetterPartition(char16_t letter, int64_t& start, int64_t& length);
// Whether the letter's volume is there but another program keeps it from
// being opened (it holds the volume locked, or writes its disk).
bool IsLetterVolumeInUse(char16_t letter);

// Rebuilds the disk and letter tables; returns the listed disk count.
int32_t RescanDisks();
// How many listed disks the tables hold; each one's physical number, size
// and model are the disk layer's lookups by listed index (disk/listed_disks.h).
int32_t ListedDiskCount();

// Zeroes the MBR disk signature (bytes 440..443); false when the disk
// cannot be read or written or holds no MBR.
bool ClearDiskSignature(PhysicalDiskNumber disk);

// True when the first MBR entry of the disk is marked active.
bool IsFirstPartitionActive(PhysicalDiskNumber disk);

// The start of the backup product's boot manager as a master boot record
// carries it: a disk whose sector 0 begins with its first 30 bytes carries
// the boot manager. Empty (as built): no boot manager's bytes are known, and
// no disk is taken to carry one.
extern std::vector<uint8_t> KoztBootTemplate;
// The disk carries the boot manager and the boot manager's own partition
// (recorded in sector 0 at the offset byte 442 names) has this start and
// length (512-byte units). A record that would lie past the sector's end
// names no partition.
bool IsKoztBootPartition(PhysicalDiskNumber disk, int64_t start, int64_t length);
// One of the disk's partitions is the boot manager's.
bool DiskHasKoztPartition(PhysicalDiskNumber disk);
