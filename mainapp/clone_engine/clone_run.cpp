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
void CopyEntryRaw(JobReport* report, int32_t k, bool verify) {
  const LayoutEntry& entry = DiskContext.layoutTable[k];
  if (entry.newLengthBytes < entry.lengthBytes) {
    // Its sectors do not fit the smaller place the plan gives it, and cut
    // short they would be a damaged partition: left out, and named.
    RecordPartitionLeftOut(k);
    return;
  }
  const PhysicalDiskNumber destination = ListedPhysicalDisk(CloneSettings.chosenDestinationDisk);
  const CString w = FindVolumeByExtent(destination, DiskContext.layoutTable[k].newStartBytes);
  HANDLE volume = INVALID_HANDLE_VALUE;
  if (!w.IsEmpty())
    volume = CreateFileW(w, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (volume != INVALID_HANDLE_VALUE) LockVolume(volume);
  CopyPartitionSectors(report, CloneSettings.copySourceDisk, CloneSettings.chosenDestinationDisk, k, RawPass::Copy);
  if (verify && !CloneRunState.cloneAborted)
    CopyPartitionSectors(report, CloneSettings.copySourceDisk, CloneSettings.chosenDestinationDisk, k, RawPass::Verify);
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
void MarkBootFixDrive(ListedDiskIndex destinationListed) {
  for (WCHAR letter = u'C'; letter <= u'Y'; ++letter) {
    if (!DriveHasBootBcd(letter)) continue;
    ShellState.bootFixDrive = MakeDriveText(letter);
    const PhysicalDiskNumber physical = ListedPhysicalDisk(destinationListed);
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

void CopySinglePartition(JobReport* report, const CString& sourceDrive, const CString& destinationDrive) {
  PumpClonePage(report);
  ShowCloneStatus(report, LookupString(u"IDS_CopyBlock"));
  CloneRunState.operationSectors = 0;
  if (ShellState.winPEMode && RootHas(sourceDrive, u"BOOT\\BCD")) {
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
  if (CloneSettings.verifyAfterCopy && !CloneRunState.cloneAborted) {
    ShowCloneStatus(report, LookupString(u"IDS_Verifying"));
    CloneRunState.copyDescription = CloneRunState.statusText + u" (" + destinationDrive + u")";
    CopyPartitionByFiles(sourceDrive, destinationDrive, true);
  }
  if (!CloneRunState.cloneAborted) TransplantBootSectorStage(sourceDrive, destinationDrive);
  if (!CloneRunState.cloneAborted) BindCopiedVolumeStage(sourceDrive, destinationDrive);
  if (!CloneRunState.cloneAborted) CopyDiskSignatureStage();
}

// Long on purpose: one pass from Start to the summary, each stage behind the same abort flag, read in run order.
bool RunClone(CloneRunHost& host) {
  const CString to = CString(u" ") + LookupString(u"IDS_To") + u" ";
  const ListedDiskIndex source = CloneSettings.copySourceDisk;
  const ListedDiskIndex destination = CloneSettings.chosenDestinationDisk;
  const bool verify = CloneSettings.verifyAfterCopy != 0;
  if (CloneRunState.cloneRunning) return false;
  ResetRunValues();
  // The page shows the run from the moment Start is pressed, and its Cancel
  // counts from then on.
  ShowRunStarted(host);

  bool skipToEnd = false;
  bool refusedWithReason = false;  // a refusal before the first write that showed its reason
  // The scan's cancel flag counts only when the scan ran for this run: a
  // stand-alone scan cancelled earlier must not stop a clone.
  if (!CloneRunState.cloneAborted && CloneSettings.badSectorScan && host.RunPreScan() && ScanState.scanCancelled) {
    if (host.Ask(JobQuestion{LookupString(u"IDS_SkipScan"), JobAsk::YesNo}) != JobAnswer::Yes) {
      CloneRunState.cloneAborted = 1;
      skipToEnd = true;
    }
  }
  // Source and destination must be two different listed disks; a run that
  // would copy a disk onto itself does nothing.
  if (!skipToEnd && (ListedPhysicalDisk(source).is_none() || ListedPhysicalDisk(destination).is_none() ||
                     ListedPhysicalDisk(source) == ListedPhysicalDisk(destination))) {
    CloneRunState.cloneAborted = 1;
    skipToEnd = true;
  }
  // A sector copy needs every sector of the source on the destination:
  // cut short it would lose the source's last sectors. Nothing is written.
  if (!skipToEnd && !CloneSettings.partitionMode && !CloneSettings.basicDuplication &&
      !DestinationHoldsWholeSource(source, destination)) {
    host.Ask(JobQuestion{LookupString(u"IDS_DestinationTooSmall")});
    CloneRunState.cloneAborted = 1;
    skipToEnd = refusedWithReason = true;
  }
  // A basic whole-disk copy needs a plan that fits the destination; without
  // one the destination is left untouched.
  if (!skipToEnd && !CloneRunState.cloneAborted && !CloneSettings.partitionMode && CloneSettings.basicDuplication &&
      !PlanFitsDestination(ReadDiskGeometry(ListedPhysicalDisk(destination)))) {
    // A partition too small for its file system is named as such: the
    // destination itself may be ample.
    const CString why = PlannedFileSystemsRefusal(PlannedPartitionCount());
    if (why.IsEmpty())
      host.Ask(JobQuestion{.text = u"Partition Error", .systemCaption = true});
    else
      host.Ask(JobQuestion{why, JobAsk::Warning});
    CloneRunState.cloneAborted = 1;
    skipToEnd = refusedWithReason = true;
  }

  // A whole-disk copy holds its destination from before its first write to
  // the end of the run: one another program has in use (a file open on it,
  // its own copy or deletion) is refused before anything of it is written,
  // and no other program writes it meanwhile.
  if (!skipToEnd && !CloneSettings.partitionMode && !DestinationHold.Take(ListedPhysicalDisk(destination))) {
    host.Ask(JobQuestion{LookupString(u"IDS_DestinationInUse"), JobAsk::Warning});
    CloneRunState.cloneAborted = 1;
    skipToEnd = refusedWithReason = true;
  }

  if (!skipToEnd) {
    // The pre-scan page borrowed the shared bar and let it go when it closed;
    // the clock counts the copy.
    host.TakeProgress();
    DiskContext.ioErrorCount = 0;
    CloneRunState.operationStart = CTime::GetCurrentTime().GetTime();
    ShowElapsedTime(&host);
  }
  // The formats' scratch images need room in the host's scratch folder:
  // refused before anything is written when they would not find it.
  // Its message says itself that nothing was written.
  if (!skipToEnd && !CloneRunState.cloneAborted && !FormatScratchRoomSuffices(&host)) {
    CloneRunState.cloneAborted = 1;
    skipToEnd = true;
  }
  // A Cancel before the first write stops the run with the destination as
  // it was, and says so; so does every refusal above that named its reason.
  if (!skipToEnd && !HoldBeforeWriting(&host)) {
    skipToEnd = true;
    refusedWithReason = true;
  }
  if (refusedWithReason) host.Ask(JobQuestion{LookupString(u"IDS_StoppedUntouched"), JobAsk::Information});

  if (!skipToEnd) {
    CloneRunState.destinationWritten = 1;
    if (!CloneSettings.partitionMode && !CloneSettings.basicDuplication) {
      // Sector by sector. A copy pass that could not begin (a disk gone, no
      // memory) copied nothing: the run is not complete.
      host.BeginStage(u"copy sectors");
      if (!CopyDiskSectors(&host, source, destination, RawPass::Copy)) CloneRunState.cloneAborted = 1;
      host.EndStage(!CloneRunState.cloneAborted);
      CloneRunState.copiedBytes = CloneRunState.copiedSectors * 512;
      if (!CloneRunState.cloneAborted) {
        if (verify) {
          host.BeginStage(u"verify sectors");
          CopyDiskSectors(&host, source, destination, RawPass::Verify);
          host.EndStage(!CloneRunState.cloneAborted);
        }
        // A GPT copied onto a larger disk ends at the copy's own end; after
        // the verify pass, which compares with the source as it is.
        if (!CloneRunState.cloneAborted &&
            MoveGptBackupToDiskEnd(ListedPhysicalDisk(destination)).outcome == GptMoveOutcome::IoFailed)
          ++DiskContext.ioErrorCount;
        if (ShellState.winPEMode) MarkBootFixDrive(destination);
      }
      ShowCloneStatus(&host, LookupString(u"IDS_CopyComplete"));
    } else {
      const int32_t count = CloneSettings.partitionMode ? 0 : PlannedPartitionCount();
      CloneRunState.progressPartitionCount = CloneSettings.partitionMode ? 0 : std::max<int32_t>(count, 1);
      CloneRunState.copyTotalSectors = ExpectedUnits(count);
      const int32_t n = CloneRunState.progressPartitionCount;
      SetCloneProgressRange32(&host, CloneProgressEnd(n, verify));
      SetWaitCursor();
      ShowCloneStatus(&host, LookupString(u"IDS_CREATEPART"));

      if (CloneSettings.partitionMode) {
        RestoreCursor();
        // The drive texts ("C:") of the two partitions, from their letters
        // (the descriptions end in sizes, not in drive texts).
        auto driveText = [](int32_t letter) {
          return letter > u' ' ? CString(static_cast<WCHAR>(letter & ~0x20)) + u":" : CString();
        };
        const CString sourceDrive = driveText(CloneSettings.sourceLetter);
        const CString destinationDrive = driveText(DestinationSelection.driveLetter);
        // A basic copy formats the destination partition for the source's
        // file system at the length the destination page planned (the
        // After bar), after giving the partition that length. Whatever
        // cannot be done is found before anything is written.
        const int32_t t = SingleCopySourceType();
        const bool format = CloneSettings.basicDuplication && t != FS_EXFAT;
        const PhysicalDiskNumber destinationPhysical = DestinationSelection.diskNumber;
        const uint64_t m = static_cast<uint64_t>(std::max(SectorMultiplierOf(destinationPhysical), 1));
        const uint64_t destinationStart = DestinationSelection.startSector * m;
        const uint64_t destinationUnits = DestinationSelection.sectorCount * m;
        const uint64_t plannedUnits =
            CloneSettings.destinationPlannedLength ? CloneSettings.destinationPlannedLength : destinationUnits;
        const CopyFileSystem fs = PlannedCopyFileSystem(t, plannedUnits * 512, static_cast<uint32_t>(m * 512));
        CString refusal;
        if (format && (fs.code == 0 || destinationDrive.GetLength() != 2))
          refusal = LookupString(u"IDS_cannotformat");
        else if (format && !fs.fits)
          refusal = FileSystemTooSmallText(fs, plannedUnits * 512, static_cast<uint32_t>(m * 512));
        else if (format && plannedUnits != destinationUnits &&
                 !GivePartitionLength(destinationDrive, destinationPhysical, destinationStart, destinationUnits,
                                      plannedUnits))
          refusal = LookupString(u"IDS_cannotformat");
        bool formatFailed = !refusal.IsEmpty();
        if (format && refusal.IsEmpty()) {
          ShowCloneStatus(&host, LookupString(u"IDS_FORMATTING") + u" (" + destinationDrive + u")");
          FormatRequest.driveIndex = destinationDrive[0] - u'A';
          FormatRequest.quickFlag = 1;
          FormatRequest.fileSystemCode = fs.code;
          if (fs.code == FS_NTFS) FormatRequest.clusterUnits = 0;
          FormatRequest.fat32Flag = fs.fat32Flag;
          formatFailed = FormatVolumeForClone(&host, &FormatRequest) == 0;
        }
        if (formatFailed) {
          RecordElapsedTime();
          host.Ask(JobQuestion{refusal.IsEmpty() ? LookupString(u"IDS_cannotformat") : refusal, JobAsk::Warning});
          // Nothing was copied: the summary must not say the copy completed.
          CloneRunState.cloneAborted = 1;
          return true;
        }
        host.BeginStage(u"copy partition");
        CopySinglePartition(&host, sourceDrive, destinationDrive);
        host.EndStage(!CloneRunState.cloneAborted);
        if (!CloneRunState.cloneAborted) {
          // The copy's table entry names the file system written, and the
          // destination disk starts the source's boot code.
          if (format) SetPartitionTypeByte(destinationPhysical, destinationStart, fs.mbrType);
          CopyBootCodeStage(source, destination, BootCodeForm::Partition);
        }
        ShowCloneStatus(&host, LookupString(u"IDS_CopyComplete"));
      } else {
        // Basic whole disk.
        host.BeginStage(u"layout");
        CreateDestinationLayout(&host, source, destination);
        host.EndStage(LayoutWriterState.layoutWritten && !CloneRunState.cloneAborted);
        RestoreCursor();
        ShowCloneStatus(&host, LookupString(u"IDS_FORMATTING"));
        host.BeginStage(u"format");
        const bool formatted = FormatNewPartitions(&host, source, destination);
        host.EndStage(formatted);
        if (!formatted) {
          CloneRunState.cloneAborted = 1;
          RecordElapsedTime();
          return true;
        }
        CloneRunState.operationSectors = 0;
        ShellState.bootFixDrive.Empty();
        const PhysicalDiskNumber sourcePhysical = ListedPhysicalDisk(source);
        const PhysicalDiskNumber destinationPhysical = ListedPhysicalDisk(destination);
        LinkNaming = PlanLinkNaming(CloneSettings.convertToGpt ? 1 : 0, count, destinationPhysical);
        for (int32_t k = CloneSettings.convertToGpt ? 1 : 0; k < count; ++k) {
          if (CloneRunState.cloneAborted) {
            RecordPartitionsLeftEmpty(k, count);
            break;
          }
          const LayoutEntry& e = DiskContext.layoutTable[k];
          // An extended partition holds no data of its own: the new table
          // already has its chain, and each logical drive is copied as an
          // entry of its own. Its sectors copied raw would carry the source's
          // chain over the new one where the plan moved or resized a drive.
          if (e.newLengthBytes == 0 || platform::storage::IsExtendedType(e.fsCode)) continue;
          const CString v = PrepareSourceVolume(k, sourcePhysical);
          if (v.IsEmpty()) {
            CopyEntryRaw(&host, k, verify);
            // Where the source's volume holds the system, the copy is the
            // system partition of the destination.
            if (e.driveLetter > 0 && HasWindowsSystem32(static_cast<WCHAR>(e.driveLetter))) {
              CloneRunState.systemDestinationText = e.newDriveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter)) : CString(u":");
              CloneRunState.systemEntryIndex = k;
            }
            continue;
          }
          if (e.lengthBytes == 0) continue;
          CloneRunState.sourceVolumeText = v;
          CloneRunState.sourceDisplayText = e.driveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.driveLetter)) : v;
          CloneRunState.destinationVolumeText = e.newDriveLetter > 0
                                                    ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter))
                                                    : FindVolumeByExtent(destinationPhysical, e.newStartBytes);
          // No new volume at the planned place: nothing is copied (an empty
          // destination would name the current drive), and the partition is
          // named as not copied.
          if (CloneRunState.destinationVolumeText.IsEmpty()) {
            ReleaseShadowCopy();
            RecordPartitionLeftOut(k);
            ++DiskContext.ioErrorCount;
            continue;
          }
          if (RootHas(v, u"BOOT\\BCD")) {
            CloneRunState.bootFixSource = v;
            ShellState.bootFixDrive = CloneRunState.destinationVolumeText;
          }
          if (RootHas(v, u"WINDOWS\\SYSTEM32")) {
            CloneRunState.systemDestinationText =
                e.newDriveLetter > 0 ? MakeDriveText(static_cast<WCHAR>(e.newDriveLetter)) : CString(u":");
            CloneRunState.systemSourceVolume = ShadowSourceVolume.IsEmpty() ? v : ShadowSourceVolume;
            CloneRunState.systemDestinationCopy = CloneRunState.systemDestinationText;
            CloneRunState.systemEntryIndex = k;
          }
          FolderDepth = 0;
          CloneRunState.currentItemText = u".";
          CloneRunState.copyItemCount = 0;
          ShowCloneStatus(&host, LookupString(u"IDS_CopyBlock"));
          CString description = CloneRunState.statusText + u" (" + CloneRunState.sourceDisplayText + to +
                                CloneRunState.destinationVolumeText + u")";
          if (description.Find(u"\\Device\\", 1) > 0 || description.Find(u"\\\\?\\", 1) > 0)
            description = CloneRunState.statusText;
          CloneRunState.copyDescription = description;
          host.BeginStage(LookupString(u"IDS_Partition") + u" " + Int64ToText(k + 1));
          CopyPartitionByFiles(v, CloneRunState.destinationVolumeText, false);
          if (verify && !CloneRunState.cloneAborted) {
            ShowCloneStatus(&host, LookupString(u"IDS_Verifying"));
            CloneRunState.copyDescription = CloneRunState.statusText + u" (" + CloneRunState.destinationVolumeText + u")";
            CopyPartitionByFiles(v, CloneRunState.destinationVolumeText, true);
          }
          // The new volume starts with its formatter's boot code: the
          // source's moves over it, so the copy starts as the source does.
          if (!CloneRunState.cloneAborted)
            TransplantBootCodeStage(sourcePhysical, e.startBytes, destinationPhysical, e.newStartBytes);
          host.EndStage(!CloneRunState.cloneAborted);
          ShowCloneStatus(&host, LookupString(u"IDS_CopyComplete"));
        }
        // The offline repair only for a finished copy that holds a system.
        const bool gpt = CloneSettings.convertToGpt || CloneSettings.sourceIsGpt;
        if (gpt && !CloneRunState.cloneAborted && CloneRunState.systemDestinationText.GetLength() == 2) {
          host.BeginStage(u"system repair");
          host.EndStage(RepairGptSystemStage(destination, CloneRunState.systemDestinationText));
        }
        if (!CloneRunState.cloneAborted) {
          host.BeginStage(u"boot code");
          host.EndStage(CopyBootCodeStage(source, destination));
        }
        // Hidden and recovery partitions were copied under their visible
        // types; they get their own back.
        if (!gpt && !CloneRunState.cloneAborted && RestoreHiddenPartitionTypes(destination, count) > 0)
          ++DiskContext.ioErrorCount;
        // The copy keeps its own disk signature until the summary gives it
        // the source's: its system names its partitions on this disk.
        if (!gpt && !CloneRunState.cloneAborted) BindCopiedSystemStage(source, destination);
        if (HANDLE h = OpenDiskHandle(destinationPhysical)) {
          DWORD returned = 0;
          DeviceIoControl(h, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
          CloseDeviceHandle(h);
        }
        ShowCloneStatus(&host, LookupString(u"IDS_CopyComplete"));
      }
      SetCloneProgressPos32(&host, CloneProgressEnd(count, verify));
      host.Repaint(JobRepaint::Now);
    }

    LinkNaming = LinkNamingRecord{};
    // The time taken is the work's, not the time the result message stays open.
    RecordElapsedTime();
    if (CloneRunState.cloneAborted) {
      host.Ask(JobQuestion{LookupString(u"IDS_Unusable"), JobAsk::Warning});
    } else if (CloneRunHadErrors()) {
      host.Ask(JobQuestion{CloneRunErrorsText(), JobAsk::Warning});
    } else {
      host.Ask(JobQuestion{LookupString(u"IDS_CloningOver")});
    }
    CloneRunState.copiedSectors = CloneRunState.copiedBytes / 512;
    if (CloneRunState.cloneAborted && CloneSettings.basicDuplication && ShellState.winPEMode &&
        !ShellState.bootFixDrive.IsEmpty())
      DeleteFileW(ShellState.bootFixDrive + u"\\BOOT\\BootFix");
  }
  return true;
}

void FinishCloneRun() {
  CloneRunState.cloneRunning = 0;
  CopyProgressReport = nullptr;
  ReleaseShadowCopy();
  DestinationHold.Release();
}
