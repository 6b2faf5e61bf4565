/*
 * Shows the chosen clone settings, then on Start copies the prepared partition range block by
 * block and moves on to the next wizard page. OnInitDialog resets the run flags and fills the
 * summary. It may run the pre-clone scan, and it sets the bar's range to the range's length.
 * OnStart asks for confirmation, marks the run and calls CopyBlocks. CopyBlocks runs one raw copy
 * pass, with ShowMirrorProgress as its progress callback, and finishes the range unless
 * cloneAborted was set. CloneRunState.cloneRunning and cloneAborted decide how Start, Back and
 * Cancel behave, and ShellState.ProgressBar points at this page's bar while it is open.
 */
#include "mainapp/clone/mirror_page.h"

#include <algorithm>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "mainapp/clone/clone_page.h"
#include "mainapp/clone/clone_page_report.h"
#include "mainapp/clone_engine/clone_report.h"
#include "mainapp/clone_engine/partition_range_copy.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/clone/source_page.h"
#include "mainapp/records/clone_counters.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "platform/core/clock.h"
#include "platform/core/ctime.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

namespace {

constexpr UINT kAskFlags = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL;

// Pairs a dialog control id with the language-table key whose text OnInitDialog puts into it.
struct FixedText {
  int id;
  const char16_t* key;
};
using Page = CMirrorProgress;
// The literal ids 4 and 2 are kBack's value and the standard IDCANCEL id, so Back and Cancel get
// their texts here too.
constexpr FixedText kFixedTexts[] = {
    {Page::kConfirmGroup, u"IDS_Confirm"},
    {Page::kProgressGroup, u"IDS_Progress"},
    {Page::kConfirmText, u"IDS_MProglbl"},
    {Page::kSourceLabel, u"IDS_MProgSum1"},
    {Page::kDestinationLabel, u"IDS_MProgSum2"},
    {Page::kTypeLabel, u"IDS_MProgSum3"},
    {Page::kSizingLabel, u"IDS_MProgSum4"},
    {Page::kScanLabel, u"IDS_MProgSum5"},
    {Page::kChangeSidLabel, u"IDS_MProgSum6"},
    {Page::kRemainingLabel, u"IDS_RemainingTime"},
    {Page::kElapsedLabel, u"IDS_ElapsedTime"},
    {Page::kTotalLabel, u"IDS_TotalSize"},
    {Page::kCopyingLabel, u"IDS_CopyBlock"},
    {4, u"IDS_Back"},
    {Page::kStart, u"IDS_StartMirror"},
    {2, u"IDS_Cancel"},
};

// Context handed to ShowMirrorProgress as void*: the page to update, the range's sector count, and
// the tick count when the pass began.
struct MirrorProgress {
  CMirrorProgress* page;
  uint64_t total;
  uint64_t startMs;
};

// The bar, the copied amount, the elapsed time and the remaining time
// (elapsed x total / done - elapsed; 00:00:00 while nothing is done).
void ShowMirrorProgress(JobReport* report, uint64_t done, void* context) {
  const auto* p = static_cast<MirrorProgress*>(context);
  SetCloneProgressPos(report, done, p->total);
  CMirrorProgress* page = p->page;
  // Elapsed time in whole seconds since the pass began.
  const uint64_t elapsed = (GetTickCount64() - p->startMs) / 1000;
  page->SetDlgItemText(CMirrorProgress::kCopied, FormatSectorCount(done));
  page->SetDlgItemText(CMirrorProgress::kElapsed, DurationText(static_cast<int64_t>(elapsed)));
  uint64_t remaining = 0;
  if (done > 0) {
    // Worked example: elapsed 30, total 1000, done 250 gives estimate 120 and remaining 90; the
    // double keeps elapsed x total from overflowing 64 bits.
    const uint64_t estimate = static_cast<uint64_t>(static_cast<double>(elapsed) * p->total / done);
    // A truncated estimate below elapsed would wrap the unsigned subtraction, so remaining then
    // stays 0.
    if (estimate >= elapsed) remaining = estimate - elapsed;
  }
  page->SetDlgItemText(CMirrorProgress::kRemaining, DurationText(static_cast<int64_t>(remaining)));
}

}  // namespace

