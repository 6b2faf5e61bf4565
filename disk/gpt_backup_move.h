// A GPT disk copied sector by sector onto a larger disk carries its tables
// as they were: the primary header still names the backup header at the
// source's last sector, the backup header and its entries lie there, in the
// middle of the copy, the last usable sector is the source's, and the
// protective MBR covers only the source's length. MoveGptBackupToDiskEnd
// puts the backup entries and header at the copy's own last sectors, gives
// both headers the new positions and last usable sector with fresh CRC32s,
// stretches the protective MBR entry that covered the whole source over the
// whole copy, and clears the old backup header and entries. The partition
// entries themselves (types, GUIDs, names, attributes, places) stay as the
// source had them.
#pragma once

#include <cstdint>
#include <string>

#include "program_support/disk_numbers.h"

enum class GptMoveOutcome {
  NotGpt,       // sector 0 holds no protective MBR entry: nothing to move
  AtDiskEnd,    // the backup header is already at the last sector
  Moved,        // the tables now end at the disk's last sector
  Damaged,      // the primary header or its entries fail their checks: nothing written
  DiskTooSmall, // the primary header names a backup beyond the disk's end
  IoFailed,     // a read or a write of the disk failed
};

struct GptMoveResult {
  GptMoveOutcome outcome = GptMoveOutcome::NotGpt;
  // For Damaged, DiskTooSmall and IoFailed: the structure, field, offset and
  // value at fault.
  std::string problem;
};

// Works on the physical disk `disk` through a handle of its own; every read
// is bounded by the disk's length and the header's own sizes.
GptMoveResult MoveGptBackupToDiskEnd(PhysicalDiskNumber disk);
