#include "pebuilder/kit_page.h"

#include "pebuilder/fennick_chain.h"
#include "pebuilder/fennick_support.h"
#include "pebuilder/udf_image.h"
#include "platform/core/fresh_state.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shell_folders.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/message_pump.h"
#include "program_support/process_runners.h"

int DownloadState = 0;
DRUM_FRESH_STATE(DownloadState);
// A press's download runs, pumping messages: a further press lands inside it.
static bool DownloadLoopRunning = false;
bool KitInstalledThisRun = false;
bool BackFromBuildPage = false;
CString DefaultKitFolder;
int WinPeBitness = 32;
DRUM_FRESH_STATE(DownloadLoopRunning, KitInstalledThisRun, BackFromBuildPage, DefaultKitFolder, WinPeBitness);

namespace {

constexpr int kNext = 1640, kBack = 1003, kCancel = 1005, kBrowse = 1638, kDownload = 1009;
constexpr int kFolderEdit = 1013, kProgress = 1018, kStatus = 1642;
constexpr int kDescription = 1025, kFolderLabel = 1647, kDownloadText = 1649;
constexpr int kSystemLabel = 1645, kLanguageLabel = 1646;
constexpr int kBits32 = 1036, kBits64 = 1037, kEnglish = 1643, kJapanese = 1644;
// msiexec's exit codes that mean installed (the second asks for a restart).
constexpr DWORD kInstallDone = 0, kInstallDoneRestart = 3010;

CString ProgramFilesFolder() {
  WCHAR path[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROGRAM_FILES, FALSE)) return CString(u"C:\\Program Files");
  return CString(path);
}

}  // namespace

void SetBuildDefaults() {
  WinPeBitness = IsWow64() ? 64 : 32;
  WinPeLanguage.Empty();
  if (!BrowseResultFolder.IsEmpty()) WinPeLanguage = UiLanguage == u"Japanese" ? u"Japanese" : u"English";
}

BEGIN_MESSAGE_MAP(CSelectIso, CFennickPage)
  ON_BN_CLICKED(kNext, &CSelectIso::OnNext)
  ON_BN_CLICKED(kBack, &CSelectIso::OnBack)
  ON_BN_CLICKED(kBrowse, &CSelectIso::OnBrowse)
  ON_BN_CLICKED(kDownload, &CSelectIso::OnDownloadButton)
  ON_BN_CLICKED(kCancel, &CSelectIso::OnCancelButton)
  ON_CONTROL_RANGE(BN_CLICKED, kBits32, kBits64, &CSelectIso::OnRadio)
  ON_CONTROL_RANGE(BN_CLICKED, kEnglish, kJapanese, &CSelectIso::OnRadio)
END_MESSAGE_MAP()

CSelectIso::CSelectIso(CWnd* parent) : CFennickPage(IDD, parent) {
  SetOwnerDrawn({kBack, kNext, kCancel, kBrowse, kDownload});
  SetTransparent({kPrompt, kDescription, kStatus, kSystemLabel, kLanguageLabel, kFolderLabel, kBits32, kBits64,
                  kEnglish, kJapanese, kDownloadText});
}

void CSelectIso::DoDataExchange(CDataExchange* dx) {
  CFennickPage::DoDataExchange(dx);
  if (!folder_.GetSafeHwnd()) DDX_Control(dx, kFolderEdit, folder_);
  if (!progress_.GetSafeHwnd()) DDX_Control(dx, kProgress, progress_);
  BindHoverButtons(dx, {kBack, kNext, kCancel});
}

