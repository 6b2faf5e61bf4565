// RunClone, what the clone page's Start runs: the whole clone the wizard
// prepared, on the user-interface thread, from the optional pre-scan to the
// result, reported through the page's CloneRunHost. Three kinds of run, by CloneSettings:
//   sector by sector  (partition mode off, basic off): the disk copied raw;
//   single partition  (partition mode on): one partition onto another;
//   basic whole disk  (partition mode off, basic on): new table, mount wait,
//     formats, each partition copied by files (or by sectors), boot repair.
#include "mainapp/clone_engine/clone_run.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/disk_hold.h"
#include "disk/disk_tables.h"
#include "disk/drive_layout_table.h"
#include "disk/gpt_backup_move.h"
#include "disk/listed_disks.h"
#include "disk/shadow_copy.h"
#include "disk/volume_formatter.h"
#include "disk/volume_space.h"
#include "mainapp/clone_engine/clone_format.h"
#include "mainapp/clone_engine/clone_report.h"
#include "mainapp/clone_engine/clone_stage_calls.h"
#include "mainapp/clone_engine/layout_writer.h"
#include "mainapp/clone_engine/plan_application.h"
#include "mainapp/clone_engine/raw_copy.h"
#include "mainapp/clone_engine/tree_copy.h"
#include "mainapp/records/clone_counters.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/repair/boot_code.h"
#include "mainapp/scan_engine/prescan.h"
#include "platform/core/clock.h"
#include "platform/core/ctime.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/partition_table.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "program_support/wait_cursor.h"

namespace {

// The destination disk of the run under way (disk_hold.h).
WholeDiskHold DestinationHold;
DRUM_FRESH_STATE_BY(Program, [] { DestinationHold.Release(); });

// A run starts from clean per-run values: nothing of an earlier run (its
// boot store, system partition or descriptions) may steer this one.
void ResetRunValues() {
  CloneRunState.progressPartitionCount = 0;
  CloneRunState.copiedBytes = 0;
  CloneRunState.copiedSectors = 0;
  CloneRunState.operationSectors = 0;
  CloneRunState.copyTotalSectors = 0;
  CloneRunState.verifyMismatchCount = 0;
  CloneRunState.verifyDifferingFiles = 0;
  CloneRunState.verifyUncomparedFiles = 0;
  CloneRunState.skippedItemCount = 0;
  CloneRunState.skippedItems.Empty();
  CloneRunState.emptyPartitions.Empty();
  CloneRunState.offlineRepairFailed = 0;
  CloneRunState.bootFixSource.Empty();
  CloneRunState.sourceVolumeText.Empty();
  CloneRunState.sourceDisplayText.Empty();
  CloneRunState.destinationVolumeText.Empty();
  CloneRunState.systemDestinationText.Empty();
  CloneRunState.systemSourceVolume.Empty();
  CloneRunState.systemDestinationCopy.Empty();
  CloneRunState.systemEntryIndex = -1;
  CloneRunState.copyDescription.Empty();
  CloneRunState.currentItemText.Empty();
  CloneRunState.copyItemCount = 0;
  CloneRunState.destinationWritten = 0;
  ShellState.bootFixDrive.Empty();
  CloneCounters = CloneCountersRecord{};
  LinkNaming = LinkNamingRecord{};
}

// The units the run expects to copy: the used space (and a quarter more) of
// each lettered partition, the whole length of the others.
uint64_t ExpectedUnits(int32_t count) {
  uint64_t total = 0;
  for (int32_t k = 0; k < count && k < kMaxLayoutEntries; ++k) {
    const LayoutEntry& e = DiskContext.layoutTable[k];
    // The logical drives count, not the extended partitions holding them.
    if (platform::storage::IsExtendedType(e.fsCode) || e.newLengthBytes == 0) continue;
    if (e.driveLetter > 0) {
      const uint64_t used = GetVolumeUsedSectors(static_cast<WCHAR>(e.driveLetter));
      total += used + used / 4;
    } else {
      total += e.lengthBytes / 512;
    }
  }
  return total;
}

// Gives the destination partition of a single-partition copy (volume
// `drive`, at `start` of physical disk `disk`, `current` units long) the
// length the destination page planned for it: grown into the free space
// behind it, or cut short (its file system is made anew). False when the
// system refuses. All lengths are 512-byte units.
bool GivePartitionLength(const CString& drive, PhysicalDiskNumber disk, uint64_t start, uint64_t current,
                         uint64_t planned) {
  if (planned > current) return GrowPartition(drive[0], planned - current);
  HANDLE h = OpenDiskHandle(disk);
  if (!h) return false;
  std::vector<uint8_t> buffer(kLayoutBufferSize);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  DWORD returned = 0;
  bool done = false;
  if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout, kLayoutBufferSize, &returned, nullptr)) {
    const DWORD entries = std::min<DWORD>(layout->PartitionCount, (kLayoutBufferSize - 48) / 144);
    for (DWORD i = 0; i < entries; ++i) {
      PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
      if (static_cast<uint64_t>(p.StartingOffset.QuadPart) != start * 512 ||
          (p.PartitionStyle == PARTITION_STYLE_MBR && platform::storage::IsExtendedType(p.Mbr.PartitionType)))
        continue;
      p.PartitionLength.QuadPart = static_cast<LONGLONG>(planned * 512);
      p.RewritePartition = 1;
      done = DeviceIoControl(h, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout, returned, nullptr, 0, &returned, nullptr);
      break;
    }
  }
  CloseDeviceHandle(h);
  return done;
}

