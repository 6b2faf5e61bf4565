/*
 * Runs Pellimor's three-page wizard: the application object loads branding and language strings,
 * pushes the welcome, destination and confirmation pages onto a WizardRunner and shows the welcome
 * page as the main window. A page moves on by ending itself and calling GoNext, GoBack or
 * GoStartOver. The destination page fills a combo of USB disks from DiskTable, keeping in
 * UsbComboMap the disk number behind each row after the prompt row, and leaves the chosen disk in
 * SelectedUsbDisk and its row text in SelectedDriveText for the confirmation page. The
 * confirmation page calls RunUsbWrite with itself as the JobReport that takes progress, log lines,
 * questions and cancel polls, then reports the outcome and ends the process.
 */
#include "usbwriter/pellimor_pages.h"

#include <algorithm>

#include "disk/disk_tables.h"
#include "platform/core/clock.h"
#include "platform/core/fresh_state.h"
#include "platform/core/process_exit.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/shell_state.h"
#include "usbwriter/branding_config.h"
#include "usbwriter/iso/iso_reader.h"
#include "usbwriter/usb_disk_table.h"

// Combo row r (r ≥ 1) of the destination page stands for disk UsbComboMap.disks[r - 1]; row 0 is
// the prompt and has no entry.
UsbComboMapRecord UsbComboMap;
CString SelectedDriveText;
DRUM_FRESH_STATE(UsbComboMap, SelectedDriveText);

