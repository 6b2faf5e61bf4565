/*
 * Runs a single-page partition manager: the base dialog's disk list and bar, plus one inline panel
 * that resizes, creates or formats a partition or creates a logical drive. The new, logical,
 * resize and format handlers check the cursor item, put the size bounds into PartitionManagerState
 * and open the panel in their mode. The panel's slider, edit and Apply go through size_, which
 * previews lengths on the bar. Resize or Create then acts according to mode_, closes the panel and
 * rebuilds the map from the disk, so previews do not outlive the command.
 */
#include "mainapp/partition/earlier_dialog.h"

#include <algorithm>

#include "disk/drive_layout_table.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/volume_space.h"
#include "mainapp/partition/page_header.h"
#include "mainapp/partition/part_dialogs.h"
#include "mainapp/partition/partition_state.h"
#include "mainapp/partition/partition_table_edit.h"
#include "mainapp/partition/volume_guard.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

BEGIN_MESSAGE_MAP(CCreatePart, CCreatePart1)
  ON_BN_CLICKED(CCreatePart::kApply, &CCreatePart::OnApply)
  ON_BN_CLICKED(CCreatePart::kReset, &CCreatePart::OnReset)
  ON_BN_CLICKED(CCreatePart::kResize, &CCreatePart::OnResizeNow)
  ON_BN_CLICKED(CCreatePart::kCreate, &CCreatePart::OnCreateNow)
  ON_BN_CLICKED(CCreatePart::kPrimary, &CCreatePart::OnKindClicked)
  ON_BN_CLICKED(CCreatePart::kExtended, &CCreatePart::OnKindClicked)
  ON_EN_CHANGE(CCreatePart::kNewSize, &CCreatePart::OnSizeEdited)
  ON_NOTIFY(NM_RELEASEDCAPTURE, CCreatePart::kSlider, &CCreatePart::OnSliderReleased)
END_MESSAGE_MAP()

namespace {

// The panel's controls besides its group.
constexpr int kPanelControls[] = {CCreatePart::kPrimary, CCreatePart::kExtended,        CCreatePart::kSlider,
                                  CCreatePart::kNewSize, CCreatePart::kApply,           CCreatePart::kReset,
                                  CCreatePart::kResize,  CCreatePart::kFileSystemCombo, CCreatePart::kCreate,
                                  CCreatePart::kQuickFormat};

}  // namespace

CCreatePart::CCreatePart(CWnd* parent) : CCreatePart1(IDD, parent) {}

BOOL CCreatePart::OnInitDialog() {
  CCreatePart1::OnInitDialog();
  SetWindowText(LookupString(u"IDS_MDestCap"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_MDestHI"},
                       {page_header::kSubtitle, u"IDS_MDestH2"},
                       {kDiskGroup, u"IDS_MDest1"},
                       {kInstruction, u"IDS_MDest2"},
                       {kDestinationLabel, u"IDS_SelectedDesti"},
                       {kPartitionLabel, u"IDS_Partition"}});
  SetDlgItemText(kPrimary, CString(u"Primary"));
  SetDlgItemText(kExtended, CString(u"Extended"));
  // A fixed list that does not depend on the size, with NTFS selected at first.
  if (auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kFileSystemCombo))) {
    for (const char16_t* name : {u"NTFS", u"FAT32", u"FAT"}) list->AddString(name);
    list->SetCurSel(0);
  }
  ClosePanel();
  return FALSE;
}

// Returns an empty name when the combo is missing or has no selection.
CString CCreatePart::ChosenFileSystem() {
  auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kFileSystemCombo));
  CString name;
  if (list && list->GetCurSel() >= 0) list->GetLBText(list->GetCurSel(), name);
  return name;
}

void CCreatePart::ClosePanel() {
  // OnResizeNow and OnCreateNow check mode_, so with the panel closed their buttons do nothing.
  mode_ = -1;
  if (CWnd* group = GetDlgItem(kPanelGroup)) group->EnableWindow(FALSE);
  for (int id : kPanelControls)
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
}

