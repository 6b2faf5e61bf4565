/*
 * Runs a bad-sector scan of ScanTarget with progress, times and a failed-sector list. OnInitDialog
 * resets ScanState, stretches a whole-disk target to its real length and sizes the bar. In
 * automatic mode it disables Start and Back and starts a timer that leads to OnStart. OnStart
 * blocks in ScanBadSectors while ScanPageReport updates the page and pumps its messages, so Cancel
 * can set scanCancelled mid-scan. Once scanFinished is set, OnScanCancel closes the page and,
 * unless the scan was automatic, opens the next page as a scan-only summary.
 */
#include "mainapp/clone/prescan_page.h"

#include <algorithm>

#include "disk/disk_access.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/number_text.h"
#include "program_support/one_shot_page.h"
#include "program_support/shell_state.h"

namespace {

constexpr UINT kAskFlags = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL;
constexpr UINT kAskWhileScanningFlags = MB_YESNO | MB_ICONINFORMATION | MB_TASKMODAL;

// "Disk N model size" or "Partition (X:) FS size"; sizes from native sectors.
CString TargetText(const DiskSelectionRecord& target) {
  // Sizes are shown in units, e.g. 1000 sectors with multiplier 8 give 8000; a multiplier below 1
  // counts as 1.
  const uint64_t units = target.sectorCount * static_cast<uint64_t>(std::max(1, SectorMultiplierOf(target.diskNumber)));
  CString text;
  if (target.kind == kSelectionWholeDisk) {
    CString disk = LookupString(u"IDS_Disk");
    // Trailing whitespace of the looked-up word is dropped before the code's own space is added.
    disk.TrimRight();
    text = disk + u" " + IntToText(target.diskNumber.value) + u" " + CString(target.model) + u" ";
  } else {
    text = LookupString(u"IDS_Partition") + u" (";
    text.AppendChar(target.driveLetter);
    text += CString(u":) ") + CString(target.fileSystemName) + u" ";
  }
  return text + FormatSectorCount(units);
}

constexpr int kSectorItem = 1078;
constexpr int kRemainingItem = 1084;
constexpr int kElapsedItem = 1085;

// The scan page as the scan's report: the sector it is at, the elapsed and
// remaining times, the shared bar, and the page's messages served so that
// its Cancel reaches the scan.
class ScanPageReport : public JobReport {
 public:
  // Holds a reference to the page, so the report must not outlive it; OnStart keeps it on its
  // stack.
  explicit ScanPageReport(CWnd& page) : page_(page) {}
  void SetProgressPos(int32_t position) override {
    if (ShellState.ProgressBar) ShellState.ProgressBar->SetPos(position);
  }
  // Sets the shared bar to the top of its range; does nothing when no bar is published.
  void FillProgress() override {
    if (!ShellState.ProgressBar) return;
    int low = 0, high = 0;
    ShellState.ProgressBar->GetRange(low, high);
    ShellState.ProgressBar->SetPos(high);
  }
  void ShowElapsed(int64_t seconds) override { page_.SetDlgItemText(kElapsedItem, DurationText(seconds)); }
  void ShowRemaining(int64_t seconds) override { page_.SetDlgItemText(kRemainingItem, DurationText(seconds)); }
  void ShowSector(uint64_t sector) override {
    page_.SetDlgItemText(kSectorItem, Int64ToText(static_cast<int64_t>(sector)));
  }
  // Serving the page's messages during the scan is what lets a Cancel click reach OnScanCancel.
  void Serve() override { PumpMessages(page_.GetSafeHwnd()); }

 private:
  CWnd& page_;
};

}  // namespace

BEGIN_MESSAGE_MAP(CBadSectorScanSummary, CDialog)
  ON_BN_CLICKED(kStartButton, &CBadSectorScanSummary::OnStart)
  ON_BN_CLICKED(kCancelButton, &CBadSectorScanSummary::OnScanCancel)
  ON_BN_CLICKED(IDCANCEL, &CBadSectorScanSummary::OnScanCancel)
  ON_BN_CLICKED(kBackButton, &CBadSectorScanSummary::OnBack)
  ON_BN_CLICKED(kShowErrors, &CBadSectorScanSummary::OnShowErrors)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CBadSectorScanSummary::CBadSectorScanSummary(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {
  icon_ = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kPageIcon));
}

// Clears the shared bar pointer only if it still points at this page's bar.
CBadSectorScanSummary::~CBadSectorScanSummary() {
  if (ShellState.ProgressBar == &progress_) ShellState.ProgressBar = nullptr;
}

void CBadSectorScanSummary::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kProgressBar, progress_);
}