// The time the run took so far, for the summary.
void RecordElapsedTime() {
  CloneCounters.cloneElapsedTime = CTime::GetCurrentTime().GetTime() - CloneRunState.operationStart;
}

bool RootHas(const CString& root, const char16_t* path) {
  CString full = root;
  if (!full.IsEmpty() && full[full.GetLength() - 1] != u'\\') full += u"\\";
  full += path;
  return GetFileAttributesW(full) != INVALID_FILE_ATTRIBUTES;
}

// How the copy's links name the volumes a basic whole-disk clone copies by
// files (entries first..count-1, the new volumes formatted): a copy holding
// a system takes the source's place and gives its volumes the source's
// letters, so its links keep their names; the volumes of a data copy keep
// the names they have now (a letter, else the volume path).
LinkNamingRecord PlanLinkNaming(int32_t first, int32_t count, PhysicalDiskNumber destinationPhysical) {
  LinkNamingRecord naming;
  for (int32_t k = first; k < count && k < kMaxLayoutEntries; ++k) {
    const LayoutEntry& e = DiskContext.layoutTable[k];
    if (e.newLengthBytes == 0 || e.lengthBytes == 0 || e.driveLetter <= 0) continue;
    const WCHAR letter = static_cast<WCHAR>(e.driveLetter);
    if (HasWindowsSystem32(letter)) naming.keepNames = true;
    const CString copy = e.newDriveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter))
                                              : FindVolumeByExtent(destinationPhysical, e.newStartBytes);
    if (!copy.IsEmpty()) naming.volumes.push_back({MakeDriveText(letter), copy});
  }
  return naming;
}

// Names layout entry k in the summary's list of what was not copied.
void RecordPartitionLeftOut(int32_t k) {
  ++CloneRunState.skippedItemCount;
  if (CloneRunState.skippedItemCount <= kSkippedItemsListed)
    CloneRunState.skippedItems += LookupString(u"IDS_Partition") + u" " + Int64ToText(k + 1) + u"\r\n";
}

// A stopped run names the planned partitions from entry `first` on that it
// never reached: they hold nothing on the destination.
void RecordPartitionsLeftEmpty(int32_t first, int32_t count) {
  for (int32_t k = first; k < count && k < kMaxLayoutEntries; ++k) {
    const LayoutEntry& e = DiskContext.layoutTable[k];
    if (e.newLengthBytes == 0 || platform::storage::IsExtendedType(e.fsCode)) continue;
    CString name = LookupString(u"IDS_Partition") + u" " + Int64ToText(k + 1);
    if (e.driveLetter > 0) name += u" (" + MakeDriveText(static_cast<WCHAR>(e.driveLetter)) + u")";
    if (!CloneRunState.emptyPartitions.IsEmpty()) CloneRunState.emptyPartitions += u", ";
    CloneRunState.emptyPartitions += name;
  }
}

