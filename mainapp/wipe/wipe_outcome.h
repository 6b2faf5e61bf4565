// What a secure deletion could not do: the sectors of its target that no
// pass wrote (they still hold the bytes they held before the deletion), the
// sector writes that failed, and whether the disk refused writing
// altogether (write-protected, removed, or not open for writing). The
// overwrite engine fills it; the progress page's closing message, the
// summary and the report say it. Native sectors of the target's disk.
#pragma once

#include <cstdint>
#include <vector>

#include "mainapp/records/disk_selection.h"
#include "platform/core/cstring.h"

struct SectorRun {
  uint64_t first = 0;
  uint64_t count = 0;
  uint64_t end() const { return first + count; }
  bool operator==(const SectorRun&) const = default;
};

struct WipeOutcomeRecord {
  // Every sector some pass wrote, as sorted runs that neither touch nor
  // overlap.
  std::vector<SectorRun> written;
  // Sector writes that failed, a sector once per pass.
  uint64_t failedSectorWrites = 0;
  // The disk refused writing: every write was turned away at once.
  bool diskRefusedWriting = false;

  void MarkWritten(uint64_t first, uint64_t count);
  // The sectors of [first, first + count) that no pass wrote.
  std::vector<SectorRun> Unwritten(uint64_t first, uint64_t count) const;
};

extern WipeOutcomeRecord WipeOutcome;

// The unwritten sectors of the target of the run.
std::vector<SectorRun> UnwrittenSectors(const DiskSelectionRecord& target);
uint64_t SectorsIn(const std::vector<SectorRun>& runs);
// "200-299, 400, 512-513": runs[from] and up to `most` - 1 runs after it.
CString SectorRunsText(const std::vector<SectorRun>& runs, size_t from, size_t most);
// True when the run ended with sectors unwritten or writes and checks that failed.
bool WipeHadErrors(const DiskSelectionRecord& target);