BOOL CBadSectorScanSummary::OnInitDialog() {
  CDialog::OnInitDialog();
  ShellState.OneShotTickCount = 0;
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  ScanState.scanStarted = 0;
  ScanState.scanFinished = 0;
  ScanState.scanCancelled = 0;
  ScanState.scanErrorCount = 0;
  ScanState.badSectorCount = 0;
  ScanState.stop = ScanStop::None;
  // A whole disk is scanned to its real end (its listed size stops at the
  // last whole cylinder): the target, its text and the bar say so.
  if (const uint64_t units = ReadDiskLengthUnits(ScanTarget.diskNumber);
      ScanTarget.kind == kSelectionWholeDisk && units > 0)
    ScanTarget.sectorCount = units / static_cast<uint64_t>(std::max(1, SectorMultiplierOf(ScanTarget.diskNumber)));

  const CString caption = LookupString(u"IDS_BadSectorScanProgCap");
  SetWindowText(caption);
  SetPageHeaderFonts(*this, header_fonts_);
  SetDlgItemText(kTitle, caption);
  SetDlgItemText(kSubtitle, LookupString(u"IDS_BadSectorScanProgH1"));
  SetDlgItemText(kScanningLabel, LookupString(u"IDS_Scanning") + u":");
  SetDlgItemText(kSectorLabel, LookupString(u"IDS_Sector"));
  SetDlgItemText(kRemainingLabel, LookupString(u"IDS_RemainingTime1"));
  SetDlgItemText(kElapsedLabel, LookupString(u"IDS_ElapsedTime"));
  SetDlgItemText(kShowErrors, LookupString(u"IDS_Errordisplay"));
  SetDlgItemText(kStartButton, LookupString(u"IDS_StartScan"));
  SetDlgItemText(kBackButton, LookupString(u"IDS_Back"));
  SetDlgItemText(kCancelButton, LookupString(u"IDS_Cancel"));

  // One step per chunk of one track.
  const int32_t multiplier = std::max(1, SectorMultiplierOf(ScanTarget.diskNumber));
  // Sectors per track are clamped to 1..63, and the disk number to the table's bounds.
  const int32_t track = std::max(1, std::min(63, DiskContext.sectorsPerTrack[std::clamp(ScanTarget.diskNumber.value, 0,
                                                                                            kMaxPhysicalDisks - 1)]));
  // Worked example: track 63, multiplier 8 gives chunk 7; a 7000-sector target then gets a range
  // of 1000, capped at INT32_MAX.
  const uint64_t chunk = std::max<uint64_t>(1, static_cast<uint64_t>(track) / multiplier);
  ShellState.ProgressBar = &progress_;
  progress_.SetRange32(0, static_cast<int>(std::min<uint64_t>(ScanTarget.sectorCount / chunk, INT32_MAX)));
  CheckDlgButton(kShowErrors, BST_CHECKED);

  ScanState.scanTargetText = TargetText(ScanTarget);
  SetDlgItemText(kTargetText, ScanState.scanTargetText);
  if (ScanState.scanAutomatic) {
    EnableStartAndBack(FALSE);
    // The timer fires after 1 ms; OnTimer passes it to RunOnSecondTick, which calls OnStart.
    ShellState.OneShotTimerId = SetTimer(kTimerId, 1, nullptr);
  }
  return TRUE;
}

void CBadSectorScanSummary::EnableStartAndBack(BOOL enable) {
  if (CWnd* start = GetDlgItem(kStartButton)) start->EnableWindow(enable);
  if (CWnd* back = GetDlgItem(kBackButton)) back->EnableWindow(enable);
}

void CBadSectorScanSummary::OnTimer(UINT_PTR id) {
  RunOnSecondTick(*this, id, [this] { OnStart(); });
}

void CBadSectorScanSummary::OnStart() {
  EnableStartAndBack(FALSE);
  ScanPageReport report(*this);
  ScanBadSectors(ScanTarget, &report);
  // Set after the scan returns, so any later Cancel or close takes OnScanCancel's finished branch.
  ScanState.scanFinished = 1;
  if (auto* list = static_cast<CListBox*>(GetDlgItem(kErrorList)))
    for (const CString& line : ScanState.failedSectors) list->AddString(line);
  // Automatic mode shows no message and does not navigate from here.
  if (ScanState.scanAutomatic) return;
  if (!ScanState.scanCancelled)
    MessageBoxW(m_hWnd, ScanEndMessage(), ShellState.messageCaption,
                MB_OK | (ScanState.stop != ScanStop::None ? MB_ICONEXCLAMATION : 0));
  // With scanFinished set, this closes the page and moves on to the next one.
  OnScanCancel();
}

void CBadSectorScanSummary::OnScanCancel() {
  if (ScanState.scanFinished) {
    EndDialog(IDCANCEL);
    if (ScanState.scanAutomatic) return;
    // The next page is opened as a summary of this scan alone, with SID change off and the scan
    // marked as chosen.
    CloneSettings.changeSid = 0;
    CloneSettings.badSectorScan = 1;
    ScanState.scanOnlySummary = 1;
    GoNext(nullptr);
    return;
  }
  // Before a scan starts, Yes closes the page; during a scan, Yes only sets scanCancelled.
  const UINT flags = ScanState.scanStarted ? kAskWhileScanningFlags : kAskFlags;
  if (MessageBoxW(m_hWnd, LookupString(u"IDS_Scancancel"), ShellState.messageCaption, flags) == IDNO) return;
  ScanState.scanCancelled = 1;
  if (!ScanState.scanStarted) EndDialog(IDCANCEL);
}

void CBadSectorScanSummary::OnBack() {
  // Back is ignored in automatic mode and once a scan has started.
  if (ScanState.scanAutomatic || ScanState.scanStarted) return;
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

void CBadSectorScanSummary::OnShowErrors() {
  if (CWnd* list = GetDlgItem(kErrorList)) list->ShowWindow(IsDlgButtonChecked(kShowErrors) ? SW_SHOW : SW_HIDE);
}
