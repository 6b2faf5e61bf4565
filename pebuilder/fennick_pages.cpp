#include "pebuilder/fennick_pages.h"

#include <optional>
#include <vector>

#include "pebuilder/build_scripts.h"
#include "pebuilder/fennick_chain.h"
#include "pebuilder/fennick_support.h"
#include "pebuilder/kit_page.h"
#include "platform/core/clock.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "platform/core/process_exit.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shell_folders.h"
#include "platform/process/sync.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/message_pump.h"
#include "program_support/record_file.h"
#include "program_support/running_system.h"
#include "program_support/settings_record.h"

bool AgreementAccepted = false;
bool BuildStarted = false;
bool IsoReady = false;
CSelectIso* KitPage = nullptr;
DRUM_FRESH_STATE(AgreementAccepted, BuildStarted, IsoReady, KitPage);

namespace {

constexpr const char16_t* kInstanceMutex = u"Local\\{371A4C21-B578-4180-8FF1-99EFB86CF281}";
constexpr int kAgreementBytes = 40960;
// Attempts at moving an old working folder aside before start-up goes on.
constexpr int kMaxMoveAttempts = 1000;

HANDLE InstanceMutex = nullptr;
DWORD InstanceMutexError = 0;
// A program ends with its guard: closed, it no longer names the mutex.
DRUM_FRESH_STATE_BY(Program, [] {
  if (InstanceMutex) CloseHandle(InstanceMutex);
  InstanceMutex = nullptr;
  InstanceMutexError = 0;
});

CCreateIso* BuildPage = nullptr;
DRUM_FRESH_STATE(BuildPage);

void MoveOldWorkFolder() {
  if (FindFileOrFolder(kWorkFolder).IsEmpty()) return;
  const CString old = CString(kWorkFolder) + u"_old";
  if (MoveFileW(kWorkFolder, old)) return;
  for (int n = 1; n <= kMaxMoveAttempts; ++n)
    if (MoveFileW(kWorkFolder, old + u"(" + Int64ToText(n) + u")")) return;
}

// Field 4 of the settings record, or ends the process when the record is missing.
CString ReadSettingsLanguage() {
  const std::optional<std::vector<uint8_t>> bytes =
      ReadRecordFile(ProgramFolder + u"\\Resources\\inf.dll", shell::kSettingsRecordSize);
  if (!bytes) {
    MessageBoxW(nullptr, u"INF.Dll File not found. Aborting...", ProductCaption, MB_OK);
    ExitProcess(0);
  }
  return CString(shell::DecodeSettingsRecord(*bytes).language.c_str());
}

// The agreement, kit, build and final pages; the build page's Next and
// Skip both lead to the final page. The agreement page's Back only ends it.
void PushFennickPages(WizardRunner& wizard) {
  wizard.Push<CLicense>({.next = CSelectIso::IDD});
  // The kit page is KitPage while it runs (the download reports to it).
  wizard.Push(
      CSelectIso::IDD,
      [](WizardRunner& runner, CWnd* parent) -> INT_PTR {
        CSelectIso kit(parent);
        kit.set_wizard(&runner);
        CSelectIso* previous = KitPage;
        KitPage = &kit;
        const INT_PTR result = kit.DoModal();
        KitPage = previous;
        return result;
      },
      {.next = CCreateIso::IDD, .back = CLicense::IDD});
  wizard.Push<CCreateIso>({.next = CMsgBox1::IDD, .back = CSelectIso::IDD});
  wizard.Push<CMsgBox1>();
}

}  // namespace

void EndFennick() { ExitProcess(0); }

// ---- application ----

CFennickApp::CFennickApp() : CWinApp(u"Fennick") {}

