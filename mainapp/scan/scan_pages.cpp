/*
 * Runs the stand-alone bad-sector scan's target page and result page. On the target page the user
 * ticks one disk or one lettered partition. The tick lives in CloneSettings.checkedRow, and each
 * tick change refreshes ExplorerLetter and ListSelectionText. After a confirmation, Next copies
 * DiskSelection into ScanTarget and moves the wizard on. The result page then reads ScanTarget and
 * ScanState to show the outcome, size and time. OpenScan, the kCmdScan command, clears the tick
 * and runs the three pages from the target page.
 */
#include "mainapp/scan/scan_pages.h"

#include <algorithm>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/clone/prescan_page.h"
#include "mainapp/page_parts/disk_list_ticks.h"
#include "mainapp/page_parts/page_parts.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/shell/main_commands.h"
#include "platform/core/ctime.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

// Holds a character code, not an index. For example, 'E' is stored as 69. OnRunExplorer ignores
// any value at or below zero.
int32_t ExplorerLetter = -1;
CString ListSelectionText;
DRUM_FRESH_STATE(ExplorerLetter, ListSelectionText);

namespace {

// These control numbers are shared by both pages: focus on the two heading boxes is moved to the
// kFrame control.
constexpr int kTitle = 1003;
constexpr int kSubtitle = 1004;
constexpr int kFrame = 1001;

// Sets the same icon as both the large icon (TRUE) and the small icon (FALSE).
void SetPageIcon(CDialog& page, HICON icon) {
  page.SetIcon(icon, TRUE);
  page.SetIcon(icon, FALSE);
}

}  // namespace

// Back is bound to OnCancel, not to a handler of this page. Enter reaches OnNext through OnOK.
BEGIN_MESSAGE_MAP(CScanNewDiskPartition, CDialog)
  ON_BN_CLICKED(kNext, &CScanNewDiskPartition::OnNext)
  ON_BN_CLICKED(kBack, &CScanNewDiskPartition::OnCancel)
  ON_BN_CLICKED(kRunExplorer, &CScanNewDiskPartition::OnRunExplorer)
  ON_NOTIFY(LVN_ITEMCHANGING, kList, &CScanNewDiskPartition::OnItemChanging)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, &CScanNewDiskPartition::OnItemChanged)
  ON_EN_SETFOCUS(kTitle, &CScanNewDiskPartition::OnFocusHeading)
  ON_EN_SETFOCUS(kSubtitle, &CScanNewDiskPartition::OnFocusHeading)
END_MESSAGE_MAP()

CScanNewDiskPartition::CScanNewDiskPartition(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {
  icon_ = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kPageIcon));
}

CListCtrl* CScanNewDiskPartition::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

