/*
 * Holds the program-wide state shared by the restore screens. This covers paths and the command
 * tail, the module that texts are loaded from, the archive session and the catalogue of its
 * contents, the chosen destination, and the passkey and overwrite prompts. Archive creates the
 * session on first use, and ResetYarvState drops it along with most per-run values, so the next
 * call starts a fresh session. Texts come from whichever module UseOwnModule or UseLanguageLibrary
 * last selected. The file also formats sector counts, ends the process and shuts down the machine.
 */
#include "restore/yarv_state.h"

#include <memory>

#include "platform/core/fresh_state.h"
#include "platform/core/process_exit.h"
#include "platform/fs/file_api.h"
#include "platform/process/module.h"
#include "platform/process/privilege.h"
#include "platform/process/process.h"
#include "platform/process/shutdown.h"
#include "platform/ui/cwnd.h"
#include "platform/ui/resources.h"
#include "program_support/token_privileges.h"

CString ProgramPath;
CString CommandTail;
DWORD OsMajorVersion = 0;
HINSTANCE OwnModule = nullptr;
HINSTANCE LanguageLibrary = nullptr;
bool RestoreRunning = false;
int32_t TitleFontHeight = 15;
int32_t SubtitleFontHeight = 13;
CString ArchiveContentsText;
DRUM_FRESH_STATE(ProgramPath, CommandTail, OsMajorVersion, OwnModule, LanguageLibrary, RestoreRunning, TitleFontHeight,
                 SubtitleFontHeight, ArchiveContentsText);

CString ArchiveDirectory;
CString ArchivesFolder, TemplatesFolder, LogsFolder, TasksFolder;
DRUM_FRESH_STATE(ArchiveDirectory, ArchivesFolder, TemplatesFolder, LogsFolder, TasksFolder);

restore::PlatformArchiveFiles YarvArchiveFiles;
DRUM_FRESH_STATE(YarvArchiveFiles);
namespace {
// Owned here; a reference returned by Archive stays valid only until ResetYarvState resets this
// pointer.
std::unique_ptr<restore::ArchiveSession> archive_session;
DRUM_FRESH_STATE(archive_session);
}  // namespace

restore::ArchiveSession& Archive() {
  if (!archive_session) archive_session = std::make_unique<restore::ArchiveSession>(YarvArchiveFiles);
  return *archive_session;
}
restore::ArchiveResult CatalogResult = restore::ArchiveResult::NoArchive;
std::vector<ContentsItem> ContentsItems;
std::vector<int8_t> StoredFileSelection, StoredFolderKinds, StoredDiskKinds;
std::vector<restore::DiskTarget> DiskItemTargets;
DRUM_FRESH_STATE(CatalogResult, ContentsItems, StoredFileSelection, StoredFolderKinds, StoredDiskKinds,
                 DiskItemTargets);

bool RestoreToOriginal = false;
CString DestinationDescription;
CString DestinationDriveText;
// ResetYarvState returns DestinationDisk to kNoPhysicalDisk and DestinationSlot to -1, their
// starting values.
PhysicalDiskNumber DestinationDisk = kNoPhysicalDisk;
int64_t DestinationStart = 0;
int64_t DestinationSize = 0;
int64_t DestinationTableSector = 0;
int32_t DestinationSlot = -1;
int32_t DestinationKindFilter = 0;
CString SelectionText;
CString CurrentContentsLine;
std::vector<int> SavedRowChecks;
DRUM_FRESH_STATE(RestoreToOriginal, DestinationDescription, DestinationDriveText, DestinationDisk, DestinationStart,
                 DestinationSize, DestinationTableSector, DestinationSlot, DestinationKindFilter, SelectionText,
                 CurrentContentsLine, SavedRowChecks);

CString PasskeyText;
int32_t PasskeyAttempts = 0;
int32_t OverwriteChoice = 0;
CString OverwritePromptText;
CString FolderChooserPath;
DRUM_FRESH_STATE(PasskeyText, PasskeyAttempts, OverwriteChoice, OverwritePromptText, FolderChooserPath);