BOOL CFennickApp::InitInstance() {
  // The instance guard is made first; its handle lives as long as the process.
  if (!InstanceMutex) {
    InstanceMutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    InstanceMutexError = GetLastError();
  }
  // A guard that could not be made (its lock file is unusable; the machine
  // log names it) cannot tell whether another Fennick runs: end before
  // anything is moved or written.
  if (!InstanceMutex) return FALSE;
  ReadVersionFileDescription();
  ProgramFolder = FolderOfPath(CString(m_pszHelpFilePath ? m_pszHelpFilePath : u""));
  MoveOldWorkFolder();
  UiLanguage = ReadSettingsLanguage();
  LoadLanguageTable();
  if (InstanceMutexError == ERROR_ALREADY_EXISTS) {
    CString line = m_lpCmdLine ? CString(m_lpCmdLine) : CString();
    line.MakeUpper();
    if (line != u"/B ONECLICK") return FALSE;
  }
  InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  AfxInitRichEdit();
  WinPeMode = IsRunningWinPE();
  ProductCaption = LookupText(u"IDS_PRODNAME");
  RunAgreementPage();
  PageTextHeight = 17;
  SubtitleHeight = 15;
  RunAgreementPage();
  return FALSE;
}

bool RunAgreementPage() {
  LoadFaceBitmaps();
  PageTextHeight = 17;
  SubtitleHeight = 15;
  WizardRunner wizard;
  PushFennickPages(wizard);
  wizard.Run(CLicense::IDD, nullptr);
  return true;
}

// ---- agreement page ----

BEGIN_MESSAGE_MAP(CLicense, CFennickPage)
  ON_BN_CLICKED(CLicense::kAccept, &CLicense::OnAccept)
  ON_BN_CLICKED(CLicense::kDecline, &CLicense::OnDecline)
  ON_BN_CLICKED(CLicense::kBackButton, &CLicense::OnBack)
  ON_BN_CLICKED(CLicense::kNextButton, &CLicense::OnNext)
  ON_BN_CLICKED(CLicense::kCancelButton, &CLicense::OnCancelButton)
END_MESSAGE_MAP()

CLicense::CLicense(CWnd* parent) : CFennickPage(IDD, parent) {
  SetOwnerDrawn({kBackButton, kNextButton, kCancelButton});
  SetTransparent({kPrompt, kAccept, kDecline, 1025, kWelcome, 1177, 1178, 1535});
}

void CLicense::DoDataExchange(CDataExchange* dx) {
  CFennickPage::DoDataExchange(dx);
  BindHoverButtons(dx, {kBackButton, kNextButton, kCancelButton});
}

BOOL CLicense::OnInitDialog() {
  CFennickPage::OnInitDialog();
  SetUpFrame(LookupText(u"IDS_LICAGR"));
  SetDlgItemText(kPrompt, LookupText(u"IDS_LICPLZ"));
  SetDlgItemText(kBackButton, LookupText(u"IDS_Back"));
  SetDlgItemText(kNextButton, LookupText(u"IDS_Next"));
  SetDlgItemText(kCancelButton, LookupText(u"IDS_Cancel"));
  EnableControl(kNextButton, AgreementAccepted);
  CheckDlgButton(kAccept, AgreementAccepted ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kDecline, AgreementAccepted ? BST_UNCHECKED : BST_CHECKED);
  SetDlgItemText(kAccept, LookupText(u"IDS_LICOK"));
  SetDlgItemText(kDecline, LookupText(u"IDS_LICNO"));
  SetDlgItemText(kWelcome, LookupText(u"IDS_WELCOMETEXT"));
  const CString name = UiLanguage == u"Japanese" ? u"\\Resources\\license_JPN.txt" : u"\\Resources\\license.txt";
  HANDLE file = CreateFileW(ProgramFolder + name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    EndDialog(IDCANCEL);
    return FALSE;
  }
  std::vector<uint8_t> bytes(kAgreementBytes, 0);
  DWORD got = 0;
  if (!ReadFile(file, bytes.data(), kAgreementBytes, &got, nullptr)) got = 0;
  CloseHandle(file);
  std::u16string text;
  for (DWORD i = 0; i + 1 < got; i += 2) text += static_cast<char16_t>(platform::ReadLe16(&bytes[i]));
  if (!text.empty() && text[0] == 0xFEFF) SetDlgItemText(kAgreement, CString(text.c_str()));
  // Next once the agreement is accepted, else the choice to accept it.
  FocusFirstOf({kNextButton, kAccept});
  CenterWindow();
  return FALSE;
}

void CLicense::OnAccept() {
  EnableControl(kNextButton, true);
  if (CWnd* next = GetDlgItem(kNextButton)) next->SetFocus();
  AgreementAccepted = true;
}

void CLicense::OnDecline() {
  AgreementAccepted = false;
  EnableControl(kNextButton, FALSE);
}