// Cancel goes to OnMirrorCancel, and a focus landing on either header text is moved away by
// OnFocusSummary.
BEGIN_MESSAGE_MAP(CMirrorProgress, CDialog)
  ON_BN_CLICKED(kStart, &CMirrorProgress::OnStart)
  ON_BN_CLICKED(IDCANCEL, &CMirrorProgress::OnMirrorCancel)
  ON_BN_CLICKED(kBack, &CMirrorProgress::OnBack)
  ON_EN_SETFOCUS(page_header::kTitle, &CMirrorProgress::OnFocusSummary)
  ON_EN_SETFOCUS(page_header::kSubtitle, &CMirrorProgress::OnFocusSummary)
END_MESSAGE_MAP()

CMirrorProgress::CMirrorProgress(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {
  icon_ = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kPageIcon));
}

void CMirrorProgress::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // Binds progress_ to the bar control so OnInitDialog can publish it through
  // ShellState.ProgressBar.
  DDX_Control(dx, kProgressBar, progress_);
}

BOOL CMirrorProgress::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  // A newly opened page starts neither running nor aborted, whatever an earlier run left behind.
  ScanState.scanOnlySummary = 0;
  CloneRunState.cloneAborted = 0;
  CloneRunState.cloneRunning = 0;

  SetWindowText(LookupString(u"IDS_MProgCap"));
  SetPageHeaderFonts(*this, header_fonts_);
  SetDlgItemText(page_header::kTitle, LookupString(u"IDS_MProgH1"));
  SetDlgItemText(page_header::kSubtitle, LookupString(u"IDS_MProgH2"));
  for (const FixedText& t : kFixedTexts) SetDlgItemText(t.id, LookupString(t.key));
  // The copying label stays hidden until OnStart shows it.
  if (CWnd* copying = GetDlgItem(kCopyingLabel)) copying->ShowWindow(SW_HIDE);

  SetDlgItemText(kSource, CloneSettings.sourceDescription);
  SetDlgItemText(kDestination, CloneSettings.destinationDescription);
  SetDlgItemText(kType, LookupString(CloneSettings.basicDuplication ? u"IDS_Basic" : u"IDS_SectorBySector"));
  const char16_t* sizing = CloneSettings.sizingMode == SizingMode::Automatic  ? u"IDS_Auto"
                           : CloneSettings.sizingMode == SizingMode::SameSize ? u"IDS_Same"
                                                                              : u"IDS_Manual";
  SetDlgItemText(kSizing, LookupString(sizing));
  SetDlgItemText(kScan, LookupString(CloneSettings.badSectorScan ? u"IDS_Selected" : u"IDS_NotSelected"));
  SetDlgItemText(kChangeSid, LookupString(CloneSettings.changeSid ? u"IDS_Selected" : u"IDS_NotSelected"));

  // The question is asked only when the scan is enabled, RunPreCloneScan returns true and the scan
  // was cancelled; any answer but Yes sets cloneAborted, so CopyBlocks later copies nothing.
  if (CloneSettings.badSectorScan && RunPreCloneScan() && ScanState.scanCancelled &&
      MessageBoxW(m_hWnd, LookupString(u"IDS_SkipScan"), ShellState.messageCaption, kAskFlags) != IDYES)
    CloneRunState.cloneAborted = 1;
  // Every sector of the range is copied, so the total is the range's length.
  total_ = CloneSettings.copySourceLength;
  // OnStart clears this pointer only while it still points at this page's bar.
  ShellState.ProgressBar = &progress_;
  ClonePageReport report(this);
  SetCloneProgressRange(&report, total_);
  SetDlgItemText(kTotal, FormatSectorCount(total_));
  DiskContext.ioErrorCount = 0;
  return TRUE;
}

