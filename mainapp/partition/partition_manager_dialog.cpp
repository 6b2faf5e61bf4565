/*
 * Runs the partition manager dialog: a list of disks and their lettered partitions beside a drawn
 * bar of the selected disk's map, both reading and writing the shared PartitionManagerState.
 * Choosing a list row rebuilds the map and moves the bar's cursor to the item with that row's
 * letter; clicking the bar moves the cursor and selects the matching row. Each command checks the
 * cursor item, runs a page or wizard, makes the table edit and then polls the map in
 * WaitForLayoutChange until the change shows, formatting a new partition when a format option was
 * chosen.
 */
#include "mainapp/partition/partition_manager_dialog.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/drive_layout_table.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/volume_formatter.h"
#include "disk/volume_space.h"
#include "mainapp/page_parts/disk_list_ticks.h"
#include "mainapp/page_parts/page_parts.h"
#include "mainapp/partition/create_wizard.h"
#include "mainapp/partition/disk_bar.h"
#include "mainapp/partition/page_header.h"
#include "mainapp/partition/part_dialogs.h"
#include "mainapp/partition/partition_bar_keys.h"
#include "mainapp/partition/partition_state.h"
#include "mainapp/partition/partition_table_edit.h"
#include "mainapp/partition/volume_guard.h"
#include "mainapp/records/disk_bars.h"
#include "mainapp/records/disk_list_images.h"
#include "mainapp/shell/main_commands.h"
#include "platform/core/clock.h"
#include "platform/fs/file_api.h"
#include "platform/storage/mount_manager.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "program_support/wait_cursor.h"

// Selection is taken from LVN_ITEMCHANGING alone; NM_CLICK and LVN_ITEMCHANGED only get a zero
// result, so a row change runs SelectRow once.
BEGIN_MESSAGE_MAP(CCreatePart1, CDialog)
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_RBUTTONDOWN()
  ON_WM_DEVICECHANGE()
  ON_NOTIFY(LVN_ITEMCHANGING, kList, &CCreatePart1::OnListItemChanging)
  ON_NOTIFY(NM_RCLICK, kList, &CCreatePart1::OnListRightClick)
  ON_NOTIFY(NM_CLICK, kList, &CCreatePart1::OnListQuiet)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, &CCreatePart1::OnListQuiet)
  ON_COMMAND(kNewPartition, &CCreatePart1::OnNewPartition)
  ON_COMMAND(kNewLogicalDrive, &CCreatePart1::OnNewLogicalDrive)
  ON_COMMAND(kDelete, &CCreatePart1::OnDeletePartition)
  ON_COMMAND(kResize, &CCreatePart1::OnResizePartition)
  ON_COMMAND(kFormat, &CCreatePart1::OnFormatPartition)
  ON_COMMAND(kProperties, &CCreatePart1::OnProperties)
  ON_BN_CLICKED(kRunExplorer, &CCreatePart1::OnRunExplorer)
  ON_EN_SETFOCUS(page_header::kTitle, &CCreatePart1::OnHeaderFocus)
  ON_EN_SETFOCUS(page_header::kSubtitle, &CCreatePart1::OnHeaderFocus)
END_MESSAGE_MAP()

namespace {

// The menu's items and the keys of their labels, in menu order.
struct MenuLabel {
  UINT command;
  const char16_t* key;
};
constexpr MenuLabel kMenuLabels[] = {
    {CCreatePart1::kNewLogicalDrive, u"ID_CREATEPARTITION_LOGICAL"},
    {CCreatePart1::kNewPartition, u"ID_CREATEPARTITION_NEWPART"},
    {CCreatePart1::kFormat, u"ID_CREATEPARTITION_FORMAT"},
    {CCreatePart1::kDelete, u"ID_CREATEPARTITION_DELETEPART"},
    {CCreatePart1::kResize, u"ID_CREATEPARTITION_RESIZEPART"},
    {CCreatePart1::kProperties, u"ID_CREATEPARTITION_PROPERTIES"},
};

// Replaces each item's text by command id with its translated label, keeping the id, so Disable
// and RunMenu's switch still match the items.
void RelabelPartitionMenu(CMenu& popup) {
  for (const MenuLabel& l : kMenuLabels) popup.ModifyMenu(l.command, MF_BYCOMMAND | MF_STRING, l.command, LookupString(l.key));
}

// Grays each listed command by id; a command absent from the popup is left as it is.
void Disable(CMenu& popup, std::initializer_list<UINT> commands) {
  for (UINT c : commands) popup.EnableMenuItem(c, MF_BYCOMMAND | MF_GRAYED);
}

// Free space is a map item with no partition index; a null item is not free, so callers test for
// null on their own.
bool IsFree(const DiskMapItem* item) { return item && item->partitionIndex < 0; }

// The name of the file system on the drive ("NTFS", "FAT32", "FAT"), empty
// when it holds none.
CString VolumeFileSystemName(WCHAR letter) {
  // Builds the root path by replacing the template's first character with the letter.
  WCHAR root[] = u"C:\\";
  root[0] = letter;
  WCHAR name[64] = {};
  // Any failure, such as a drive without a file system, gives the empty string, which
  // OnResizePartition reads as no file system.
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, 64)) return CString();
  return CString(name);
}

}  // namespace

