/*
 * Runs the self-extracting restore program. The application object shows one modal host dialog,
 * and that dialog's initialisation does the work and then calls EndYarv. Initialisation fills the
 * shared program state: the program path, the system version and the language texts. It then does
 * one of three things: it finishes a boot.ini hand-off named on the command line and shuts the
 * machine down, it uninstalls, or it refuses an installed copy. Otherwise it reads the catalog
 * appended to the program file and runs the three-page restore wizard, whose pages read the item
 * list that ReadSelfExtractCatalog fills.
 */
#include "restore/yarv_app.h"

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/ini_profile.h"
#include "platform/process/process.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_map.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/registry_readers.h"
#include "program_support/shell_state.h"
#include "program_support/wizard_runner.h"
#include "restore/archive_format.h"
#include "restore/yarv_pages.h"
#include "restore/yarv_settings.h"
#include "restore/yarv_state.h"

namespace {

constexpr char16_t kYarvKey[] = u"Software\\Corvelware\\Yarv";
// The program file's first bytes hold the self-extract marker; no further
// than this is searched, whatever is appended.
constexpr DWORD kMarkerSearchBytes = 1u << 20;

// RegCreateKeyExW makes the key when it is absent, and then one value is removed. A key that
// cannot be opened is skipped and no error is reported.
void DeleteValue(HKEY root, LPCWSTR path, LPCWSTR name) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// The offset the marker in the program's file names, -1 when it has none.
int64_t MarkerOffset(const CString& path) {
  // The file is read once, in a single call of up to kMarkerSearchBytes. A shorter file yields
  // fewer bytes, and resize keeps only those, so the search never sees unread buffer.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  std::vector<uint8_t> head(kMarkerSearchBytes);
  DWORD got = 0;
  const BOOL ok = ReadFile(file, head.data(), kMarkerSearchBytes, &got, nullptr);
  CloseHandle(file);
  if (!ok) return -1;
  head.resize(got);
  const size_t at = restore::FindMarker(head);
  if (at == std::string::npos) return -1;
  // The text handed to ParseMarkerOffset is the marker's slot, cut short at the end of what was
  // read, so a marker near the end of the buffer is not read past.
  const size_t end = std::min(head.size(), at + restore::kMarkerSlotSize);
  return restore::ParseMarkerOffset(std::string_view(reinterpret_cast<const char*>(head.data()) + at, end - at));
}

// What the user is told when the hand-off could not fix boot.ini: the drive
// and why, or the command line that names none.
CString BootIniFailureText(const CString& tail, BootIniFixError why) {
  CString drive;
  char slot = 0;
  CString text;
  // When FixBootIni rejected the command line as malformed, or it names no drive, text 906 gets
  // the whole command line. Otherwise text 905 gets the drive and a reason text.
  if (why == BootIniFixError::BadTail || !ParseBootIniTail(tail, &drive, &slot)) {
    text.Format(YarvText(906).GetString(), tail.GetString());
    return text;
  }
  // TooLarge picks 909, Unwritable picks 908, and any other error picks 907.
  const UINT reason = why == BootIniFixError::TooLarge ? 909 : why == BootIniFixError::Unwritable ? 908 : 907;
  text.Format(YarvText(905).GetString(), drive.GetString(), YarvText(reason).GetString());
  return text;
}

}  // namespace

// ---- the restore wizard ----

void PushRestorePages(WizardRunner& wizard) {
  // The pages form one chain: CRestore1 leads to the progress page, which goes on to the summary
  // or back to CRestore1. The summary has no next or back page.
  wizard.Push<CRestore1>({.next = CRestoreProgress::IDD});
  wizard.Push<CRestoreProgress>({.next = CRestoreProgressSummary::IDD, .back = CRestore1::IDD});
  wizard.Push<CRestoreProgressSummary>();
}

// ---- application ----

CYarvApp::CYarvApp() : CWinApp(u"Yarv") {}