// Copies entry k by sectors onto its planned place with the destination
// volume locked (a partition without a copyable volume, or any partition
// when the file-level copy is not part of the build).
void CopyEntryRaw(JobReport* report, const CloneRunInputs& in, int32_t k) {
  const LayoutEntry& entry = DiskContext.layoutTable[k];
  if (entry.newLengthBytes < entry.lengthBytes) {
    // Its sectors do not fit the smaller place the plan gives it, and cut
    // short they would be a damaged partition: left out, and named.
    RecordPartitionLeftOut(k);
    return;
  }
  const CString w = FindVolumeByExtent(in.destinationPhysical, entry.newStartBytes);
  HANDLE volume = INVALID_HANDLE_VALUE;
  if (!w.IsEmpty())
    volume = CreateFileW(w, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (volume != INVALID_HANDLE_VALUE) LockVolume(volume);
  CopyPartitionSectors(report, in.source, in.destination, k, RawPass::Copy);
  if (in.verify && !CloneRunState.cloneAborted)
    CopyPartitionSectors(report, in.source, in.destination, k, RawPass::Verify);
  if (volume != INVALID_HANDLE_VALUE) {
    UnlockVolume(volume);
    CloseHandle(volume);
  }
}

// BootFixMarker: "ZyX" and the letter of the drive that holds \BOOT\BCD, at
// byte 440 of the destination's native sector 1.
constexpr size_t kBootFixMarkerOffset = 440;
constexpr uint8_t kBootFixMarkerTag[] = {'Z', 'y', 'X'};

// Under WinPE a sector-by-sector copy names the first drive from C: to Y:
// that holds a boot store: as the drive to fix (bootFixDrive) and in the
// BootFixMarker of the destination.
void MarkBootFixDrive(PhysicalDiskNumber physical) {
  for (WCHAR letter = u'C'; letter <= u'Y'; ++letter) {
    if (!DriveHasBootBcd(letter)) continue;
    ShellState.bootFixDrive = MakeDriveText(letter);
    HANDLE h = OpenDiskHandle(physical);
    if (h) {
      const int32_t m = std::max(SectorMultiplierOf(physical), 1);
      std::vector<uint8_t> sector(static_cast<size_t>(m) * 512);
      if (ReadSectorsAt(h, sector.data(), static_cast<uint64_t>(m), m) == sector.size()) {
        uint8_t* marker = sector.data() + kBootFixMarkerOffset;
        std::copy(std::begin(kBootFixMarkerTag), std::end(kBootFixMarkerTag), marker);
        marker[std::size(kBootFixMarkerTag)] = static_cast<uint8_t>(letter);
        WriteSectorsAt(h, sector.data(), static_cast<uint64_t>(m), m);
      }
      CloseDeviceHandle(h);
    }
    return;
  }
}

// The run's look from the moment Start is pressed (the host's controls, the
// clock at 00:00:00 and the status line saying the run starts), shown at once.
void ShowRunStarted(CloneRunHost& host) {
  CloneRunState.cloneRunning = 1;
  CloneRunState.operationStart = CTime::GetCurrentTime().GetTime();
  // The file copy shows its progress through this report and keeps it answering.
  CopyProgressReport = &host;
  host.ShowRunStarted();
  ShowCloneStatus(&host, LookupString(u"IDS_StartingRun"));
  ShowElapsedTime(&host);
  host.Repaint(JobRepaint::Now);
  PumpClonePage(&host);
}

// The moment between Start and the first write to the destination: the
// page shows the run and answers Cancel; a stop now loses nothing. False
// when the run was cancelled.
constexpr DWORD kHoldBeforeWritingMs = 1000;
bool HoldBeforeWriting(JobReport* report) {
  WaitOnClonePage(report, kHoldBeforeWritingMs);
  PumpClonePage(report);
  return !CloneRunState.cloneAborted;
}

}  // namespace

DiskSelectionRecord PreCloneScanTarget() {
  const ListedDiskIndex listed = CloneSettings.chosenDestinationDisk;
  const PhysicalDiskNumber physical = ListedPhysicalDisk(listed);
  if (CloneSettings.partitionMode && DestinationSelection.kind == kSelectionPartition &&
      DestinationSelection.diskNumber == physical)
    return DestinationSelection;
  DiskSelectionRecord target{};
  target.diskNumber = physical;
  target.kind = kSelectionWholeDisk;
  target.driveLetter = u' ';
  SetSelectionModel(target, ListedModel(listed));
  const int32_t m = std::max(SectorMultiplierOf(physical), 1);
  target.sectorCount = ListedSize(listed) / static_cast<uint64_t>(m);
  return target;
}

void CopySinglePartition(JobReport* report, const CloneRunInputs& in) {
  const CString& sourceDrive = in.sourceDrive;
  const CString& destinationDrive = in.destinationDrive;
  PumpClonePage(report);
  ShowCloneStatus(report, LookupString(u"IDS_CopyBlock"));
  CloneRunState.operationSectors = 0;
  if (in.winPE && RootHas(sourceDrive, u"BOOT\\BCD")) {
    CloneRunState.bootFixSource = sourceDrive;
    ShellState.bootFixDrive = destinationDrive;
  } else {
    ShellState.bootFixDrive.Empty();
  }
  CloneRunState.copyDescription = CloneRunState.statusText + u" (" + sourceDrive + u" " + LookupString(u"IDS_To") +
                                  u" " + destinationDrive + u")";
  FolderDepth = 0;
  CloneRunState.currentItemText = u".";
  CloneRunState.copyItemCount = 0;
  // A copied system starts as the source's letter: its links keep their names.
  LinkNaming = LinkNamingRecord{};
  LinkNaming.keepNames = RootHas(sourceDrive, u"WINDOWS\\SYSTEM32");
  CopyPartitionByFiles(sourceDrive, destinationDrive, false);
  if (in.verify && !CloneRunState.cloneAborted) {
    ShowCloneStatus(report, LookupString(u"IDS_Verifying"));
    CloneRunState.copyDescription = CloneRunState.statusText + u" (" + destinationDrive + u")";
    CopyPartitionByFiles(sourceDrive, destinationDrive, true);
  }
  if (!CloneRunState.cloneAborted) TransplantBootSectorStage(sourceDrive, destinationDrive);
  if (!CloneRunState.cloneAborted) BindCopiedVolumeStage(sourceDrive, destinationDrive);
  if (!CloneRunState.cloneAborted) CopyDiskSignatureStage();
}

