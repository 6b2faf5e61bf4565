/*
 * Records which sectors a secure deletion actually wrote and reports what it missed. MarkWritten
 * folds each written span into a sorted list of disjoint, non-touching runs, and Unwritten walks
 * that list to return a range's gaps. The free functions read the single global WipeOutcome to
 * count, print and judge a run; WipeHadErrors also checks the disk context's I/O error count.
 */
#include "mainapp/wipe/wipe_outcome.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "platform/core/fresh_state.h"
#include "program_support/number_text.h"

WipeOutcomeRecord WipeOutcome;
DRUM_FRESH_STATE(WipeOutcome);

void WipeOutcomeRecord::MarkWritten(uint64_t first, uint64_t count) {
  if (count == 0) return;
  uint64_t last = first + count;
  // Passes write in ascending order: most runs join the last one.
  if (written.empty() || written.back().end() < first) {
    written.push_back({first, count});
    return;
  }
  // The first run that ends at or after `first` (touching runs merge).
  auto at = std::lower_bound(written.begin(), written.end(), first,
                             [](const SectorRun& run, uint64_t sector) { return run.end() < sector; });
  if (at != written.end() && at->first <= first && at->end() >= last) return;  // already written
  auto stop = at;
  // Absorbs every run that starts at or before the new end, so a run starting exactly at `last` is
  // joined too; the erased runs are replaced by one covering their union.
  while (stop != written.end() && stop->first <= last) {
    first = std::min(first, stop->first);
    last = std::max(last, stop->end());
    ++stop;
  }
  at = written.erase(at, stop);
  written.insert(at, {first, last - first});
}

std::vector<SectorRun> WipeOutcomeRecord::Unwritten(uint64_t first, uint64_t count) const {
  std::vector<SectorRun> gaps;
  const uint64_t end = first + count;
  uint64_t at = first;
  // Example: runs {[10,20), [30,40)} and the range first 0, count 50 give the gaps [0,10), [20,30)
  // and finally [40,50) after the loop.
  for (const SectorRun& run : written) {
    if (run.end() <= at) continue;
    if (run.first >= end) break;
    if (run.first > at) gaps.push_back({at, run.first - at});
    at = std::max(at, run.end());
    if (at >= end) break;
  }
  if (at < end) gaps.push_back({at, end - at});
  return gaps;
}

std::vector<SectorRun> UnwrittenSectors(const DiskSelectionRecord& target) {
  return WipeOutcome.Unwritten(target.startSector, target.sectorCount);
}

uint64_t SectorsIn(const std::vector<SectorRun>& runs) {
  uint64_t total = 0;
  for (const SectorRun& run : runs) total += run.count;
  return total;
}

CString SectorRunsText(const std::vector<SectorRun>& runs, size_t from, size_t most) {
  CString text;
  for (size_t i = from; i < runs.size() && i - from < most; ++i) {
    if (i > from) text += u", ";
    text += Int64ToText(static_cast<int64_t>(runs[i].first));
    // A one-sector run prints as its number alone; others print first to end() - 1, the inclusive
    // last sector.
    if (runs[i].count > 1) text += u"-" + Int64ToText(static_cast<int64_t>(runs[i].end() - 1));
  }
  return text;
}

bool WipeHadErrors(const DiskSelectionRecord& target) {
  return DiskContext.ioErrorCount != 0 || WipeOutcome.failedSectorWrites != 0 || WipeOutcome.diskRefusedWriting ||
         !UnwrittenSectors(target).empty();
}
