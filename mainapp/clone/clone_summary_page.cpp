/*
 * Fills the summary page from the records the wizard and the run left behind (settings, run state,
 * counters, scan state) and handles its buttons. OnInitDialog sets every label from the language
 * table and hides the clone-only rows when the summary is for a scan alone. It then writes the
 * result, sizing, scan, verify, error, not-copied and repair lines, the copied amount and the
 * elapsed time. The restart button may copy the disk signature, then restarts or shows a shut-down
 * prompt, choosing by abort state, partition mode and a pending boot fix. Finish asks first.
 */
#include "mainapp/clone/clone_summary_page.h"

#include "disk/disk_context.h"
#include "mainapp/clone_engine/clone_stage_calls.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/records/clone_counters.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/shell/shutdown_prompt.h"
#include "mainapp/shell/system_exit.h"
#include "platform/core/ctime.h"
#include "platform/core/fresh_state.h"
#include "platform/core/process_exit.h"
#include "platform/process/process.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "platform/ui/winuser.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

// In partition mode, a zero here sends the restart button either straight out (basic copy) or
// through the signature copy and a forced restart.
uint8_t rawDestinationPrepared = 0;
DRUM_FRESH_STATE(rawDestinationPrepared);

BEGIN_MESSAGE_MAP(CMirrorProgressSummary, CDialog)
  ON_BN_CLICKED(CMirrorProgressSummary::kFinish, &CMirrorProgressSummary::OnSummaryFinish)
  ON_BN_CLICKED(CMirrorProgressSummary::kRestart, &CMirrorProgressSummary::OnSummaryRestart)
  ON_BN_CLICKED(CMirrorProgressSummary::kHelp, &CMirrorProgressSummary::OnSummaryHelp)
  ON_BN_CLICKED(CMirrorProgressSummary::kNotCopiedList, &CMirrorProgressSummary::OnNotCopiedList)
  ON_EN_SETFOCUS(page_header::kTitle, &CMirrorProgressSummary::OnFocusSummary)
  ON_EN_SETFOCUS(page_header::kSubtitle, &CMirrorProgressSummary::OnFocusSummary)
END_MESSAGE_MAP()