CCreatePart1::CCreatePart1(CWnd* parent) : CDialog(IDD, parent) {}
// Lets a derived dialog run the same code on another template.
CCreatePart1::CCreatePart1(UINT idd, CWnd* parent) : CDialog(idd, parent) {}

// Null when the control is missing or is not a list control; every caller checks.
CListCtrl* CCreatePart1::List() { return dynamic_cast<CListCtrl*>(GetDlgItem(kList)); }

void CCreatePart1::ShowMessage(const char16_t* key, UINT flags) {
  MessageBoxW(GetSafeHwnd(), LookupString(key), ShellState.messageCaption, flags);
}

BOOL CCreatePart1::OnInitDialog() {
  CDialog::OnInitDialog();
  auto& s = PartitionManagerState;
  // The state fields are reset before anything reads them: -1 means no cursor item, no item being
  // formatted and no size chosen.
  s.selectedDisk = kNoListedDisk;
  s.formattingItem = -1;
  s.newSizeSectors = -1;
  s.cursorItem = -1;
  s.managerWindow = GetSafeHwnd();
  // The bar is drawn where the frame control lies, its screen rectangle turned into dialog client
  // coordinates; every paint and hit test uses bar_.
  if (CWnd* frame = GetDlgItem(kBarFrame)) {
    frame->GetWindowRect(&bar_);
    ScreenToClient(&bar_);
  }
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_CreatePartCAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_CreatePartH1"},
                       {page_header::kSubtitle, u"IDS_CreatePartH2"},
                       {kDiskGroup, u"IDS_CreatePartLbl1"},
                       {kInstruction, u"IDS_CreatePartLbl2"},
                       {kDetailsGroup, u"IDS_CreatePartLbl3"},
                       {kHint, u"IDS_CreatePartLbl3"},
                       {4, u"IDS_Back"},
                       {kNext, u"IDS_Next"},
                       {2, u"IDS_Close"},
                       {kUnallocatedKey, u"IDS_Unallocated"},
                       {kPrimaryKey, u"IDS_Primary"},
                       {kLogicalKey, u"IDS_LogicalDrive"},
                       {kFreeLogicalKey, u"IDS_FreeLogical"},
                       {kRunExplorer, u"IDS_RunExplorer"}});
  if (CListCtrl* list = PrepareDiskList(*this, 4, kList)) list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  s.selectedDisk = ListedDiskIndex{0};
  FillPartitionList(false);
  // initialised_ is still false, so this selection does not reach SelectRow through
  // OnListItemChanging; SelectRow(0, false) below does that work once, leaving explorerLetter
  // unset.
  if (CListCtrl* list = List(); list && list->GetItemCount() > 0) {
    list->SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list->SetFocus();
  }
  initialised_ = true;
  SelectRow(0, false);
  // Made last, when the bar rectangle and the list exist, and placed after the list in the Tab
  // order.
  barKeys_.CreateOver(*this, List());
  // FALSE because focus was set here; TRUE would let the dialog move it to its first control.
  return FALSE;
}

void CCreatePart1::FillPartitionList(bool refresh) {
  CListCtrl* list = List();
  if (!list) return;
  // On the first fill the list is empty, so only a refresh clears old rows.
  if (refresh) list->DeleteAllItems();
  // Partitions without a letter are drawn in the bar only; a partition whose
  // table entry was written but never formatted (a run stopped in between)
  // holds no file system: it says so, and Format is what it offers.
  FillDiskListRows(*list, &TypeDetails,
                   DiskListFill{.letteredOnly = true, .diskUsedColumn = false, .markUnformatted = true});
}

void CCreatePart1::RebuildMap() {
  auto& s = PartitionManagerState;
  // Without a disk the map is emptied, so painting and hit tests find no item.
  if (s.selectedDisk.is_none()) {
    s.diskMapCount = 0;
    return;
  }
  LayoutManagerMap(bar_);
  // A cursor past the new map's end is dropped, e.g. item 5 of a map that now holds 4 becomes -1.
  if (s.cursorItem >= s.diskMapCount) s.cursorItem = -1;
}