void CCreatePart::OpenPanel(int mode) {
  auto& s = PartitionManagerState;
  mode_ = mode;
  // A snapshot taken before any preview: OnResizeNow reads the item's length from here after the
  // bar preview has changed the live map.
  std::copy(std::begin(s.diskMap), std::end(s.diskMap), std::begin(panel_));
  // Indexed by mode, so the order must match the kPanel constants 0 to 3.
  static const char16_t* kTitles[] = {u"Resize Partition", u"Create Partition", u"Format Partition", u"Create Logical"};
  SetDlgItemText(kPanelGroup, CString(kTitles[mode]));
  if (CWnd* group = GetDlgItem(kPanelGroup)) group->EnableWindow(TRUE);
  // Format mode sizes nothing, so only it leaves the slider, edit and Apply disabled.
  const bool sized = mode != kPanelFormat;
  for (int id : {kSlider, kNewSize, kApply}) GetDlgItem(id)->EnableWindow(sized);
  GetDlgItem(kReset)->EnableWindow(TRUE);
  GetDlgItem(kResize)->EnableWindow(mode == kPanelResize);
  GetDlgItem(kCreate)->EnableWindow(mode != kPanelResize);
  GetDlgItem(kFileSystemCombo)->EnableWindow(mode != kPanelResize);
  GetDlgItem(kQuickFormat)->EnableWindow(mode == kPanelFormat);
  // Primary is offered only while at most two primaries exist; Extended only when the disk has
  // none.
  GetDlgItem(kPrimary)->EnableWindow(mode == kPanelCreate && s.primaryCount <= 2 ? TRUE : FALSE);
  GetDlgItem(kExtended)->EnableWindow(mode == kPanelCreate && !s.extendedExists ? TRUE : FALSE);
  if (mode == kPanelCreate) CheckRadioButton(kPrimary, kExtended, s.primaryChosen ? kPrimary : kExtended);
  if (sized) {
    const DiskMapItem* item = ManagerMapItem(s.cursorItem);
    // A resize starts at the item's current length; create and logical start at the whole free
    // extent, maxSectors.
    size_.Set(kMinLabel, kMaxLabel, mode == kPanelResize && item ? static_cast<int64_t>(item->length) : s.maxSectors);
  }
}

void CCreatePart::OnReset() {
  ClosePanel();
  // Rebuilding drops the lengths previewed on the bar.
  RebuildMap();
  RedrawBar();
}

void CCreatePart::OnApply() { size_.TakeTypedSize(); }
void CCreatePart::OnSizeEdited() { size_.EnableApply(true); }
void CCreatePart::OnSliderReleased(NMHDR*, LRESULT* result) {
  *result = 0;
  size_.TakeSliderPosition();
}
void CCreatePart::OnKindClicked() {
  if (IsDlgButtonChecked(kPrimary)) PartitionManagerState.primaryChosen = 1;
  if (IsDlgButtonChecked(kExtended)) PartitionManagerState.primaryChosen = 0;
}

void CCreatePart::OnNewPartition() {
  auto& s = PartitionManagerState;
  if (s.selectedDisk.is_none()) {
    MessageBoxW(GetSafeHwnd(), CString(u"Please select a disk/partition from the list"), ShellState.messageCaption, MB_OK);
    return;
  }
  SetDlgItemText(kCreate, CString(u"Create Partition"));
  if (!SelectedDiskIsEditable()) {
    ShowMessage(u"IDS_PartNotMbrDisk");
    return;
  }
  // The slot rules of the wizard's first page.
  s.primaryChosen = s.primaryCount > 2 ? 0 : 1;
  if (s.extendedExists) s.primaryChosen = 1;
  FreeExtent extent;
  // The free extent must hold at least one MB.
  if (!FreeExtentOfItem(s.cursorItem, false, &extent) || extent.length() < static_cast<uint64_t>(kSectorsPerMb)) {
    ShowMessage(u"IDS_PartNoRoom");
    return;
  }
  s.maxSectors = static_cast<int64_t>(extent.length());
  // Capping by maxSectors keeps the lower bound from exceeding the upper one in a small extent.
  s.minSectors = std::min(kMinNewPartitionSectors, s.maxSectors);
  OpenPanel(kPanelCreate);
}

void CCreatePart::OnNewLogicalDrive() {
  auto& s = PartitionManagerState;
  FreeExtent extent;
  // A logical drive needs strictly more than two MB of free space, looked up inside the extended
  // partition.
  if (!FreeExtentOfItem(s.cursorItem, true, &extent) || extent.length() <= 2 * static_cast<uint64_t>(kSectorsPerMb)) {
    ShowMessage(u"IDS_PartNoRoom");
    return;
  }
  s.maxSectors = static_cast<int64_t>(extent.length());
  s.minSectors = std::min(kMinNewPartitionSectors, s.maxSectors);
  SetDlgItemText(kCreate, CString(u"Create Logical"));
  OpenPanel(kPanelLogical);
}

void CCreatePart::OnResizePartition() {
  auto& s = PartitionManagerState;
  const DiskMapItem* item = ManagerMapItem(s.cursorItem);
  const DiskMapItem* next = ManagerMapItem(s.cursorItem + 1);
  // A cursor on free space does nothing; a partition not followed by free space cannot be resized.
  if (!item || item->partitionIndex < 0) return;
  if (!next || next->partitionIndex >= 0) {
    ShowMessage(u"IDS_CannotResize");
    return;
  }
  const int64_t length = static_cast<int64_t>(item->length);
  const int64_t used = item->driveLetter > 0 ? static_cast<int64_t>(GetVolumeUsedSectors(static_cast<WCHAR>(item->driveLetter))) : 0;
  // Because length is in the max, the lower bound is at least the current size, so this panel only
  // grows a partition.
  s.minSectors = std::max({used, kMinResizeSectors, length});  // never below the file system
  FreeExtent extent;
  // Only free space starting exactly at the item's end counts. Example: a 1,000,000-sector item
  // followed by 500,000 free sectors gives a bound of 1,500,000; otherwise the bound is 1,000,000.
  s.maxSectors = length + (FreeExtentOfItem(s.cursorItem + 1, item->outsideExtended == 0, &extent) &&
                                   extent.start == item->start + item->length
                               ? static_cast<int64_t>(extent.length())
                               : 0);
  OpenPanel(kPanelResize);
}