void ResetYarvState() {
  ProgramPath.Empty();
  CommandTail.Empty();
  LanguageLibrary = nullptr;
  WinPeMode = false;
  RestoreRunning = false;
  ArchiveContentsText.Empty();
  CatalogResult = restore::ArchiveResult::NoArchive;
  archive_session.reset();
  ContentsItems.clear();
  DiskItemTargets.clear();
  RestoreToOriginal = false;
  DestinationDescription.Empty();
  DestinationDriveText.Empty();
  DestinationDisk = kNoPhysicalDisk;
  DestinationStart = DestinationSize = DestinationTableSector = 0;
  DestinationSlot = -1;
  SelectionText.Empty();
  CurrentContentsLine.Empty();
  SavedRowChecks.clear();
  PasskeyText.Empty();
  PasskeyAttempts = 0;
  FolderChooserPath.Empty();
  // The resource handle is cleared too, so texts are looked up with a null module until
  // UseOwnModule or UseLanguageLibrary selects one again.
  AfxSetResourceHandle(nullptr);
}

// With a buffer size of 0, LoadStringW returns a pointer to the resource text itself rather than a
// copy. That text is not null-terminated, so the returned length builds the CString. A missing id
// gives an empty text.
CString YarvText(UINT id) {
  LPWSTR stored = nullptr;
  const int n = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&stored), 0);
  if (n <= 0 || !stored) return CString();
  return CString(stored, n);
}

int YarvMessage(HWND owner, const CString& text, UINT style) { return MessageBoxW(owner, text, kYarvCaption, style); }

void UseLanguageLibrary() {
  if (LanguageLibrary) AfxSetResourceHandle(LanguageLibrary);
}

void UseOwnModule() { AfxSetResourceHandle(OwnModule); }

// Reads YarvLang.dll from the program folder in 64 KiB chunks. The size is checked before each
// append, so at most one chunk past 4194304 bytes is stored before the file is rejected. The
// parsed string blocks are registered under the library's name, loaded and attached to the
// returned handle. Any failure leaves LanguageLibrary null, so UseLanguageLibrary then does
// nothing.
void LoadLanguageLibrary(const CString& program_folder) {
  LanguageLibrary = nullptr;
  const CString path = program_folder + u"\\YarvLang.dll";
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // A language library holds a few thousand texts; anything far larger is
  // not one.
  constexpr DWORD kMostBytes = 4u << 20;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0 && bytes.size() <= kMostBytes)
    bytes.insert(bytes.end(), chunk, chunk + got);
  CloseHandle(file);
  auto set = std::make_shared<platform::ui::StringBlockSet>();
  if (bytes.size() > kMostBytes || !platform::ui::ParseStringBlockFile(bytes, *set, nullptr)) return;
  platform::process::RegisterModule(u"YarvLang.dll", {{}, set});
  LanguageLibrary = reinterpret_cast<HINSTANCE>(LoadLibraryW(u"YarvLang.dll"));
  if (LanguageLibrary) platform::ui::SetInstanceStrings(LanguageLibrary, set);
}

// Takes a count of 512-byte sectors, 2048 per MB, and truncates megabytes before the GB test. So
// 4194304 sectors is 2048 MB and prints '2 GB', 3000000 sectors is 1464 MB and prints '1.43 GB',
// 100000 sectors prints '48 MB', and 1000 sectors prints '500 KB'.
CString FormatSizeText(int64_t sectors) {
  const int64_t megabytes = sectors / 2048;
  const double gigabytes = static_cast<double>(megabytes) / 1024.0;
  CString text;
  if (gigabytes >= 1.0) {
    if (megabytes % 1024 == 0) text.Format(u"%lld GB", static_cast<long long>(megabytes / 1024));
    else text.Format(u"%4.2f GB", gigabytes);
  } else if (megabytes == 0) {
    text.Format(u"%lld KB", static_cast<long long>(sectors / 2));
  } else {
    text.Format(u"%lld MB", static_cast<long long>(megabytes));
  }
  return text;
}

void EndYarv(int code) {
  ExitProcess(static_cast<UINT>(code));
  platform::Exit(code);
}

// ExitWindowsEx needs the shutdown privilege, so it is enabled first, and RestoreRunning is
// cleared before the call. EWX_FORCE ends other applications without prompting them.
void ShutDownMachine(bool restart) {
  EnableShutdownPrivilege();
  RestoreRunning = false;
  ExitWindowsEx((restart ? EWX_REBOOT : EWX_SHUTDOWN) | EWX_FORCE,
                SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_OPERATINGSYSTEM | SHTDN_REASON_MINOR_UPGRADE);
}