void CCreatePart1::SelectRow(int row, bool fromList) {
  auto& s = PartitionManagerState;
  // Rows at or beyond kMaxListRows have no row facts, so they are ignored like a row outside the
  // list.
  if (row < 0 || row >= std::min(DiskListRows.rowCount, kMaxListRows)) return;
  const int32_t kind = DiskListRows.rowKind[row];
  s.selectedDisk = ListedIndexOfRow(row);
  // A negative kind is a disk row: no item under the cursor and, when chosen in the list, no drive
  // for Run Explorer.
  if (kind < 0) {
    s.cursorItem = -1;
    if (fromList) PartitionManagerState.explorerLetter = -1;
  }
  RebuildMap();
  if (kind >= 0) {
    CListCtrl* list = List();
    CString details = list ? list->GetItemText(row, 1) : CString();
    // The letter is the character before the first colon of column 1, e.g. "(E:)" gives 'E'; a
    // text with no colon after its first character gives 0 and so no cursor item.
    int colon = details.Find(u':');
    int32_t letter = colon > 0 ? details[colon - 1] : 0;
    s.cursorItem = -1;
    // The cursor goes to the first map item with that letter, or stays -1 when none has it.
    for (int i = 0; i < s.diskMapCount; ++i)
      if (letter > 0 && s.diskMap[i].driveLetter == letter) {
        s.cursorItem = i;
        break;
      }
    // Only a row chosen in the list sets the drive Run Explorer opens; bar clicks never do.
    if (fromList && letter > 0) PartitionManagerState.explorerLetter = letter;
  }
  ShowItemDetails(s.cursorItem);
  RedrawBar();
}

void CCreatePart1::OnListItemChanging(NMHDR* header, LRESULT* result) {
  *result = 0;
  // The hint is hidden on any row change, selecting or not.
  if (CWnd* hint = GetDlgItem(kHint)) hint->ShowWindow(SW_HIDE);
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  // Changes before OnInitDialog ends, changes not to the state and losses of selection are
  // ignored; SelectRowOfItem clears initialised_ to pass through here without reselecting.
  if (!initialised_ || !(change->uChanged & LVIF_STATE) || !(change->uNewState & LVIS_SELECTED)) return;
  SelectRow(change->iItem, true);
}

void CCreatePart1::OnListQuiet(NMHDR*, LRESULT* result) { *result = 0; }

void CCreatePart1::OnHeaderFocus() {
  // Focus landing on the header's title or subtitle is passed on to the disk group, so those edits
  // never keep it.
  if (CWnd* group = GetDlgItem(kDiskGroup)) group->SetFocus();
}

// Lays the map out from x 1: each item takes its pixelWidth plus a 2-pixel gap, and the last item
// stretches to 1 pixel short of the bar's right edge. With a 200-pixel bar and a first item 80
// wide, item 0 starts at 1 and item 1 starts at 83, 116 wide. Both arrays need room for
// diskMapCount entries.
void CCreatePart1::ItemSpans(int* left, int* width) const {
  const auto& s = PartitionManagerState;
  int x = 1;
  for (int i = 0; i < s.diskMapCount; ++i) {
    int w = s.diskMap[i].pixelWidth;
    if (i == s.diskMapCount - 1) w = bar_.Width() - x - 1;
    left[i] = x;
    width[i] = std::max(w, 0);
    x += w + 2;
  }
}

DiskBarStyle CCreatePart1::BarStyle() {
  const auto& s = PartitionManagerState;
  // The clone's bar, with the manager's fonts, the cursor item outlined in
  // yellow and the item being formatted in red.
  DiskBarStyle style;
  // Capture-free, so it reads the global cursor; free space is never outlined.
  style.highlighted = [](const DiskMapItem& item, int32_t index, const void*) {
    return item.partitionIndex >= 0 && index == PartitionManagerState.cursorItem;
  };
  style.alertItem = s.formattingItem;
  style.markUnformatted = true;
  style.fontFace = u"Verdana";
  style.labelHeight = 14;
  style.sizeHeight = 13;
  style.sizeWeight = 700;
  style.diskSectors = ListedSize(s.selectedDisk);
  return style;
}

void CCreatePart1::OnPaint() {
  // The paint DC is taken before the early return so the invalid region is validated even when
  // nothing is drawn.
  CPaintDC dc(this);
  const auto& s = PartitionManagerState;
  if (s.selectedDisk.is_none() || bar_.IsRectEmpty()) return;
  PaintDiskBar(dc, bar_, s.diskMap, s.diskMapCount, BarStyle());
  // The focus rectangle shows only while the bar's key control has focus, which is why that
  // control invalidates the bar on focus changes.
  if (barKeys_.GetSafeHwnd() && ::GetFocus() == barKeys_.GetSafeHwnd()) {
    CRect mark = bar_;
    mark.DeflateRect(1, 1);
    dc.DrawFocusRect(&mark);
  }
}

