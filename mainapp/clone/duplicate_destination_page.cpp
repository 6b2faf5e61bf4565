/*
 * Fills the quick duplicate's destination list with one row per listed disk that has a model text,
 * and keeps DiskContext.destinationDisk in step with the single ticked row. OnInitDialog fills the
 * list and ticks a remembered destination again; OnListItemChanging refuses ticks on the source
 * row and unticks the others; OnNext closes only with a destination set, and OnCancel clears it.
 */
#include "mainapp/clone/duplicate_destination_page.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "mainapp/page_parts/disk_list_ticks.h"
#include "mainapp/records/disk_list_images.h"
#include "mainapp/records/disk_selection.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

BEGIN_MESSAGE_MAP(CDuplicateDest, CDialog)
  ON_BN_CLICKED(kNext, &CDuplicateDest::OnNext)
  ON_NOTIFY(LVN_ITEMCHANGING, kList, &CDuplicateDest::OnListItemChanging)
END_MESSAGE_MAP()

CDuplicateDest::CDuplicateDest(CWnd* parent) : CDialog(IDD, parent) {}

CListCtrl* CDuplicateDest::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

BOOL CDuplicateDest::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPageHeader(*this, fonts_, u"IDS_QCDestiCAP");
  SetDlgItemText(kDescription, LookupString(u"IDS_QCDestiDesc"));
  SetDlgItemText(kNext, LookupString(u"IDS_Next"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  // Stays set until the list is filled, so the page's own check changes, the remembered tick
  // included, pass OnListItemChanging without its rules.
  own_change_ = true;
  CListCtrl* list = PrepareDiskList(*this, 3);
  if (!list) return TRUE;

  // The disk tables are read again without the system-disk detection, which
  // would overwrite the source chosen on the page before.
  DiskContext.diskCount = ReadDiskCount();
  EnumerateDisks();
  DiskListRows = DiskListRowsRecord{};
  int r = 0;
  int remembered = -1;
  const int32_t last = std::min(DiskContext.diskCount, kMaxListedDisks);
  for (ListedDiskIndex listed{0}; listed.value < last && r < kMaxListRows; ++listed.value) {
    const PhysicalDiskNumber physical = ListedPhysicalDisk(listed);
    CString model = ListedModel(listed);
    // Disks with no physical number or a blank model get no row, so row numbers and listed indexes
    // can differ; rowKind keeps the link.
    if (physical.is_none() || model.Trim().IsEmpty()) continue;
    const int row = r++;
    // For example listed disk 2 gets rowKind -3, so a negative value always marks a disk row.
    DiskListRows.rowKind[row] = -(listed.value + 1);  // a disk row names its listed number, negated
    const bool source = physical == DiskContext.systemDisk;
    list->InsertItem(row, DiskRowText(physical), source ? kImageDisabledDiskRow : kImageDiskRow);
    list->SetItemText(row, 1, model);
    list->SetItemText(row, 2, FormatSectorCount(ListedSize(listed)));
    if (!source && listed == DiskContext.destinationDisk) remembered = row;
  }
  DiskListRows.rowCount = r;
  if (remembered >= 0) {
    list->SetCheck(remembered, TRUE);
  } else {
    // A remembered destination that got no row, or that is the source, is forgotten, so Next
    // starts disabled.
    DiskContext.destinationDisk = kNoListedDisk;
  }
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(remembered >= 0);
  own_change_ = false;
  return TRUE;
}

void CDuplicateDest::OnListItemChanging(NMHDR* header, LRESULT* result) {
  *result = 0;
  const CheckBoxChange what = CheckBoxChangeOf(header);
  if (own_change_ || what == CheckBoxChange::None) return;
  const bool ticking = what == CheckBoxChange::Ticking;
  const int row = reinterpret_cast<const NMLISTVIEW*>(header)->iItem;
  const ListedDiskIndex index = ListedIndexOfRow(row);
  CListCtrl* list = List();
  // A non-zero result refuses the change, so the check box keeps its state.
  if (ticking) {
    // The source cannot be its own destination.
    if (!list || index.is_none() || ListedPhysicalDisk(index) == DiskContext.systemDisk) {
      *result = 1;
      return;
    }
    DiskContext.destinationDisk = index;
    // Each untick that UntickOtherRows makes comes back through this handler; the flag stops those
    // from clearing the destination just set.
    own_change_ = true;
    UntickOtherRows(*list, row);
    own_change_ = false;
    if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(TRUE);
  } else if (!index.is_none() && index == DiskContext.destinationDisk) {
    // Only unticking the current destination clears it; unticking any other row leaves it alone.
    DiskContext.destinationDisk = kNoListedDisk;
    if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(FALSE);
  }
}

void CDuplicateDest::OnNext() {
  // Enter comes here too; with nothing ticked the page stays open.
  if (DiskContext.destinationDisk.is_none()) return;
  ShellState.oneClickRunning = false;
  EndDialog(IDOK);
}

void CDuplicateDest::OnOK() { OnNext(); }

void CDuplicateDest::OnCancel() {
  DiskContext.destinationDisk = kNoListedDisk;
  CDialog::OnCancel();
}
