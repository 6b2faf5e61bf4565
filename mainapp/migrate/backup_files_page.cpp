/*
 * Drives the first page of the file and folder migration: it fills a checked shell tree, takes a
 * destination folder from the folder dialog or the edit box, and turns the ticked items into
 * MigrationState's list before running the next wizard page. Tree clicks rebuild selectionText as
 * "File:" and "Folder:" lines. Next parses those lines into MigrationState.items and hides this
 * page while the copy page runs. FileTreeGlobals.tickCount and destinationChosen are shared with
 * the tree control, and the handlers here enable Next only when a destination is set and tickCount
 * is above zero.
 */
#include "mainapp/migrate/backup_files_page.h"

#include "program_support/language_table.h"
#include "program_support/path_helpers.h"
#include "program_support/registry_readers.h"
#include "program_support/shell_state.h"
#include "mainapp/migrate/migration_state.h"
#include "mainapp/migrate/page_texts.h"
#include "filecopy/shell_folder_names.h"
#include "platform/registry/registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"

BEGIN_MESSAGE_MAP(CBackupFiles, CDialog)
  ON_BN_CLICKED(kNext, &CBackupFiles::BuildMigrationItems)
  ON_BN_CLICKED(kBack, &CBackupFiles::OnCancel)
  ON_BN_CLICKED(kBrowse, &CBackupFiles::OnBrowseDestination)
  ON_BN_CLICKED(kGetFiles, &CBackupFiles::ListSelectedItems)
  ON_BN_CLICKED(kGetFolders, &CBackupFiles::ListSelectedFolders)
  ON_EN_KILLFOCUS(kDestination, &CBackupFiles::OnDestinationLeave)
  ON_EN_SETFOCUS(page_header::kTitle, &CBackupFiles::OnHeadingFocus)
  ON_EN_SETFOCUS(page_header::kSubtitle, &CBackupFiles::OnHeadingFocus)
  ON_NOTIFY(NM_CLICK, kTree, &CBackupFiles::OnTreeClick)
  ON_NOTIFY(TVN_SELCHANGED, kTree, &CBackupFiles::OnTreeSelectionChanged)
  ON_NOTIFY(TVN_ITEMEXPANDED, kTree, &CBackupFiles::OnTreeExpanded)
END_MESSAGE_MAP()

namespace {

// Command id of the About entry appended to the system menu at init.
constexpr UINT kAboutCommand = 16;
// A typed destination is cut to this many characters before its existence is checked.
constexpr int kEditLimit = 512;
// Folder dialog flags: file-system folders and their ancestors only; outside
// WinPE also the newer dialog with an edit box.
constexpr UINT kBifReturnFsAncestors = 0x8;
constexpr UINT kBrowseFlagsWinPe = BIF_RETURNONLYFSDIRS | kBifReturnFsAncestors;
constexpr UINT kBrowseFlags = kBrowseFlagsWinPe | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;

const char16_t kShellFoldersKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char16_t kWinPeProfile[] = u"X:\\WINDOWS\\SYSTEM32\\CONFIG\\SYSTEMPROFILE";

// On each selection change, shows the selected folder's file-system path as the dialog's status
// text; a selection with no such path leaves the status as it was.
int BrowseCallback(HWND dialog, UINT message, LPARAM data, LPARAM) {
  if (message != BFFM_SELCHANGED) return 0;
  WCHAR path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(data), path))
    SendMessageW(dialog, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
  return 0;
}

}  // namespace

CString NetworkPlaceLine(const CString& line) {
  const int p = line.Find(u"\\NetHood\\");
  if (p <= 0) return line;
  // 9 is the length of "\NetHood\".
  const int nameStart = p + 9;
  const int a = line.Find(u' ', nameStart);
  if (a < 0) return line;
  CString end = line;
  if (end.Right(2) == CString(u"\r\n")) end = end.Left(end.GetLength() - 2);
  const CString share = CString(u"\\") + line.Mid(nameStart, a - nameStart);
  CString host;
  const int open = line.Find(u'(', a);
  if (open == a + 1) {
    const int close = line.Find(u')', open + 1);
    if (close < 0) return line;
    host = line.Mid(open + 1, close - open - 1);
  } else {
    const int b = line.Find(u' ', a + 1);
    if (b < 0) return line;
    const int c = end.Find(u' ', b + 1);
    host = c < 0 ? end.Mid(b + 1) : end.Mid(b + 1, c - b - 1);
  }
  // An empty host, or an empty share name (share is only "\"), returns the line unchanged.
  if (host.IsEmpty() || share.GetLength() < 2) return line;
  return CString(u"Folder:\\\\") + host + share + u"\r\n";
}

CBackupFiles::CBackupFiles(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

void CBackupFiles::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kTree, tree);
  DDX_Text(dx, kDestination, destinationText);
}

