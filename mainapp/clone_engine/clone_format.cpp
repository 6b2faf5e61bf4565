/*
 * Formats the volumes of a basic-duplication clone on the destination disk, and checks beforehand
 * that each planned file system fits and that there is enough scratch room. PlannedCopyFileSystem
 * is the single rule that maps a partition type and size to a file system; the refusal check, the
 * scratch estimate and FormatNewPartitions all call it. FormatNewPartitions walks
 * DiskContext.layoutTable, finds or mounts a letter for each volume, fills the global
 * FormatRequest and calls FormatVolumeForClone. That function either runs a format script under
 * WinPE or starts FormatThreadProc and polls the FormatDone, FormatSucceeded and FormatPercent
 * globals, keeping the clone page alive while it waits. FormattingMarker holds the start sector of
 * the partition being formatted, and UINT64_MAX otherwise.
 */
#include "mainapp/clone_engine/clone_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/shadow_copy.h"
#include "disk/volume_formatter.h"
#include "disk/volume_space.h"
#include "mainapp/clone_engine/clone_report.h"
#include "mainapp/clone_engine/layout_writer.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/clock.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/fs/formatter.h"
#include "platform/fs/shell_folders.h"
#include "platform/process/thread.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/volume_api.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/process_runners.h"
#include "program_support/shell_state.h"

uint64_t FormattingMarker = UINT64_MAX;
DRUM_FRESH_STATE(FormattingMarker);

namespace {

// The interval between polls of the format worker, and the pause after the final 100 percent is
// shown.
constexpr DWORD kPollMs = 200;

void ShowPercent(JobReport* report, int32_t percent) {
  if (report) report->ShowFormatPercent(percent);
}

void ShowPercentItem(JobReport* report, bool show) {
  if (report) report->ShowFormatPercentItem(show);
}

int32_t FormatUnderWinPE(const FormatRequestRecord& request) {
  char command[64];
  // The letter is 'A' plus driveIndex. A FAT16 code adds no /FS switch.
  WinPEFormatCommand(static_cast<char16_t>(u'A' + request.driveIndex), request.fileSystemCode, command, sizeof command);
  WCHAR windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The first three characters of the Windows directory give the drive root that the script and
  // the answer file are written under.
  CString root(windows, 3);
  const CString script = root + u"Windows\\System32\\zvqformat.cmd";
  const CString answers = root + u"Windows\\System32\\zvqformatparams";
  HANDLE h = CreateFileForWrite(script.GetString());
  if (h == INVALID_HANDLE_VALUE) return 0;
  WriteFileBytes(h, static_cast<DWORD>(std::strlen(command)), command);
  CloseFileHandle(h);
  h = CreateFileForWrite(answers.GetString());
  if (h == INVALID_HANDLE_VALUE) return 0;
  // The answer file holds two "y" lines and is fed to the script's standard input by the "<"
  // parameter.
  WriteFileBytes(h, 6, "y\r\ny\r\n");
  CloseFileHandle(h);
  const CString parameters = CString(u"<") + answers;
  const DWORD result = IsWow64() ? RunAndWaitWithCom(script, parameters, 0) : RunAndWait(script, parameters, 0);
  // Only the low 12 bits of the exit code count, and values 0 and 1 mean success.
  return (result & 0xFFF) <= 1 ? 1 : 0;
}

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kFatLimitMiB = 4096;     // FAT from here on is FAT32
constexpr uint64_t kFat32LimitMiB = 32768;  // FAT32 from here on is NTFS
// FAT32 has at least 65,525 clusters of at least one sector, two FATs of 4
// bytes a cluster and 32 reserved sectors.
constexpr uint64_t kFat32Clusters = 65525;
uint64_t Fat32MinimumBytes(uint64_t sectorBytes) {
  // With 512-byte sectors: (65525 * 4 + 511) / 512 = 512 FAT sectors, so (65525 + 1024 + 32) * 512
  // = 34,089,472 bytes, which FileSystemTooSmallText rounds up to 33 MiB.
  const uint64_t fatSectors = (kFat32Clusters * 4 + sectorBytes - 1) / sectorBytes;
  return (kFat32Clusters + 2 * fatSectors + 32) * sectorBytes;
}

// The file-system name the format worker hands the platform formatter for
// a FileSystemCode (NTFS, else FAT32 by the FAT32 flag, else FAT).
const char16_t* FormatterFileSystemName(int32_t code) {
  if (code == FS_NTFS) return u"NTFS";
  if (code == FS_FAT32_CHS || code == FS_FAT32) return u"FAT32";
  return u"FAT";
}

}  // namespace