namespace {

// A dialog item paired with the language-table key of its text; kLabels is applied in one pass by
// OnInitDialog.
struct Label {
  int id;
  const char16_t* key;
};
using Page = CMirrorProgressSummary;
constexpr Label kLabels[] = {
    {Page::kSummaryGroup, u"IDS_OperationSummary"},
    {Page::kSourceLabel, u"IDS_MProgSum1"},
    {Page::kDestinationLabel, u"IDS_MProgSum2"},
    {Page::kTypeLabel, u"IDS_MProgSum3"},
    {Page::kSizingLabel, u"IDS_MProgSum4"},
    {Page::kScanLabel, u"IDS_MProgSum5"},
    {Page::kVerifyLabel, u"IDS_MProgSum6"},
    {Page::kResultLabel, u"IDS_MProgSum7"},
    {Page::kCopiedLabel, u"IDS_MProgSum8"},
    {Page::kTimeLabel, u"IDS_MProgSum9"},
    {Page::kRestartHint, u"IDS_MProgSum10"},
    {Page::kFinish, u"IDS_Finish"},
    {Page::kNotCopiedList, u"IDS_NotCopiedListButton"},
};

// An item the dialog lacks is skipped.
void ShowItem(CDialog& page, int id, bool show) {
  if (CWnd* item = page.GetDlgItem(id)) item->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

}  // namespace

CMirrorProgressSummary::CMirrorProgressSummary(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CMirrorProgressSummary::OnInitDialog() {
  CDialog::OnInitDialog();
  // Cleared so that the source and destination pages, if shown again, find no remembered rows to
  // tick.
  CloneSettings.checkedRow = -1;
  CloneSettings.destinationRow = -1;
  SetWindowText(LookupString(u"IDS_MProgSumCap"));
  SetPageHeaderFonts(*this, header_fonts_);
  // A scan-only summary uses fixed headings instead of looked-up ones.
  const bool scanOnly = ScanState.scanOnlySummary != 0;
  SetDlgItemText(page_header::kTitle, scanOnly ? CString(u"Scan Summary") : LookupString(u"IDS_MProgSumH1"));
  SetDlgItemText(page_header::kSubtitle,
                 scanOnly ? CString(u"Bad Sector Scan Summary") : LookupString(u"IDS_MProgSumH2"));
  for (const Label& l : kLabels) SetDlgItemText(l.id, LookupString(l.key));
  if (scanOnly) {
    // The loop hides the scan label as well; the next lines show it again together with its value
    // and hide the type value along with its label.
    for (int id : {kDestinationLabel, kTypeLabel, kScanLabel, kVerifyLabel, kCopiedLabel, kTimeLabel})
      ShowItem(*this, id, false);
    ShowItem(*this, kScanLabel, true);
    ShowItem(*this, kScan, true);
    ShowItem(*this, kType, false);
  }
  SetDlgItemText(kSource, CloneSettings.sourceDescription);
  SetDlgItemText(kDestination, CloneSettings.destinationDescription);
  const CString type = LookupString(CloneSettings.basicDuplication ? u"IDS_Basic" : u"IDS_SectorBySector");
  SetDlgItemText(kType, type);

  const int32_t ioErrors = DiskContext.ioErrorCount;
  const int32_t mismatches = CloneRunState.verifyMismatchCount;
  // Files, folders or links the file copy had to leave out make the copy incomplete.
  const int32_t skipped = CloneRunState.skippedItemCount;
  // An aborted run reads as aborted even if it also had errors; otherwise CloneRunHadErrors
  // chooses between the two completed texts.
  const char16_t* result = CloneRunState.cloneAborted ? u"IDS_Aborted"
                           : CloneRunHadErrors()       ? u"IDS_Completed_Error"
                                                       : u"IDS_Completed";
  SetDlgItemText(kResult, LookupString(result));

  switch (CloneSettings.sizingMode) {
    case SizingMode::Automatic: SetDlgItemText(kSizing, LookupString(u"IDS_Auto")); break;
    case SizingMode::SameSize: SetDlgItemText(kSizing, LookupString(u"IDS_Same")); break;
    case SizingMode::Manual: SetDlgItemText(kSizing, LookupString(u"IDS_Manual")); break;
    // A sizing mode outside the three listed ones shows the duplication type text instead.
    default: SetDlgItemText(kSizing, type); break;
  }

  CString scan;
  // The first case that holds wins: scan not chosen, scan cancelled, scan stopped for a reason, or
  // else the scan's counts.
  if (!CloneSettings.badSectorScan) {
    scan = LookupString(u"IDS_NotSelected");
  } else if (ScanState.scanCancelled) {
    scan = LookupString(u"IDS_Aborted");
  } else if (ScanState.stop != ScanStop::None) {
    scan = ScanStopText(false);
  } else {
    scan = ScanCountsText();
  }
  SetDlgItemText(kScan, scan);

  if (CloneSettings.verifyAfterCopy) {
    auto counts = [](int32_t differ, const char16_t* differKey, int32_t unread, const char16_t* unreadKey) {
      CString text;
      text.Format(u"%d %s %d %s", differ, LookupString(differKey).GetString(), unread,
                  LookupString(unreadKey).GetString());
      return text;
    };
    const int32_t unreadBlocks = CloneCounters.verifySecondCount;
    const CString blocks = counts(mismatches, u"IDS_verifyerror1", unreadBlocks, u"IDS_verifyerror2");
    // A basic copy compares files; the partitions it copied by sectors (no
    // volume to read files from) are named by blocks only where blocks
    // differ or went uncompared.
    CString line = blocks;
    // Example: a basic copy with 2 differing files, 0 uncompared files, 1 mismatched block and 0
    // unread blocks shows the file counts, then "; " and the block counts; with 0 mismatched
    // blocks only the file counts show.
    if (CloneSettings.basicDuplication) {
      line = counts(CloneRunState.verifyDifferingFiles, u"IDS_verifyfiles1", CloneRunState.verifyUncomparedFiles,
                    u"IDS_verifyfiles2");
      if (mismatches != 0 || unreadBlocks != 0) line += u"; " + blocks;
    }
    SetDlgItemText(kVerify, line);
  } else {
    SetDlgItemText(kVerify, LookupString(u"IDS_NotSelected"));
  }

  // Without I/O errors the string stays empty, which clears the line.
  CString errors;
  // A basic copy names its read and write errors too (a source that went away).
  if (ioErrors != 0)
    errors.Format(u"%s %d %s", LookupString(u"IDS_WriteError").GetString(), ioErrors,
                  LookupString(u"IDS_WriteError2").GetString());
  SetDlgItemText(kWriteErrors, errors);

  // What the copy left out, named on request, and a repair that did not run.
  CString notCopied;
  if (skipped > 0) notCopied.Format(u"%d %s", skipped, LookupString(u"IDS_NotCopiedCount").GetString());
  SetDlgItemText(kNotCopiedLine, notCopied);
  // The list button shows only when something was skipped and the list text is not empty.
  ShowItem(*this, kNotCopiedList, skipped > 0 && !CloneRunState.skippedItems.IsEmpty());
  // A stopped run says which partitions of the destination it left empty.
  CString last = CloneRunState.offlineRepairFailed ? LookupString(u"IDS_RepairNotRun") : CString();
  if (!CloneRunState.emptyPartitions.IsEmpty()) {
    if (!last.IsEmpty()) last += u" ";
    last += LookupString(u"IDS_LeftEmpty") + u" " + CloneRunState.emptyPartitions;
  }
  SetDlgItemText(kRepairLine, last);

  // The copied amount is shown in 512-byte units, so 1 MiB shows as 2048; the time uses the same
  // day-wrapping format as the run page.
  SetDlgItemText(kCopied, FormatSectorCount(CloneRunState.copiedBytes / 512));
  SetDlgItemText(kTime, CTimeSpan(CloneCounters.cloneElapsedTime).Format(u"%H:%M:%S"));
  SetDlgItemText(kRestart, LookupString(u"IDS_FINISH"));
  return TRUE;
}

// The list text holds at most kSkippedItemsListed names; the count beyond those is appended after
// it.
void CMirrorProgressSummary::OnNotCopiedList() {
  CString text = LookupString(u"IDS_NotCopiedListHead") + u"\r\n\r\n" + CloneRunState.skippedItems;
  if (CloneRunState.skippedItemCount > kSkippedItemsListed) {
    CString more;
    more.Format(u"%d %s", CloneRunState.skippedItemCount - kSkippedItemsListed,
                LookupString(u"IDS_NotCopiedMore").GetString());
    text += more;
  }
  MessageBoxW(m_hWnd, text, ShellState.messageCaption, MB_OK | MB_ICONINFORMATION);
}

// Focus that reaches a header edit is passed on to the summary group box.
void CMirrorProgressSummary::OnFocusSummary() {
  if (CWnd* box = GetDlgItem(kSummaryGroup)) box->SetFocus();
}

void CMirrorProgressSummary::OnSummaryRestart() {
  // A cancelled clone or scan only ends the page: no signature copy and no prompt.
  if (CloneRunState.cloneAborted || ScanState.scanCancelled) {
    EndDialog(IDCANCEL);
    return;
  }
  // A partition copy onto a partition that was not just prepared: a basic copy ends here; a sector
  // copy takes the signature and forces the restart.
  if (CloneSettings.partitionMode && !rawDestinationPrepared) {
    if (CloneSettings.basicDuplication) {
      EndDialog(IDCANCEL);
      return;
    }
    CopyDiskSignatureStage();
    MessageBoxW(m_hWnd, LookupString(u"IDS_shutdown2"), ShellState.messageCaption, MB_OK);
    RestartOrShutdown(1);
    return;
  }
  // Whole-disk copies and freshly prepared partitions take the signature, then get one of two
  // prompts.
  CopyDiskSignatureStage();
  // With a pending boot fix the boot prompt runs first and the page ends after it; otherwise the
  // page ends before the shut-down prompt.
  if (!ShellState.bootFixDrive.IsEmpty()) {
    shutdownPromptText = LookupString(u"IDS_bootstring1");
    shutdownNowText = LookupString(u"IDS_SHUTNOW");
    shutdownLaterText = LookupString(u"IDS_SHUTLATER");
    CShutDown prompt;
    prompt.DoModal();
    EndDialog(IDCANCEL);
    return;
  }
  EndDialog(IDCANCEL);
  shutdownPromptText = LookupString(u"IDS_shutdown1");
  shutdownNowText = LookupString(u"IDS_shutdownnow");
  shutdownLaterText = LookupString(u"IDS_backtomain");
  CShutDown prompt;
  prompt.DoModal();
}

// Any answer but Yes exits the process at once with code 0; Yes goes on through the restart path.
void CMirrorProgressSummary::OnSummaryFinish() {
  if (MessageBoxW(m_hWnd, LookupString(u"IDS_RESTART"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES) {
    ExitProcess(0);
  }
  OnSummaryRestart();
}

// Launches an external program named in the code, with the help index under the program folder as
// its argument and its window hidden; the result is not checked.
void CMirrorProgressSummary::OnSummaryHelp() {
  CString path = ShellState.programFolder + u"\\Help\\index.htm";
  ShellExecuteW(nullptr, u"open", u"opera.exe", path, nullptr, SW_HIDE);
}