BOOL CSelectIso::OnInitDialog() {
  CFennickPage::OnInitDialog();
  SetBuildDefaults();
  KitInstalledThisRun = false;
  PauseUrlCopy.Empty();
  DownloadFolder = u"c:\\temp";
  CreateDirectoryW(DownloadFolder, nullptr);
  DownloadState = 0;
  UpdateDownloadButton();
  SetUpFrame(LookupText(u"IDS_AIK"));
  textFont_.CreateFont(PageTextHeight, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
  if (CWnd* text = GetDlgItem(kDownloadText)) text->SetFont(&textFont_);
  const std::pair<int, const char16_t*> texts[] = {
      {kPrompt, u"IDS_LICPLZ"},  {kBrowse, u"IDS_BROWSE"}, {kDownload, u"IDS_DOWNLOADAIK"},
      {kFolderLabel, u"IDS_STATIC_INSTALLPATH"}, {kDownloadText, u"IDS_AIKDOWNLOADTEXT"}, {kBack, u"IDS_Back"},
      {kNext, u"IDS_Next"}, {kCancel, u"IDS_Cancel"}, {kDescription, u"IDS_AIKDESC"}};
  for (const auto& [id, key] : texts) SetDlgItemText(id, LookupText(key));
  CenterWindow();
  DetectInstalledKit();
  // Next once a kit is there, else Download.
  FocusFirstOf({kNext, kDownload, kBrowse});
  return FALSE;
}

void CSelectIso::DetectInstalledKit() {
  DefaultKitFolder = ProgramFilesFolder() + u"\\Windows AIK";
  DefaultKitFolder.Replace(u" (x86)", u"");
  if (FindFileOrFolder(DefaultKitFolder).IsEmpty()) {
    EnableControl(kDownload, TRUE);
    return;
  }
  BrowseResultFolder = DefaultKitFolder;
  SetBuildDefaults();
  if (!BackFromBuildPage && !KitInstalledThisRun)
    MessageBoxW(nullptr, LookupText(u"IDS_WAIKINSTALLED"), ProductCaption, MB_OK);
  SetDlgItemText(kFolderEdit, BrowseResultFolder);
  EnableControl(kDownload, FALSE);
  EnableControl(kNext, TRUE);
  DownloadState = -1;
}

void CSelectIso::UpdateDownloadButton() {
  if (progress_.GetSafeHwnd()) {
    progress_.SetRange32(0, static_cast<int>(DownloadTotal & 0xFFFFFFFF));
    progress_.SetPos(static_cast<int>(DownloadedBytes & 0xFFFFFFFF));
  }
  const char16_t* key = DownloadState == 1 ? u"IDS_PAUSE" : DownloadState == 2 ? u"IDS_RESUME" : u"IDS_DOWNLOADAIK";
  SetDlgItemText(kDownload, LookupText(key));
  if (DownloadState >= 0 && DownloadState <= 2)
    EnableControl(kDownload, TRUE);
}

void CSelectIso::SetStatus(const CString& text) {
  ShowStatus(text);
  Repaint(JobRepaint::LaterErased);
}

void CSelectIso::OnDownloadButton() {
  if (DownloadState == 1) {
    // The loop of the earlier press sees this at its next pass and pauses.
    DownloadState = 2;
    UpdateDownloadButton();
    return;
  }
  if (DownloadLoopRunning) {
    // Resume pressed before the running loop took the pause: it goes on.
    DownloadState = 1;
    UpdateDownloadButton();
    return;
  }
  if (DownloadState != 0 && DownloadState != 2) return;
  const bool fresh = DownloadState == 0;
  DownloadState = 1;
  UpdateDownloadButton();
  for (int id : {kBrowse, kBack})
    EnableControl(id, FALSE);
  auto enable_browse = [this] { EnableControl(kBrowse, true); };
  SetDlgItemText(kFolderEdit, DownloadFolder);
  DownloadLoopRunning = true;
  DownloadResult result = DownloadKitImage(this, fresh);
  DownloadLoopRunning = false;
  if (result == DownloadResult::kPaused) {
    // Paused, and staying so even when Resume was pressed before the
    // download took the pause: the next press goes on from the bytes received.
    DownloadState = 2;
    UpdateDownloadButton();
    SetStatus(CString());
    enable_browse();
    return;
  }
  if (result == DownloadResult::kComplete || result == DownloadResult::kTruncated) UpdateDownloadButton();
  if (result != DownloadResult::kComplete) {
    // A failed press installs nothing; a cut-off download can be resumed.
    // The message names the cause where the answer told it.
    const char16_t* key = u"IDS_DOWNLOADFAIL";
    switch (result) {
      case DownloadResult::kFileFailed: key = u"IDS_TEMPFOLDERFAIL"; break;
      case DownloadResult::kNoLength: key = u"IDS_DOWNLOADNOLENGTH"; break;
      case DownloadResult::kRedirects: key = u"IDS_DOWNLOADREDIRECTS"; break;
      case DownloadResult::kRedirectUnreachable: key = u"IDS_DOWNLOADREDIRECTHOST"; break;
      case DownloadResult::kNoResume: key = u"IDS_DOWNLOADNORESUME"; break;
      default: break;
    }
    DownloadState = result == DownloadResult::kTruncated && DownloadedBytes > 0 ? 2 : 0;
    if (DownloadState == 0) DownloadedBytes = 0;
    UpdateDownloadButton();
    SetStatus(CString());
    enable_browse();
    MessageBoxW(GetSafeHwnd(), LookupText(key), ProductCaption, MB_OK);
    return;
  }
  SetStatus(LookupText(u"IDS_DOWNCOMPLETE"));
  // Whatever follows, a later press downloads the image anew.
  DownloadState = 0;
  if (!ExtractKitImage(this)) {
    DownloadedBytes = 0;
    UpdateDownloadButton();
    SetStatus(CString());
    enable_browse();
    return;
  }
  SetDlgItemText(kNext, u"Next");
  KitInstalledThisRun = InstallKit();
  if (!KitInstalledThisRun) {
    DownloadedBytes = 0;
    UpdateDownloadButton();
    SetStatus(CString());
    enable_browse();
    MessageBoxW(GetSafeHwnd(), LookupText(u"IDS_INSTALLFAIL"), ProductCaption, MB_OK);
    return;
  }
  WritePauseRecord(CString(), CString(), CString());
  DetectInstalledKit();
  UpdateDownloadButton();
  SetDlgItemText(kNext, LookupText(u"IDS_Next"));
  enable_browse();
  if (DownloadState != -1) {
    // Installed, but not where the page looks: the user browses to it.
    DownloadedBytes = 0;
    UpdateDownloadButton();
  }
  // The keyboard leaves the Download button the kit's arrival disabled: on
  // to Next (or Browse), where Enter and Space act.
  if (const HWND focus = ::GetFocus(); !focus || !::IsWindowEnabled(focus)) FocusFirstOf({kNext, kBrowse});
  SetStatus(CString());
}

bool CSelectIso::InstallKit() {
  SetStatus(LookupText(u"IDS_INSTALLISO"));
  WinPeBitness = IsWow64() ? 64 : 32;
  CString parameters = u" /I " + KitExtractFolder + u"\\" + (WinPeBitness == 32 ? u"wAIKX86.msi" : u"wAIKAMD64.msi") +
                       u" /qf ";
  ShowWindow(SW_HIDE);
  DWORD result = RunAndWait(u"msiexec.exe", parameters, SW_SHOWNORMAL);
  // The page comes back whatever happened; only an installer that ran and
  // reported success counts.
  ShowWindow(SW_SHOW);
  UpdateWindow();
  if ((result & 0xF000) != kRunResultBase) return false;
  DWORD exit_code = result - kRunResultBase;
  return exit_code == kInstallDone || exit_code == kInstallDoneRestart;
}

void CSelectIso::SetProgressRange(int32_t high) {
  if (progress_.GetSafeHwnd()) progress_.SetRange32(0, high);
}

void CSelectIso::SetProgressPos(int32_t position) {
  if (progress_.GetSafeHwnd()) progress_.SetPos(position);
  // The extraction answers the page here; the download serves it before
  // every chunk itself.
  if (!DownloadLoopRunning) PumpMessages(GetSafeHwnd());
}

void CSelectIso::ShowStatus(const CString& text) { SetDlgItemText(kStatus, text); }

void CSelectIso::Repaint(JobRepaint how) {
  (void)how;
  // Hidden and shown again so that it repaints over the background.
  if (CWnd* status = GetDlgItem(kStatus)) {
    status->ShowWindow(SW_HIDE);
    status->ShowWindow(SW_SHOW);
  }
}

void CSelectIso::Serve() { PumpMessages(GetSafeHwnd()); }

// Pause pressed while the download runs.
bool CSelectIso::IsCancelled() { return DownloadState == 2; }

JobAnswer CSelectIso::Ask(const JobQuestion& question) {
  const HWND owner = question.owner == JobOwner::Page ? GetSafeHwnd() : nullptr;
  MessageBoxW(owner, question.text, question.systemCaption ? nullptr : ProductCaption.GetString(), MB_OK);
  return JobAnswer::Ok;
}

void CSelectIso::OnBrowse() {
  DefaultKitFolder = ProgramFilesFolder() + u"\\Windows AIK";
  if (FindFileOrFolder(DefaultKitFolder).IsEmpty()) {
    DefaultKitFolder.Replace(u" (x86)", u"");
    if (FindFileOrFolder(DefaultKitFolder).IsEmpty()) DefaultKitFolder.Empty();
  }
  BrowseStartFolder = DefaultKitFolder;
  BrowseResultFolder.Empty();
  BrowseForFolder(GetSafeHwnd());
  if (BrowseResultFolder.Find(u"\\Windows AIK") < 0) {
    EnableControl(kNext, false);
    return;
  }
  SetDlgItemText(kFolderEdit, BrowseResultFolder);
  CString shown;
  GetDlgItemText(kFolderEdit, shown);
  if (shown.IsEmpty()) {
    EnableControl(kNext, false);
  } else {
    DownloadState = -1;
    EnableControl(kNext, true);
  }
  SetBuildDefaults();
  CheckDlgButton(WinPeLanguage == u"Japanese" ? kJapanese : kEnglish, BST_CHECKED);
}

void CSelectIso::OnRadio(UINT id) {
  switch (id) {
    case kBits32: WinPeBitness = 32; break;
    case kBits64: WinPeBitness = 64; break;
    case kEnglish: WinPeLanguage = u"English"; break;
    case kJapanese: WinPeLanguage = u"Japanese"; break;
    default: break;
  }
}

void CSelectIso::OnNext() {
  // Enter reaches here too: without a kit folder there is nothing to build.
  CWnd* next = GetDlgItem(kNext);
  if (!next || !next->IsWindowEnabled() || DownloadState == 1) return;
  EndDialog(IDOK);
  GoNext(nullptr);
  EndDialog(IDCANCEL);
}

void CSelectIso::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
  EndDialog(IDCANCEL);
}

void CSelectIso::OnCancelButton() {
  if (MessageBoxW(GetSafeHwnd(), LookupText(u"IDS_PROGEXIT"), ProductCaption, MB_YESNO | MB_ICONQUESTION) == IDNO)
    return;
  EndFennick();
}

void CSelectIso::OnCancel() {
  // Escape while a download runs would leave its loop on a closed page.
  if (DownloadState == 1) return;
  CFennickPage::OnCancel();
}

BOOL CSelectIso::PreTranslateMessage(MSG* msg) {
  // Enter on a drawn button presses it (Download, Browse, Cancel, Next);
  // elsewhere it is Next.
  if (PressFocusedButton(msg)) return TRUE;
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    // Taken here: the dialog's own Enter would end the page and unwind the wizard.
    OnNext();
    return TRUE;
  }
  return CFennickPage::PreTranslateMessage(msg);
}
