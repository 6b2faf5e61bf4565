/*
 * Copies one partition onto another sector for sector and then repairs the destination's partition
 * table. PreparePartitionRange builds the job from CloneSettings and DestinationSelection and, on
 * an MBR disk, finds the table sector and slot of the entry that starts at the destination.
 * CopyPartitionRange then holds the volumes through RangeVolumes, records both MBR slots, runs the
 * raw pass with paced progress and, after a copy pass that was not cancelled, calls
 * FinishPartitionRange. Table sectors are always read and written as one whole native sector, at
 * 512-byte offsets scaled by the disk's multiplier.
 */
#include "mainapp/clone_engine/partition_range_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/partition_list.h"
#include "disk/volume_space.h"
#include "mainapp/clone_engine/clone_report.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/kobject.h"
#include "platform/core/little_endian.h"
#include "platform/storage/partition_table.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

namespace {

// Byte offset of the four 16-byte partition entries in an MBR or EBR sector.
constexpr int kEntryTable = 446;

uint64_t Multiplier(PhysicalDiskNumber disk) {
  const int32_t m = SectorMultiplierOf(disk);
  // An unknown multiplier (0 or less) counts as 1, so the disk is handled as having 512-byte
  // sectors.
  return m > 0 ? static_cast<uint64_t>(m) : 1;
}

// The drive text "X:" before the first ":)" of a description, empty when
// the description names no partition.
CString DriveOfDescription(const CString& description) {
  if (description.Find(LookupString(u"IDS_Partition")) < 0) return CString();
  const int at = description.Find(u":)");
  // There must be at least one character before ":)" to serve as the letter: "... (D:) ..." gives
  // "D:".
  if (at < 1) return CString();
  return description.Mid(at - 1, 2);
}

HANDLE OpenDriveVolume(const CString& drive) {
  if (drive.GetLength() != 2) return nullptr;
  const HANDLE h = OpenVolumeDevice(drive[0]);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The 1-based slot of the MBR entry of `disk` whose start is `start`
// (512-byte units, as the entry's 32-bit field counts them on a 512-byte
// disk; native sectors otherwise), 0 when none.
int32_t MbrSlotOf(HANDLE disk, PhysicalDiskNumber physical, uint64_t start) {
  const uint64_t m = Multiplier(physical);
  std::vector<uint8_t> sector(m * 512);
  if (ReadSectorsAt(disk, sector.data(), 0, static_cast<int32_t>(m)) != sector.size()) return 0;
  for (int32_t i = 0; i < 4; ++i) {
    // The 32-bit start field sits at byte 8 of the entry and counts native sectors, so the start
    // is divided first: m 8, start 2048 gives 256. Empty entries (start 0) never match.
    const uint32_t first = platform::ReadLe32(sector.data() + kEntryTable + 16 * i + 8);
    if (first != 0 && first == start / m) return i + 1;
  }
  return 0;
}

// Reads, changes and writes back one native table sector of a disk.
template <typename Change>
bool RewriteTableSector(PhysicalDiskNumber physical, uint64_t nativeSector, Change change) {
  const HANDLE disk = OpenDiskHandle(physical);
  if (!disk) return false;
  const uint64_t m = Multiplier(physical);
  std::vector<uint8_t> sector(m * 512);
  bool written = false;
  // Nothing is written unless the whole sector was read and `change` returned true.
  if (ReadSectorsAt(disk, sector.data(), nativeSector * m, static_cast<int32_t>(m)) == sector.size() &&
      change(sector.data()))
    written = WriteSectorsAt(disk, sector.data(), nativeSector * m, static_cast<int32_t>(m)) == sector.size();
  CloseDeviceHandle(disk);
  return written;
}

// The type byte a partition copied sector for sector takes: the source
// partition's own (a hidden or FAT16 partition stays one), or, where the
// source names none an MBR entry can hold (a GPT partition without a known
// file system), the NTFS-or-FAT32 code of the source page.
uint8_t RangeCopyType() {
  const int32_t type = CloneSettings.copySourceType;
  // Excludes 0, values that do not fit in a byte, the GPT no-volume marker and extended types.
  const bool usable = type > 0 && type < 0x100 && type != FS_GPT_NO_VOLUME && !platform::storage::IsExtendedType(type);
  return static_cast<uint8_t>(usable ? type : CloneSettings.copySourceFsCode);
}

}  // namespace

bool PreparePartitionRange(PartitionRangeJob* job) {
  *job = PartitionRangeJob{};
  job->sourceListed = CloneSettings.copySourceDisk;
  job->destinationListed = CloneSettings.chosenDestinationDisk;
  const PhysicalDiskNumber source = ListedPhysicalDisk(job->sourceListed);
  const PhysicalDiskNumber destination = ListedPhysicalDisk(job->destinationListed);
  // The chosen destination partition must lie on the same physical disk as the listed destination.
  if (source.is_none() || destination.is_none() || DestinationSelection.diskNumber != destination) return false;
  ReadDiskGeometry(destination);
  ReadDiskGeometry(source);
  const uint64_t m = Multiplier(destination);
  // The source start is already in 512-byte units; the destination start is native, so it is
  // multiplied by m.
  job->range = RawRange{source, destination, CloneSettings.copySourceStart, DestinationSelection.startSector * m,
                        CloneSettings.copySourceLength};
  job->destinationLength = DestinationSelection.sectorCount * m;
  if (job->range.count == 0 || job->destinationLength < job->range.count) return false;
  // Half-open interval overlap: a source at 100 of 50 sectors and a destination at 140 overlap,
  // one at 150 does not.
  if (source == destination && job->range.sourceStart < job->range.destinationStart + job->destinationLength &&
      job->range.destinationStart < job->range.sourceStart + job->range.count)
    return false;
  // A tail that is not a whole native sector of both disks cannot be moved.
  const uint64_t grain = std::max(Multiplier(source), m);
  // Example: count 1001 with grain 8 becomes 1000; the last sector is not copied.
  job->range.count -= job->range.count % grain;
  const int32_t count = ReadPartitionList(sharedPartitionBuffer, destination);
  // A GPT disk's partitions have no MBR or EBR entry: its sector 0 is the
  // protective table, which must stay as it is.
  if (DiskContext.isGptDisk) return true;
  for (int32_t k = 0; k < std::min(count, kMaxPartitions); ++k) {
    const PartitionEntry& p = sharedPartitionBuffer[k];
    // Slots above 3 are not table positions; an ebrSector of 0 means the MBR itself.
    if (p.start != job->range.destinationStart || p.slot > 3) continue;
    job->destinationTable = p.ebrSector;
    job->destinationSlot = p.slot;
    break;
  }
  return true;
}

RangeVolumes::RangeVolumes() {
  const CString sourceDrive = DriveOfDescription(CloneSettings.sourceDescription);
  // With no drive letter nothing is opened and opened_ stays false, so FinishPartitionRange
  // registers no boot.ini fix.
  if (sourceDrive.IsEmpty()) return;
  opened_ = true;
  source_ = OpenDriveVolume(sourceDrive);
  destination_ = OpenDriveVolume(DriveOfDescription(CloneSettings.destinationDescription));
  // The lock is held until the destructor unlocks and closes the handle.
  if (destination_) LockVolume(destination_);
}

RangeVolumes::~RangeVolumes() {
  if (source_) CloseHandle(source_);
  if (destination_) {
    UnlockVolume(destination_);
    CloseHandle(destination_);
  }
}

void FinishPartitionRange(JobReport* report, const PartitionRangeJob& job, bool volumesOpened) {
  const PhysicalDiskNumber destination = job.range.destinationDisk;
  if (job.destinationSlot < 0) return;  // no table entry starts at the copy: nothing to fix
  const uint64_t m = Multiplier(destination);
  if (CloneSettings.partitionMode) {
    RewriteTableSector(destination, job.destinationTable, [&](uint8_t* sector) {
      uint8_t* entry = sector + kEntryTable + 16 * job.destinationSlot;
      // The entry's length field at byte 12 counts native sectors, and the type byte is at byte 4.
      const uint32_t count = static_cast<uint32_t>(job.range.count / m);
      std::memcpy(entry + 12, &count, 4);
      entry[4] = RangeCopyType();
      return true;
    });
  }
  int32_t recordedSlot = job.sourceMbrSlot;
  // Only a destination entry in the MBR can carry the active flag that is changed here.
  if (CloneSettings.sourceActive && job.destinationTable == 0) {
    bool other = false;
    bool signed_table = false;
    const HANDLE disk = OpenDiskHandle(destination);
    if (disk) {
      std::vector<uint8_t> sector(m * 512);
      if (ReadSectorsAt(disk, sector.data(), 0, static_cast<int32_t>(m)) == sector.size()) {
        // Active flags are trusted only on a sector that ends in the 55 AA signature.
        signed_table = sector[510] == 0x55 && sector[511] == 0xAA;
        for (int32_t i = 0; i < 4; ++i)
          if (i != job.destinationSlot && sector[kEntryTable + 16 * i] == 0x80) other = true;
      }
      CloseDeviceHandle(disk);
    }
    if (signed_table) {
      recordedSlot = job.destinationSlot + 1;
      const bool make =
          !other || AskUser(report, JobQuestion{LookupString(u"IDS_MakeActive"), JobAsk::YesNo, JobOwner::Page, false,
                                                JobAnswer::No}) == JobAnswer::Yes;
      if (make) {
        RewriteTableSector(destination, 0, [&](uint8_t* sector) {
          // Sets 0x80 on the destination's slot and clears it on the other three, so exactly one
          // entry is active.
          for (int32_t i = 0; i < 4; ++i) sector[kEntryTable + 16 * i] = i == job.destinationSlot ? 0x80 : 0;
          return true;
        });
      }
    }
  }
  // Example: the source was MBR slot 1 and the destination entry is slot 3; recordedSlot becomes 4
  // while destinationMbrSlot is 3, so the fix is registered.
  if (volumesOpened && CloneSettings.sourceActive && recordedSlot != job.destinationMbrSlot)
    RegisterBootIniFix(0, ListedPhysicalDisk(job.destinationListed));
}

namespace {

void ShowRangeProgress(JobReport* report, uint64_t done) {
  SetCloneProgressPos(report, done, CloneRunState.copyTotalSectors);
  if (!report) return;
  report->ShowCopied(done);
  ShowElapsedTime(report);
}

void RangeProgress(JobReport* report, uint64_t done, void* context) {
  auto* position = static_cast<PacedPosition*>(context);
  // The page is updated only when PacedPosition::Take accepts the value; the skipped values stay
  // pending.
  if (position->Take(done)) ShowRangeProgress(report, done);
}

}  // namespace

bool CopyPartitionRange(JobReport* report, RawPass pass) {
  PumpClonePage(report);
  PartitionRangeJob job;
  if (!PreparePartitionRange(&job)) {
    // Nothing is written onto a destination that cannot take the source.
    CloneRunState.cloneAborted = 1;
    return false;
  }
  CloneRunState.copyTotalSectors = job.range.count;
  SetCloneProgressRange(report, job.range.count);
  ShowCloneStatus(report, CloneRunState.copyDescription + CloneRunState.currentItemText);
  // Constructed before the pass so the destination stays locked during the copy; it is released
  // when this function returns.
  RangeVolumes volumes;
  // Runs before the copy, so both MBRs are read in their state before anything is written.
  FindRangeMbrSlots(&job);
  ReadDiskGeometry(job.range.sourceDisk);
  // The block size comes from the sectors per track of the geometry read just before, which is the
  // source's.
  const int32_t block = RawBlockUnits(DiskContext.lastSectorsPerTrack);
  PacedPosition position(job.range.count);
  const RawPassResult result = RunRawPass(report, job.range, pass, block, &RangeProgress, &position);
  // Shows the last position that pacing held back, so the bar ends on the real count.
  if (position.pending) ShowRangeProgress(report, position.last);
  if (!result.started) return false;
  if (pass == RawPass::Copy) CloneRunState.operationSectors = result.unitsDone;
  // A cancelled copy leaves the destination's table entry as it was.
  if (pass == RawPass::Copy && !CloneRunState.cloneAborted) FinishPartitionRange(report, job, volumes.opened());
  return true;
}

void FindRangeMbrSlots(PartitionRangeJob* job) {
  const HANDLE source = OpenDiskHandle(job->range.sourceDisk);
  const HANDLE destination = OpenDiskHandle(job->range.destinationDisk);
  if (source) job->sourceMbrSlot = MbrSlotOf(source, job->range.sourceDisk, job->range.sourceStart);
  if (destination)
    job->destinationMbrSlot = MbrSlotOf(destination, job->range.destinationDisk, job->range.destinationStart);
  if (source) CloseDeviceHandle(source);
  if (destination) CloseDeviceHandle(destination);
}
