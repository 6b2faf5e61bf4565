/*
 * A check-box list of the disks and lettered partitions, in which one row is ticked and then
 * viewed. OnInitDialog builds the columns, fills the list and ticks ViewerCheckedRow again.
 * OnListItemChanged moves the tick and keeps ViewerCheckedRow and the View button in step. OnView
 * turns the ticked row into the selection and opens the sector viewer on it. ready_ and
 * own_change_ stop notifications caused by the page's own changes from moving the tick, and two
 * more handlers pick an .inf file and run the driver loader on it.
 */
#include "mainapp/diagnostics/view_disk_partition_page.h"

#include "disk/disk_context.h"
#include "mainapp/diagnostics/sector_viewer_page.h"
#include "mainapp/page_parts/disk_list_ticks.h"
#include "mainapp/records/disk_list_images.h"
#include "mainapp/shell/install_driver_page.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/language_table.h"
#include "program_support/process_runners.h"
#include "program_support/shell_state.h"
#include "program_support/shell_state.h"

// Global, so the tick outlives the page and RestoreRowTick applies it again when the page next
// opens.
int32_t ViewerCheckedRow = -1;
DRUM_FRESH_STATE(ViewerCheckedRow);

BEGIN_MESSAGE_MAP(CViewDiskPartition, CDialog)
  ON_BN_CLICKED(kView, &CViewDiskPartition::OnView)
  ON_BN_CLICKED(kBack, &CViewDiskPartition::OnCancel)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, &CViewDiskPartition::OnListItemChanged)
  ON_BN_CLICKED(kFileDialog, &CViewDiskPartition::OnChooseDriver)
  ON_BN_CLICKED(kLoadDriver, &CViewDiskPartition::OnLoadDriver)
END_MESSAGE_MAP()

CViewDiskPartition::CViewDiskPartition(CWnd* parent) : CDialog(IDD, parent) {}

CListCtrl* CViewDiskPartition::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

BOOL CViewDiskPartition::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPageHeader(*this, fonts_, u"IDS_ViewDiskDataCap");
  SetDlgItemText(page_header::kTitle, LookupString(u"IDS_ViewDiskParCap"));
  SetDlgItemText(page_header::kSubtitle, LookupString(u"IDS_ViewDiskParH2"));
  SetDlgItemText(kInstruction, LookupString(u"IDS_ViewDiskParH2"));
  SetDlgItemText(kGroup, LookupString(u"IDS_DiskPartition"));
  SetDlgItemText(kBack, LookupString(u"IDS_Back"));
  SetDlgItemText(kView, LookupString(u"IDS_View"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  // Until both flags change at the end, the item-changed notifications raised by filling the list
  // and restoring the tick are ignored.
  ready_ = false;
  own_change_ = true;
  // The list is 1028 here (1027 is the View button), with the deletion
  // target page's columns.
  if (CListCtrl* list = List()) {
    list->SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    list->SetImageList(CreateDiskListImages(), LVSIL_SMALL);
    list->InsertColumn(0, LookupString(u"IDS_LogList1"), LVCFMT_LEFT, 130);
    list->InsertColumn(1, LookupString(u"IDS_ModelPartition"), LVCFMT_LEFT, 180);
    list->InsertColumn(2, LookupString(u"IDS_totalsize1"), LVCFMT_RIGHT, 80);
    list->InsertColumn(3, LookupString(u"IDS_UsedSpace"), LVCFMT_RIGHT, 80);
    // Only lettered partitions are listed, the system disk is not marked, and no per-disk
    // used-space column is filled.
    FillDeletionDiskList(*list, DiskListStyle{.markSystem = false, .letteredOnly = true, .diskUsedColumn = false});
    RestoreRowTick(*list, ViewerCheckedRow);
  }
  own_change_ = false;
  ready_ = true;
  return TRUE;
}

void CViewDiskPartition::OnListItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  // Ignores notifications that arrive before setup ends and those raised while the page itself is
  // changing ticks.
  if (!ready_ || own_change_) return;
  CListCtrl* list = List();
  if (!list) return;
  // TakeRowTick changes other rows' ticks itself, so own_change_ keeps the nested notifications
  // from coming back into this handler.
  own_change_ = true;
  TakeRowTick(*list, header, ViewerCheckedRow);
  own_change_ = false;
  // View is enabled only while some row is ticked.
  if (CWnd* view = GetDlgItem(kView)) view->EnableWindow(ViewerCheckedRow >= 0);
}

void CViewDiskPartition::OnView() {
  CListCtrl* list = List();
  // With no tick, or no list, a message box is shown in place of the viewer.
  if (ViewerCheckedRow == -1 || !list) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_Nodisk"), ShellState.messageCaption, MB_OK);
    return;
  }
  // The list's selection is taken before OpenSectorViewer, which works on DiskSelection.
  GetDeletionListSelection(*list, -1);
  OpenSectorViewer();
}

void CViewDiskPartition::OnChooseDriver() {
  // Only .inf files are offered; the path and name chosen go to driverInfPath and driverInfName,
  // and OnLoadDriver passes driverInfPath to the loader.
  CFileDialog picker(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, u"Driver Files (*.inf)|*.inf|", nullptr);
  // Whatever the dialog ends with is kept: a cancelled choice leaves no file.
  picker.DoModal();
  driverInfPath = picker.GetPathName();
  driverInfName = picker.GetFileName();
}

void CViewDiskPartition::OnLoadDriver() {
  // drvload reports a driver it could not load through its exit code; a
  // program that merely started has loaded nothing.
  DWORD exit_code = 0;  // set whenever the program started
  const bool loaded = RunProcessForExitCode(kDriverLoader, driverInfPath, &exit_code) && exit_code == 0;
  AfxMessageBox(loaded ? u"RAID Driver loaded Successfully" : u"Error in Loading RAID Driver", MB_OK);
}
