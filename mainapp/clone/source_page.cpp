/*
 * Runs the clone wizard's source page: it fills the disk list and turns the user's ticks into
 * CloneSettings fields. All the tick logic lives in the LVN_ITEMCHANGING handler, which accepts
 * one disk or one partition, lays the chosen disk out into SourceDiskMap and invalidates the bar;
 * OnPaint then draws the legend and the bar. OnInitDialog resets the wizard's source state and
 * re-ticks the row remembered in CloneSettings.checkedRow. OnSourceNext turns WizardList.SourceRow
 * into the copy-source fields and moves to the next page. The page shares WizardList,
 * CloneSettings, DiskListRows and SourceDiskMap with the rest of the wizard.
 */
#include "mainapp/clone/source_page.h"

#include <algorithm>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/volume_space.h"
#include "mainapp/clone/clone_commands.h"
#include "mainapp/clone_engine/clone_plan.h"
#include "mainapp/diagnostics/sector_viewer_page.h"
#include "mainapp/diagnostics/smart_attributes_dialog.h"
#include "mainapp/page_parts/disk_list_ticks.h"
#include "mainapp/page_parts/page_parts.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_bars.h"
#include "mainapp/records/disk_list_images.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/path_helpers.h"
#include "program_support/shell_state.h"

// Shared with the wizard's other list pages. ListEventsEnabled is lowered around each SetCheck the
// page makes itself, so the item-changing handler does not treat those ticks as the user's.
WizardListState WizardList;
DRUM_FRESH_STATE(WizardList);

// All tick handling happens in LVN_ITEMCHANGING, where a change can still be vetoed; the
// LVN_ITEMCHANGED handler only clears its result. Focus that lands on the header edits is passed
// on to the group box.
BEGIN_MESSAGE_MAP(CMirrorSource, CDialog)
  ON_EN_SETFOCUS(page_header::kTitle, &CMirrorSource::OnHeaderFocus)
  ON_EN_SETFOCUS(page_header::kSubtitle, &CMirrorSource::OnHeaderFocus)
  ON_BN_CLICKED(CMirrorSource::kBack, &CMirrorSource::OnBack)
  ON_BN_CLICKED(CMirrorSource::kNext, &CMirrorSource::OnSourceNext)
  ON_BN_CLICKED(CMirrorSource::kView, &CMirrorSource::OnView)
  ON_BN_CLICKED(CMirrorSource::kDiagnostic, &CMirrorSource::OnDiagnostic)
  ON_BN_CLICKED(CMirrorSource::kRunExplorer, &CMirrorSource::OnRunExplorer)
  ON_NOTIFY(LVN_ITEMCHANGING, CMirrorSource::kList, &CMirrorSource::OnSourceSelectionChanging)
  ON_NOTIFY(LVN_ITEMCHANGED, CMirrorSource::kList, &CMirrorSource::OnListItemChanged)
  ON_WM_PAINT()
END_MESSAGE_MAP()

namespace {

// The group box that receives IDS_MSrc1 and takes the focus away from the header fields.
constexpr int kGroup = 1001;


// The segments outlined on the source page's bar.
bool SourceSegmentLit(const DiskMapItem& item, int32_t index, const void*) {
  // Without a highlighted row nothing is outlined. In partition mode only the partition whose
  // index plus BarFirstPartitionRow equals the highlighted row is lit: with BarFirstPartitionRow
  // 4, partition index 1 lights when row 5 is ticked. During a system migration, segments at index
  // migrationPartitionCount and above stay dark.
  if (WizardList.BarHighlightRow == -1) return false;
  if (CloneSettings.partitionMode == 1 && item.partitionIndex < 0) return false;
  if (CloneSettings.systemMigration && index >= CloneSettings.migrationPartitionCount) return false;
  if (CloneSettings.partitionMode == 1)
    return item.partitionIndex + WizardList.BarFirstPartitionRow == WizardList.BarHighlightRow;
  return true;
}

}  // namespace