// The same spans as drawn (the bar's first item at x 1, each one its width
// and a 2-pixel gap on), so a click lands on the segment under the mouse.
int CCreatePart1::HitTestDiskBar(CPoint point) const {
  const auto& s = PartitionManagerState;
  // Both bar edges count as inside.
  if (point.y < bar_.top || point.y > bar_.bottom) return -1;
  int left[kMaxDiskMapItems] = {}, width[kMaxDiskMapItems] = {};
  ItemSpans(left, width);
  for (int i = 0; i < s.diskMapCount; ++i) {
    // Each hit span starts 1 pixel before its item and runs 2 past its width, so of each gap the
    // first pixel goes to the left item and the second to the right one: with item 0 80 wide, x
    // from bar.left to bar.left + 81 hits item 0.
    const int l = bar_.left + left[i] - 1;
    if (point.x >= l && point.x < l + width[i] + 2) return i;
  }
  return -1;
}

CPoint CCreatePart1::ItemPoint(int item) const {
  int left[kMaxDiskMapItems] = {}, width[kMaxDiskMapItems] = {};
  ItemSpans(left, width);
  if (item < 0 || item >= PartitionManagerState.diskMapCount) return CPoint(-1, -1);
  // Bar-relative and 10 pixels down; (-1, -1) for an index outside the map, which ClickSegment
  // tests by its x.
  return CPoint(left[item] + width[item] / 2, 10);
}

// Only the bar is invalidated, without erasing its background.
void CCreatePart1::RedrawBar() { InvalidateRect(&bar_, FALSE); }

void CCreatePart1::SelectRowOfItem() {
  const DiskMapItem* item = ManagerMapItem(PartitionManagerState.cursorItem);
  CListCtrl* list = List();
  if (!item || item->driveLetter <= 0 || !list) return;
  // The row is found by the drive text followed by ')' in column 1; every matching row is
  // selected.
  const CString tag = DriveText(item->driveLetter) + CString(u")");
  const bool was = initialised_;
  initialised_ = false;  // selecting here must not re-run the row selection
  for (int row = 0; row < list->GetItemCount(); ++row)
    if (list->GetItemText(row, 1).Find(tag) >= 0) list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  initialised_ = was;
}

// Three cases: no item shows the selected disk's model and size, a free item its length as
// unallocated, and a partition its kind, length and type name. Only the first case writes the
// model.
void CCreatePart1::ShowItemDetails(int index) {
  const auto& s = PartitionManagerState;
  const DiskMapItem* item = ManagerMapItem(index);
  if (!item) {
    SetDlgItemText(kFileSystem, CString(u"UnAllocated"));
    // The disk's own figures are read only for an index below kMaxListedDisks.
    if (!s.selectedDisk.is_none() && s.selectedDisk.value < kMaxListedDisks) {
      SetDlgItemText(kModel, ListedModel(s.selectedDisk));
      SetDlgItemText(kSize, FormatSectorCount(ListedSize(s.selectedDisk)));
    }
    SetDlgItemText(kKind, CString());
  } else if (item->partitionIndex < 0) {
    SetDlgItemText(kSize, FormatSectorCount(item->length));
    SetDlgItemText(kFileSystem, CString(u"Unallocated"));
    SetDlgItemText(kKind, CString());
  } else {
    SetDlgItemText(kKind, CString(item->outsideExtended ? u"Primary" : u"Logical"));
    SetDlgItemText(kSize, FormatSectorCount(item->length));
    SetDlgItemText(kFileSystem, PartitionTypeName(item->type));
  }
}

void CCreatePart1::OnLButtonDown(UINT, CPoint point) {
  // A click between or beyond items gives -1, which shows the disk's details.
  PartitionManagerState.cursorItem = HitTestDiskBar(point);
  SelectRowOfItem();
  ShowItemDetails(PartitionManagerState.cursorItem);
  RedrawBar();
}

void CCreatePart1::RunMenu(CMenu& popup, CPoint screen) {
  // TPM_RETURNCMD makes the call return the chosen id, 0 when the menu is dismissed, instead of
  // posting WM_COMMAND; the handler is called directly below.
  UINT chosen = static_cast<UINT>(popup.TrackPopupMenu(TPM_RETURNCMD | TPM_NONOTIFY, screen.x, screen.y, this));
  switch (chosen) {
    case kNewPartition: OnNewPartition(); break;
    case kDelete: OnDeletePartition(); break;
    case kResize: OnResizePartition(); break;
    case kFormat: OnFormatPartition(); break;
    case kProperties: OnProperties(); break;
    case kNewLogicalDrive: OnNewLogicalDrive(); break;
    default: break;
  }
}