CopyFileSystem PlannedCopyFileSystem(int32_t type, uint64_t lengthBytes, uint32_t sectorBytes) {
  CopyFileSystem fs;
  fs.mbrType = static_cast<uint8_t>(type);
  // A type that is neither NTFS nor in the FAT16 or FAT32 families keeps code 0, meaning the
  // partition is copied without being formatted.
  const bool ntfs = type == FS_NTFS || type == 0x17 || type == 0x27;
  const bool fat16 = type == FS_FAT16_SMALL || type == FS_FAT16 || type == FS_FAT16_LBA;
  const bool fat32 = type == FS_FAT32_CHS || type == FS_FAT32 || type == 0x1C || type == 0x2C;
  const uint64_t mib = lengthBytes / kMiB;
  // Examples: FAT16 at 5000 MiB becomes FAT32 and gets a fits check; FAT32 at 40000 MiB becomes
  // NTFS; FAT16 under 4096 MiB keeps its type as the code.
  if (ntfs || ((fat16 || fat32) && mib >= kFat32LimitMiB)) {
    fs.code = FS_NTFS;
    fs.mbrType = FS_NTFS;
  } else if (fat32 || (fat16 && mib >= kFatLimitMiB)) {
    fs.code = FS_FAT32;
    fs.fat32Flag = 1;
    fs.mbrType = type == FS_FAT32_CHS ? FS_FAT32_CHS : FS_FAT32;
    // The sector size is raised to 512 when it is smaller, including 0.
    fs.fits = lengthBytes >= Fat32MinimumBytes(std::max<uint32_t>(sectorBytes, 512));
  } else if (fat16) {
    fs.code = type;
  }
  return fs;
}

int32_t SingleCopySourceType() {
  const int32_t type = CloneSettings.copySourceType;
  // A zero length is used only to test whether the type maps to a file system; if it does not, the
  // page's copySourceFsCode decides instead. An exFAT source volume overrides the type.
  if (PlannedCopyFileSystem(type, 0).code == 0) return CloneSettings.copySourceFsCode;
  const int32_t letter = CloneSettings.sourceLetter;
  if (letter > 0 && VolumeFsCodeByLetter(static_cast<WCHAR>(letter)) == FS_EXFAT) return FS_EXFAT;
  return type;
}

CString FileSystemTooSmallText(const CopyFileSystem& fs, uint64_t lengthBytes, uint32_t sectorBytes) {
  // A file system that fits gives an empty text, which callers read as "no problem".
  if (fs.fits) return CString();
  const uint64_t sector = std::max<uint32_t>(sectorBytes, 512);
  CString text;
  text.Format(LookupString(u"IDS_Fat32TooSmall").GetString(), Int64ToText(static_cast<int64_t>(lengthBytes / kMiB)).GetString(),
              static_cast<int>(sector),
              Int64ToText(static_cast<int64_t>((Fat32MinimumBytes(sector) + kMiB - 1) / kMiB)).GetString());
  return text;
}

