/*
 * Defines the process-wide disk state and the bounded lookups into its per-disk and per-letter
 * tables, which answer 0 or -1 for numbers outside the tables instead of indexing them.
 */
#include "disk/disk_context.h"

#include "platform/core/fresh_state.h"

DiskContextRecord DiskContext;
DiskListRowsRecord DiskListRows;
PartitionEntry sharedPartitionBuffer[kMaxPartitions] = {};
DRUM_FRESH_STATE(DiskContext, DiskListRows, sharedPartitionBuffer);
const WCHAR* const busNames[8] = {u"Unknown", u"IDE", u"SCSI", u"USB", u"SATA", u"NVMe", u"RAID", u"Other"};

bool InDiskTables(PhysicalDiskNumber disk) { return disk.value >= 0 && disk.value < kMaxPhysicalDisks; }

// The 0 for an out-of-table disk reads the same as geometry not yet read.
int32_t SectorMultiplierOf(PhysicalDiskNumber disk) {
  if (!InDiskTables(disk)) return 0;
  return DiskContext.sectorMultiplier[disk.value];
}

int32_t SectorsPerTrackOf(PhysicalDiskNumber disk) {
  if (!InDiskTables(disk)) return 0;
  return DiskContext.sectorsPerTrack[disk.value];
}

int LetterIndex(int32_t letter) {
  // Clearing bit 0x20 folds lowercase ASCII to uppercase: 'c' (0x63) becomes 'C' (0x43), index 2.
  int32_t upper = letter & ~0x20;
  if (upper < 'A' || upper > 'Z') return -1;
  return upper - 'A';
}
