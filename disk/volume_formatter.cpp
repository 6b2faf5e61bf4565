/*
 * Formats a drive letter through FormatEx of fmifs.dll, as NTFS, FAT32 or FAT. FormatThreadProc
 * runs one request on a worker thread, and FormatProgressCallback reports progress and the outcome
 * through the atomics. FormatDone and FormatSucceeded are reset before each FormatEx call and
 * decide its result. The clock is notified when formatting reports done and when the worker ends.
 * FormatScratchProblem separately checks that the scratch folder can take a file of a given size.
 */
#include "disk/volume_formatter.h"

#include <cstdio>

#include "disk/volume_space.h"
#include "platform/core/clock.h"
#include "platform/core/host_temp_file.h"
#include "platform/core/text.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/fs/formatter.h"
#include "platform/process/module.h"
#include "platform/process/thread.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/volume_api.h"
#include "program_support/message_pump.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/running_system.h"
#include "program_support/shell_state.h"

FormatRequestRecord FormatRequest;
// Set to 1 by FormatProgressCallback when FormatEx reports done.
std::atomic<uint8_t> FormatDone{0};
std::atomic<int32_t> FormatPercent{0};
std::atomic<uint8_t> FormatSucceeded{0};
// Cleared by FormatThreadProc once its format call has returned.
std::atomic<bool> FormatWorkerRunning{false};
HANDLE FormatThread = nullptr;
uint8_t FormatNowAnswer = 0;
DRUM_FRESH_STATE(FormatRequest, FormatDone, FormatPercent, FormatSucceeded, FormatWorkerRunning, FormatThread,
                 FormatNowAnswer);

namespace {

using FormatExFn = void (*)(WCHAR*, DWORD, WCHAR*, WCHAR*, BOOL, DWORD, PFMIFSCALLBACK);

// Media value passed for drives that are neither removable nor fixed.
constexpr DWORD kMediaOther = 8;
constexpr int kDriveCount = 26;

// Index 2 gives "C:\"; callers keep the index within 0..25.
CString RootOf(int32_t driveIndex) {
  CString root;
  root.AppendChar(static_cast<WCHAR>(u'A' + driveIndex));
  root += u":\\";
  return root;
}

// Calls FormatEx from fmifs.dll; the library is loaded for this one call.
uint8_t RunFormatEx(const CString& root, DWORD media, const char16_t* fileSystem, BOOL quick, DWORD clusterBytes,
                    bool allowed) {
  // Returns 1 only when the callback reported done and success during this call. When `allowed` is
  // false the library is still loaded but FormatEx is not called, so the reset flags give 0.
  HMODULE fmifs = LoadLibraryW(u"fmifs.dll");
  if (!fmifs) return 0;
  auto format = platform::process::ExportAs<FormatExFn>(GetProcAddress(fmifs, "FormatEx"));
  if (!format) {
    FreeLibrary(fmifs);
    return 0;
  }
  FormatDone = 0;
  FormatSucceeded = 0;
  if (allowed) {
    CString root_text = root;
    CString fs_text = fileSystem;
    WCHAR label[1] = {0};
    // Copies are passed through GetBuffer because FormatEx takes writable strings; the label is
    // empty.
    format(root_text.GetBuffer(), media, fs_text.GetBuffer(), label, quick, clusterBytes, FormatProgressCallback);
  }
  FreeLibrary(fmifs);
  return FormatDone && FormatSucceeded ? 1 : 0;
}

}  // namespace

// `parameter` must point at a FormatRequestRecord that outlives the thread. Any file system code
// other than FS_NTFS formats as FAT.
DWORD FormatThreadProc(LPVOID parameter) {
  const auto* request = static_cast<const FormatRequestRecord*>(parameter);
  PumpMessages(ShellState.MainDialogHandle);
  uint8_t result = request->fileSystemCode == FS_NTFS
                       ? FormatNtfsVolume(request->driveIndex, request->clusterUnits, request->quickFlag)
                       : FormatFatVolume(request->driveIndex, request->fat32Flag, request->quickFlag);
  FormatWorkerRunning = false;
  platform::Clock::instance().notify();
  return result;  // 1 when the formatter reported success, for whoever waits on the thread
}

