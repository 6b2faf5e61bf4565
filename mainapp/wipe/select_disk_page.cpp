/*
 * Implements the target page of the secure deletion. It fills a check-box list with the disks and
 * their partitions, records the ticked row in CloneSettings.checkedRow, and enables View and Next
 * only while a row is ticked. Two flags guard the list handlers: ready_ stays false until
 * OnInitDialog has filled the list, and own_change_ is true while the page changes ticks itself,
 * so the handlers ignore the notifications those changes raise. OnListItemChanging refuses ticks
 * on forbidden rows, and OnListItemChanged records the tick and the partition's letter. OnView and
 * OnNext pass the selection on through GetDeletionListSelection.
 */
#include "mainapp/wipe/select_disk_page.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "mainapp/diagnostics/sector_viewer_page.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/wipe/deletion_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

BEGIN_MESSAGE_MAP(CSelectDisk, CDialog)
  ON_BN_CLICKED(kNext, &CSelectDisk::OnNext)
  ON_BN_CLICKED(kView, &CSelectDisk::OnView)
  ON_BN_CLICKED(kRunExplorer, &CSelectDisk::OnRunExplorer)
  ON_BN_CLICKED(kBack, &CSelectDisk::OnCancel)
  ON_NOTIFY(LVN_ITEMCHANGING, kList, &CSelectDisk::OnListItemChanging)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, &CSelectDisk::OnListItemChanged)
END_MESSAGE_MAP()

CSelectDisk::CSelectDisk(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

CListCtrl* CSelectDisk::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

BOOL CSelectDisk::OnInitDialog() {
  CDialog::OnInitDialog();
  // Each opening of the target page resets the method to 0, so the method page opens with the
  // first method ticked.
  SelectedWipeMethod = 0;
  ApplyPageHeader(*this, fonts_, u"IDS_DelSrcCap");
  SetDlgItemText(kTitle, LookupString(u"IDS_DelSrcH1"));
  SetDlgItemText(kSubtitle, LookupString(u"IDS_DelSrcH2"));
  SetDlgItemText(kGroup, LookupString(u"IDS_DiskPartition"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_DelSrcH2"));
  SetDlgItemText(kView, LookupString(u"IDS_View"));
  SetDlgItemText(kBack, LookupString(u"IDS_Back"));
  SetDlgItemText(kNext, LookupString(u"IDS_Next"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  SetDlgItemText(kRunExplorer, LookupString(u"IDS_RunExplorer"));
  ready_ = false;
  // Filling the list and restoring the tick raise list notifications. While own_change_ is true,
  // the handlers skip them instead of taking them as the user's.
  own_change_ = true;
  CListCtrl* list = PrepareDiskList(*this, 4);
  if (list) {
    list->SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    // The system disk is marked only outside WinPE, which matches the rows OnListItemChanging
    // refuses.
    FillDeletionDiskList(*list, DiskListStyle{.markSystem = !ShellState.winPEMode});
    // Re-ticks the row of CloneSettings.checkedRow. OpenDeletion sets it to -1 before each run of
    // the wizard.
    RestoreRowTick(*list, CloneSettings.checkedRow);
  }
  EnableNext();
  own_change_ = false;
  ready_ = true;
  return TRUE;
}

void CSelectDisk::EnableNext() {
  // Both buttons follow the ticked row: -1 (nothing ticked) disables them.
  const BOOL on = CloneSettings.checkedRow >= 0;
  if (CWnd* w = GetDlgItem(kView)) w->EnableWindow(on);
  if (CWnd* w = GetDlgItem(kNext)) w->EnableWindow(on);
}

void CSelectDisk::OnListItemChanging(NMHDR* header, LRESULT* result) {
  *result = 0;
  // Only the user's ticks are screened, and unticking is never refused.
  if (!ready_ || own_change_) return;
  if (CheckBoxChangeOf(header) != CheckBoxChange::Ticking) return;
  const int row = reinterpret_cast<const NMLISTVIEW*>(header)->iItem;
  const PhysicalDiskNumber physical = PhysicalDiskOfRow(row);
  // Setting *result to 1 refuses the tick. This covers rows with no physical disk, rows of the
  // boot medium, and, outside WinPE, every row of the system disk, its partitions included.
  if (physical.is_none() || IsBootMediumRow(row) || (!ShellState.winPEMode && physical == DiskContext.systemDisk)) {
    *result = 1;
    return;
  }
}

void CSelectDisk::OnListItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (!ready_ || own_change_) return;
  CListCtrl* list = List();
  own_change_ = true;
  // A negative row from TakeRowTick leaves the letter and the buttons as they were.
  const int row = list ? TakeRowTick(*list, header, CloneSettings.checkedRow) : -1;
  if (row < 0) {
    own_change_ = false;
    return;
  }
  // If checkedRow is no longer this row after TakeRowTick, the change was an untick.
  const bool ticked = CloneSettings.checkedRow == row;
  const bool diskRow = DiskListRows.rowKind[row] < 0;
  // The ticked partition's letter for Run Explorer; -1 for a disk or no letter.
  CloneSettings.sourceLetter = -1;
  if (ticked && !diskRow) {
    const CString details = list->GetItemText(row, 1);
    // The letter is the character before ":)" in the details column. For "Data (E:)", ":)" is
    // found at 7 and the letter is details[6], 'E'. The check at > 0 rejects both "not found" (-1)
    // and a match with nothing before it.
    const int at = details.Find(u":)");
    if (at > 0) CloneSettings.sourceLetter = CString(details[at - 1]).MakeUpper()[0];
  }
  own_change_ = false;
  EnableNext();
}

void CSelectDisk::OnView() {
  if (CListCtrl* list = List()) GetDeletionListSelection(*list, -1);
  OpenSectorViewer();
}

void CSelectDisk::OnRunExplorer() {
  // A letter of -1 (disk row or no letter) makes the button do nothing.
  if (CloneSettings.sourceLetter <= 0) return;
  CString path(u"c:");
  // The first character of "c:" is replaced by the letter, giving for example "E:\*.*".
  path.SetAt(0, static_cast<WCHAR>(CloneSettings.sourceLetter));
  path += u"\\*.*";
  // The file dialog only lets the user browse the partition, and its result is not used.
  CFileDialog browser(TRUE, nullptr, path, OFN_HIDEREADONLY, u"All files (*.*)|*.*|");
  browser.DoModal();
}

void CSelectDisk::OnNext() {
  // Enter reaches this through OnOK even though Next is disabled, so the missing tick is reported
  // here.
  if (CloneSettings.checkedRow == -1) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_Nodisk"), ShellState.messageCaption, MB_OK);
    return;
  }
  // The selection is handed on before the dialog ends, and GoNext then opens the method page, as
  // PushDeletionPages chains them.
  if (CListCtrl* list = List()) GetDeletionListSelection(*list, -1);
  EndDialog(IDOK);
  GoNext(nullptr);
}

void CSelectDisk::OnOK() { OnNext(); }