namespace {

// How a step of the run ended: its stage done or failed (the run goes on;
// the steps after it test the abort flag), or the run stops here, with the
// message that the destination was left as it was where that holds.
enum class CloneStepEnd { Done, Failed, Stop, StopUntouched };

struct CloneRun;

// One step: its stage's name on the report, whether it is due when its turn
// comes (null: always), and its work.
struct CloneRunStep {
  const char16_t* name;
  bool (*due)(const CloneRun& run);
  CloneStepEnd (*run)(CloneRun& run);
};

// One run under way: its host, its inputs, and what its steps leave for the
// steps after them.
struct CloneRun {
  CloneRunHost& host;
  const CloneRunInputs& in;
  // Planned partitions of a basic whole-disk copy (0 for a single partition).
  int32_t count = 0;
  // The sector copy's copy pass ended without a stop.
  bool sectorsCopied = false;
  // A single partition: formatted anew, and the table type byte of the file
  // system written.
  bool formatted = false;
  uint8_t formattedType = 0;
};

const CloneRunStep kChecksBeforeWriting[] = {
    {u"pre-scan",
     // The scan's cancel flag counts only when the scan ran for this run: a
     // stand-alone scan cancelled earlier must not stop a clone.
     [](const CloneRun& run) { return !CloneRunState.cloneAborted && run.in.badSectorScan; },
     [](CloneRun& run) {
       if (run.host.RunPreScan() && ScanState.scanCancelled &&
           run.host.Ask(JobQuestion{LookupString(u"IDS_SkipScan"), JobAsk::YesNo}) != JobAnswer::Yes) {
         CloneRunState.cloneAborted = 1;
         return CloneStepEnd::Stop;
       }
       return CloneStepEnd::Done;
     }},
    // Source and destination must be two different listed disks; a run that
    // would copy a disk onto itself does nothing.
    {u"two disks", nullptr,
     [](CloneRun& run) {
       if (run.in.sourcePhysical.is_none() || run.in.destinationPhysical.is_none() ||
           run.in.sourcePhysical == run.in.destinationPhysical) {
         CloneRunState.cloneAborted = 1;
         return CloneStepEnd::Stop;
       }
       return CloneStepEnd::Done;
     }},
    // A sector copy needs every sector of the source on the destination:
    // cut short it would lose the source's last sectors. Nothing is written.
    {u"room for the source", [](const CloneRun& run) { return run.in.kind == CloneRunKind::SectorBySector; },
     [](CloneRun& run) {
       if (DestinationHoldsWholeSource(run.in.source, run.in.destination)) return CloneStepEnd::Done;
       run.host.Ask(JobQuestion{LookupString(u"IDS_DestinationTooSmall")});
       CloneRunState.cloneAborted = 1;
       return CloneStepEnd::StopUntouched;
     }},
    // A basic whole-disk copy needs a plan that fits the destination; without
    // one the destination is left untouched.
    {u"plan fits",
     [](const CloneRun& run) { return !CloneRunState.cloneAborted && run.in.kind == CloneRunKind::BasicWholeDisk; },
     [](CloneRun& run) {
       // The plan was made for the destination's real length (its listed
       // size ends at the last whole cylinder), and it is checked against it.
       const bool fits = PlanFitsDestination(ReadDiskLengthUnits(run.in.destinationPhysical));
       if (fits && PlanPlacesEverySourcePartition()) return CloneStepEnd::Done;
       // A partition too small for its file system is named as such: the
       // destination itself may be ample. A source partition the plan found
       // no room for: the destination is too small.
       const CString why =
           fits ? LookupString(u"IDS_DestinationTooSmall") : PlannedFileSystemsRefusal(PlannedPartitionCount());
       if (why.IsEmpty())
         run.host.Ask(JobQuestion{.text = u"Partition Error", .systemCaption = true});
       else
         run.host.Ask(JobQuestion{why, JobAsk::Warning});
       CloneRunState.cloneAborted = 1;
       return CloneStepEnd::StopUntouched;
     }},
    // A whole-disk copy holds its destination from before its first write to
    // the end of the run: one another program has in use (a file open on it,
    // its own copy or deletion) is refused before anything of it is written,
    // and no other program writes it meanwhile.
    {u"hold destination", [](const CloneRun& run) { return run.in.kind != CloneRunKind::SinglePartition; },
     [](CloneRun& run) {
       if (DestinationHold.Take(run.in.destinationPhysical)) return CloneStepEnd::Done;
       run.host.Ask(JobQuestion{LookupString(u"IDS_DestinationInUse"), JobAsk::Warning});
       CloneRunState.cloneAborted = 1;
       return CloneStepEnd::StopUntouched;
     }},
    // The pre-scan page borrowed the shared bar and let it go when it closed;
    // the clock counts the copy.
    {u"start clock", nullptr,
     [](CloneRun& run) {
       run.host.TakeProgress();
       DiskContext.ioErrorCount = 0;
       CloneRunState.operationStart = CTime::GetCurrentTime().GetTime();
       ShowElapsedTime(&run.host);
       return CloneStepEnd::Done;
     }},
    // The formats' scratch images need room in the host's scratch folder:
    // refused before anything is written when they would not find it.
    // Its message says itself that nothing was written.
    {u"scratch room", [](const CloneRun&) { return !CloneRunState.cloneAborted; },
     [](CloneRun& run) {
       if (FormatScratchRoomSuffices(&run.host, run.in)) return CloneStepEnd::Done;
       CloneRunState.cloneAborted = 1;
       return CloneStepEnd::Stop;
     }},
    // A Cancel before the first write stops the run with the destination as
    // it was, and says so.
    {u"hold before writing", nullptr,
     [](CloneRun& run) { return HoldBeforeWriting(&run.host) ? CloneStepEnd::Done : CloneStepEnd::StopUntouched; }},
};

// The stage of a step that ends without a stop: failed once the run is
// cancelled or a stage gave up.
CloneStepEnd UnlessAborted() { return CloneRunState.cloneAborted ? CloneStepEnd::Failed : CloneStepEnd::Done; }

bool NotAborted(const CloneRun&) { return !CloneRunState.cloneAborted; }

// The result: the message, the run's counters, and the boot fix of a
// stopped copy undone.
CloneStepEnd ShowResult(CloneRun& run) {
  LinkNaming = LinkNamingRecord{};
  // The time taken is the work's, not the time the result message stays open.
  RecordElapsedTime();
  if (CloneRunState.cloneAborted) {
    run.host.Ask(JobQuestion{LookupString(u"IDS_Unusable"), JobAsk::Warning});
  } else if (CloneRunHadErrors()) {
    run.host.Ask(JobQuestion{CloneRunErrorsText(), JobAsk::Warning});
  } else {
    run.host.Ask(JobQuestion{LookupString(u"IDS_CloningOver")});
  }
  CloneRunState.copiedSectors = CloneRunState.copiedBytes / 512;
  if (CloneRunState.cloneAborted && run.in.basicDuplication && run.in.winPE && !ShellState.bootFixDrive.IsEmpty())
    DeleteFileW(ShellState.bootFixDrive + u"\\BOOT\\BootFix");
  return CloneStepEnd::Done;
}

const CloneRunStep kSectorCopySteps[] = {
    // A copy pass that could not begin (a disk gone, no memory) copied
    // nothing: the run is not complete.
    {u"copy sectors", nullptr,
     [](CloneRun& run) {
       if (!CopyDiskSectors(&run.host, run.in.source, run.in.destination, RawPass::Copy))
         CloneRunState.cloneAborted = 1;
       CloneRunState.copiedBytes = CloneRunState.copiedSectors * 512;
       run.sectorsCopied = !CloneRunState.cloneAborted;
       return UnlessAborted();
     }},
    {u"verify sectors", [](const CloneRun& run) { return run.in.verify && !CloneRunState.cloneAborted; },
     [](CloneRun& run) {
       CopyDiskSectors(&run.host, run.in.source, run.in.destination, RawPass::Verify);
       return UnlessAborted();
     }},
    // A GPT copied onto a larger disk ends at the copy's own end; after the
    // verify pass, which compares with the source as it is.
    {u"GPT backup", NotAborted,
     [](CloneRun& run) {
       if (MoveGptBackupToDiskEnd(run.in.destinationPhysical).outcome != GptMoveOutcome::IoFailed)
         return CloneStepEnd::Done;
       ++DiskContext.ioErrorCount;
       return CloneStepEnd::Failed;
     }},
    {u"boot fix marker", [](const CloneRun& run) { return run.sectorsCopied && run.in.winPE; },
     [](CloneRun& run) {
       MarkBootFixDrive(run.in.destinationPhysical);
       return CloneStepEnd::Done;
     }},
    {u"result", nullptr,
     [](CloneRun& run) {
       ShowCloneStatus(&run.host, LookupString(u"IDS_CopyComplete"));
       return ShowResult(run);
     }},
};

// The common start of the two kinds that format: the progress range and
// the units the run expects to copy.
CloneStepEnd PrepareProgress(CloneRun& run) {
  run.count = run.in.kind == CloneRunKind::SinglePartition ? 0 : PlannedPartitionCount();
  CloneRunState.progressPartitionCount =
      run.in.kind == CloneRunKind::SinglePartition ? 0 : std::max<int32_t>(run.count, 1);
  CloneRunState.copyTotalSectors = ExpectedUnits(run.count);
  SetCloneProgressRange32(&run.host, CloneProgressEnd(CloneRunState.progressPartitionCount, run.in.verify));
  SetWaitCursor();
  ShowCloneStatus(&run.host, LookupString(u"IDS_CREATEPART"));
  return CloneStepEnd::Done;
}

// The bar at its end and the result.
CloneStepEnd EndProgressAndShowResult(CloneRun& run) {
  SetCloneProgressPos32(&run.host, CloneProgressEnd(run.count, run.in.verify));
  run.host.Repaint(JobRepaint::Now);
  return ShowResult(run);
}

// A basic copy formats the destination partition for the source's file
// system at the length the destination page planned (the After bar), after
// giving the partition that length. Whatever cannot be done is found before
// anything is written.
CloneStepEnd FormatDestinationPartition(CloneRun& run) {
  const CloneRunInputs& in = run.in;
  RestoreCursor();
  const int32_t t = SingleCopySourceType();
  const bool format = in.basicDuplication && t != FS_EXFAT;
  const CopyFileSystem fs = PlannedCopyFileSystem(t, in.plannedUnits * 512, in.partitionSectorBytes);
  CString refusal;
  if (format && (fs.code == 0 || in.destinationDrive.GetLength() != 2))
    refusal = LookupString(u"IDS_cannotformat");
  else if (format && !fs.fits)
    refusal = FileSystemTooSmallText(fs, in.plannedUnits * 512, in.partitionSectorBytes);
  else if (format && in.plannedUnits != in.partitionUnits &&
           !GivePartitionLength(in.destinationDrive, in.partitionDisk, in.partitionStart, in.partitionUnits,
                                in.plannedUnits))
    refusal = LookupString(u"IDS_cannotformat");
  bool formatFailed = !refusal.IsEmpty();
  if (format && refusal.IsEmpty()) {
    ShowCloneStatus(&run.host, LookupString(u"IDS_FORMATTING") + u" (" + in.destinationDrive + u")");
    FormatRequest.driveIndex = in.destinationDrive[0] - u'A';
    FormatRequest.quickFlag = 1;
    FormatRequest.fileSystemCode = fs.code;
    if (fs.code == FS_NTFS) FormatRequest.clusterUnits = 0;
    FormatRequest.fat32Flag = fs.fat32Flag;
    formatFailed = FormatVolumeForClone(&run.host, &FormatRequest) == 0;
  }
  if (formatFailed) {
    RecordElapsedTime();
    run.host.Ask(JobQuestion{refusal.IsEmpty() ? LookupString(u"IDS_cannotformat") : refusal, JobAsk::Warning});
    // Nothing was copied: the summary must not say the copy completed.
    CloneRunState.cloneAborted = 1;
    return CloneStepEnd::Stop;
  }
  run.formatted = format;
  run.formattedType = fs.mbrType;
  return CloneStepEnd::Done;
}

const CloneRunStep kSinglePartitionSteps[] = {
    {u"progress", nullptr, PrepareProgress},
    {u"format partition", nullptr, FormatDestinationPartition},
    {u"copy partition", nullptr,
     [](CloneRun& run) {
       CopySinglePartition(&run.host, run.in);
       return UnlessAborted();
     }},
    // The copy's table entry names the file system written, and the
    // destination disk starts the source's boot code.
    {u"boot code", NotAborted,
     [](CloneRun& run) {
       if (run.formatted) SetPartitionTypeByte(run.in.partitionDisk, run.in.partitionStart, run.formattedType);
       CopyBootCodeStage(run.in.source, run.in.destination, BootCodeForm::Partition);
       return CloneStepEnd::Done;
     }},
    {u"result", nullptr,
     [](CloneRun& run) {
       ShowCloneStatus(&run.host, LookupString(u"IDS_CopyComplete"));
       return EndProgressAndShowResult(run);
     }},
};

// Copies planned entry k, a partition of a basic whole-disk clone, by files
// (and verifies it), or by sectors where its source has no copyable volume.
void CopyPlannedPartition(CloneRun& run, int32_t k, const CString& to) {
  const CloneRunInputs& in = run.in;
  const LayoutEntry& e = DiskContext.layoutTable[k];
  const CString v = PrepareSourceVolume(k, in.sourcePhysical);
  if (v.IsEmpty()) {
    CopyEntryRaw(&run.host, in, k);
    // Where the source's volume holds the system, the copy is the system
    // partition of the destination.
    if (e.driveLetter > 0 && HasWindowsSystem32(static_cast<WCHAR>(e.driveLetter))) {
      CloneRunState.systemDestinationText = e.newDriveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter)) : CString(u":");
      CloneRunState.systemEntryIndex = k;
    }
    return;
  }
  if (e.lengthBytes == 0) return;
  const CString shown = e.driveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.driveLetter)) : v;
  const CString copy = e.newDriveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter))
                                            : FindVolumeByExtent(in.destinationPhysical, e.newStartBytes);
  CloneRunState.sourceVolumeText = v;
  CloneRunState.sourceDisplayText = shown;
  CloneRunState.destinationVolumeText = copy;
  // No new volume at the planned place: nothing is copied (an empty
  // destination would name the current drive), and the partition is named
  // as not copied.
  if (copy.IsEmpty()) {
    ReleaseShadowCopy();
    RecordPartitionLeftOut(k);
    ++DiskContext.ioErrorCount;
    return;
  }
  if (RootHas(v, u"BOOT\\BCD")) {
    CloneRunState.bootFixSource = v;
    ShellState.bootFixDrive = copy;
  }
  if (RootHas(v, u"WINDOWS\\SYSTEM32")) {
    const CString system = e.newDriveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter)) : CString(u":");
    CloneRunState.systemDestinationText = system;
    CloneRunState.systemSourceVolume = ShadowSourceVolume.IsEmpty() ? v : ShadowSourceVolume;
    CloneRunState.systemDestinationCopy = system;
    CloneRunState.systemEntryIndex = k;
  }
  FolderDepth = 0;
  CloneRunState.currentItemText = u".";
  CloneRunState.copyItemCount = 0;
  ShowCloneStatus(&run.host, LookupString(u"IDS_CopyBlock"));
  CString description = CloneRunState.statusText + u" (" + shown + to + copy + u")";
  if (description.Find(u"\\Device\\", 1) > 0 || description.Find(u"\\\\?\\", 1) > 0)
    description = CloneRunState.statusText;
  CloneRunState.copyDescription = description;
  run.host.BeginStage(LookupString(u"IDS_Partition") + u" " + Int64ToText(k + 1));
  CopyPartitionByFiles(v, copy, false);
  if (in.verify && !CloneRunState.cloneAborted) {
    ShowCloneStatus(&run.host, LookupString(u"IDS_Verifying"));
    CloneRunState.copyDescription = CloneRunState.statusText + u" (" + copy + u")";
    CopyPartitionByFiles(v, copy, true);
  }
  // The new volume starts with its formatter's boot code: the source's
  // moves over it, so the copy starts as the source does.
  if (!CloneRunState.cloneAborted)
    TransplantBootCodeStage(in.sourcePhysical, e.startBytes, in.destinationPhysical, e.newStartBytes);
  run.host.EndStage(!CloneRunState.cloneAborted);
  ShowCloneStatus(&run.host, LookupString(u"IDS_CopyComplete"));
}