namespace {

// The device-change event codes for a device that has arrived and one whose removal is complete;
// OnDeviceChange refills the disk list on these two only.
constexpr UINT kDeviceArrival = 0x8000;
constexpr UINT kDeviceRemoveComplete = 0x8004;
constexpr const char16_t* kFontFace = u"Microsoft Sans Serif";
constexpr int kIconId = 128;

// Exit code 0 on every path that ends the program, including Cancel and failed writes.
void EndProcess() { ExitProcess(0); }

// Hours are not wrapped at 24: 3725 seconds gives "01:02:05", and 360000 gives "100:00:00".
CString HoursMinutesSeconds(DWORD seconds) {
  CString text;
  text.Format(u"%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace

void SetPageIcon(CWnd* page) {
  // The same icon is set as both the big (TRUE) and the small (FALSE) icon.
  HICON icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kIconId));
  page->SetIcon(icon, TRUE);
  page->SetIcon(icon, FALSE);
}

void SetHeadingFonts(CWnd* page, CFont* title, CFont* text) {
  // The page passes in fonts it owns, because a control only keeps a handle to the font it is
  // given; the fonts must outlive the page's controls.
  title->CreateFont(15, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, kFontFace);
  text->CreateFont(15, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, kFontFace);
  if (CWnd* line = page->GetDlgItem(pellimor_header::kTitle)) line->SetFont(title);
  if (CWnd* line = page->GetDlgItem(pellimor_header::kSubtitle)) line->SetFont(text);
}

// ---- application ----

CPellimorApp::CPellimorApp() : CWinApp(u"Pellimor") {}

BOOL CPellimorApp::InitInstance() {
  InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  AfxInitRichEdit();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  ProgramFolder = ProgramFolderOf(CString(m_pszHelpFilePath ? m_pszHelpFilePath : u""));
  // The branding config runs first because it supplies BrandLanguage, which picks the string table
  // that LoadLanguageStrings then reads.
  LoadBrandingConfig();
  ShellState.languageName = BrandLanguage;
  LoadLanguageStrings();
  app_name_storage = LookupString(u"IDS_CAPTION").str();
  // m_pszAppName points into app_name_storage's buffer, so that string must not change or go away
  // while the application runs.
  m_pszAppName = app_name_storage.c_str();
  WizardRunner wizard;
  PushPellimorPages(wizard);
  // The first welcome page is the main window: it is run here, as a page of
  // the wizard, rather than by the runner.
  CPellimorDlg dialog(nullptr);
  dialog.set_wizard(&wizard);
  m_pMainWnd = &dialog;
  // The rest of the wizard is reached from inside this call, since a page's Next or Back calls
  // into the runner before DoModal returns here.
  dialog.DoModal();
  m_pMainWnd = nullptr;
  // Returning FALSE ends the application without entering MFC's message pump; the whole wizard has
  // already run inside DoModal.
  return FALSE;
}

void PushPellimorPages(WizardRunner& wizard) {
  wizard.Push<CPellimorDlg>({.next = CThird::IDD});
  wizard.Push<CThird>({.next = CConfirm1::IDD, .back = CPellimorDlg::IDD});
  wizard.Push<CConfirm1>({.back = CThird::IDD, .startOver = CPellimorDlg::IDD});
}

// ---- welcome page ----

BEGIN_MESSAGE_MAP(CPellimorDlg, CDialog)
  ON_BN_CLICKED(CPellimorDlg::kNext, &CPellimorDlg::OnNext)
  ON_BN_CLICKED(9, &CPellimorDlg::OnHelp)
  ON_EN_SETFOCUS(CPellimorDlg::kWelcome, &CPellimorDlg::OnTextFocus)
  ON_EN_SETFOCUS(CPellimorDlg::kSubWelcome, &CPellimorDlg::OnTextFocus)
  ON_EN_SETFOCUS(CPellimorDlg::kBody, &CPellimorDlg::OnTextFocus)
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

CPellimorDlg::CPellimorDlg(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

BOOL CPellimorDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPageIcon(this);
  CString about = LookupString(u"IDS_ABOUTBOX");
  // The About entry is added only when the language table has a non-empty IDS_ABOUTBOX string, so
  // there is never an unlabelled menu item.
  if (CMenu* menu = GetSystemMenu(FALSE); menu && !about.IsEmpty()) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, kAboutCommand, about);
  }
  // The welcome title is 18 high, larger than the 15-high heading lines that SetHeadingFonts gives
  // the other pages.
  titleFont_.CreateFont(18, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, kFontFace);
  textFont_.CreateFont(15, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, kFontFace);
  if (CWnd* title = GetDlgItem(kWelcome)) title->SetFont(&titleFont_);
  for (int id : {kSubWelcome, kBody}) {
    if (CWnd* text = GetDlgItem(id)) text->SetFont(&textFont_);
  }
  SetWindowText(LookupString(u"IDS_CAPTION"));
  CString welcome = LookupString(u"IDS_WELCOME");
  // %ProductName and %CompanyName are placeholders in the language strings, filled here from the
  // branding config.
  welcome.Replace(u"%ProductName", BrandProduct);
  SetDlgItemText(kWelcome, welcome);
  CString body = LookupString(u"IDS_WELCOME_DET1");
  body.Replace(u"%ProductName", BrandProduct);
  body.Replace(u"%CompanyName", BrandCompany);
  body += LookupString(u"IDS_Period");
  body += LookupString(u"IDS_WELCOME_DET2");
  SetDlgItemText(kBody, body);
  SetDlgItemText(kNext, LookupString(u"IDS_NXT"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_CANCEL"));
  SetDlgItemText(9, LookupString(u"IDS_Help"));
  // The help path is derived from ProgramFolder, which InitInstance sets before this page is
  // created.
  HelpFilePath = ProgramFolder + u"\\Help\\index.html";
  return TRUE;
}

void CPellimorDlg::OnNext() {
  // When ChooseIsoFile returns false the welcome page simply stays open.
  if (!ChooseIsoFile()) return;
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}

void CPellimorDlg::OnCancel() {
  EndDialog(IDCANCEL);
  EndProcess();
}

void CPellimorDlg::OnHelp() { ShellExecuteW(nullptr, u"open", HelpFilePath, nullptr, nullptr, SW_HIDE); }

void CPellimorDlg::OnTextFocus() {
  // Whenever one of the three text fields takes focus, focus is moved on to Next, so the welcome
  // texts never keep it.
  if (CWnd* next = GetDlgItem(kNext)) next->SetFocus();
}

void CPellimorDlg::OnSysCommand(UINT id, LPARAM lparam) {
  // The low four bits of a system command are the system's own, so they are masked off;
  // kAboutCommand (16) has none set.
  if ((id & 0xFFF0) == kAboutCommand) {
    pellimor::CAboutDlg about;
    about.DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lparam);
}

pellimor::CAboutDlg::CAboutDlg() : CDialog(IDD, nullptr) {}

BOOL pellimor::CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPageIcon(this);
  SetWindowText(LookupString(u"IDS_AboutBoxCAP"));
  SetDlgItemText(kProductLine, LookupString(u"IDS_AboutBoxH1"));
  SetDlgItemText(kCopyright, LookupString(u"IDS_CopyRight"));
  return TRUE;
}