// Shared state is reset first, and the command line is kept in CommandTail before the dialog reads
// it.
BOOL CYarvApp::InitInstance() {
  ResetYarvState();
  AfxEnableControlContainer();
  AfxInitRichEdit2();
  CommandTail = m_lpCmdLine ? CString(m_lpCmdLine) : CString();
  InitCommonControls();
  CWinApp::InitInstance();
  CYarvDlg host(nullptr);
  // m_pMainWnd points at a stack dialog only while that dialog is modal, and it is cleared before
  // the dialog goes out of scope. Returning FALSE makes the framework end the application instead
  // of entering its message loop.
  m_pMainWnd = &host;
  host.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

// ---- host dialog ----

BEGIN_MESSAGE_MAP(CYarvDlg, CDialog)
  ON_WM_QUERYENDSESSION()
  ON_COMMAND(32789, &CYarvDlg::OnHelpCommand)
  ON_COMMAND(32792, &CYarvDlg::OnExitCommand)
  ON_COMMAND(32797, &CYarvDlg::OnUpdateCommand)
END_MESSAGE_MAP()

CYarvDlg::CYarvDlg(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CYarvDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // 1-3: the program's file, the system's version, the restore flag.
  const CString help = AfxGetApp() && AfxGetApp()->m_pszHelpFilePath ? AfxGetApp()->m_pszHelpFilePath : u"";
  // The last four characters are replaced by ".EXE", so "C:\Tools\Yarv.HLP" becomes
  // "C:\Tools\Yarv.EXE". A path shorter than four characters is kept as it is.
  ProgramPath = help.GetLength() >= 4 ? help.Left(help.GetLength() - 4) + u".EXE" : help;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) OsMajorVersion = version.dwMajorVersion;
  RestoreRunning = false;
  OwnModule = AfxGetInstanceHandle();
  // 4: the locale of the product's texts in the program's own profile.
  WritePrivateProfileStringW(u"Locale", u"Locale", u"1041", u"Yarv.INI");
  // 5-8: language library, settings, folders and disk tables.
  LoadLanguageLibrary(GetParentPath(ProgramPath));
  UseLanguageLibrary();
  ShellState.messageCaption = kYarvCaption;
  RegistryErrorText = YarvText(478);
  InitAppData();
  UseLanguageLibrary();

  // 9: the mode.
  if (CommandTail.Find(u"/b") >= 0 || CommandTail.Find(u"/r") >= 0) {
    // Both switches are found as plain substrings anywhere in the command line. "/b" picks text
    // 802 for the closing message, and otherwise 808 is shown. A failed FixBootIni is reported but
    // does not stop the shutdown.
    const bool clone = CommandTail.Find(u"/b") >= 0;
    BootIniFixError why = BootIniFixError::None;
    if (!FixBootIni(CommandTail, &why)) YarvMessage(nullptr, BootIniFailureText(CommandTail, why), MB_OK | MB_ICONEXCLAMATION);
    YarvMessage(nullptr, YarvText(clone ? 802 : 808));
    // In WinPE mode the program ends without shutting the machine down.
    if (WinPeMode) EndYarv(0);
    ShutDownMachine(false);
    EndYarv(0);
  }
  if (CommandTail == u"Uninstall" &&
      YarvMessage(nullptr, YarvText(690), MB_YESNO | MB_ICONINFORMATION) == IDYES) {
    // This runs only when the command line is exactly "Uninstall" and the user answers Yes. Then
    // the registry values, the desktop shortcut and the installed files are removed, and the
    // program ends.
    DeleteValue(HKEY_LOCAL_MACHINE, kYarvKey, u"InstallationDirectory");
    DeleteValue(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"YarvRUN");
    DeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvel Yarv",
                u"DisplayName");
    DeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvel Yarv",
                u"UninstallString");
    const CString desktop = ReadRegistryString(
        HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", u"Desktop");
    // The shortcut is looked for only in the desktop folder the registry names. When that value is
    // missing, nothing is deleted.
    if (!desktop.IsEmpty()) DeleteFileW(desktop + u"\\Yarv.LNK");
    DeleteInstalledFiles(InstallationDirectoryValue);
    EndYarv(0);
  }
  // 10: an installed product's own copy does not run from here.
  if (ReadInstallationDirectory().Find(u"Yarv.EXE") >= 0) {
    YarvMessage(nullptr, YarvText(691));
    EndYarv(0);
  }
  // 11-15: the restore wizard.
  TitleFontHeight = WinPeMode ? 13 : 15;
  SubtitleFontHeight = 13;
  LoadYarvShellFolderNames();
  UseOwnModule();
  ArchiveContentsText = ReadSelfExtractCatalog();
  // ReadSelfExtractCatalog sets CatalogResult. In both failure cases the wizard still runs, with
  // an empty list.
  if (CatalogResult == restore::ArchiveResult::NoArchive) {
    // Nothing is appended to this program file: say so, rather than leave
    // an empty list that asks for a destination.
    UseLanguageLibrary();
    YarvMessage(nullptr, YarvText(904), MB_OK | MB_ICONEXCLAMATION);
    UseOwnModule();
  } else if (CatalogResult != restore::ArchiveResult::Ok) {
    // A damaged archive: say what is wrong; the wizard then lists nothing.
    UseLanguageLibrary();
    CString message;
    message.Format(YarvText(901).GetString(), platform::to_utf16(Archive().error_detail()).c_str());
    YarvMessage(nullptr, message, MB_OK | MB_ICONEXCLAMATION);
    UseOwnModule();
  }
  {
    WizardRunner wizard;
    PushRestorePages(wizard);
    wizard.Run(CRestore1::IDD, nullptr);
  }
  UseLanguageLibrary();
  EndYarv(0);
}

void CYarvDlg::OnCancel() {
  UseOwnModule();
  EndDialog(IDCANCEL);
}