uint8_t FormatNtfsVolume(int32_t driveIndex, int32_t clusterUnits, uint8_t quickFlag) {
  if (driveIndex < 0 || driveIndex >= kDriveCount || clusterUnits < 0) return 0;
  // A:, B: and C: are formatted only under WinPE; a drive the running
  // Windows needs never, whatever its letter.
  const bool allowed =
      (driveIndex >= 3 || ShellState.winPEMode) && !IsRunningSystemDrive(static_cast<WCHAR>(u'A' + driveIndex));
  // Cluster size is given in 512-byte units, so 8 gives 4,096 bytes.
  return RunFormatEx(RootOf(driveIndex), FMIFS_FIXED_MEDIA, u"NTFS", quickFlag ? TRUE : FALSE,
                     static_cast<DWORD>(clusterUnits) * 512, allowed);
}

uint8_t FormatFatVolume(int32_t driveIndex, uint8_t fat32Flag, uint8_t quickFlag) {
  if (driveIndex < 0 || driveIndex >= kDriveCount) return 0;
  CString root = RootOf(driveIndex);
  UINT type = GetDriveTypeW(root);
  DWORD media = type == DRIVE_REMOVABLE ? FMIFS_REMOVABLE_MEDIA : type == DRIVE_FIXED ? FMIFS_FIXED_MEDIA : kMediaOther;
  // A drive the running Windows needs is never formatted, whatever its letter.
  const bool allowed = !IsRunningSystemDrive(static_cast<WCHAR>(u'A' + driveIndex));
  if (fat32Flag) return RunFormatEx(root, media, u"FAT32", quickFlag ? TRUE : FALSE, 0, allowed);
  // Plain FAT is always quick, whatever quickFlag says.
  return RunFormatEx(root, media, u"FAT", TRUE, 0, allowed);
}

// Empty when a probe file can be made in the scratch folder and its free bytes reach neededBytes.
// Otherwise the text names the folder and needed sectors, rounded up (1,000 bytes give 2), adding
// the free sectors when some are free.
CString FormatScratchProblem(uint64_t neededBytes, const char16_t* tooSmallKey, const char16_t* unusableKey) {
  const std::string path = platform::fs::FormatScratchFolder();
  // A file made and let go, as the format's own scratch image will be.
  std::string probe;
  const int fd = platform::CreateHostTempFile("drum-format-check", &probe, path);
  uint64_t free = 0;
  if (fd >= 0) platform::ReleaseHostTempFile(probe, fd);
  if (fd < 0 || !platform::fs::HostFolderFreeBytes(path, &free)) free = 0;
  if (fd >= 0 && free >= neededBytes) return CString();
  const CString folder(platform::to_utf16(path).c_str());
  const CString needed = FormatSectorCount((neededBytes + 511) / 512);
  CString text;
  if (free > 0)
    text.Format(LookupString(tooSmallKey).GetString(), folder.GetString(), FormatSectorCount(free / 512).GetString(),
                needed.GetString());
  else
    text.Format(LookupString(unusableKey).GetString(), folder.GetString(), needed.GetString());
  return text;
}

// A progress argument is read as a percentage and a done argument as a success flag; a done report
// without an argument counts as failure.
BOOLEAN FormatProgressCallback(DWORD kind, DWORD, PVOID argument) {
  if (kind == FMIFS_PROGRESS) {
    if (argument) FormatPercent = static_cast<int32_t>(*static_cast<DWORD*>(argument));
  } else if (kind == FMIFS_DONE) {
    FormatSucceeded = argument && *static_cast<BOOLEAN*>(argument) ? 1 : 0;
    FormatDone = 1;
    platform::Clock::instance().notify();
  }
  return TRUE;
}
