#include "mainapp/scan_engine/prescan.h"

#include <algorithm>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/volume_locks.h"
#include "disk/volume_space.h"
#include "mainapp/records/clone_run_state.h"
#include "platform/core/clock.h"
#include "platform/core/ctime.h"
#include "platform/core/error.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/storage/ioctl.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"

ScanStateRecord ScanState;
DRUM_FRESH_STATE(ScanState);

namespace {

constexpr int kRetries = 3;

CString SectorLine(uint64_t sector) {
  return LookupString(u"IDS_ErrorinSector") + u" " + Int64ToText(static_cast<int64_t>(sector));
}

// One line of the list; past kMaxListedScanErrors lines only counted, so a
// disk full of errors neither fills the memory nor the list.
void ListError(const CString& line) {
  if (ScanState.failedSectors.size() < kMaxListedScanErrors)
    ScanState.failedSectors.push_back(line);
  else
    ++ScanState.unlistedErrors;
}

// Errors that say the disk itself is gone, not a sector of it: unplugged,
// not ready, or asked for a sector past its end (it shrank).
bool DiskIsGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_SECTOR_NOT_FOUND || error == ERROR_NOT_READY ||
         error == ERROR_INVALID_HANDLE;
}

enum class SectorRead { AtOnce, OnRetry, Unreadable, Gone };

// Reads one native sector, retrying a failed read; a read that finds the
// disk gone is not retried.
SectorRead ReadSectorWithRetries(uint8_t* buffer, uint64_t sector, int32_t multiplier) {
  if (ReadDiskSectors(buffer, sector, multiplier) == 0) return SectorRead::AtOnce;
  if (DiskIsGone(GetLastError())) return SectorRead::Gone;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    if (ReadDiskSectors(buffer, sector, multiplier) == 0) return SectorRead::OnRetry;
    if (DiskIsGone(GetLastError())) return SectorRead::Gone;
  }
  return SectorRead::Unreadable;
}

// A chunk whose read failed, read again sector by sector: a sector that no
// attempt reads is a bad sector, counted and listed by its own number; one
// that a retry reads is listed as read on a retry. When every sector reads at
// once, what failed was the chunk's read itself, and a retry read it: the
// chunk is listed with its range as read on a retry. Each listed line is one
// error; only unreadable sectors count as bad.
// A sector found gone stops the scan (ScanState.stop), and nothing is
// counted for it or after it.
void NarrowFailedChunk(uint8_t* buffer, uint64_t first, uint64_t sectors, int32_t multiplier) {
  bool found = false;
  for (uint64_t i = 0; i < sectors; ++i) {
    const SectorRead result = ReadSectorWithRetries(buffer, first + i, multiplier);
    if (result == SectorRead::AtOnce) continue;
    if (result == SectorRead::Gone) {
      ScanState.stop = ScanStop::DiskWentAway;
      ScanState.goneAtSector = first + i;
      return;
    }
    found = true;
    ++ScanState.scanErrorCount;
    if (result == SectorRead::Unreadable) {
      ++ScanState.badSectorCount;
      ListError(SectorLine(first + i));
    } else {
      ListError(SectorLine(first + i) + LookupString(u"IDS_ReadOnRetry"));
    }
  }
  if (found) return;
  ++ScanState.scanErrorCount;
  CString line = SectorLine(first);
  if (sectors > 1) line += u"-" + Int64ToText(static_cast<int64_t>(first + sectors - 1));
  ListError(line + LookupString(u"IDS_ReadOnRetry"));
}