CString PlannedFileSystemsRefusal(int32_t count) {
  // The Microsoft reserved partition holds no volume: nothing formats it.
  constexpr GUID kReservedType = {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
  const PhysicalDiskNumber destination = ListedPhysicalDisk(CloneSettings.chosenDestinationDisk);
  // The sector size is 512 times the destination's multiplier, with a multiplier of at least 1; a
  // multiplier of 8 gives 4096.
  const uint32_t sectorBytes = 512u * static_cast<uint32_t>(std::max(SectorMultiplierOf(destination), 1));
  // Entry 0 is skipped during a GPT conversion, as in FormatNewPartitions. Zero-length entries and
  // fsCode values above 0x80 are skipped, as they are there too.
  for (int32_t k = CloneSettings.convertToGpt ? 1 : 0; k < std::min(count, kMaxLayoutEntries); ++k) {
    const LayoutEntry& e = DiskContext.layoutTable[k];
    if (e.newLengthBytes == 0 || e.fsCode > 0x80) continue;
    if (e.partitionStyle == PARTITION_STYLE_GPT && std::memcmp(&e.typeGuid, &kReservedType, sizeof(GUID)) == 0) continue;
    const CopyFileSystem fs = PlannedCopyFileSystem(e.newType, e.newLengthBytes, sectorBytes);
    if (!fs.fits) return FileSystemTooSmallText(fs, e.newLengthBytes, sectorBytes);
    // The platform formatter's own rules (sizes, wherever the volume starts).
    if (fs.code != 0 && !platform::fs::CanFormat(FormatterFileSystemName(fs.code), e.newLengthBytes, sectorBytes))
      return LookupString(u"IDS_DestinationTooSmall");
  }
  return CString();
}

// An empty refusal text means every planned file system fits.
bool PlannedFileSystemsFit(int32_t count) { return PlannedFileSystemsRefusal(count).IsEmpty(); }

void WinPEFormatCommand(char16_t letter, int32_t code, char* out, int size) {
  const char* fileSystem = code == FS_NTFS                              ? " /FS:NTFS"
                           : (code == FS_FAT32_CHS || code == FS_FAT32) ? " /FS:FAT32"
                                                                          : "";
  // For example, 'E' with FS_NTFS gives "format E: /FS:NTFS /q".
  std::snprintf(out, static_cast<size_t>(size), "format %c:%s /q", static_cast<char>(letter), fileSystem);
}

int32_t FormatVolumeForClone(JobReport* report, FormatRequestRecord* request) {
  // Under WinPE the format runs as a script and none of the worker globals below are used.
  if (ShellState.winPEMode) return FormatUnderWinPE(*request);
  ShowPercentItem(report, true);
  HANDLE volume = OpenVolumeDevice(static_cast<WCHAR>(u'A' + request->driveIndex));
  if (volume == INVALID_HANDLE_VALUE) return 0;
  LockVolume(volume);
  UnlockVolume(volume);
  CloseHandle(volume);

  // These globals are shared with FormatThreadProc; they are reset before the worker starts so
  // that no stale result ends the poll.
  FormatDone = 0;
  FormatSucceeded = 0;
  FormatPercent = 0;
  FormatWorkerRunning = true;
  HANDLE worker = CreateThread(nullptr, 0, FormatThreadProc, request, 0, nullptr);
  if (!worker) {
    FormatWorkerRunning = false;
    std::fputs("CreateThread failed\n", stdout);
    return 0;
  }
  FormatThread = worker;
  const int32_t n = CloneRunState.progressPartitionCount;
  // Also ends when the worker ended without a completion report. Cancel only
  // sets the abort flag: the worker is never killed in the middle of a
  // format; the poll waits for it and then lets the run end.
  while (!FormatDone && FormatWorkerRunning) {
    PumpClonePage(report);
    ShowElapsedTime(report);
    Sleep(kPollMs);
    const int32_t p = FormatPercent;
    // The percent spread over the passes to come (copy, and verify).
    const int32_t passes = CloneSettings.verifyAfterCopy ? 2 : 1;
    SetCloneProgressPos32(report, static_cast<int32_t>(CloneProgressPassStart(n) + passes * p));
    ShowPercent(report, p);
  }
  // The worker may still be finishing the volume after its last report:
  // it is awaited with the page alive (its clock running, its window
  // repainting), never in one blocking wait.
  while (WaitForSingleObject(worker, kPollMs) == WAIT_TIMEOUT) {
    PumpClonePage(report);
    ShowElapsedTime(report);
  }
  CloseHandle(worker);
  FormatThread = nullptr;
  // An aborted run counts as success here, so no format-failure message is shown.
  // FormatNewPartitions then sees cloneAborted at its next entry and returns true.
  if (CloneRunState.cloneAborted) return 1;
  ShowElapsedTime(report);
  FormatPercent = 100;
  // The bar is set to one full pass past the start, whatever passes value the poll used.
  SetCloneProgressPos32(report, static_cast<int32_t>(CloneProgressPassStart(n) + kCloneProgressPerPass));
  ShowPercent(report, 100);
  if (report) report->Repaint(JobRepaint::Now);
  Sleep(kPollMs);
  ShowPercentItem(report, false);
  return FormatDone && FormatSucceeded ? 1 : 0;
}

namespace {

// The scratch room the largest of the run's formats takes (they run one
// after another, each letting its scratch image go).
uint64_t ScratchRoomOfRun(const CloneRunInputs& in) {
  // The maximum is kept instead of a sum, because each format releases its scratch image before
  // the next one starts.
  const uint32_t sector = 512u * static_cast<uint32_t>(std::max(SectorMultiplierOf(in.destinationPhysical), 1));
  uint64_t room = 0;
  auto add = [&](const CopyFileSystem& fs, uint64_t bytes) {
    if (fs.code == 0 || bytes == 0) return;
    const char16_t* name = fs.code == FS_NTFS ? u"NTFS" : fs.fat32Flag ? u"FAT32" : u"FAT";
    room = std::max(room, platform::fs::FormatScratchBytes(name, bytes, sector));
  };
  if (!in.basicDuplication) return 0;  // sector copies format nothing
  if (in.kind == CloneRunKind::SinglePartition) {
    // The length the destination page planned, as the run formats it.
    add(PlannedCopyFileSystem(SingleCopySourceType(), in.plannedUnits * 512, sector), in.plannedUnits * 512);
    return room;
  }
  const int32_t count = PlannedPartitionCount();
  for (int32_t k = in.convertToGpt ? 1 : 0; k < count && k < kMaxLayoutEntries; ++k) {
    const LayoutEntry& e = DiskContext.layoutTable[k];
    if (e.newLengthBytes == 0 || e.fsCode > 0x80) continue;
    add(PlannedCopyFileSystem(e.newType, e.newLengthBytes, sector), e.newLengthBytes);
  }
  return room;
}

}  // namespace

bool FormatScratchRoomSuffices(JobReport* report, const CloneRunInputs& inputs) {
  const uint64_t needed = ScratchRoomOfRun(inputs);
  // A run that formats nothing skips the scratch-folder check altogether.
  if (needed == 0) return true;
  const CString problem = FormatScratchProblem(needed, u"IDS_TempFolderTooSmall", u"IDS_TempFolderUnusable");
  if (problem.IsEmpty()) return true;
  // The problem is shown as a warning and the run does not go on.
  AskUser(report, JobQuestion{problem, JobAsk::Warning});
  return false;
}

bool FormatNewPartitions(JobReport* report, ListedDiskIndex sourceListed, ListedDiskIndex destinationListed) {
  (void)sourceListed;
  const PhysicalDiskNumber destination = ListedPhysicalDisk(destinationListed);
  if (destination.is_none()) return false;
  int32_t count = PlannedPartitionCount();
  // Entry 0 is skipped when converting to GPT, matching PlannedFileSystemsRefusal and
  // ScratchRoomOfRun.
  const int32_t first = CloneSettings.convertToGpt ? 1 : 0;
  int32_t needed = 0, formatted = 0;
  for (int32_t k = first; k < count; ++k) {
    // An abort between volumes returns true, as FormatVolumeForClone does during one.
    if (CloneRunState.cloneAborted) return true;
    LayoutEntry& e = DiskContext.layoutTable[k];
    if (e.newLengthBytes == 0) continue;
    // The start in 512-byte units is what FindLetterByOffset compares and what FormattingMarker
    // shows.
    const uint64_t s = e.newStartBytes / 512;
    // Letters are remapped for each entry, because formatting or mounting the previous volume can
    // change them.
    MapLettersToDisks();
    ListLetterVolumes();
    if (e.fsCode > 0x80) continue;
    const CopyFileSystem fs = PlannedCopyFileSystem(e.newType, e.newLengthBytes);
    if (fs.code == 0) continue;  // nothing a formatter makes: copied as it is
    ++needed;
    OpenDiskRead(destination);  // positions compare with the destination's multiplier
    CloseCurrentDisk();
    int32_t letter = FindLetterByOffset(s, destination);
    // A volume without a letter is mounted at the first free letter from C to Z. If no volume
    // matches, no letter is free or the mount fails, the entry is skipped and not counted as
    // formatted.
    if (letter < 0) {
      const CString w = FindVolumeByExtent(destination, e.newStartBytes);
      if (w.IsEmpty()) continue;
      const DWORD used = GetLogicalDrives();
      for (int32_t i = 2; i < 26 && letter < 0; ++i)
        if (!(used & (1u << i))) letter = u'A' + i;
      if (letter < 0) continue;
      CString mountPoint;
      mountPoint += static_cast<WCHAR>(letter);
      mountPoint += u":\\";
      if (!SetVolumeMountPointW(mountPoint, w + u"\\")) continue;
    }
    CString status = LookupString(u"IDS_FORMATTING");
    // For fsCode 0x17, 0x27 and 0x1C the status shows no drive letter.
    if (e.fsCode != 0x17 && e.fsCode != 0x27 && e.fsCode != 0x1C) status += CString(u" (") + MakeDriveText(static_cast<WCHAR>(letter)) + u")";
    ShowCloneStatus(report, status);
    e.newDriveLetter = letter;
    FormattingMarker = s;
    if (report) {
      report->StepProgress();
      report->Repaint(JobRepaint::Later);
    }
    FormatRequest.driveIndex = letter - u'A';
    FormatRequest.quickFlag = 1;
    // The file system the new table's type byte names (the layout writer
    // took it from the same rule).
    FormatRequest.fileSystemCode = fs.code;
    // Only NTFS resets clusterUnits; other file systems keep whatever value FormatRequest already
    // holds.
    if (fs.code == FS_NTFS) FormatRequest.clusterUnits = 0;
    FormatRequest.fat32Flag = fs.fat32Flag;
    // The first failed format stops the whole loop; the marker is cleared before the user is told.
    if (!FormatVolumeForClone(report, &FormatRequest)) {
      FormattingMarker = UINT64_MAX;
      AskUser(report, JobQuestion{LookupString(u"IDS_cannotformat")});
      return false;
    }
    ++formatted;
  }
  FormattingMarker = UINT64_MAX;
  // Partitions that needed a file system but got no letter or mount at all.
  if (needed > 0 && formatted == 0) {
    AskUser(report, JobQuestion{LookupString(u"IDS_cannotformat")});
    return false;
  }
  if (report) report->Repaint(JobRepaint::LaterErased);
  return true;
}