BOOL CScanNewDiskPartition::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPageIcon(*this, icon_);
  // Both flags make OnItemChanging and OnItemChanged ignore the notifications raised while the
  // list is filled and re-ticked. ready_ stays false and own_change_ stays true until the end of
  // this method.
  ready_ = false;
  own_change_ = true;
  ApplyPageHeader(*this, fonts_, u"IDS_ScanDiskCap");
  SetDlgItemText(kTitle, LookupString(u"IDS_ScanDiskH1"));
  SetDlgItemText(kSubtitle, LookupString(u"IDS_ScanDiskH2"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_ScanDiskH2"));
  SetDlgItemText(kBack, LookupString(u"IDS_Back"));
  SetDlgItemText(kNext, LookupString(u"IDS_Next"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  SetDlgItemText(kRunExplorer, LookupString(u"IDS_RunExplorer"));
  // A letter left from an earlier opening would otherwise let Run Explorer open a drive that is no
  // longer ticked.
  ExplorerLetter = -1;
  if (CListCtrl* list = PrepareDiskList(*this, 4, kList)) {
    list->SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    // Disks and their lettered partitions; the system disk may be scanned (a
    // scan only reads), the boot medium's rows show greyed and refuse a tick.
    FillDeletionDiskList(*list, DiskListStyle{.markSystem = false, .letteredOnly = true});
    // Puts back the tick kept in CloneSettings.checkedRow, so that Next is enabled only when that
    // tick survives the refill.
    RestoreRowTick(*list, CloneSettings.checkedRow);
  }
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(CloneSettings.checkedRow >= 0);
  own_change_ = false;
  ready_ = true;
  return TRUE;
}

void CScanNewDiskPartition::OnItemChanging(NMHDR* header, LRESULT* result) {
  *result = 0;
  // Only a new tick is screened; an untick always passes.
  if (!ready_ || own_change_ || CheckBoxChangeOf(header) != CheckBoxChange::Ticking) return;
  // Setting the result to 1 on LVN_ITEMCHANGING cancels the change, so the boot medium's rows
  // never take a tick.
  if (IsBootMediumRow(reinterpret_cast<const NMLISTVIEW*>(header)->iItem)) *result = 1;
}

void CScanNewDiskPartition::OnItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (!ready_ || own_change_) return;
  CListCtrl* list = List();
  if (!list) return;
  // TakeRowTick may change ticks on other rows, so the handler blocks re-entry while it runs.
  own_change_ = true;
  const int row = TakeRowTick(*list, header, CloneSettings.checkedRow);
  own_change_ = false;
  if (row < 0) return;
  const bool ticked = CloneSettings.checkedRow == row;
  ExplorerLetter = -1;
  ListSelectionText.Empty();
  if (ticked) {
    // A negative rowKind marks a disk row, which has no letter.
    const bool diskRow = DiskListRows.rowKind[row] < 0;
    const CString details = list->GetItemText(row, 1);
    if (!diskRow) {
      // The letter is the character just before ":)". For "Data (e:)", at is 7, details[6] is 'e',
      // and ExplorerLetter becomes 'E'. Requiring at > 0 keeps at - 1 inside the string.
      const int at = details.Find(u":)");
      if (at > 0) ExplorerLetter = CString(details[at - 1]).MakeUpper()[0];
    }
    ListSelectionText = RowHeading(*list, row) + details + u"  " + list->GetItemText(row, 2);
    // Only a disk row adds column 3 and a line break to the description.
    if (diskRow) ListSelectionText += CString(u"  ") + list->GetItemText(row, 3) + u"\r\n ";
  }
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(CloneSettings.checkedRow >= 0);
}

void CScanNewDiskPartition::OnNext() {
  CListCtrl* list = List();
  // Stays on the page when no row is ticked or the list's selection cannot be read.
  if (!list || CloneSettings.checkedRow < 0 || !GetDeletionListSelection(*list, -1)) return;
  ScanTarget = DiskSelection;
  // Answering No leaves the page open with ScanTarget already updated.
  if (MessageBoxW(m_hWnd, LookupString(u"IDS_writeverify"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES)
    return;
  ScanState.scanAutomatic = 0;
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}

void CScanNewDiskPartition::OnOK() { OnNext(); }

void CScanNewDiskPartition::OnRunExplorer() {
  if (ExplorerLetter <= 0) return;
  CString path(u"c:\\*.*");
  // Replaces the placeholder 'c' with the ticked letter, giving for example "E:\*.*".
  path.SetAt(0, static_cast<WCHAR>(ExplorerLetter));
  CFileDialog browser(TRUE, nullptr, path, OFN_HIDEREADONLY, u"All files (*.*)|*.*|");
  // The browser is only for looking around; the file chosen in it is not used.
  browser.DoModal();
}

void CScanNewDiskPartition::OnFocusHeading() {
  if (CWnd* frame = GetDlgItem(kFrame)) frame->SetFocus();
}

BEGIN_MESSAGE_MAP(CScanSummary, CDialog)
  ON_BN_CLICKED(CScanSummary::kFinish, &CScanSummary::OnFinish)
  ON_BN_CLICKED(CScanSummary::kRestart, &CScanSummary::OnFinish)
  ON_EN_SETFOCUS(kTitle, &CScanSummary::OnFocusHeading)
  ON_EN_SETFOCUS(kSubtitle, &CScanSummary::OnFocusHeading)
END_MESSAGE_MAP()

CScanSummary::CScanSummary(CWnd* parent) : CDialog(IDD, parent) {
  icon_ = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kPageIcon));
}

BOOL CScanSummary::OnInitDialog() {
  CDialog::OnInitDialog();
  SetPageIcon(*this, icon_);
  // Clears the tick so the next scan starts with nothing ticked.
  CloneSettings.checkedRow = -1;
  ApplyPageHeader(*this, fonts_, u"IDS_SCANSUMMARY");
  SetDlgItemText(kSubtitle, LookupString(u"IDS_BADSCANSUMMARY"));
  SetDlgItemText(kFrame, LookupString(u"IDS_ScanSummarySubHeading"));
  SetDlgItemText(kScannedLabel, LookupString(u"IDS_SCANDRIVE"));
  SetDlgItemText(kTimeLabel, LookupString(u"IDS_MProgSum9"));
  SetDlgItemText(kResultLabel, LookupString(u"IDS_SCANRESULT"));
  SetDlgItemText(kSizeLabel, LookupString(u"IDS_MProgSum8"));
  SetDlgItemText(kFinish, LookupString(u"IDS_FINISH"));
  SetDlgItemText(kRestart, LookupString(u"IDS_FINISH"));
  SetDlgItemText(kScanned, ScanState.scanTargetText);
  CString result;
  // Precedence: a cancel beats a stop reason, a stop reason beats the error counts, and
  // "completed" is shown only when there are none of these.
  if (ScanState.scanCancelled) {
    result = LookupString(u"IDS_Aborted");
  } else if (ScanState.stop != ScanStop::None) {
    result = ScanStopText();
  } else if (ScanState.scanErrorCount > 0) {
    result = ScanCountsText();
  } else {
    result = LookupString(u"IDS_Completed");
  }
  SetDlgItemText(kResult, result);
  // A multiplier of zero or below counts as 1. With 1000 native sectors and a multiplier of 8, the
  // size shown is for 8000.
  const uint64_t m = static_cast<uint64_t>(std::max(SectorMultiplierOf(ScanTarget.diskNumber), 1));
  SetDlgItemText(kSize, FormatSectorCount(ScanTarget.sectorCount * m));
  // The scan's work, not the time its result message stayed open.
  const int64_t end = ScanState.scanEndTime ? ScanState.scanEndTime : CTime::GetCurrentTime().GetTime();
  SetDlgItemText(kTime, DurationText(end - CloneRunState.operationStart));
  return TRUE;
}

void CScanSummary::OnFinish() { EndDialog(IDOK); }

void CScanSummary::OnFocusHeading() {
  if (CWnd* frame = GetDlgItem(kFrame)) frame->SetFocus();
}

void PushScanPages(WizardRunner& wizard) {
  wizard.Push<CScanNewDiskPartition>({.next = CBadSectorScanSummary::IDD});
  wizard.Push<CBadSectorScanSummary>({.next = CScanSummary::IDD, .back = CScanNewDiskPartition::IDD});
  wizard.Push<CScanSummary>();
}

namespace {

void OpenScan(CDrummetDlg&) {
  CloneSettings.checkedRow = -1;
  WizardRunner wizard;
  PushScanPages(wizard);
  wizard.Run(CScanNewDiskPartition::IDD, nullptr);
}

}  // namespace

// Registers the command only once, however often this is called.
void RegisterScanCommands() {
  if (!shell::FindMainCommand(shell::kCmdScan))
    shell::RegisterMainCommand({shell::kCmdScan, "Scan New Disk/Partition", &OpenScan});
}