// A batch of tracks whose one read failed, read again track by track: a
// track that fails is narrowed to its sectors. When every track then reads,
// what failed was the batch's read itself, and the batch is listed with its
// range as read on a retry (one error, no bad sector), as a track whose
// every sector reads is.
void NarrowFailedBatch(uint8_t* buffer, uint64_t first, uint64_t sectors, uint64_t chunk, int32_t multiplier) {
  if (sectors <= chunk) return NarrowFailedChunk(buffer, first, sectors, multiplier);
  const int32_t errorsBefore = ScanState.scanErrorCount;
  for (uint64_t done = 0; done < sectors && ScanState.stop == ScanStop::None; done += chunk) {
    const uint64_t lba = first + done;
    const uint64_t track = std::min(chunk, sectors - done);
    if (ReadDiskSectors(buffer, lba, static_cast<int32_t>(track * multiplier)) != 0)
      NarrowFailedChunk(buffer, lba, track, multiplier);
  }
  if (ScanState.stop != ScanStop::None || ScanState.scanErrorCount != errorsBefore) {
    // The batch's failed read is counted again by the failed track's own
    // read: the disk's count of failed reads stays what reading a track at a
    // time gives.
    if (DiskContext.ioErrorCount > 0) --DiskContext.ioErrorCount;
    return;
  }
  ++ScanState.scanErrorCount;
  ListError(SectorLine(first) + u"-" + Int64ToText(static_cast<int64_t>(first + sectors - 1)) +
            LookupString(u"IDS_ReadOnRetry"));
}

}  // namespace

bool ScanBadSectors(const DiskSelectionRecord& target, JobReport* report) {
  ScanState.scanCancelled = 0;
  ScanState.scanFinished = 0;
  ScanState.scanErrorCount = 0;
  ScanState.badSectorCount = 0;
  ScanState.failedSectors.clear();
  ScanState.unlistedErrors = 0;
  ScanState.stop = ScanStop::None;
  ScanState.goneAtSector = 0;
  ScanState.scanEndTime = 0;
  const PhysicalDiskNumber disk = target.diskNumber;
  ScanState.stop = ScanStop::CouldNotOpen;  // until the disk is open
  if (disk.is_none() || disk.value >= kMaxPhysicalDisks) return false;
  if (SectorMultiplierOf(disk) == 0) ReadDiskGeometry(disk);
  const int32_t multiplier = SectorMultiplierOf(disk);
  if (multiplier <= 0) return false;
  const uint64_t start = GetTickCount64();
  // The scan's start, as the clone keeps its own (the result page counts from it).
  CloneRunState.operationStart = CTime::GetCurrentTime().GetTime();

  VolumeLocks locks;
  if (target.startSector == 0) {
    locks.LockDiskVolumes(disk);
  } else if (target.driveLetter >= u'A' && target.driveLetter <= u'Z') {
    locks.Lock(target.driveLetter);
  }
  const HANDLE handle = OpenDiskReadWrite(disk);
  if (!handle || handle == INVALID_HANDLE_VALUE) {
    CloseCurrentDisk();
    ScanState.scanEndTime = CTime::GetCurrentTime().GetTime();
    return false;
  }
  ScanState.stop = ScanStop::None;

  // One track per read, in whole native sectors; the disk's end in native sectors.
  const int32_t track = std::max(1, std::min(63, DiskContext.sectorsPerTrack[disk.value]));
  const uint64_t chunk = std::max<uint64_t>(1, static_cast<uint64_t>(track) / multiplier);
  // The disk's real length (the geometry rounds to whole cylinders).
  uint64_t diskEnd = 0;
  LARGE_INTEGER length{};
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned, nullptr) &&
      returned >= sizeof(length))
    diskEnd = static_cast<uint64_t>(length.QuadPart) / (static_cast<uint64_t>(multiplier) * 512);
  // A whole disk is read to its real end, whatever its listed size says.
  const uint64_t wanted = target.kind == kSelectionWholeDisk ? UINT64_MAX : target.sectorCount;
  const uint64_t count = std::min(wanted, diskEnd > target.startSector ? diskEnd - target.startSector : 0);
  // Tracks are read many at a time (about 1 MiB a request): one device
  // request per track made the scan's time the requests' count.
  const uint64_t trackBytes = chunk * multiplier * 512;
  const uint64_t batch = chunk * std::max<uint64_t>(1, (uint64_t{1} << 20) / trackBytes);
  std::vector<uint8_t> buffer(batch * multiplier * 512);

  ScanState.scanStarted = 1;
  uint64_t shownSeconds = UINT64_MAX;
  uint64_t remaining = 0;
  for (uint64_t pos = 0; pos < count; pos += batch) {
    const uint64_t lba = target.startSector + pos;
    // The last batch stops at the end of the target.
    const uint64_t sectors = std::min(batch, count - pos);
    if (ReadDiskSectors(buffer.data(), lba, static_cast<int32_t>(sectors * multiplier)) != 0) {
      NarrowFailedBatch(buffer.data(), lba, sectors, chunk, multiplier);
      if (ScanState.stop != ScanStop::None) break;
    }
    const uint64_t seconds = (GetTickCount64() - start) / 1000;
    if (pos == 0 || seconds == shownSeconds) continue;
    const uint64_t total = seconds * count / pos;
    if (total >= seconds) remaining = total - seconds;
    shownSeconds = seconds;
    if (report) {
      report->SetProgressPos(static_cast<int32_t>(pos / chunk));
      report->ShowElapsed(static_cast<int64_t>(seconds));
      report->Serve();
    }
    if (ScanState.scanCancelled) break;
    if (report) {
      report->ShowRemaining(static_cast<int64_t>(remaining));
      report->ShowSector(lba);
    }
  }
  // The work ends here, whatever message follows: the time taken is counted
  // to this moment, and a scan that read everything shows a full bar.
  ScanState.scanEndTime = CTime::GetCurrentTime().GetTime();
  // The errors past the list's end are named by their count.
  if (ScanState.unlistedErrors > 0) {
    CString more = LookupString(u"IDS_ScanMoreErrors");
    more.Replace(u"%1", Int64ToText(static_cast<int64_t>(ScanState.unlistedErrors)));
    ScanState.failedSectors.push_back(more);
  }
  if (ScanState.stop == ScanStop::DiskWentAway) {
    if (report) report->ShowSector(ScanState.goneAtSector);
  } else if (!ScanState.scanCancelled && count > 0 && report) {
    report->FillProgress();
    report->ShowElapsed(static_cast<int64_t>((GetTickCount64() - start) / 1000));
    report->ShowRemaining(0);
    report->ShowSector(target.startSector + count - 1);
  }
  ScanState.scanFinished = 1;
  CloseCurrentDisk();
  return true;
}