void CCreatePart1::OnRButtonDown(UINT, CPoint point) {
  auto& s = PartitionManagerState;
  CMenu menu;
  // The popup is loaded anew from the resource on each click, so nothing disabled for an earlier
  // click carries over.
  if (!menu.LoadMenu(215)) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (!popup) return;
  RelabelPartitionMenu(*popup);
  ReadSelectedLayout();
  // The cursor follows the right click before the menu's items are set from it.
  s.cursorItem = HitTestDiskBar(point);
  const DiskMapItem* item = ManagerMapItem(s.cursorItem);
  // Outside any item only New Partition and Properties remain.
  if (!item) {
    Disable(*popup, {kFormat, kResize, kDelete, kNewLogicalDrive});
  } else {
    SelectRowOfItem();
    ShowItemDetails(s.cursorItem);
    // On free space Format and Resize go, Delete stays only for an empty extended partition's
    // space, and only the fitting creation command is left: New Partition outside the extended
    // partition, New Logical Drive inside it.
    if (IsFree(item)) {
      Disable(*popup, {kFormat, kResize});
      // The free space of an empty extended partition deletes that partition.
      if (!IsEmptyExtendedItem(s.cursorItem)) Disable(*popup, {kDelete});
      Disable(*popup, {item->outsideExtended ? kNewLogicalDrive : kNewPartition});
    }
    const DiskMapItem* next = ManagerMapItem(s.cursorItem + 1);
    // Resize needs free space directly after the item; the last item, or one followed by a
    // partition, cannot grow.
    if (!next || next->partitionIndex >= 0) Disable(*popup, {kResize});
    // A partition thus offers Format, Delete, Properties and, with free space after it, Resize.
    if (!IsFree(item)) Disable(*popup, {kNewPartition, kNewLogicalDrive});
  }
  // Invalidated before the menu opens, so the outline of the new cursor item is painted while it
  // is open.
  RedrawBar();
  CPoint screen = point;
  // The click is in dialog client coordinates; the menu wants screen ones.
  ClientToScreen(&screen);
  RunMenu(*popup, screen);
}

// The manager's row facts from list row `row`: its listed disk, its
// partition (-1 for a disk row) and whether it is a partition row; a row
// outside the list is no partition row.
static void RowToDiskPartition(int row) {
  auto& s = PartitionManagerState;
  s.rowIsPartition = 0;
  if (row < 0 || row >= std::min(DiskListRows.rowCount, kMaxListRows)) return;
  const int32_t kind = DiskListRows.rowKind[row];
  s.rowIsPartition = kind >= 0;
  s.rowDisk = ListedIndexOfRow(row);
  // E.g. row 4 with kind 2 gives partition 1.
  s.rowPartition = kind >= 0 ? row - kind - 1 : -1;
}

void CCreatePart1::OnListRightClick(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto& s = PartitionManagerState;
  RowToDiskPartition(reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem);
  CMenu menu;
  if (!menu.LoadMenu(215)) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (!popup) return;
  RelabelPartitionMenu(*popup);
  // A disk row leaves only Properties.
  if (!s.rowIsPartition) {
    Disable(*popup, {kNewLogicalDrive, kNewPartition, kFormat, kDelete, kResize});
  } else {
    // A partition row reads the cursor item set when its row was selected, not the clicked row;
    // creation is never offered here.
    const DiskMapItem* item = ManagerMapItem(s.cursorItem);
    if (!item || IsFree(item)) Disable(*popup, {kFormat, kResize, kDelete});
    const DiskMapItem* next = ManagerMapItem(s.cursorItem + 1);
    if (!next || next->partitionIndex >= 0) Disable(*popup, {kResize});
    Disable(*popup, {kNewPartition, kNewLogicalDrive});
  }
  CPoint screen = reinterpret_cast<const NMITEMACTIVATE*>(header)->ptAction;
  ClientToScreen(&screen);
  RunMenu(*popup, screen);
}