// ---- destination page ----

BEGIN_MESSAGE_MAP(CThird, CDialog)
  ON_CBN_SELCHANGE(CThird::kUsbCombo, &CThird::OnSelectDisk)
  ON_BN_CLICKED(CThird::kBack, &CThird::OnBack)
  ON_WM_DEVICECHANGE()
  ON_WM_WINDOWPOSCHANGED()
END_MESSAGE_MAP()

CThird::CThird(CWnd* parent)
    : CDialog(IDD, parent), WizardPage(IDD), position_(HKEY_CURRENT_USER, u"software\\WndPos") {}

void CThird::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kUsbCombo, disks_);
  DDX_Control(dx, kFileSystemCombo, fileSystems_);
}

CString UsbDiskRowText(int disk) {
  const DiskTableEntry& entry = DiskTable.disks[disk];
  // A row reads "model:   size   (S/N: serial)", with the size given as FormatDiskSizeText renders
  // the sector count.
  return entry.model + u":   " + FormatDiskSizeText(entry.sectors) + u"   (S/N: " + entry.serial + u")";
}

void CThird::FillUsbDiskList() {
  // The combo, UsbComboMap and DiskTable are all rebuilt together, so a row number never points at
  // the map of an earlier scan.
  disks_.ResetContent();
  UsbComboMap = UsbComboMapRecord{};
  FillDiskTable();
  disks_.AddString(LookupString(u"IDS_SELECTUSB"));
  for (int n = 0; n < kUsbDiskSlots; ++n) {
    // Only disks on the USB bus with a known size are listed; any other disk is never offered as a
    // destination.
    if (DiskTable.disks[n].sectors == 0 || DiskTable.disks[n].busName != u"USB") continue;
    disks_.AddString(UsbDiskRowText(n));
    UsbComboMap.disks[UsbComboMap.count++] = n;
  }
  // With no USB disk to offer, the program cannot go on: the user is told and the process ends.
  if (UsbComboMap.count == 0) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_INVALID"), LookupString(u"IDS_PRODNAME"), MB_OK);
    EndProcess();
  }
  // Every refill falls back to the prompt row with Next disabled, so after a device change the
  // disk must be chosen again.
  disks_.SetCurSel(0);
  if (CWnd* next = GetDlgItem(IDOK)) next->EnableWindow(FALSE);
}

