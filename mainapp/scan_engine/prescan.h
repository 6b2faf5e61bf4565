// The bad-sector scan of one disk or partition (the ScanTarget record): every
// sector is read in chunks of one track, about 1 MiB of tracks a request; a
// request that fails is read again track by track, a track that fails sector
// by sector, each failed sector retried three times, and the
// unreadable sectors and those read on a retry are counted and listed. The clone runs it on
// its destination before copying; the stand-alone scan pages run it on the
// disk or partition the user ticked.
//
// Units: ScanTarget's start and count are native sectors of its disk; a
// chunk is one track of 512-byte units (at most 63), i.e. that many units
// divided by the sector multiplier in native sectors (at least one).
#pragma once

#include <cstdint>
#include <vector>

#include "mainapp/records/disk_selection.h"
#include "program_support/job_report.h"
#include "platform/core/cstring.h"
#include "platform/core/types.h"

// Why a scan stopped before the end of its target, besides a cancel.
enum class ScanStop : uint8_t {
  None = 0,
  DiskWentAway = 1,   // the disk vanished or shrank under the scan: its sectors were not there to read
  CouldNotOpen = 2,   // the disk (or its geometry) could not be opened: nothing was scanned
};

// Error lines the list keeps; the rest are counted (ScanStateRecord::unlistedErrors).
constexpr size_t kMaxListedScanErrors = 1000;

struct ScanStateRecord {
  uint8_t scanAutomatic = 0;   // 1: started by the clone, no messages
  uint8_t scanStarted = 0;     // the scan loop has begun
  uint8_t scanFinished = 0;    // the scan loop has ended
  uint8_t scanCancelled = 0;   // the user cancelled the scan
  int32_t scanErrorCount = 0;  // read errors found: the lines of failedSectors
  int32_t badSectorCount = 0;  // of those, sectors that no retry could read
  uint8_t scanOnlySummary = 0;
  CString scanTargetText;
  // The time (CTime seconds) the scan's work ended; 0 before that. The time
  // taken runs from CloneRunState.operationStart to here.
  int64_t scanEndTime = 0;
  // One line per read error, by native sector: IDS_ErrorinSector and an
  // unreadable sector; a sector a retry read, followed by IDS_ReadOnRetry; or
  // a failed chunk whose every sector then read, as "first-last" followed by
  // IDS_ReadOnRetry.
  std::vector<CString> failedSectors;
  // Read errors found beyond the kMaxListedScanErrors lines of the list.
  uint64_t unlistedErrors = 0;
  ScanStop stop = ScanStop::None;
  // With DiskWentAway: the first sector that was no longer there.
  uint64_t goneAtSector = 0;
};
extern ScanStateRecord ScanState;

// The message that ends a stand-alone scan that was not cancelled: that it
// is complete, or that the disk went away (naming the sector) or could not
// be opened.
CString ScanEndMessage();
// "N errors found, M bad sectors" as the summaries show the counts.
CString ScanCountsText();
// Why the scan stopped early (the disk went away at sector N, or could not
// be opened), with the counts found before it when there are any and
// `withCounts` (the clone summary's one line has no room for them); empty
// when it did not.
CString ScanStopText(bool withCounts = true);

// Scans `target`. Resets the counters, the list, the stop reason and
// scanCancelled first. Locks the disk's volumes (whole disk) or the
// partition's volume while it reads and always releases them and closes the
// disk again. Never reads past the target or past the end of the disk. A
// read that finds the disk gone (unplugged, or its sectors no longer there
// because it shrank) is no bad sector: the scan stops there with
// ScanStop::DiskWentAway. False, with ScanStop::CouldNotOpen, when the disk
// cannot be opened (nothing scanned). The scan shows its progress through
// `report` (the sector it is at, the elapsed and remaining times, the bar's
// position in tracks) and keeps it served; its page's Cancel sets
// ScanState.scanCancelled there. Without a report nothing is shown.
bool ScanBadSectors(const DiskSelectionRecord& target, JobReport* report = nullptr);