void CCreatePart1::OnNewPartition() {
  auto& s = PartitionManagerState;
  if (s.selectedDisk.is_none()) {
    ShowMessage(u"IDS_SelectDisk");
    return;
  }
  // The wizard's choices are cleared once a disk is chosen, so an earlier run's size, file system
  // or format option is not reused.
  s.fileSystemName = CString();
  s.newSize = -1;
  s.primaryChosen = 1;
  s.formatOption = kFormatNone;
  s.logicalMode = 0;
  if (!SelectedDiskIsEditable()) {
    ShowMessage(u"IDS_PartNotMbrDisk");
    return;
  }
  // Four entries at most, an extended partition counting as one: three primary partitions plus an
  // extended one are refused.
  if (s.primaryCount + (s.extendedExists ? 1 : 0) >= 4) {
    ShowMessage(u"IDS_NoMorePartition");
    return;
  }
  // The bounds come from the free stretch the partition will really take.
  FreeExtent extent;
  int64_t room = 0;
  // The room is the cursor item's own free stretch (0 when it is a partition), the whole disk less
  // 2048 sectors when the map is empty, or else the largest free stretch on the disk.
  if (ManagerMapItem(s.cursorItem)) {
    if (FreeExtentOfItem(s.cursorItem, false, &extent)) room = static_cast<int64_t>(extent.length());
  } else if (s.diskMapCount == 0) {
    room = static_cast<int64_t>(ListedSize(s.selectedDisk)) - 2048;
  } else {
    for (int i = 0; i < s.diskMapCount; ++i)
      if (FreeExtentOfItem(i, false, &extent)) room = std::max(room, static_cast<int64_t>(extent.length()));
  }
  // Less than one megabyte of room is refused; the minimum is capped at the room so the wizard's
  // range is never inverted.
  if (room < kSectorsPerMb) {
    ShowMessage(u"IDS_PartNoRoom");
    return;
  }
  s.maxSectors = room;
  s.minSectors = std::min(kMinNewPartitionSectors, room);
  s.createConfirmed = 0;
  RunCreatePartitionWizard();
  RebuildMap();  // the slider's preview never reaches a table edit
  if (!s.createConfirmed) {
    RedrawBar();
    return;
  }
  // The disk and item the edit applies to are recorded in the shared state before the edit reads
  // them.
  s.wizardDisk = s.selectedDisk;
  s.wizardItem = s.cursorItem;
  EditResult result = CreatePartitionFromWizard();
  // The list is refilled whether or not the edit worked.
  FillPartitionList(true);
  if (result != EditResult::Ok) {
    ShowMessage(EditResultKey(result));
    RedrawBar();
    return;
  }
  SetWaitCursor();
  // Mode 0 waits for a lettered partition at the created item and then formats it when a format
  // option was chosen.
  WaitForLayoutChange(0);
  FillPartitionList(true);
}

void CCreatePart1::OnNewLogicalDrive() {
  auto& s = PartitionManagerState;
  s.logicalMode = 1;
  s.fileSystemName = CString();
  s.newSize = -1;
  s.primaryChosen = 0;
  s.formatOption = kFormatNone;
  if (s.selectedDisk.is_none()) {
    ShowMessage(u"IDS_SelectDisk");
    return;
  }
  if (!SelectedDiskIsEditable()) {
    ShowMessage(u"IDS_PartNotMbrDisk");
    return;
  }
  FreeExtent extent;
  // The cursor item's free stretch inside the extended partition must exceed two megabytes:
  // exactly 2 MB of room is refused.
  if (!FreeExtentOfItem(s.cursorItem, true, &extent) || extent.length() <= 2 * kSectorsPerMb) {
    ShowMessage(u"IDS_PartNoRoom");
    return;
  }
  s.maxSectors = static_cast<int64_t>(extent.length());
  s.minSectors = std::min(kMinNewPartitionSectors, s.maxSectors);
  s.createConfirmed = 0;
  RunCreatePartitionWizard();
  RebuildMap();
  if (!s.createConfirmed) {
    RedrawBar();
    return;
  }
  s.wizardDisk = s.selectedDisk;
  s.wizardItem = s.cursorItem;
  EditResult result = CreateLogicalDrive();
  if (result != EditResult::Ok) {
    ShowMessage(EditResultKey(result));
    RedrawBar();
    return;
  }
  // Same wait as for a new partition, so a format option left by the wizard also applies to the
  // new logical drive.
  WaitForLayoutChange(0);
}