BOOL CBackupFiles::OnInitDialog() {
  // Reset before the base init, so nothing from an earlier run of this page enables Next or
  // Browse.
  FileTreeGlobals.nextEnabled = FileTreeGlobals.browseEnabled = FileTreeGlobals.destinationChosen = 0;
  CDialog::OnInitDialog();
  ShowMigrationPageTexts(*this, fonts_, u"IDS_FileFolderFileCAP", u"IDS_FileFolderFileH1", u"IDS_FileFolderFileH2",
                         {{kGroup, u"IDS_FileFolderFiles1"}, {kInstruction, u"IDS_FileFolderFiles2"},
                          {kDestinationLabel, u"IDS_FileFolderFileH4"}, {kDestinationGroup, u"IDS_FileFolderFileH3"},
                          {kGetFiles, u"IDS_GetSelectedFiles"}, {kGetFolders, u"IDS_GetSelectedFolders"},
                          {kBack, u"IDS_Back"}, {kNext, u"IDS_Next"}, {IDCANCEL, u"IDS_Cancel"}});
  LoadShellFolderNames();
  if (CWnd* browse = GetDlgItem(kBrowse)) browse->EnableWindow(FALSE);
  const CString about = LookupString(u"IDS_ABOUTBOX");
  // The About entry is added only when the lookup gives text other than the key itself.
  if (!about.IsEmpty() && about != CString(u"IDS_ABOUTBOX"))
    if (CMenu* menu = GetSystemMenu(FALSE)) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, about);
    }
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(FALSE);
  FileTreeGlobals.showFilesMode = 1;
  tree.browseButton = GetDlgItem(kBrowse);
  tree.nextButton = GetDlgItem(kNext);
  // Reset before PopulateTree, so the count reflects only ticks made on this tree.
  FileTreeGlobals.tickCount = 0;
  tree.PopulateTree();
  // Without MigrationEntryFlag, which the migration command sets, the page closes as soon as it is
  // shown.
  if (!MigrationEntryFlag) EndDialog(IDCANCEL);
  return TRUE;
}

// Focus landing on a heading field is passed on to the group control.
void CBackupFiles::OnHeadingFocus() {
  if (CWnd* group = GetDlgItem(kGroup)) group->SetFocus();
}

// Each click in the tree rebuilds the selection list, so Next always sees current ticks.
void CBackupFiles::OnTreeClick(NMHDR*, LRESULT* result) {
  ListSelectedItems();
  *result = 0;
}

// The selection moving in the tree leaves the destination as it is (it used
// to write the never-filled destinationText over the edit).
void CBackupFiles::OnTreeSelectionChanged(NMHDR*, LRESULT* result) { *result = 0; }

void CBackupFiles::OnTreeExpanded(NMHDR*, LRESULT* result) { *result = 0; }

void CBackupFiles::ListSelectedItems() {
  const CString profileFolder =
      GetParentPath(ReadRegistryString(HKEY_CURRENT_USER, kShellFoldersKey, u"Desktop"));
  std::vector<CString> files, folders;
  tree.GetCheckedFilePaths(files);
  tree.GetCheckedFolderPaths(folders);
  CString fileText, folderText;
  for (const CString& path : files) fileText += CString(u"File:") + path + u"\r\n";
  const CString library = LookupString(u"IDS_Library");
  for (const CString& value : folders) {
    // The first character of each folder value is dropped before the name is compared.
    CString name = value.Mid(1);
    if (name == library) {
      name = profileFolder;
    } else {
      for (const char16_t* known : {u"Music", u"Documents", u"Pictures", u"Videos"})
        if (name == CString(known)) {
          name = profileFolder + u"\\" + name;
          break;
        }
    }
    CString upper = name;
    upper.MakeUpper();
    // A name containing ".ZIP" after its first character, in any case, is listed as a file.
    const CString line = CString(upper.Find(u".ZIP") > 0 ? u"File:" : u"Folder:") + name + u"\r\n";
    folderText += NetworkPlaceLine(line);
  }
  // Folder lines come before file lines, and lineCount counts both.
  selectionText = folderText + fileText;
  MigrationState.lineCount = static_cast<int32_t>(files.size() + folders.size());
}

// Lists the raw folder values one per line, or the IDS_None text when nothing is ticked.
void CBackupFiles::ListSelectedFolders() {
  std::vector<CString> folders;
  tree.GetCheckedFolderPaths(folders);
  selectionText.Empty();
  for (const CString& value : folders) selectionText += value + u"\r\n";
  if (folders.empty()) selectionText = LookupString(u"IDS_None");
  UpdateData(FALSE);
}