void CCreatePart::OnFormatPartition() {
  const DiskMapItem* item = ManagerMapItem(PartitionManagerState.cursorItem);
  // The running system's partitions and volumes in use stay, as in the live dialog.
  if (item && item->partitionIndex >= 0 && RefuseGuardedVolume(GetSafeHwnd(), item->start, 1, GuardedAction::Format))
    return;
  // Needs a partition with a drive letter that LetterIndex accepts.
  if (!item || item->partitionIndex < 0 || LetterIndex(item->driveLetter) < 0) {
    ShowMessage(u"IDS_cannotformat", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  OpenPanel(kPanelFormat);
}

void CCreatePart::OnProperties() {
  const auto& s = PartitionManagerState;
  CString text;
  if (const DiskMapItem* item = ManagerMapItem(s.cursorItem)) {
    // Falls back to the selected disk, numbered from 1 for display; with neither, the box shows
    // empty text.
    text = CString(u"Size: ") + FormatSectorCount(item->length) + CString(u"\r\nType: ") + PartitionTypeName(item->type);
  } else if (!s.selectedDisk.is_none() && s.selectedDisk.value < kMaxListedDisks) {
    text = CString(u"Diskno: ") + IntToText(s.selectedDisk.value + 1) + CString(u"\r\nSize: ") +
           FormatSectorCount(ListedSize(s.selectedDisk)) + CString(u"\r\nModel: ") + ListedModel(s.selectedDisk);
  }
  MessageBoxW(GetSafeHwnd(), text, ShellState.messageCaption, MB_OK);
}

void CCreatePart::OnDeletePartition() {
  auto& s = PartitionManagerState;
  if (const DiskMapItem* item = ManagerMapItem(s.cursorItem)) {
    if (RefuseGuardedVolume(GetSafeHwnd(), item->start, item->length, GuardedAction::Delete)) return;
  }
  if (MessageBoxW(GetSafeHwnd(), CString(u"IDS_DeleteWarning"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES)
    return;
  ShowMessage(u"IDS_Deleting");
  // Clears any format choice left over from an earlier command before the table is edited.
  s.formatOption = kFormatNone;
  EditResult result = RemovePartitionOfItem(s.cursorItem);
  if (result != EditResult::Ok) ShowMessage(EditResultKey(result));
  ClosePanel();
  // The list and map are refreshed even after a failure, since the table may have changed in part.
  FillPartitionList(true);
  RebuildMap();
  RedrawBar();
}

void CCreatePart::OnResizeNow() {
  auto& s = PartitionManagerState;
  if (mode_ != kPanelResize) return;
  ShowMessage(u"IDS_Resizing");
  // The clamp keeps the index within panel_ whatever cursorItem holds.
  const DiskMapItem& item = panel_[std::clamp(s.cursorItem, 0, kMaxDiskMapItems - 1)];
  const int64_t difference = s.newSizeSectors - static_cast<int64_t>(item.length);
  // Only a growth on a lettered volume reaches the disk. Example: 2,048,000 sectors taken to
  // 3,072,000 grows it by 1,024,000.
  if (difference > 0 && item.driveLetter > 0) GrowPartition(static_cast<WCHAR>(item.driveLetter), static_cast<uint64_t>(difference));
  ClosePanel();
  RebuildMap();
  RedrawBar();
}

void CCreatePart::OnCreateNow() {
  auto& s = PartitionManagerState;
  if (mode_ == kPanelFormat) {
    const DiskMapItem* item = ManagerMapItem(s.cursorItem);
    s.fileSystemName = ChosenFileSystem();
    s.formatOption = IsDlgButtonChecked(kQuickFormat) ? kFormatQuick : kFormatNone;
    // The drive letter is the one OnFormatPartition checked when the panel opened.
    if (item) FormatSelectedPartition(static_cast<WCHAR>(item->driveLetter), this);
  } else if (mode_ == kPanelCreate || mode_ == kPanelLogical) {
    // New partitions are always quick-formatted, whatever the disabled check box showed.
    CheckDlgButton(kQuickFormat, BST_CHECKED);
    s.fileSystemName = ChosenFileSystem();
    s.formatOption = kFormatQuick;
    // Integer division keeps whole MB only, so a partial MB is dropped.
    s.newSize = s.newSizeSectors / kSectorsPerMb;
    s.wizardDisk = s.selectedDisk;
    s.wizardItem = s.cursorItem;
    RebuildMap();  // no previewed length reaches the table
    EditResult result = mode_ == kPanelCreate ? CreatePartitionFromWizard() : CreateLogicalDrive();
    FillPartitionList(true);
    if (result != EditResult::Ok)
      ShowMessage(EditResultKey(result));
    else if (s.partitionType != 15)
      WaitForLayoutChange(0);
  }
  ClosePanel();
  RebuildMap();
  RedrawBar();
}