void CLicense::OnNext() {
  // Only an accepted agreement leads on, whether by the button or by Enter.
  if (!AgreementAccepted) return;
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}

void CLicense::OnBack() {
  AgreementAccepted = false;
  EndDialog(IDCANCEL);
}

void CLicense::OnCancelButton() {
  if (MessageBoxW(GetSafeHwnd(), LookupText(u"IDS_PROGEXIT"), ProductCaption, MB_YESNO | MB_ICONQUESTION) == IDNO)
    return;
  EndFennick();
}

BOOL CLicense::PreTranslateMessage(MSG* msg) {
  if (PressFocusedButton(msg)) return TRUE;
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    OnNext();
    return TRUE;
  }
  return CFennickPage::PreTranslateMessage(msg);
}

// ---- build page ----

BEGIN_MESSAGE_MAP(CCreateIso, CFennickPage)
  ON_BN_CLICKED(CCreateIso::kBackButton, &CCreateIso::OnBack)
  ON_BN_CLICKED(CCreateIso::kStart, &CCreateIso::OnStart)
  ON_BN_CLICKED(CCreateIso::kCancelButton, &CCreateIso::OnCancelButton)
  ON_BN_CLICKED(CCreateIso::kSkip, &CCreateIso::OnSkip)
  ON_BN_CLICKED(CCreateIso::kNextButton, &CCreateIso::OnNextAction)
END_MESSAGE_MAP()

CCreateIso::CCreateIso(CWnd* parent) : CFennickPage(IDD, parent) {
  SetOwnerDrawn({kBackButton, kCancelButton, kStart, kSkip});
  SetTransparent({kPrompt, kAccept, kDecline, kProgress, 1025, kDescription, kElapsed, 1177, 1178, 1535, kElapsedLabel,
                  kResult});
}

void CCreateIso::DoDataExchange(CDataExchange* dx) {
  CFennickPage::DoDataExchange(dx);
  if (!progress_.GetSafeHwnd()) DDX_Control(dx, kProgress, progress_);
  BindHoverButtons(dx, {kBackButton, kStart, kCancelButton});
}

BOOL CCreateIso::OnInitDialog() {
  CFennickPage::OnInitDialog();
  BuildStarted = false;
  IsoReady = false;
  BuildPage = this;
  SetUpFrame(LookupText(u"IDS_ISO"));
  CString description = LookupText(u"IDS_ISODESC");
  description.Replace(u"$ISOFILE$", u"CD.iso");
  description.Replace(u"$ISOPATH$", ProgramFolder + u"\\Tools");
  SetDlgItemText(kDescription, description);
  SetDlgItemText(kPrompt, LookupText(u"IDS_LICPLZ"));
  SetDlgItemText(kElapsedLabel, LookupText(u"IDS_ELAPSEDTIME"));
  SetDlgItemText(kBackButton, LookupText(u"IDS_Back"));
  SetDlgItemText(kStart, LookupText(u"IDS_Start"));
  SetDlgItemText(kCancelButton, LookupText(u"IDS_Cancel"));
  SetDlgItemText(kSkip, LookupText(u"IDS_Skip"));
  SetDlgItemText(kAccept, LookupText(u"IDS_LICOK"));
  SetDlgItemText(kDecline, LookupText(u"IDS_LICNO"));
  progress_.SetRange32(0, 100);
  FocusFirstOf({kStart, kSkip});
  CenterWindow();
  return FALSE;
}

void CCreateIso::SetProgressPos(int32_t position) {
  progress_.SetPos(position);
  progress_.UpdateWindow();
}

void CCreateIso::ShowElapsed(int64_t seconds) { SetDlgItemText(kElapsed, ElapsedText(seconds)); }

void CCreateIso::Serve() { PumpMessages(GetSafeHwnd()); }