BOOL CThird::OnInitDialog() {
  // Cleared first so that OnSelectDisk ignores any selection notice while the combos are being
  // filled; it is set again only at the end.
  initialised_ = false;
  CDialog::OnInitDialog();
  SetPageIcon(this);
  SetWindowText(LookupString(u"IDS_CAPTION"));
  SetDlgItemText(kDiskLabel, LookupString(u"IDS_Destination"));
  SetHeadingFonts(this, &titleFont_, &textFont_);
  SetDlgItemText(pellimor_header::kTitle, LookupString(u"IDS_SELECTDEST"));
  SetDlgItemText(pellimor_header::kSubtitle, LookupString(u"IDS_SELECTDEST1"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_SELECTDEST2"));
  SetDlgItemText(kSelectedLabel, LookupString(u"IDS_SELECTED"));
  SetDlgItemText(IDOK, LookupString(u"IDS_NXT"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_CANCEL"));
  SetDlgItemText(kBack, LookupString(u"IDS_BK"));
  FillUsbDiskList();
  SetDlgItemText(kFileSystemLabel, LookupString(u"IDS_SelectFormatType"));
  fileSystems_.AddString(u"FAT32");
  fileSystems_.AddString(u"NTFS");
  // Row 0 is FAT32 and row 1 NTFS, in the order they are added just above; the row shown is the
  // file system chosen last time.
  fileSystems_.SetCurSel(ChosenFileSystem == kFileSystemNtfs ? 1 : 0);
  initialised_ = true;
  return TRUE;
}

void CThird::OnSelectDisk() {
  if (!initialised_) return;
  int row = disks_.GetCurSel();
  CWnd* next = GetDlgItem(IDOK);
  // The prompt row, or no selection at all (GetCurSel gives -1), turns Next off: for example row 2
  // maps to UsbComboMap.disks[1], while row 0 gives -1 and fails the test.
  if (row - 1 < 0 || row - 1 >= UsbComboMap.count) {
    if (next) next->EnableWindow(FALSE);
    return;
  }
  disks_.SetCurSel(row);
  // The row text goes to a global because the confirmation page shows it as the destination.
  disks_.GetLBText(row, SelectedDriveText);
  SetDlgItemText(kSelected, SelectedDriveText);
  if (next) next->EnableWindow(TRUE);
}

void CThird::OnOK() {
  int row = disks_.GetCurSel();
  // The selection is checked again, since Enter can reach OnOK without a valid row ever having
  // gone through OnSelectDisk.
  if (row < 1 || row - 1 >= UsbComboMap.count) return;
  SelectedUsbDisk = UsbComboMap.disks[row - 1];
  const CString caption = LookupString(u"IDS_PRODNAME");
  if (StickRefusal refusal = SectorSizeRefusal(SelectedUsbDisk)) {
    MessageBoxW(GetSafeHwnd(), refusal.text, caption, MB_OK);
    return;
  }
  // An image that is no ISO image is named here, before anything asks to
  // erase the stick for it.
  if (!ImageIsReadable()) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_ISOREADERROR"), caption, MB_OK);
    return;
  }
  DescribeIso();
  // Whole megabytes of the stick against the image, its boot area and the
  // volume's own structures.
  uint64_t sectors = DiskTable.disks[SelectedUsbDisk].sectors / 2048ull * 2048ull;
  if (!StickCanHold(SelectedUsbDisk, sectors)) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_WRONGSIZE"), caption, MB_OK);
    return;
  }
  CString fileSystem;
  fileSystems_.GetLBText(fileSystems_.GetCurSel(), fileSystem);
  const int chosenBefore = ChosenFileSystem;
  // ChosenFileSystem is set before the refusal check below and put back if that check refuses, so
  // a refused choice is never kept.
  ChosenFileSystem = fileSystem == u"NTFS" ? kFileSystemNtfs : kFileSystemFat32;
  // A file the chosen file system cannot take (too large, or a name it
  // cannot hold) is named here, while another choice is still open.
  if (StickRefusal refusal = ImageTreeRefusal(StickFileSystemType(sectors))) {
    ChosenFileSystem = chosenBefore;
    MessageBoxW(GetSafeHwnd(), refusal.text, caption, MB_OK);
    return;
  }
  EndDialog(IDOK);
  GoNext(nullptr);
}

void CThird::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

void CThird::OnCancel() {
  EndDialog(IDCANCEL);
  EndProcess();
}

BOOL CThird::OnDeviceChange(UINT event, DWORD_PTR) {
  // A refill may end the process when the last USB disk has gone, and it always resets the
  // selection.
  if (event == kDeviceArrival || event == kDeviceRemoveComplete) FillUsbDiskList();
  return TRUE;
}

void CThird::OnWindowPosChanged(WINDOWPOS* position) {
  CDialog::OnWindowPosChanged(position);
  if (!position) return;
  // Each move or resize writes the new rectangle to the registry at once.
  position_.SetRect(*position);
  position_.Save();
}

// ---- confirmation page ----

BEGIN_MESSAGE_MAP(CConfirm1, CDialog)
  ON_BN_CLICKED(CConfirm1::kStart, &CConfirm1::OnStartBurning)
  ON_BN_CLICKED(CConfirm1::kBack, &CConfirm1::OnBack)
  ON_EN_SETFOCUS(CConfirm1::kIsoDetails, &CConfirm1::OnTextFocus)
END_MESSAGE_MAP()

CConfirm1::CConfirm1(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

void CConfirm1::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kProgress, progress_);
}

BOOL CConfirm1::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPageIcon(this);
  // The paused time, the burning flag and the cancel request start from zero each time the page
  // opens, so an earlier visit leaves nothing behind.
  pauseSpan_ = 0;
  SetWindowText(LookupString(u"IDS_CAPTION"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_CONFIRMMESSAGE"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_CANCEL"));
  SetDlgItemText(kBack, LookupString(u"IDS_BK"));
  SetDlgItemText(kConfirmLabel, LookupString(u"IDS_CONFIRM"));
  SetDlgItemText(kSourceLabel, LookupString(u"IDS_SELSRC"));
  SetDlgItemText(kDestinationLabel, LookupString(u"IDS_SELDEST"));
  SetDlgItemText(kProgressLabel, LookupString(u"IDS_PROGRESS"));
  SetDlgItemText(kSetupText, LookupString(u"IDS_FORMATWAIT"));
  SetDlgItemText(kElapsedLabel, LookupString(u"IDS_ELAPSED"));
  SetDlgItemText(kRemainingLabel, LookupString(u"IDS_REMAINING"));
  SetDlgItemText(kStart, LookupString(u"IDS_START"));
  SetHeadingFonts(this, &titleFont_, &textFont_);
  SetDlgItemText(pellimor_header::kTitle, LookupString(u"IDS_CONFIRM1"));
  SetDlgItemText(pellimor_header::kSubtitle, LookupString(u"IDS_CONFIRM2"));
  SetDlgItemText(kIsoDetails, DescribeIso());
  SetDlgItemText(kDestination, SelectedDriveText);
  SetDlgItemText(kSource, SourceIsoPath);
  burningActive_ = false;
  CopyCancelRequested = false;
  CenterWindow();
  return TRUE;
}