// A negative rowKind marks a disk row. Rows past kMaxListRows count as outside the table even when
// rowCount is larger.
bool IsDiskListRow(int row) {
  return row >= 0 && row < std::min(DiskListRows.rowCount, kMaxListRows) && DiskListRows.rowKind[row] < 0;
}

// A partition row's rowKind holds the row of its disk. With disk row 0 and partitions in rows 1
// and 2, rows 0, 1 and 2 all give 0.
int DiskRowOfListRow(int row) {
  if (row < 0 || row >= std::min(DiskListRows.rowCount, kMaxListRows)) return -1;
  return DiskListRows.rowKind[row] < 0 ? row : DiskListRows.rowKind[row];
}

// Each swatch is a 12-pixel grey square with a 10-pixel colour square inset by one pixel, drawn 16
// pixels left of its static. A static that is missing is skipped.
void PaintBarLegend(CWnd& page, CDC& dc) {
  static const std::pair<int, COLORREF> kLegend[] = {
      {1086, RGB(25, 25, 25)}, {1087, RGB(0, 0, 128)}, {1090, RGB(0, 0, 255)}, {1091, RGB(0, 255, 0)}};
  for (auto [id, colour] : kLegend) {
    CWnd* text = page.GetDlgItem(id);
    if (!text) continue;
    RECT r;
    text->GetWindowRect(&r);
    page.ScreenToClient(&r);
    dc.FillSolidRect(r.left - 16, r.top + 1, 12, 12, RGB(125, 125, 125));
    dc.FillSolidRect(r.left - 15, r.top + 2, 10, 10, colour);
  }
}

// ListRowCount records how many rows FillDiskListRows inserted into the control.
void FillSourceList(CListCtrl& list) {
  list.DeleteAllItems();
  WizardList.ListRowCount = FillDiskListRows(list, &TypeDetails);
}