void CCreateIso::OnStart() {
  if (BuildStarted) {
    OnNextAction();
    return;
  }
  BuildStarted = true;
  for (int id : {kStart, kBackButton, kCancelButton, kSkip}) EnableControl(id, false);
  UpdateWindow();
  const CString collected = RunWinPeBuild(this, WinPeLanguage);
  for (int id : {kCancelButton, kBackButton, kSkip}) EnableControl(id, false);
  for (int id : {kStart}) EnableControl(id, true);
  SetDlgItemText(kStart, LookupText(u"IDS_FINISH"));
  // The keyboard goes on from Finish (the buttons it had were disabled).
  if (const HWND focus = ::GetFocus(); !focus || !::IsWindowEnabled(focus)) FocusFirstOf({kStart});
  const bool built = !collected.IsEmpty() && !FindFileOrFolder(collected).IsEmpty() && GetPathFileSize(collected) > 0;
  // The final page tells of a failed build too.
  IsoReady = built;
  SetDlgItemText(kResult, LookupText(built ? u"IDS_ISOSUCCESSTXT" : u"IDS_ISOFAILURETXT"));
}

void CCreateIso::OnNextAction() {
  // Before a build there is nothing to go on to; a flag set here would turn
  // a later Start into a skip without a build.
  if (!BuildStarted) return;
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}

void CCreateIso::OnBack() {
  BackFromBuildPage = true;
  EndDialog(IDCANCEL);
  GoBack(nullptr);
  EndDialog(IDCANCEL);
}

void CCreateIso::OnSkip() {
  IsoReady = true;
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}

void CCreateIso::OnCancelButton() {
  IsoReady = false;
  if (MessageBoxW(GetSafeHwnd(), LookupText(u"IDS_PROGEXIT"), ProductCaption, MB_YESNO | MB_ICONQUESTION) == IDNO)
    return;
  EndFennick();
}

BOOL CCreateIso::PreTranslateMessage(MSG* msg) {
  // Enter presses the drawn button that has the focus; elsewhere it presses
  // Start (which builds, and after the build goes on to the final page) as
  // a default button would. Not while the build runs: its buttons are
  // disabled for that reason, and the key is not kept for later.
  if (PressFocusedButton(msg)) return TRUE;
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    CWnd* start = GetDlgItem(kStart);
    if (start && start->IsWindowEnabled()) OnStart();
    return TRUE;
  }
  return CFennickPage::PreTranslateMessage(msg);
}

// ---- final page ----

BEGIN_MESSAGE_MAP(CMsgBox1, CFennickPage)
  ON_BN_CLICKED(CMsgBox1::kYes, &CMsgBox1::OnYes)
  ON_BN_CLICKED(CMsgBox1::kNo, &CMsgBox1::OnNo)
END_MESSAGE_MAP()

CMsgBox1::CMsgBox1(CWnd* parent) : CFennickPage(IDD, parent, true) {
  SetOwnerDrawn({kBackButton, kYes, kNo});
  SetTransparent({kYes, kNo, 1429, kStatus, kMessage});
}

void CMsgBox1::DoDataExchange(CDataExchange* dx) {
  CFennickPage::DoDataExchange(dx);
  BindHoverButtons(dx, {kYes, kNo});
}

BOOL CMsgBox1::OnInitDialog() {
  CFennickPage::OnInitDialog();
  SetUpFrame(CString());
  SetDlgItemText(kYes, LookupText(u"IDS_USBBURNING"));
  SetDlgItemText(kNo, LookupText(u"IDS_Cancel"));
  messageFont_.CreateFont(WinPeMode ? PageTextHeight : PageTextHeight - 2, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0,
                          u"Verdana");
  if (CWnd* message = GetDlgItem(kMessage)) message->SetFont(&messageFont_);
  CString text = LookupText(IsoReady ? u"IDS_ISOOK" : u"IDS_ISOFAIL");
  text.Replace(u"$ISOFILE$", u"CD.iso");
  text.Replace(u"$ISOPATH$", ProgramFolder + u"\\Tools");
  SetDlgItemText(kMessage, text);
  return TRUE;
}

void CMsgBox1::OnYes() {
  const CString tools = ProgramFolder + u"\\Tools";
  SetCurrentDirectoryW(tools);
  ShowWindow(SW_HIDE);
  UpdateWindow();
  RunProgramAndWait(tools + u"\\Pellimor.exe", CString());
  EndFennick();
}

void CMsgBox1::OnNo() {
  EndDialog(IDCANCEL);
  EndFennick();
}

BOOL CMsgBox1::PreTranslateMessage(MSG* msg) {
  if (msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CFennickPage::PreTranslateMessage(msg);
}