// Example: "Folder:C:\a\r\nFile:C:\b\r\n" gives items[1] (kind 1, "C:\a", next 2) and items[2]
// (kind 0, "C:\b"); items[0] is an empty placeholder and itemCount is 2.
void CBackupFiles::BuildMigrationItems() {
  MigrationState.itemCount = 0;
  CString typed;
  GetDlgItemText(kDestination, typed);
  MigrationState.destination = typed;
  // With no destination text, the list stays empty and the page stays up.
  if (typed.IsEmpty()) return;
  ListSelectedItems();
  MigrationState.items.assign(1, MigrationItem{});
  int offset = 0;
  for (int32_t line = 0; line < MigrationState.lineCount && offset < selectionText.GetLength(); ++line) {
    MigrationItem item;
    // Any line not starting with "File" is taken to have the 7-character "Folder:" prefix.
    if (selectionText.Mid(offset, 4) == CString(u"File")) {
      item.kind = 0;
      offset += 5;
    } else {
      item.kind = 1;
      offset += 7;
    }
    const int end = selectionText.Find(u"\r\n", offset);
    item.path = end < 0 ? selectionText.Mid(offset) : selectionText.Mid(offset, end - offset);
    ++MigrationState.itemCount;
    // Each earlier item's next is the index of the item pushed after it.
    if (MigrationState.itemCount > 1) MigrationState.items.back().next = MigrationState.itemCount;
    MigrationState.items.push_back(item);
    offset = end < 0 ? selectionText.GetLength() : end + 2;
  }
  // With no items, only a message is shown and the page stays up.
  if (MigrationState.itemCount == 0) {
    ShowDebugMessage(0, LookupString(u"IDS_nothing"));
    return;
  }
  // Cleared before GoNext; only a value of 1 afterwards shows this page again, and any other value
  // closes it.
  MigrationState.backRequested = 0;
  MigrationState.destination = typed;
  ShowWindow(SW_HIDE);
  UpdateWindow();
  // The copy page runs over this one, hidden meanwhile: its Back shows
  // this page again as it was left, its end closes it as well.
  GoNext(nullptr);
  FileTreeGlobals.showFilesMode = 1;
  if (MigrationState.backRequested == 1)
    ShowWindow(SW_SHOW);
  else
    EndDialog(IDCANCEL);
}

void CBackupFiles::BrowseForDestination(HWND owner) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;
  const CString title = LookupString(u"IDS_ChooseFolder");
  info.lpszTitle = title;
  info.ulFlags = ShellState.winPEMode ? kBrowseFlagsWinPe : kBrowseFlags;
  info.lpfn = &BrowseCallback;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (!chosen) return;
  WCHAR path[MAX_PATH] = {};
  // A choice with no file-system path leaves path empty, so destination becomes empty.
  SHGetPathFromIDListW(chosen, path);
  // The item list the dialog returned is freed through the shell allocator.
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(chosen);
    allocator->Release();
  }
  MigrationState.destination = CString(path);
}

void CBackupFiles::OnBrowseDestination() {
  // Emptied first, so a cancelled dialog leaves no destination and Next disabled.
  MigrationState.destination.Empty();
  BrowseForDestination(m_hWnd);
  CString& chosen = MigrationState.destination;
  // A path beginning with "::" is rejected.
  if (chosen.Left(2) == CString(u"::")) chosen.Empty();
  // Upper case here both shows the path that way and makes the WinPE profile comparison below
  // exact.
  chosen.MakeUpper();
  // Any path at or under the WinPE system profile folder is rejected.
  if (chosen.Left(static_cast<int>(std::char_traits<char16_t>::length(kWinPeProfile))) == CString(kWinPeProfile))
    chosen.Empty();
  SetDlgItemText(kDestination, chosen);
  destinationText = chosen;
  CWnd* next = GetDlgItem(kNext);
  if (chosen.IsEmpty()) {
    FileTreeGlobals.destinationChosen = 0;
    if (next) next->EnableWindow(FALSE);
  } else {
    if (next) next->EnableWindow(FileTreeGlobals.tickCount > 0);
    FileTreeGlobals.destinationChosen = 1;
    FileTreeGlobals.nextEnabled = FileTreeGlobals.tickCount > 0;
  }
}

void CBackupFiles::OnDestinationLeave() {
  CString typed;
  GetDlgItemText(kDestination, typed);
  if (typed.GetLength() > kEditLimit) typed = typed.Left(kEditLimit);
  // The destination counts as existing when a search of typed\*.* yields any name; CloseFind runs
  // whether or not the search was made.
  const bool exists = !typed.IsEmpty() && !FindFirstName(typed + u"\\*.*").IsEmpty();
  CloseFind();
  if (!exists) {
    // A destination that does not exist is cleared from the edit, and Next is disabled.
    SetDlgItemText(kDestination, u"");
    if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(FALSE);
    FileTreeGlobals.nextEnabled = 0;
    FileTreeGlobals.destinationChosen = 0;
    return;
  }
  FileTreeGlobals.destinationChosen = 1;
  destinationText = typed;
  // A tick already there enables Next now rather than at the next tick.
  if (FileTreeGlobals.tickCount > 0)
    if (CWnd* next = GetDlgItem(kNext)) {
      next->EnableWindow(TRUE);
      FileTreeGlobals.nextEnabled = 1;
    }
}