BOOL CYarvDlg::OnQueryEndSession() {
  // While the progress page is open, that page does the asking, so the dialog lets the query
  // through.
  if (ProgressPageOpen) return TRUE;  // the page asks
  return AllowEndSession(GetSafeHwnd()) ? TRUE : FALSE;
}

void CYarvDlg::OnHelpCommand() {
  const CString help = InstallationDirectory + u"\\Help\\Japanese\\Yarv.chm";
  ShellExecuteW(nullptr, u"open", u"hh.exe", help, nullptr, SW_SHOW);
}

void CYarvDlg::OnExitCommand() { EndDialog(IDCANCEL); }

void CYarvDlg::OnUpdateCommand() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  WCHAR empty[1] = {0};
  const CString updater = InstallationDirectory + u"\\YarvAutoUpdate.exe";
  if (!CreateProcessW(updater, empty, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, u"C:\\", &startup,
                      &process))
    return;
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeProcess(process.hProcess, &code) && code == STILL_ACTIVE) Sleep(500);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

bool AllowEndSession(HWND owner) {
  // The user is asked only while a restore runs, and a Yes answer lets the session end.
  if (!RestoreRunning) return true;
  return YarvMessage(owner, YarvText(762), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool DeleteInstalledFiles(const CString& folder) {
  CString base = folder;
  while (!base.IsEmpty() && (base[base.GetLength() - 1] == u'\\' || base[base.GetLength() - 1] == u' '))
    base = base.Left(base.GetLength() - 1);
  // An empty value or a bare drive would name a drive's root: nothing there
  // belongs to the installation.
  if (base.IsEmpty() || (base.GetLength() <= 2 && base.Find(u':') >= 0)) return false;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(base + u"\\*.*", &found);
  // A folder that cannot be listed counts as done. Only files directly in the folder are deleted;
  // subfolders stay, and failed deletes are not reported.
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    DeleteFileW(base + u"\\" + found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

CString ReadSelfExtractCatalog() {
  // The item list is emptied first, so any failure leaves the wizard nothing to list.
  ContentsItems.clear();
  const int64_t offset = MarkerOffset(ProgramPath);
  if (offset < 0) {
    CatalogResult = restore::ArchiveResult::NoArchive;
    return CString();
  }
  CatalogResult = Archive().ReadCatalog(ProgramPath.GetString(), offset);
  if (CatalogResult != restore::ArchiveResult::Ok) return CString();
  StoredFileSelection.clear();
  for (const auto& r : Archive().file_records()) StoredFileSelection.push_back(r.selection);
  StoredFolderKinds.clear();
  for (const auto& r : Archive().folder_records()) StoredFolderKinds.push_back(r.kind);
  StoredDiskKinds.clear();
  for (const auto& r : Archive().disk_records()) StoredDiskKinds.push_back(r.kind);
  CString listing;
  const auto& files = Archive().file_records();
  // Each record table's loop starts at 1, so index 0 is never listed.
  for (int k = 1; k < static_cast<int>(files.size()); ++k) {
    CString size;
    // Files under 1024 bytes show their byte count. Larger ones pass whole 512-byte units to
    // FormatSizeText, rounded down, so 1500 bytes passes 2.
    if (files[k].size < 1024) size.Format(u"%lld Bytes", static_cast<long long>(files[k].size));
    else size = FormatSizeText(files[k].size / 512);
    listing += CString(u"File: ") + Archive().FilePath(k).c_str() + u"," + size + u"\r\n";
    ContentsItems.push_back({ContentsItem::File, k});
  }
  const auto& folders = Archive().folder_records();
  for (int i = 1; i < static_cast<int>(folders.size()); ++i) {
    if (!folders[i].is_folder_entry()) continue;
    if (folders[i].is_partition()) {
      listing += CString(u"Partition: ") + Archive().FolderPath(i).c_str() + u" \r\n";
      ContentsItems.push_back({ContentsItem::Partition, i});
      // Returning here leaves any later folders and all disk records out of the listing.
      return listing;  // a file-level partition is the archive's only item
    }
    listing += CString(u"Folder: ") + Archive().FolderPath(i).c_str() + u" \r\n";
    ContentsItems.push_back({ContentsItem::Folder, i});
  }
  const auto& disks = Archive().disk_records();
  for (int j = 1; j < static_cast<int>(disks.size()); ++j) {
    const CString size = FormatSizeText(disks[j].extent_sectors());
    CString line;
    // A whole disk is listed by its number and size, a partition by its drive text and size.
    if (disks[j].is_whole_disk()) {
      line.Format(u"Drive%d %s", disks[j].disk_number, size.GetString());
    } else {
      line.Format(u"Partition %s %s", disks[j].drive_text.c_str(), size.GetString());
    }
    listing += line + u"\r\n";
    ContentsItems.push_back({ContentsItem::Disk, j});
  }
  return listing;
}