void CConfirm1::OnTextFocus() {
  if (CWnd* cancel = GetDlgItem(IDCANCEL)) cancel->SetFocus();
}

void CConfirm1::OnStartBurning() {
  // What keeps the stick from the image (the image may have changed since
  // it was chosen) is said before the question to erase the stick, which
  // then is not asked: the page stays for Back or Cancel.
  FillDiskTable();
  // A disk number outside the table is passed on with a size of 0 rather than used as an index.
  const uint64_t diskSectors =
      SelectedUsbDisk >= 0 && SelectedUsbDisk < kUsbDiskSlots ? DiskTable.disks[SelectedUsbDisk].sectors : 0;
  if (StickRefusal refusal = RefusalBeforeErase(SelectedUsbDisk, diskSectors)) {
    MessageBoxW(nullptr, refusal.text, LookupString(u"IDS_PRODNAME"), MB_OK | MB_TASKMODAL);
    return;
  }
  if (MessageBoxW(nullptr, LookupString(u"IDS_ENQ1"), LookupString(u"IDS_CAPTION"),
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES) {
    return;
  }
  // From here Back and Start stay disabled; the process ends after the write, so they are never
  // enabled again.
  if (CWnd* bar = GetDlgItem(kProgress)) bar->ShowWindow(SW_SHOW);
  burningActive_ = true;
  for (int id : {kBack, kStart}) {
    if (CWnd* button = GetDlgItem(id)) button->EnableWindow(FALSE);
  }
  log_ = LookupString(u"IDS_BURNING");
  SetDlgItemText(kLog, log_);
  // The start tick is the base of the elapsed time that SetProgressPos shows; the PumpMessages
  // call lets the page repaint before the write takes over the thread.
  startTick_ = GetTickCount();
  PumpMessages(GetSafeHwnd());
  RunUsbWrite(this, SelectedUsbDisk, SourceIsoPath, GetSafeHwnd());
  burningActive_ = false;
  CString captionText = LookupString(u"IDS_PRODNAME");
  constexpr UINT kResultStyle = MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL;
  // The outcome is chosen in this order: errors first, then a confirmed cancel, then success. The
  // error boxes are plain OK boxes, while the other two are task-modal with an exclamation icon.
  if (CopyErrorCount != 0) {
    // The failure that already named its cause (an unreadable image, a stick
    // too small, a file that cannot be written) is not told twice, nor
    // turned into a write failure.
    if (!ShownCopyErrorKey) MessageBoxW(nullptr, LookupString(u"IDS_WRITEERROR"), captionText, MB_OK);
    MessageBoxW(nullptr, LookupString(u"IDS_FAIL"), captionText, MB_OK);
  } else if (CopyCancelRequested) {
    MessageBoxW(nullptr, LookupString(u"IDS_ABORTED"), captionText, kResultStyle);
  } else {
    MessageBoxW(nullptr, LookupString(u"IDS_COMPLETE"), captionText, kResultStyle);
  }
  EndDialog(IDOK);
  // Every outcome ends the process; the wizard never returns from a write to another page.
  EndProcess();
}

void CConfirm1::OnCancelButton() {
  DWORD pauseStart = GetTickCount();
  int answer = MessageBoxW(nullptr, LookupString(u"IDS_ISOCANCEL"), LookupString(u"IDS_PRODNAME"),
                           MB_YESNO | MB_ICONEXCLAMATION | MB_TASKMODAL);
  // The time the question box stays open is added to pauseSpan_, so the elapsed and remaining
  // times leave it out.
  pauseSpan_ += GetTickCount() - pauseStart;
  // Each answer overwrites the flag, so answering No after an earlier Yes withdraws the request.
  CopyCancelRequested = answer == IDYES;
  // During a write only the flag changes; the write sequence sees it through IsCancelled and stops
  // on its own.
  if (burningActive_) return;
  // With no write running, No keeps the page unless an earlier write left errors, while Yes starts
  // over at the welcome page.
  if (!CopyCancelRequested && CopyErrorCount == 0) return;
  EndDialog(IDCANCEL);
  GoStartOver(nullptr);
}

void CConfirm1::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

void CConfirm1::SetProgressRange(int32_t high) {
  if (progress_.GetSafeHwnd()) progress_.SetRange32(0, high);
}

void CConfirm1::SetProgressPos(int32_t position) {
  if (progress_.GetSafeHwnd()) progress_.SetPos(position);
  // Elapsed seconds leave out the time spent in the Cancel question.
  DWORD elapsed = (GetTickCount() - startTick_ - pauseSpan_) / 1000;
  SetDlgItemText(kElapsed, HoursMinutesSeconds(elapsed));
  if (position != 0) {
    // The total is estimated in proportion and then reduced by the elapsed time: 30 s at position
    // 250 of a ProgressMaximum of 1000 gives 120 s in all and "00:01:30" remaining. The multiply
    // is done in 64 bits, and a negative result is shown as zero.
    int64_t estimate = static_cast<int64_t>(elapsed) * ProgressMaximum / position;
    SetDlgItemText(kRemaining, HoursMinutesSeconds(static_cast<DWORD>(std::max<int64_t>(estimate - elapsed, 0))));
    PumpMessages(GetSafeHwnd());
  }
}

void CConfirm1::ShowBusy(bool busy) {
  if (CWnd* text = GetDlgItem(kSetupText)) text->ShowWindow(busy ? SW_SHOW : SW_HIDE);
}

void CConfirm1::AddLogLine(const CString& line) {
  log_ += u"\r\n" + line;
  SetDlgItemText(kLog, log_);
}

void CConfirm1::Serve() { PumpMessages(GetSafeHwnd()); }

bool CConfirm1::IsCancelled() { return CopyCancelRequested; }

void CConfirm1::Repaint(JobRepaint how) {
  // Now paints at once; the other two only mark the page for a later paint, with or without
  // erasing the background.
  if (how == JobRepaint::Now)
    UpdateWindow();
  else
    Invalidate(how == JobRepaint::LaterErased ? TRUE : FALSE);
}

JobAnswer CConfirm1::Ask(const JobQuestion& question) {
  UINT style = MB_OK;
  // The kinds not listed here (such as Note) keep a plain OK box with no icon; YesNo and OkCancel
  // replace the style instead of adding to it.
  if (question.kind == JobAsk::Information) style |= MB_ICONINFORMATION;
  if (question.kind == JobAsk::Warning) style |= MB_ICONEXCLAMATION;
  if (question.kind == JobAsk::YesNo) style = MB_YESNO | MB_ICONQUESTION;
  if (question.kind == JobAsk::OkCancel) style = MB_OKCANCEL;
  if (question.taskModal) style |= MB_TASKMODAL;
  const HWND owner = question.owner == JobOwner::Page ? GetSafeHwnd() : nullptr;
  const CString caption = LookupString(u"IDS_PRODNAME");
  // With systemCaption set, MessageBoxW is given no caption and shows its own default title.
  const int answer = MessageBoxW(owner, question.text, question.systemCaption ? nullptr : caption.GetString(), style);
  switch (answer) {
    case IDYES: return JobAnswer::Yes;
    case IDNO: return JobAnswer::No;
    // IDCANCEL counts as Cancel only for an OkCancel question; for any other kind it is read as
    // Ok, as is every answer not listed.
    case IDCANCEL: return question.kind == JobAsk::OkCancel ? JobAnswer::Cancel : JobAnswer::Ok;
    default: return JobAnswer::Ok;
  }
}