void CCreatePart1::OnDeletePartition() {
  auto& s = PartitionManagerState;
  if (s.selectedDisk.is_none()) {
    ShowMessage(u"IDS_SelectDisk");
    return;
  }
  s.formatOption = kFormatNone;
  // The running system's partitions and volumes in use stay; the refusal
  // names the partition and nothing is asked or written.
  if (const DiskMapItem* item = ManagerMapItem(s.cursorItem)) {
    // The guard check runs only when an item is under the cursor; with none, the removal itself
    // reports the result.
    if (RefuseGuardedVolume(GetSafeHwnd(), item->start, item->length, GuardedAction::Delete)) return;
  }
  // Asked after the guard, so a refused volume never sees the question; anything but Yes leaves
  // the table as it is.
  if (MessageBoxW(GetSafeHwnd(),
                  CString(u"Warning: This operation will delete all data on the selected partition completely. Are you "
                          u"sure you want to proceed?"),
                  ShellState.messageCaption, MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES)
    return;
  EditResult result = RemovePartitionOfItem(s.cursorItem);
  if (result != EditResult::Ok) {
    ShowMessage(EditResultKey(result));
    return;
  }
  // Mode 1 waits until the removed item is gone, free, unlettered or typeless.
  WaitForLayoutChange(1);
}

void CCreatePart1::OnResizePartition() {
  auto& s = PartitionManagerState;
  s.newSize = -1;
  s.formatOption = kFormatNone;
  // -1 makes WaitForLayoutChange follow the cursor item.
  s.changedStart = -1;
  const DiskMapItem* item = ManagerMapItem(s.cursorItem);
  const DiskMapItem* next = ManagerMapItem(s.cursorItem + 1);
  // Only a partition with free space right after it is resized; anything else returns without a
  // message.
  if (!item || item->partitionIndex < 0 || !next || next->partitionIndex >= 0) return;
  if (item->driveLetter <= 0) {
    ShowMessage(u"IDS_FailedResize");
    return;
  }
  // Only the table entry can grow: a file system inside would keep its old
  // size in a larger partition (its backup boot sector no longer at the
  // end, the new space unused), so such a partition is left as it is and
  // the message says why. A partition without a file system grows.
  if (const CString fileSystem = VolumeFileSystemName(static_cast<WCHAR>(item->driveLetter)); !fileSystem.IsEmpty()) {
    CString text = LookupString(u"IDS_ResizeFsStays");
    text.Replace(u"%1", DriveText(item->driveLetter));
    text.Replace(u"%2", fileSystem);
    MessageBoxW(GetSafeHwnd(), text, ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // The partition only grows: its file system is never shrunk.
  const int64_t length = static_cast<int64_t>(item->length);
  int64_t used = static_cast<int64_t>(GetVolumeUsedSectors(static_cast<WCHAR>(item->driveLetter)));
  // The minimum is the largest of the used sectors, kMinResizeSectors and the current length, so
  // the page never offers a shrink.
  s.minSectors = std::max({used, kMinResizeSectors, length});
  FreeExtent extent;
  const bool logical = item->outsideExtended == 0;
  // The free stretch counts only when it begins exactly where the partition ends: a partition at
  // 2048 of 1000 sectors with a stretch at 3048 of 500 gets a maximum of 1500.
  int64_t grow = FreeExtentOfItem(s.cursorItem + 1, logical, &extent) && extent.start == item->start + item->length
                     ? static_cast<int64_t>(extent.length())
                     : 0;
  s.maxSectors = length + grow;
  s.resizeConfirmed = 0;
  // The map is saved so it can be put back when the page is cancelled or the grow fails.
  std::copy(std::begin(s.diskMap), std::end(s.diskMap), std::begin(s.savedDiskMap));
  // The letter is taken before the page runs; after it only this copy and the saved figures are
  // used.
  const int32_t letter = item->driveLetter;
  CCreatePart3 page;
  page.DoModal();
  if (!s.resizeConfirmed) {
    std::copy(std::begin(s.savedDiskMap), std::end(s.savedDiskMap), std::begin(s.diskMap));
    RedrawBar();
    return;
  }
  const int64_t difference = s.newSize - length;
  // A size below the old one fails, an equal one writes nothing, and a larger one grows by the
  // difference.
  if (difference < 0 || (difference > 0 && !GrowPartition(static_cast<WCHAR>(letter), static_cast<uint64_t>(difference)))) {
    ShowMessage(u"IDS_FailedResize");
    std::copy(std::begin(s.savedDiskMap), std::end(s.savedDiskMap), std::begin(s.diskMap));
  }
  // Mode 2 ends after the first poll, failure or not.
  WaitForLayoutChange(2);
}

void CCreatePart1::OnFormatPartition() {
  auto& s = PartitionManagerState;
  if (s.selectedDisk.is_none()) {
    ShowMessage(u"IDS_SelectDisk");
    return;
  }
  const DiskMapItem* item = ManagerMapItem(s.cursorItem);
  // The running system's partitions (lettered or not) and volumes in use
  // stay; the refusal names the partition.
  if (item && item->partitionIndex >= 0 && RefuseGuardedVolume(GetSafeHwnd(), item->start, 1, GuardedAction::Format))
    return;
  // Only a lettered partition is formatted; nothing is formatted in its place.
  if (!item || item->partitionIndex < 0 || LetterIndex(item->driveLetter) < 0) {
    ShowMessage(u"IDS_cannotformat", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // newSize and formatLetter are set for the format page before it runs.
  s.newSize = static_cast<int64_t>(item->length);
  s.formatLetter = item->driveLetter;
  s.formatConfirmed = 0;
  CCreatePart5 page;
  page.DoModal();
  if (!s.formatConfirmed) return;
  // The item is marked as being formatted and painted at once, before the format runs.
  s.formattingItem = s.cursorItem;
  RedrawBar();
  UpdateWindow();
  FormatAndTell(static_cast<WCHAR>(s.formatLetter));
}

void CCreatePart1::FormatAndTell(WCHAR letter) {
  auto& s = PartitionManagerState;
  // Both flags are cleared first, so only a run that set them counts as done or succeeded.
  FormatDone = 0;
  FormatSucceeded = 0;
  FormatSelectedPartition(letter, this);
  const bool formatted = FormatDone && FormatSucceeded;
  // The mark goes and the map is rebuilt so the bar shows the drive as it now is.
  s.formattingItem = -1;
  RebuildMap();
  RedrawBar();
  FillPartitionList(true);
  // The format ends with a word: the file system the drive now has, or
  // that it was not formatted (a format that never started said so already).
  if (!FormatDone) return;
  CString text = LookupString(formatted ? u"IDS_PartFormatDone" : u"IDS_PartFormatFailed");
  text.Replace(u"%1", DriveText(letter));
  // After a failure the name may be empty.
  text.Replace(u"%2", VolumeFileSystemName(letter));
  MessageBoxW(GetSafeHwnd(), text, ShellState.messageCaption,
              MB_OK | (formatted ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
}

void CCreatePart1::OnProperties() {
  CCreatePart6 page;
  page.DoModal();
}

// Polls the map every 500 ms, up to 20 times (about 10 seconds), until the edit of `mode` shows: 0
// a new partition or logical drive, 1 a removal, 2 a resize. Returns false, with a message and no
// list refill, when it never shows.
bool CCreatePart1::WaitForLayoutChange(int mode) {
  auto& s = PartitionManagerState;
  // The partition the edit created or removed is found by its start: items
  // before it may have merged or split (a removal between free space and a
  // partition leaves the next partition at the removed one's index).
  const auto changedItem = [&]() -> int {
    // With no recorded start the cursor item is followed, 0 when there is none; with a start, the
    // item now at it, or -1 when none is.
    if (s.changedStart < 0) return std::max(s.cursorItem, 0);
    for (int i = 0; i < s.diskMapCount; ++i)
      if (s.diskMap[i].start == static_cast<uint64_t>(s.changedStart)) return i;
    return -1;
  };
  int remembered = changedItem();
  SetWaitCursor();
  bool ended = false;
  for (int poll = 0; poll < 20 && !ended; ++poll) {
    Sleep(500);
    RebuildMap();
    remembered = changedItem();
    const DiskMapItem* item = ManagerMapItem(remembered);
    // In mode 0 a partitionType of 15 ends the wait at once, lettered item or not.
    if (s.partitionType == 15 && mode == 0) ended = true;
    if (mode == 2) ended = true;
    // A creation ends when the item is a lettered partition; a removal when the map is empty or
    // the item is gone, free, unlettered or typeless.
    if (mode == 0 && item && item->partitionIndex >= 0 && item->driveLetter > 0) ended = true;
    if (mode == 1 && (s.diskMapCount == 0 || !item || item->partitionIndex < 0 || item->driveLetter <= 0 ||
                      item->type <= 0))
      ended = true;
    // Each poll repaints at once so the bar follows the change.
    RedrawBar();
    UpdateWindow();
  }
  RestoreCursor();
  if (!ended) {
    ShowMessage(u"IDS_PartitionCreateError");
    return false;
  }
  RedrawBar();
  // Only a new partition is formatted here (a format option left by an
  // earlier command never reaches a removal or a resize).
  if (mode == 0 && s.formatOption != kFormatNone) {
    const DiskMapItem* item = ManagerMapItem(remembered);
    if (item) s.cursorItem = remembered;  // the format's size rule reads the item under the cursor
    s.formattingItem = remembered;
    RedrawBar();
    UpdateWindow();
    // The new item is formatted only when its letter is valid; otherwise the mark is cleared and
    // the message says it cannot be formatted.
    if (item && LetterIndex(item->driveLetter) >= 0) {
      FormatAndTell(static_cast<WCHAR>(item->driveLetter));
    } else {
      ShowMessage(u"IDS_cannotformat", MB_OK | MB_ICONEXCLAMATION);
      s.formattingItem = -1;
      RebuildMap();
      RedrawBar();
    }
  }
  Sleep(100);
  FillPartitionList(true);
  return true;
}

BOOL CCreatePart1::OnDeviceChange(UINT event, DWORD_PTR) {
  // Only arrivals and completed removals refill; other events are answered TRUE and ignored.
  if (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) {
    FillPartitionList(true);
    RebuildMap();
    RedrawBar();
  }
  return TRUE;
}

void CCreatePart1::OnRunExplorer() {
  const int32_t letter = PartitionManagerState.explorerLetter;
  // No drive is set until a lettered row is chosen in the list.
  if (LetterIndex(letter) < 0) return;
  CString root = DriveText(letter);
  CreateDirectoryW(root, nullptr);
  // The file dialog only browses the drive; its choice is not read.
  CFileDialog picker(TRUE, nullptr, root + CString(u"\\*.*"), OFN_HIDEREADONLY, u"All files (*.*)|*.*|", this);
  picker.DoModal();
}

namespace {

// The shell's dialog argument is unused; the manager runs modal on its own.
void RunPartitionManager(CDrummetDlg&) {
  CCreatePart1 manager;
  manager.DoModal();
}

}  // namespace

// Adds the manager to the shell's main commands under kCmdPartitionManager.
void RegisterPartitionCommands() {
  shell::RegisterMainCommand({shell::kCmdPartitionManager, "Partition Manager", &RunPartitionManager});
}