void CMirrorProgress::OnStart() {
  // A second Start while a copy runs does nothing.
  if (CloneRunState.cloneRunning) return;
  if (MessageBoxW(m_hWnd, LookupString(u"IDS_MirrorWarning"), ShellState.messageCaption, kAskFlags) != IDYES) return;
  CloneRunState.cloneRunning = 1;
  if (CWnd* start = GetDlgItem(kStart)) start->EnableWindow(FALSE);
  if (CWnd* back = GetDlgItem(kBack)) back->EnableWindow(FALSE);
  if (CWnd* copying = GetDlgItem(kCopyingLabel)) copying->ShowWindow(SW_SHOW);
  CloneRunState.operationStart = CTime::GetCurrentTime().GetTime();
  CloneRunState.copiedBytes = 0;
  CloneRunState.verifyMismatchCount = 0;
  CloneCounters = CloneCountersRecord{};
  CopyBlocks();
  // The byte count is derived from the sector count, e.g. 2048 sectors give 1048576 bytes.
  CloneRunState.copiedBytes = CloneRunState.copiedSectors * 512;
  CloneCounters.cloneElapsedTime = CTime::GetCurrentTime().GetTime() - CloneRunState.operationStart;
  CloneRunState.cloneRunning = 0;
  if (ShellState.ProgressBar == &progress_) ShellState.ProgressBar = nullptr;
  // The next page opens whether CopyBlocks copied, failed or was cancelled.
  EndDialog(IDOK);
  GoNext(nullptr);
}

bool CMirrorProgress::CopyBlocks() {
  PartitionRangeJob job;
  // An abort decided before Start, such as a declined skip-scan question, copies nothing.
  if (CloneRunState.cloneAborted) return false;
  if (!PreparePartitionRange(&job)) {
    // A destination that cannot take the source is left as it is.
    CloneRunState.cloneAborted = 1;
    return false;
  }
  RangeVolumes volumes;
  FindRangeMbrSlots(&job);
  MirrorProgress progress{this, job.range.count, GetTickCount64()};
  const int32_t grain =
      std::max(SectorMultiplierOf(job.range.sourceDisk), SectorMultiplierOf(job.range.destinationDisk));
  // The largest multiple of the coarser disk's multiplier not above kBlockUnits, e.g. grain 10
  // gives 1008 - 8 = 1000 and grain 16 gives 1008; max with 1 avoids a modulo by zero.
  const int32_t block = kBlockUnits - kBlockUnits % std::max(grain, 1);
  ClonePageReport report(this);
  const RawPassResult result = RunRawPass(&report, job.range, RawPass::Copy, block, &ShowMirrorProgress, &progress);
  // A pass that never started skips FinishPartitionRange.
  if (!result.started) return false;
  // A cancelled copy does not finish the destination's range.
  if (!CloneRunState.cloneAborted) FinishPartitionRange(&report, job, volumes.opened());
  return true;
}

void CMirrorProgress::OnMirrorCancel() {
  const bool running = CloneRunState.cloneRunning != 0;
  if (MessageBoxW(m_hWnd, LookupString(running ? u"IDS_MSGCANCELMIRROR" : u"IDS_mirrorcancel1"),
                  ShellState.messageCaption, kAskFlags) != IDYES)
    return;
  CloneRunState.cloneAborted = 1;
  // While a copy runs, only the flag is set and the dialog stays open until OnStart ends it.
  if (!running) EndDialog(IDCANCEL);
}

void CMirrorProgress::OnBack() {
  // Back is ignored while a copy runs.
  if (CloneRunState.cloneRunning) return;
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

void CMirrorProgress::OnFocusSummary() {
  if (CWnd* frame = GetDlgItem(kConfirmGroup)) frame->SetFocus();
}