// The partitions of a basic whole-disk clone, one after another until the
// run is stopped; entry 0 of a conversion to GPT is the new EFI system
// partition, which the layout writer filled.
CloneStepEnd CopyPlannedPartitions(CloneRun& run) {
  const CString to = CString(u" ") + LookupString(u"IDS_To") + u" ";
  CloneRunState.operationSectors = 0;
  ShellState.bootFixDrive.Empty();
  const int32_t first = run.in.convertToGpt ? 1 : 0;
  LinkNaming = PlanLinkNaming(first, run.count, run.in.destinationPhysical);
  for (int32_t k = first; k < run.count; ++k) {
    if (CloneRunState.cloneAborted) {
      RecordPartitionsLeftEmpty(k, run.count);
      break;
    }
    const LayoutEntry& e = DiskContext.layoutTable[k];
    // An extended partition holds no data of its own: the new table already
    // has its chain, and each logical drive is copied as an entry of its
    // own. Its sectors copied raw would carry the source's chain over the new
    // one where the plan moved or resized a drive.
    if (e.newLengthBytes == 0 || platform::storage::IsExtendedType(e.fsCode)) continue;
    CopyPlannedPartition(run, k, to);
  }
  return UnlessAborted();
}

const CloneRunStep kBasicWholeDiskSteps[] = {
    {u"progress", nullptr, PrepareProgress},
    {u"layout", nullptr,
     [](CloneRun& run) {
       CreateDestinationLayout(&run.host, run.in.source, run.in.destination);
       const bool written = LayoutWriterState.layoutWritten && !CloneRunState.cloneAborted;
       RestoreCursor();
       ShowCloneStatus(&run.host, LookupString(u"IDS_FORMATTING"));
       return written ? CloneStepEnd::Done : CloneStepEnd::Failed;
     }},
    {u"format", nullptr,
     [](CloneRun& run) {
       if (FormatNewPartitions(&run.host, run.in.source, run.in.destination)) return CloneStepEnd::Done;
       CloneRunState.cloneAborted = 1;
       RecordElapsedTime();
       return CloneStepEnd::Stop;
     }},
    {u"copy partitions", nullptr, CopyPlannedPartitions},
    // The offline repair only for a finished copy that holds a system.
    {u"system repair",
     [](const CloneRun& run) {
       return run.in.gpt() && !CloneRunState.cloneAborted && CloneRunState.systemDestinationText.GetLength() == 2;
     },
     [](CloneRun& run) {
       return RepairGptSystemStage(run.in.destination, CloneRunState.systemDestinationText) ? CloneStepEnd::Done
                                                                                            : CloneStepEnd::Failed;
     }},
    {u"boot code", NotAborted,
     [](CloneRun& run) {
       return CopyBootCodeStage(run.in.source, run.in.destination) ? CloneStepEnd::Done : CloneStepEnd::Failed;
     }},
    // Hidden and recovery partitions were copied under their visible types;
    // they get their own back.
    {u"partition types", [](const CloneRun& run) { return !run.in.gpt() && !CloneRunState.cloneAborted; },
     [](CloneRun& run) {
       if (RestoreHiddenPartitionTypes(run.in.destination, run.count) == 0) return CloneStepEnd::Done;
       ++DiskContext.ioErrorCount;
       return CloneStepEnd::Failed;
     }},
    // The copy keeps its own disk signature until the summary gives it the
    // source's: its system names its partitions on this disk.
    {u"system binding", [](const CloneRun& run) { return !run.in.gpt() && !CloneRunState.cloneAborted; },
     [](CloneRun& run) {
       BindCopiedSystemStage(run.in.source, run.in.destination);
       return CloneStepEnd::Done;
     }},
    {u"result", nullptr,
     [](CloneRun& run) {
       if (HANDLE h = OpenDiskHandle(run.in.destinationPhysical)) {
         DWORD returned = 0;
         DeviceIoControl(h, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
         CloseDeviceHandle(h);
       }
       ShowCloneStatus(&run.host, LookupString(u"IDS_CopyComplete"));
       return EndProgressAndShowResult(run);
     }},
};

std::span<const CloneRunStep> WorkSteps(CloneRunKind kind) {
  switch (kind) {
    case CloneRunKind::SinglePartition:
      return kSinglePartitionSteps;
    case CloneRunKind::BasicWholeDisk:
      return kBasicWholeDiskSteps;
    case CloneRunKind::SectorBySector:
      break;
  }
  return kSectorCopySteps;
}

// Runs `steps` in order, each in its stage on the report, up to the first
// that stops the run.
CloneStepEnd RunCloneSteps(CloneRun& run, std::span<const CloneRunStep> steps) {
  for (const CloneRunStep& step : steps) {
    if (step.due && !step.due(run)) continue;
    run.host.BeginStage(step.name);
    const CloneStepEnd end = step.run(run);
    run.host.EndStage(end == CloneStepEnd::Done);
    if (end == CloneStepEnd::StopUntouched)
      run.host.Ask(JobQuestion{LookupString(u"IDS_StoppedUntouched"), JobAsk::Information});
    if (end == CloneStepEnd::Stop || end == CloneStepEnd::StopUntouched) return end;
  }
  return CloneStepEnd::Done;
}

}  // namespace

bool RunClone(CloneRunHost& host) {
  if (CloneRunState.cloneRunning) return false;
  ResetRunValues();
  const CloneRunInputs inputs = ReadCloneRunInputs();
  // The page shows the run from the moment Start is pressed, and its Cancel
  // counts from then on.
  ShowRunStarted(host);
  CloneRun run{host, inputs};
  if (RunCloneSteps(run, kChecksBeforeWriting) != CloneStepEnd::Done) return true;
  CloneRunState.destinationWritten = 1;
  RunCloneSteps(run, WorkSteps(inputs.kind));
  return true;
}

void FinishCloneRun() {
  CloneRunState.cloneRunning = 0;
  CopyProgressReport = nullptr;
  ReleaseShadowCopy();
  DestinationHold.Release();
}