CMirrorSource::CMirrorSource(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

// Returns null when the control is absent or is not a list control; every caller checks for null.
CListCtrl* CMirrorSource::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

bool CMirrorSource::IsDiskRow(int row) const { return IsDiskListRow(row); }

int CMirrorSource::DiskRowOf(int row) const { return DiskRowOfListRow(row); }

BOOL CMirrorSource::OnInitDialog() {
  CDialog::OnInitDialog();
  // The system and special disks are detected before the list is filled.
  DetectSystemAndSpecialDisks();
  // Keeps the item-changing handler inert while the list is being built and filled.
  ready_ = false;
  CloneSettings.systemMigration = 0;
  CloneSettings.sourceDisk = kNoListedDisk;
  WizardList.ListEventsEnabled = false;
  SourceDiskMap = DiskMapRecord{};
  ApplyPageHeader(*this, fonts_, u"IDS_MSrcCap");
  SetDlgItemText(page_header::kTitle, LookupString(u"IDS_MSrcH1"));
  SetDlgItemText(page_header::kSubtitle, LookupString(u"IDS_MSrcH2"));
  static const std::pair<int, const char16_t*> kTexts[] = {
      {kGroup, u"IDS_MSrc1"},
      {kInstruction, u"IDS_MSrc2"},
      {kMethodGroup, u"IDS_MSelect1"},
      {kBasic, u"IDS_MSelectRadioDSBS"},
      {kSectorBySector, u"IDS_MSelectRadioSBS"},
      {kBasicLabel, u"IDS_MSelectLblDSBS"},
      {kSectorBySectorLabel, u"IDS_MSelectLblSBS"},
      {kUnallocatedKey, u"IDS_Unallocated"},
      {kPrimaryKey, u"IDS_Primary"},
      {kLogicalKey, u"IDS_LogicalDrive"},
      {kFreeLogicalKey, u"IDS_FreeLogical"},
      {kRunExplorer, u"IDS_RunExplorer"},
      {kSpecialPartitionNote, u"IDS_SpecialPartition"},
      {kBack, u"IDS_Back"},
      {kNext, u"IDS_Next"},
      {IDCANCEL, u"IDS_Cancel"},
  };
  for (auto [id, key] : kTexts) SetDlgItemText(id, LookupString(key));
  if (CWnd* back = GetDlgItem(kBack)) back->EnableWindow(FALSE);
  CheckDlgButton(kBasic, CloneSettings.basicDuplication == 1 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kSectorBySector, CloneSettings.basicDuplication == 1 ? BST_UNCHECKED : BST_CHECKED);
  CListCtrl* list = PrepareDiskList(*this, 4);
  if (list) FillSourceList(*list);
  // The bar rectangle is kept in client coordinates, so OnPaint and RedrawBar can use it directly.
  if (CWnd* area = GetDlgItem(kBarArea)) {
    area->GetWindowRect(&bar_);
    ScreenToClient(&bar_);
  }
  ready_ = true;
  WizardList.ListEventsEnabled = true;
  // Re-ticks the remembered row. checkedRow is cleared first so the handler sets it again only if
  // it accepts the tick. RecheckInProgress stops AskSystemMigration from prompting a second time.
  WizardList.RecheckInProgress = true;
  if (list && CloneSettings.checkedRow >= 0 && CloneSettings.checkedRow < DiskListRows.rowCount) {
    const int r = CloneSettings.checkedRow;
    CloneSettings.checkedRow = -1;
    list->SetCheck(r, TRUE);
  } else {
    CloneSettings.checkedRow = -1;
  }
  WizardList.RecheckInProgress = false;
  // Next is enabled only if the re-tick was accepted, because only an accepted tick sets
  // checkedRow again.
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(CloneSettings.checkedRow >= 0);
  return TRUE;
}

void CMirrorSource::OnHeaderFocus() {
  if (CWnd* group = GetDlgItem(kGroup)) group->SetFocus();
}

// When basic duplication is not allowed, sector-by-sector is forced on; when it is allowed, Basic
// becomes checked again.
void CMirrorSource::SetBasicAllowed(bool allowed) {
  if (CWnd* basic = GetDlgItem(kBasic)) basic->EnableWindow(allowed);
  if (CWnd* label = GetDlgItem(kBasicLabel)) label->EnableWindow(allowed);
  CheckDlgButton(kBasic, allowed ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kSectorBySector, allowed ? BST_UNCHECKED : BST_CHECKED);
}

// first is clamped to 0 and the loop stops at the item count. The except row is never touched.
// Only rows whose state differs are changed, and each change fires the handler again, so callers
// lower ListEventsEnabled around this call.
void CMirrorSource::SetChecks(int first, int last, BOOL check, int except) {
  CListCtrl* list = List();
  if (!list) return;
  for (int i = std::max(first, 0); i <= last && i < list->GetItemCount(); ++i)
    if (i != except && list->GetCheck(i) != check) list->SetCheck(i, check);
}

void CMirrorSource::OnListItemChanged(NMHDR*, LRESULT* result) { *result = 0; }

void CMirrorSource::OnSourceSelectionChanging(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (!ready_ || !WizardList.ListEventsEnabled) return;
  const int row = reinterpret_cast<const NMLISTVIEW*>(header)->iItem;
  const CheckBoxChange what = CheckBoxChangeOf(header);
  CListCtrl* list = List();
  const int rows = std::min(DiskListRows.rowCount, kMaxListRows);
  // Setting the result to 1 vetoes the change, so anything other than a checkbox change, or a row
  // outside the tables, is refused.
  if (what == CheckBoxChange::None || !list || row < 0 || row >= rows) {
    *result = 1;  // rows are ticked, never selected
    return;
  }
  const bool disk = IsDiskRow(row);
  const int diskRow = DiskRowOf(row);
  // nextDisk becomes the next disk row, or rows if there is none. diskRow through nextDisk - 1 are
  // then this disk and its partitions.
  int nextDisk = diskRow + 1;
  while (nextDisk < rows && !IsDiskRow(nextDisk)) ++nextDisk;
  const CString details = list->GetItemText(row, 1);
  // sourceLetterText takes characters 1 and 2 of the partition's column-1 text. Basic duplication
  // is allowed only when that text contains ":)".
  if (what == CheckBoxChange::Ticking && !disk) {
    CloneSettings.sourceLetterText = details.Mid(1, 2);
    SetBasicAllowed(details.Find(u":)") >= 0);
  }
  WizardList.ListEventsEnabled = false;
  CloneSettings.checkedRow = -1;
  // Unticking clears the rest of the same disk's rows and removes the highlight. checkedRow stays
  // -1, so Next becomes disabled.
  if (what == CheckBoxChange::Unticking) {
    CloneSettings.systemMigration = 0;
    SetChecks(diskRow, nextDisk - 1, FALSE, row);
    WizardList.ListEventsEnabled = true;
    WizardList.BarHighlightRow = -1;
  } else {
    // A tick unticks every other row, so only one choice is ever held. Ticking a disk then ticks
    // all of that disk's partitions.
    SetChecks(0, rows - 1, FALSE, row);
    CloneSettings.checkedRow = row;
    int chosen = row;
    bool diskSteps = disk;
    if (disk) {
      CloneSettings.sourceLetter = -1;
      CloneSettings.systemMigration = 0;
      SetChecks(row + 1, nextDisk - 1, TRUE);
    }
    WizardList.ListEventsEnabled = true;
    WizardList.SourceRow = row;
    if (!disk) {
      CloneSettings.sourceDescription =
          RowHeading(*list, row) + details + u"  " + list->GetItemText(row, 2);
      WizardList.BarHighlightRow = row;
      CloneSettings.partitionMode = 1;
      WizardList.BarFirstPartitionRow = diskRow + 1;
      CloneSettings.sourceDisk = ListedIndexOfRow(row);
      const int p = details.Find(u":)");
      if (p >= 1) {
        // Clearing bit 0x20 upper-cases an ASCII letter, so 'c' becomes 'C'.
        CloneSettings.sourceLetter = details.GetAt(p - 1) & ~0x20;
        // If the user accepts a migration, the rest of this handler proceeds as for a disk tick,
        // starting from the disk row.
        if (!WizardList.RecheckInProgress && AskSystemMigration(row)) {
          diskSteps = true;
          chosen = diskRow;
        }
      } else {
        CloneSettings.sourceLetter = -1;
      }
    }
    // After a migration, AskSystemMigration has already set checkedRow to the disk row. So
    // BarFirstPartitionRow and sourceDisk come from the disk, while the highlight falls on chosen.
    if (diskSteps) {
      CloneSettings.sourceDescription = RowHeading(*list, chosen) + list->GetItemText(chosen, 1) + u"  " +
                                        list->GetItemText(chosen, 2) + u"  (" + list->GetItemText(chosen, 3) + u")" +
                                        u"\r\n ";
      WizardList.BarHighlightRow = chosen;
      CloneSettings.partitionMode = 0;
      SetBasicAllowed(true);
      WizardList.BarFirstPartitionRow = CloneSettings.checkedRow + 1;
      CloneSettings.sourceDisk = ListedIndexOfRow(CloneSettings.checkedRow);
    }
    // The bar is laid out for whichever disk was chosen, and sourceIsGpt is read from DiskContext
    // after that call.
    SourceDiskMap.count = LayoutDiskBar(CloneSettings.sourceDisk, SourceDiskMap.items, bar_, true, 0);
    CloneSettings.sourceIsGpt = DiskContext.isGptDisk ? 1 : 0;
  }
  if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(CloneSettings.checkedRow >= 0);
  RedrawBar();
}

// Offers a system migration when the ticked partition holds a Windows
// system without its own boot folder (and is no XP system).
bool CMirrorSource::AskSystemMigration(int row) {
  const WCHAR letter = static_cast<WCHAR>(CloneSettings.sourceLetter);
  // Each check can refuse the offer without asking. The question is asked only when none refuses,
  // and not while a migration is already set.
  if (HasNtdetect(letter)) return false;
  const CString root = CString(u"\\\\.\\") + CloneSettings.sourceLetterText;
  if (FindFirstName(root + u"\\Windows\\System32").IsEmpty()) return false;
  if (!FindFirstName(root + u"\\BOOT").IsEmpty()) return false;
  if (CloneSettings.systemMigration) return false;
  if (MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_Win7SystemMigrate"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return false;
  // Example: ticking row 3 on disk row 0 gives checkedRow 0 and migrationPartitionCount 3, ticks
  // rows 0 to 3, and bar segments from index 3 on are no longer outlined.
  const int d = DiskRowOf(row);
  CloneSettings.systemMigration = 1;
  CloneSettings.migrationRow = row;
  CloneSettings.checkedRow = d;
  CloneSettings.migrationPartitionCount = row - d;
  WizardList.SourceRow = d;
  WizardList.ListEventsEnabled = false;
  SetChecks(d, row, TRUE);
  WizardList.ListEventsEnabled = true;
  return true;
}

void CMirrorSource::RedrawBar() {
  // Only the bar rectangle is invalidated, and without erasing, so the rest of the page does not
  // flicker.
  InvalidateRect(&bar_, FALSE);
}

void CMirrorSource::OnPaint() {
  CPaintDC dc(this);
  PaintBarLegend(*this, dc);
  // The legend is always painted; the bar is painted only once a source disk has been chosen.
  if (CloneSettings.sourceDisk == kNoListedDisk) return;
  DiskBarStyle style;
  style.highlighted = &SourceSegmentLit;
  style.gptDisk = CloneSettings.sourceIsGpt != 0;
  style.msrIndex = DiskContext.msrIndex;
  style.diskSectors = ListedSize(CloneSettings.sourceDisk);
  PaintDiskBar(dc, bar_, SourceDiskMap.items, SourceDiskMap.count, style);
}

void CMirrorSource::OnSourceNext() {
  CloneSettings.basicDuplication = IsDlgButtonChecked(kBasic) == BST_CHECKED ? 1 : 0;
  // Basic duplication of a disk with no laid-out bar items is refused silently.
  if (SourceDiskMap.count == 0 && CloneSettings.basicDuplication == 1) return;
  CloneSettings.sizingMode = SizingMode::None;
  CListCtrl* list = List();
  if (!list) return;
  // GetListSelection runs before tickedCount is read, so the count reflects the list as it is now.
  GetListSelection(*list, -1);
  if (tickedCount == 0) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_SelectSource"), ShellState.messageCaption, MB_OK);
    return;
  }
  CloneSettings.destinationRow = -1;
  CloneSettings.chosenDestinationDisk = kNoListedDisk;
  // Next works from SourceRow, which a migration moves to the disk row.
  const int row = WizardList.SourceRow;
  const ListedDiskIndex listed = ListedIndexOfRow(row);
  if (listed.is_none()) return;
  const PhysicalDiskNumber physical = ListedPhysicalDisk(listed);
  // A whole disk is copied from sector 0 for its full listed size.
  if (IsDiskRow(row)) {
    CloneSettings.copySourceDisk = listed;
    CloneSettings.copySourceStart = 0;
    CloneSettings.copySourceLength = ListedSize(listed);
    CloneSettings.sourceName = LookupString(u"IDS_Drive") + IntToText(physical.value);
    CloneSettings.partitionMode = 0;
  } else {
    CloneSettings.copySourceDisk = listed;
    CloneSettings.copySourceStart = DiskListRows.rowStart[row];
    CloneSettings.copySourceLength = DiskListRows.rowLength[row];
    CloneSettings.partitionMode = 1;
    CloneSettings.copySourceLength32 = static_cast<uint32_t>(CloneSettings.copySourceLength);
    // Code 7 is chosen only when "NTFS" appears at position 1 or later in the description;
    // otherwise code 12 is used.
    CloneSettings.copySourceFsCode = CloneSettings.sourceDescription.Find(u"NTFS") >= 1 ? 7 : 12;
    CloneSettings.sourceActive = 0;
    // Only rows with a zero rowEbrSector read sector 0. Other rows keep sourceActive at 0.
    if (DiskListRows.rowEbrSector[row] == 0) {
      // The boot indicator of the partition's MBR entry. A sector 0 that
      // cannot be read says nothing about it: the page stays.
      std::vector<uint8_t> sector(4096);
      int result = -1;
      if (OpenDiskRead(physical)) {
        result = ReadDiskSectors(sector.data(), 0, 1);
        CloseCurrentDisk();
      }
      if (result != 0) {
        MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_SourceUnreadable"), ShellState.messageCaption, MB_OK);
        return;
      }
      const int32_t slot = DiskListRows.rowSlot[row];
      // The MBR table starts at byte 446 and each entry is 16 bytes, with the boot indicator
      // first. Slot 2 is read at byte 478, and 0x80 means active. Slots outside 0 to 3 leave
      // sourceActive at 0.
      if (slot >= 0 && slot < 4) CloneSettings.sourceActive = sector[446 + 16 * slot] == 0x80 ? 1 : 0;
    }
    const CString& d = CloneSettings.sourceDescription;
    const int p = d.Find(u":)");
    // The name takes the letter before ":)", for example "C:"; without that mark it takes the
    // description's first two characters.
    CloneSettings.sourceName = LookupString(u"IDS_Partition") + u" " + (p >= 1 ? d.Mid(p - 1, 2) : d.Left(2));
    CloneSettings.sizingMode = SizingMode::None;
  }
  CloneSettings.sourceMapItem = -1;
  CloneSettings.copySourceType = 0;
  // The first partition item in the map whose start equals the copy start gives the map item and
  // the type. If none matches, they stay -1 and 0.
  if (CloneSettings.partitionMode == 1) {
    for (int32_t i = 0; i < SourceDiskMap.count; ++i)
      if (SourceDiskMap.items[i].partitionIndex >= 0 &&
          SourceDiskMap.items[i].start == CloneSettings.copySourceStart) {
        CloneSettings.sourceMapItem = i;
        CloneSettings.copySourceType = SourceDiskMap.items[i].type;
        break;
      }
  }
  // The parent is fetched before EndDialog so that GoNext still receives it.
  CWnd* parent = GetParent();
  EndDialog(IDOK);
  GoNext(parent);
}

// Pressing Enter acts like Next.
void CMirrorSource::OnOK() { OnSourceNext(); }

void CMirrorSource::OnBack() { EndDialog(IDCANCEL); }

void CMirrorSource::OnView() {
  // The selection is refreshed before the viewer opens so that it sees the current ticks.
  if (CListCtrl* list = List()) GetListSelection(*list, -1);
  CViewDiskData viewer(this);
  viewer.DoModal();
}

void CMirrorSource::OnDiagnostic() {
  if (CloneSettings.sourceDisk.is_none()) return;
  CDiag health(this);
  health.DoModal();
}

void CMirrorSource::OnRunExplorer() {
  // A partition letter is required. The file dialog opens on the pattern "C:\*.*" built from that
  // letter.
  if (CloneSettings.sourceLetter <= 0) return;
  CString name;
  name += static_cast<WCHAR>(CloneSettings.sourceLetter);
  name += u":\\*.*";
  CFileDialog dialog(TRUE, nullptr, name, OFN_HIDEREADONLY, u"All files (*.*)|*.*|", this);
  dialog.DoModal();
}

INT_PTR RunCloneWizard(CWnd* parent) {
  CloneSettings.checkedRow = -1;
  CloneSettings.destinationRow = -1;
  CloneSettings.sourceDisk = kNoListedDisk;
  // With basicDuplication set to 1, OnInitDialog starts the page with Basic checked.
  CloneSettings.basicDuplication = 1;
  WizardRunner wizard;
  PushCloneWizardPages(wizard);
  return wizard.Run(CMirrorSource::IDD, parent);
}