CString ScanEndMessage() {
  CString text;
  switch (ScanState.stop) {
    case ScanStop::DiskWentAway:
      text = LookupString(u"IDS_ScanDiskGone");
      text.Replace(u"%1", Int64ToText(static_cast<int64_t>(ScanState.goneAtSector)));
      return text;
    case ScanStop::CouldNotOpen: return LookupString(u"IDS_ScanNotOpened");
    case ScanStop::None: break;
  }
  return LookupString(u"IDS_ScanComplete");
}

CString ScanCountsText() {
  CString text;
  text.Format(u"%d %s %d %s", ScanState.scanErrorCount, LookupString(u"IDS_badsector1").GetString(),
              ScanState.badSectorCount, LookupString(u"IDS_badsector2").GetString());
  return text;
}

CString ScanStopText(bool withCounts) {
  CString text;
  switch (ScanState.stop) {
    case ScanStop::None: return text;
    case ScanStop::DiskWentAway:
      text = LookupString(u"IDS_ScanResultGone");
      text.Replace(u"%1", Int64ToText(static_cast<int64_t>(ScanState.goneAtSector)));
      break;
    case ScanStop::CouldNotOpen: text = LookupString(u"IDS_ScanResultNotOpened"); break;
  }
  if (withCounts && ScanState.scanErrorCount > 0) text += u" (" + ScanCountsText() + u")";
  return text;
}
