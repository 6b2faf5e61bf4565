/*
 * Runs the restore wizard's selection page and the dialogs it opens: the disk and partition
 * chooser, the folder chooser, the overwrite prompt and the passkey prompt. The selection page
 * fills a check list from the archive listing text, one row per line. On Start it turns unticked
 * rows into -1 marks on the archive's file, folder and disk records. When the archive holds disk
 * items it then checks each item's target and fills DiskItemTargets. The choosers hand their
 * result back through shared globals such as DestinationDescription, DestinationDisk and
 * FolderChooserPath. Texts come from the language library set in each OnInitDialog, and
 * UseOwnModule switches back, as ChooseDestination does before opening a chooser.
 */
#include "restore/yarv_pages.h"

#include <algorithm>

#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shell_folders.h"
#include "filecopy/shell_folder_names.h"
#include "platform/ui/message_map.h"
#include "platform/registry/registry.h"
#include "program_support/registry_readers.h"
#include "program_support/running_system.h"
#include "restore/yarv_state.h"

// A control keeps using the font it was given, so the fonts belong to the caller and must outlive
// the page. Weight 700 is bold and 400 normal; a missing header control is skipped.
void SetTitleFonts(CDialog& page, CFont& title, CFont& subtitle) {
  constexpr const char16_t* kPageFont = u"MS UI Gothic";
  title.CreateFont(TitleFontHeight, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, kPageFont);
  subtitle.CreateFont(SubtitleFontHeight, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, kPageFont);
  if (CWnd* w = page.GetDlgItem(yarv_header::kTitle)) w->SetFont(&title);
  if (CWnd* w = page.GetDlgItem(yarv_header::kSubtitle)) w->SetFont(&subtitle);
}

namespace {

// The kind of the archive's last listed item (what the destination is).
ContentsItem::Kind LastItemKind() {
  // With no listed item, the destination is taken to be a folder, so the folder chooser is used.
  return ContentsItems.empty() ? ContentsItem::File : ContentsItems.back().kind;
}

// Disk and partition destinations come only from CDiskSelect, so the typed destination box then
// stays disabled.
bool ChoosesDisk() {
  const ContentsItem::Kind k = LastItemKind();
  return k == ContentsItem::Disk || k == ContentsItem::Partition;
}

// Whether disk item j is a partition (the destination chooser then offers
// partitions), else a whole disk.
bool LastDiskIsPartition() {
  // Records are used from index 1 throughout this file, so a size above 1 means at least one disk
  // item.
  const auto& disks = Archive().disk_records();
  if (LastItemKind() == ContentsItem::Partition) return true;
  return disks.size() > 1 && !disks.back().is_whole_disk();
}

// The folder records that lie under a folder entry's path (the entry too).
bool UnderFolder(const std::u16string& path, const std::u16string& folder) {
  // With folder C:\Data, C:\Data\x is under it and C:\Database is not, since the next character
  // must be a backslash.
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == u'\\');
}

}  // namespace

// ---- selection page ----

BEGIN_MESSAGE_MAP(CRestore1, CDialog)
  ON_BN_CLICKED(CRestore1::kStart, &CRestore1::OnStartRestore)
  ON_BN_CLICKED(CRestore1::kChoose, &CRestore1::ChooseDestination)
  ON_BN_CLICKED(CRestore1::kSelectAll, &CRestore1::OnSelectAll)
  ON_BN_CLICKED(CRestore1::kDeselectAll, &CRestore1::OnDeselectAll)
  ON_BN_CLICKED(CRestore1::kOriginal, &CRestore1::OnOriginal)
  ON_BN_CLICKED(CRestore1::kNewPlace, &CRestore1::OnNewPlace)
  ON_BN_CLICKED(CRestore1::kBack, &CRestore1::OnNothing)
  ON_EN_SETFOCUS(yarv_header::kTitle, &CRestore1::OnTitleFocus)
  ON_EN_SETFOCUS(yarv_header::kSubtitle, &CRestore1::OnTitleFocus)
END_MESSAGE_MAP()

CRestore1::CRestore1(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

// Binds ContentsList to the list control that FillContentsList and OnStartRestore work on.
void CRestore1::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kList, ContentsList);
}

BOOL CRestore1::OnInitDialog() {
  CDialog::OnInitDialog();
  // The language library must be the resource handle before any YarvText below.
  UseLanguageLibrary();
  SetTitleFonts(*this, titleFont_, subtitleFont_);
  SetWindowText(YarvText(416));
  SetDlgItemText(yarv_header::kTitle, YarvText(417));
  SetDlgItemText(yarv_header::kSubtitle, YarvText(418));
  SetDlgItemText(kGroup, YarvText(302));
  // Without an archive the list stays empty: the page says why.
  SetDlgItemText(kInstruction, YarvText(CatalogResult == restore::ArchiveResult::NoArchive ? 910 : 303));
  SetDlgItemText(kStart, YarvText(112));
  SetDlgItemText(kSelectAll, YarvText(566));
  SetDlgItemText(kDeselectAll, YarvText(567));
  SetDlgItemText(kOriginal, YarvText(558));
  SetDlgItemText(kNewPlace, YarvText(559));
  SetDlgItemText(kDestinationLabel, YarvText(651));
  SetDlgItemText(kChoose, YarvText(307));
  SetDlgItemText(kBack, YarvText(113));
  SetDlgItemText(IDCANCEL, YarvText(107));
  SetDlgItemText(kArchiveName, Archive().archive_name().empty() ? GetPathLeaf(ProgramPath)
                                                        : CString(Archive().archive_name().c_str()));
  // The radio buttons follow RestoreToOriginal. Choose is enabled only for a new location, and the
  // typed box only when the destination is a file or folder.
  CheckDlgButton(kOriginal, RestoreToOriginal ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kNewPlace, RestoreToOriginal ? BST_UNCHECKED : BST_CHECKED);
  if (CWnd* choose = GetDlgItem(kChoose)) choose->EnableWindow(!RestoreToOriginal);
  if (CWnd* edit = GetDlgItem(kDestination)) edit->EnableWindow(!RestoreToOriginal && !ChoosesDisk());
  // Under WinPE, only a new location can be picked.
  if (WinPeMode)
    if (CWnd* original = GetDlgItem(kOriginal)) original->EnableWindow(FALSE);
  // A destination already chosen, as after Back from the progress page, reselects the new-location
  // button.
  if (!DestinationDescription.IsEmpty()) {
    CheckDlgButton(kNewPlace, BST_CHECKED);
    CheckDlgButton(kOriginal, BST_UNCHECKED);
    if (CWnd* choose = GetDlgItem(kChoose)) choose->EnableWindow(TRUE);
  }
  FillContentsList();
  // Ticks saved by OnStartRestore are put back row by row; a -1 entry, or a row past the saved
  // ones, keeps the default tick.
  for (int row = 0; row < ContentsList.GetItemCount() && row < static_cast<int>(SavedRowChecks.size()); ++row)
    if (SavedRowChecks[row] >= 0) ContentsList.SetCheck(row, SavedRowChecks[row] == 1);
  if (!DestinationDescription.IsEmpty()) SetDlgItemText(kDestination, DestinationLabelText(DestinationDescription));
  return TRUE;
}

// Stores the line starting at position in CurrentContentsLine and returns where the next one
// begins. With text A\r\nB\r\n, position 0 gives A and 3, position 3 gives B and 6, and position 6
// gives -1. A last line without \r\n is not returned.
int NextContentsLine(int position) {
  if (position < 0 || position >= ArchiveContentsText.GetLength()) return -1;
  const int end = ArchiveContentsText.Find(u"\r\n", position);
  if (end < 0) return -1;
  CurrentContentsLine = ArchiveContentsText.Mid(position, end - position);
  return end + 2;
}

void CRestore1::FillContentsList() {
  ContentsList.SetExtendedStyle(ContentsList.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
  RECT box{};
  ContentsList.GetClientRect(&box);
  const int width = box.right - box.left;
  // A client width of 40 or less falls back to 360 pixels.
  ContentsList.InsertColumn(0, u"", LVCFMT_LEFT, width > 40 ? width - 4 : 360);
  const CString file = YarvText(523), folder = YarvText(574), partition = YarvText(500), disk = YarvText(603);
  int row = 0;
  for (int at = NextContentsLine(0); at >= 0; at = NextContentsLine(at)) {
    CString line = CurrentContentsLine;
    // The listing's English words are swapped for their translations, and "File:" and "Folder:"
    // keep their colon.
    line.Replace(u"File:", file + u":");
    line.Replace(u"Folder:", folder + u":");
    line.Replace(u"Drive", disk);
    line.Replace(u"Partition", partition);
    // Rows follow the listing's lines in order, which OnStartRestore pairs one to one with
    // ContentsItems; every row starts ticked.
    ContentsList.InsertItem(row, line);
    ContentsList.SetCheck(row, TRUE);
    ++row;
  }
}

// Only a description holding the translated partition word is changed: the character before its
// first colon is taken as the letter, and that letter's physical disk is put in front. With E on
// disk 1, the label becomes the disk word, 1, a blank and the description; an unknown disk shows
// 0.
CString DestinationLabelText(const CString& description) {
  const CString partition = YarvText(500);
  if (partition.IsEmpty() || description.Find(partition) < 0) return description;
  const int colon = description.Find(u':');
  if (colon < 1) return description;
  const PhysicalDiskNumber disk = LetterPhysicalDisk(description[colon - 1]);
  CString label;
  label.Format(u"%s%d %s", YarvText(603).GetString(), disk.is_none() ? 0 : disk.value, description.GetString());
  return label;
}

void CRestore1::OnSelectAll() {
  for (int row = 0; row < ContentsList.GetItemCount(); ++row) ContentsList.SetCheck(row, TRUE);
}

void CRestore1::OnDeselectAll() {
  for (int row = 0; row < ContentsList.GetItemCount(); ++row) ContentsList.SetCheck(row, FALSE);
}

// Clearing DestinationDescription is what makes CheckDiskDestinations use each item's recorded
// place.
void CRestore1::OnOriginal() {
  CheckDlgButton(kNewPlace, BST_UNCHECKED);
  DestinationDescription.Empty();
  if (CWnd* choose = GetDlgItem(kChoose)) choose->EnableWindow(FALSE);
  if (CWnd* edit = GetDlgItem(kDestination)) edit->EnableWindow(FALSE);
  SetDlgItemText(kDestination, u"");
  RestoreToOriginal = true;
}

// DestinationDescription is left as it is; only OnOriginal clears it.
void CRestore1::OnNewPlace() {
  CheckDlgButton(kOriginal, BST_UNCHECKED);
  if (CWnd* choose = GetDlgItem(kChoose)) choose->EnableWindow(TRUE);
  if (CWnd* edit = GetDlgItem(kDestination)) edit->EnableWindow(!ChoosesDisk());
  RestoreToOriginal = false;
}

// The header lines are edit controls, and focus moves on to the group box so they never keep the
// caret.
void CRestore1::OnTitleFocus() {
  if (CWnd* group = GetDlgItem(kGroup)) group->SetFocus();
}

// Filter 3 makes the chooser accept only partition rows, and 2 only whole-disk rows. CDiskSelect
// sets DestinationDescription itself, while the folder chooser's path is copied here; after a
// Cancel, FolderChooserPath still holds its earlier value.
void CRestore1::ChooseDestination() {
  UseOwnModule();
  if (ChoosesDisk()) {
    DestinationKindFilter = LastDiskIsPartition() ? 3 : 2;
    CDiskSelect chooser(nullptr);
    chooser.DoModal();
  } else {
    CBit1 chooser(nullptr);
    chooser.DoModal();
    DestinationDescription = FolderChooserPath;
  }
  // Switches back to the language library for the page's texts. A disk chooser closed without a
  // choice leaves the destination box unchanged.
  UseLanguageLibrary();
  if (!DestinationDescription.IsEmpty()) SetDlgItemText(kDestination, DestinationLabelText(DestinationDescription));
}

void CRestore1::OnCancel() {
  UseOwnModule();
  EndDialog(IDCANCEL);
}

// Fills DiskItemTargets with the place each ticked disk item is written to, and shows a message
// and returns false at the first refusal. Without a chosen destination, each item goes back to its
// recorded disk and start. With one, every item goes to the disk or partition CDiskSelect left in
// its globals.
bool CRestore1::CheckDiskDestinations() {
  const auto& disks = Archive().disk_records();
  // No item has a place until its checks below give it one: an item left
  // without is never written.
  DiskItemTargets.assign(disks.size(), restore::DiskTarget{});
  // The first character of ProgramPath is taken as the archive's drive letter.
  const char16_t archive_letter = ProgramPath.IsEmpty() ? 0 : ProgramPath[0];
  const PhysicalDiskNumber archive_disk = LetterPhysicalDisk(archive_letter);
  // A new location is one disk or partition: a second item would be written
  // over the first.
  if (!DestinationDescription.IsEmpty() &&
      std::count_if(disks.begin() + 1, disks.end(), [](const restore::DiskItemRecord& r) { return r.kind >= 0; }) > 1) {
    YarvMessage(GetSafeHwnd(), YarvText(903));
    return false;
  }
  // Under WinPE the checks against the running system and the boot manager
  // are left out (the system runs from its own medium); each item's own
  // checks are not. The running system's disk is the one its Windows drive
  // lies on, as the machine tells it: none under WinPE.
  const PhysicalDiskNumber running_disk = RunningSystemDisk();
  // With no running disk known, as under WinPE, no disk counts as the running one.
  const auto on_running_disk = [&](PhysicalDiskNumber disk) { return !running_disk.is_none() && disk == running_disk; };
  // The last placed item is checked once more after the loop.
  PhysicalDiskNumber last_disk = kNoPhysicalDisk;
  int64_t last_start = 0;
  for (int j = 1; j < static_cast<int>(disks.size()); ++j) {
    const restore::DiskItemRecord& rec = disks[j];
    // Items unticked in OnStartRestore carry kind -1 and keep the empty target assigned above.
    if (rec.kind < 0) continue;
    const int64_t OriginalSize = rec.extent_sectors();
    const char16_t original_letter = rec.drive_text.empty() ? 0 : rec.drive_text[0];
    restore::DiskTarget target;
    const bool partition = !rec.is_whole_disk();
    // At the original place, a whole disk takes the recorded disk and first sector as they are,
    // while a partition is checked against its letter's present volume.
    if (DestinationDescription.IsEmpty()) {
      target.TargetDisk = PhysicalDiskNumber{rec.disk_number};
      target.TargetStart = rec.first_sector;
      DestinationDriveText = CString(rec.drive_text.c_str());
      if (partition) {
        int64_t start = 0, DestinationVolumeSize = 0;
        if (!QueryLetterPartition(original_letter, start, DestinationVolumeSize)) {
          // A volume another program holds (its copy or deletion writing the
          // disk, a lock of its own) is refused for that cause, not as one
          // Windows cannot restore.
          if (IsLetterVolumeInUse(original_letter)) {
            YarvMessage(GetSafeHwnd(), DestinationDriveText.Left(2) + u"\\ " + YarvText(731));
            return false;
          }
          YarvMessage(GetSafeHwnd(), YarvText(661));
          return false;
        }
        // The original place is the letter's own partition: its disk and
        // start must be the ones the archive recorded. A letter that now
        // names a partition elsewhere (another disk, another start) is not
        // the original place, and nothing is written.
        const PhysicalDiskNumber letter_disk = LetterPhysicalDisk(original_letter);
        if (letter_disk.is_none() || letter_disk != target.TargetDisk || start != target.TargetStart) {
          YarvMessage(GetSafeHwnd(), YarvText(739));
          return false;
        }
        target.TargetDisk = letter_disk;
        target.TargetStart = start;
        target.size_sectors = DestinationVolumeSize;
        target.volume_letter = original_letter;
        // The table sector and slot come from the MBR entry with the same start and length; with
        // no match they keep the target's defaults.
        for (const RestorePartitionEntry& e : ReadMbrPartitionTable(target.TargetDisk))
          if (e.start == start && e.length == DestinationVolumeSize) {
            target.table_sector = e.tableSector;
            target.slot = e.slot;
          }
        // A partition smaller than the archived extent cannot hold it.
        if (DestinationVolumeSize < OriginalSize) {
          YarvMessage(GetSafeHwnd(), YarvText(738));
          return false;
        }
      }
    } else {
      // A whole disk is written from unit 0 with slot -1; a partition takes the chooser's start
      // and slot.
      target.TargetDisk = DestinationDisk;
      target.TargetStart = partition ? DestinationStart : 0;
      target.size_sectors = DestinationSize;
      target.table_sector = DestinationTableSector;
      target.slot = partition ? DestinationSlot : -1;
      target.volume_letter = DestinationDriveText.IsEmpty() ? 0 : DestinationDriveText[0];
      if (partition) {
        // Writing over the volume the archive is read from is refused.
        if (target.volume_letter && target.volume_letter == archive_letter) {
          YarvMessage(GetSafeHwnd(), YarvText(745));
          return false;
        }
        // A system partition onto the disk the running system starts from.
        const PhysicalDiskNumber letter_disk =
            target.volume_letter ? LetterPhysicalDisk(target.volume_letter) : kNoPhysicalDisk;
        if (rec.kind == 6 && !WinPeMode && (on_running_disk(letter_disk) || on_running_disk(target.TargetDisk))) {
          YarvMessage(GetSafeHwnd(), YarvText(661));
          return false;
        }
        // A system partition next to another disk's active first partition.
        if (rec.kind == 6 && !WinPeMode && IsFirstPartitionActive(target.TargetDisk) &&
            !(target.table_sector == 0 && target.slot == 0)) {
          // Only the disk's first MBR entry (table sector 0, slot 0) escapes this refusal.
          YarvMessage(GetSafeHwnd(), YarvText(809));
          return false;
        }
      } else if (!archive_disk.is_none() && target.TargetDisk == archive_disk) {
        SelectionText = CurrentContentsLine;
        YarvMessage(GetSafeHwnd(), YarvText(745));
        return false;
      }
      // DestinationSize is the chosen disk's or partition's size in 512-byte units.
      if (DestinationSize < OriginalSize) {
        YarvMessage(GetSafeHwnd(), YarvText(738));
        return false;
      }
    }
    // The target is stored before the checks below, so a later refusal leaves DiskItemTargets
    // filled up to this item.
    last_disk = target.TargetDisk;
    last_start = target.TargetStart;
    DiskItemTargets[j] = target;
    if (WinPeMode) continue;
    // Nothing goes onto the boot manager's own partition, nor over a disk's
    // first track where the boot manager lives.
    if ((target.TargetStart <= 63 && DiskHasKoztPartition(target.TargetDisk)) ||
        IsKoztBootPartition(target.TargetDisk, target.TargetStart, target.size_sectors)) {
      YarvMessage(GetSafeHwnd(), YarvText(704));
      return false;
    }
    // The same first-track rule holds for the running system's disk.
    if (on_running_disk(target.TargetDisk) && target.TargetStart <= 63) {
      YarvMessage(GetSafeHwnd(), YarvText(661));
      return false;
    }
    WCHAR windows[MAX_PATH] = {};
    // The Windows directory's drive is compared with the target letter without regard to case (OR
    // 0x20 lower-cases an ASCII letter). A No to the question stops here; a Yes goes on.
    if (rec.kind >= 5 && target.volume_letter && GetWindowsDirectoryW(windows, MAX_PATH) > 0 &&
        (windows[0] | 0x20) == (target.volume_letter | 0x20) &&
        YarvMessage(GetSafeHwnd(), YarvText(694), MB_YESNO | MB_ICONINFORMATION) == IDNO)
      return false;
  }
  // After the loop, only the last placed item is checked again against the running system's first
  // track.
  if (on_running_disk(last_disk) && last_start <= 63 && !WinPeMode) {
    YarvMessage(GetSafeHwnd(), YarvText(809));
    return false;
  }
  return true;
}

// A typed destination is accepted only for file or folder destinations; a disk destination must
// come from the chooser.
void CRestore1::OnStartRestore() {
  if (IsDlgButtonChecked(kNewPlace) == BST_CHECKED && DestinationDescription.IsEmpty()) {
    CString typed = GetDlgItemText(kDestination);
    if (ChoosesDisk() || typed.IsEmpty()) {
      YarvMessage(GetSafeHwnd(), YarvText(813));
      return;
    }
    DestinationDescription = typed;
  }
  const int rows = ContentsList.GetItemCount();
  // Ticks are saved before any check, so a refusal or a Back returns to the same ticks.
  SavedRowChecks.assign(static_cast<size_t>(rows), -1);
  bool any = false;
  for (int row = 0; row < rows; ++row) {
    SavedRowChecks[row] = ContentsList.GetCheck(row) ? 1 : 0;
    any = any || SavedRowChecks[row] == 1;
  }
  // The disk and letter tables are rebuilt before the destination checks read them.
  RescanDisks();
  if (!any) {
    YarvMessage(GetSafeHwnd(), YarvText(483));
    return;
  }
  // Every mark is set afresh from the ticks, so a row ticked again after a
  // Back is restored again.
  SelectionText.Empty();
  // The Stored arrays hold each record's mark as the archive gave it, from index 1; restoring them
  // undoes the marks a previous Start set.
  for (int k = 1; k < static_cast<int>(StoredFileSelection.size()); ++k)
    Archive().set_file_selection(k, StoredFileSelection[k]);
  for (int i = 1; i < static_cast<int>(StoredFolderKinds.size()); ++i) Archive().set_folder_kind(i, StoredFolderKinds[i]);
  for (int j = 1; j < static_cast<int>(StoredDiskKinds.size()); ++j) Archive().set_disk_kind(j, StoredDiskKinds[j]);
  for (int row = 0; row < rows && row < static_cast<int>(ContentsItems.size()); ++row) {
    const ContentsItem item = ContentsItems[row];
    const bool ticked = SavedRowChecks[row] == 1;
    // SelectionText collects the ticked file, folder and partition rows, each ended by \r\n; disk
    // rows are left out.
    if (ticked && item.kind != ContentsItem::Disk) SelectionText += ContentsList.GetItemText(row, 0) + u"\r\n";
    if (ticked) continue;
    switch (item.kind) {
      case ContentsItem::File:
        Archive().set_file_selection(item.index, -1);
        break;
      case ContentsItem::Folder:
      // An unticked folder or partition entry marks every folder record under its path, itself
      // included, with -1.
      case ContentsItem::Partition: {
        const std::u16string entry = Archive().FolderPath(item.index);
        for (int i = 1; i < static_cast<int>(Archive().folder_records().size()); ++i)
          if (UnderFolder(Archive().FolderPath(i), entry)) Archive().set_folder_kind(i, -1);
        break;
      }
      case ContentsItem::Disk:
        Archive().set_disk_kind(item.index, -1);
        break;
    }
  }
  // Destination checks run only when the archive holds disk items, and a refusal keeps the page
  // open.
  if (Archive().disk_records().size() > 1 && !CheckDiskDestinations()) return;
  UseOwnModule();
  EndDialog(IDOK);
  // The page is ended first, and the wizard is then asked for its next page.
  GoNext(nullptr);
}

// ---- disk and partition chooser ----

BEGIN_MESSAGE_MAP(CDiskSelect, CDialog)
  ON_NOTIFY(LVN_ITEMCHANGED, CDiskSelect::kList, &CDiskSelect::OnItemChanged)
END_MESSAGE_MAP()

CDiskSelect::CDiskSelect(CWnd* parent) : CDialog(IDD, parent) {}

void CDiskSelect::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kList, list_);
}

// filled_ stays false while rows are inserted, so OnItemChanged ignores the notices the inserts
// raise.
BOOL CDiskSelect::OnInitDialog() {
  CDialog::OnInitDialog();
  UseLanguageLibrary();
  filled_ = false;
  RescanDisks();
  SetWindowText(YarvText(628));
  SetDlgItemText(IDOK, YarvText(106));
  SetDlgItemText(IDCANCEL, YarvText(107));
  list_.SetExtendedStyle(list_.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  list_.InsertColumn(0, YarvText(439), LVCFMT_LEFT, 130);
  list_.InsertColumn(1, YarvText(500), LVCFMT_LEFT, 110);
  list_.InsertColumn(2, YarvText(524), LVCFMT_LEFT, 120);
  list_.InsertColumn(3, YarvText(561), LVCFMT_RIGHT, 70);
  list_.InsertColumn(4, YarvText(560), LVCFMT_LEFT, 140);
  // PartitionRows runs parallel to the list. A disk row's marker is minus its listed index plus
  // one, so it is never 0; a partition row's marker is its disk row's index. The cap counts disk
  // rows and partition rows together.
  PartitionRows.clear();
  const CString drive = YarvText(519), partition = YarvText(500);
  for (int32_t slot = 1; slot <= ListedDiskCount() && PartitionRows.size() < kMaxRestorePartitions; ++slot) {
    const ListedDiskIndex listed{slot - 1};
    const PhysicalDiskNumber physical = ListedPhysicalDisk(listed);
    if (physical.is_none()) continue;
    CString text;
    text.Format(u"%s%d", drive.GetString(), physical.value);
    const int disk_row = static_cast<int>(PartitionRows.size());
    list_.InsertItem(disk_row, text);
    list_.SetItemText(disk_row, 3, FormatSizeText(static_cast<int64_t>(ListedSize(listed))));
    CString model = ListedModel(listed);
    model.TrimRight();
    list_.SetItemText(disk_row, 4, model);
    PartitionRows.push_back({-slot, {}});
    // A disk of size 0 is listed without partitions.
    if (ListedSize(listed) == 0) continue;
    const auto partitions = ReadMbrPartitionTable(physical);
    for (size_t i = 0; i < partitions.size() && PartitionRows.size() < kMaxRestorePartitions; ++i) {
      // The partition's letter: one on this disk whose volume has its extent.
      char16_t letter = 0;
      // A partition is shown only when a letter C to Z on the same disk has exactly its start and
      // length; all others are left out.
      for (char16_t l = u'C'; l <= u'Z' && !letter; ++l) {
        int64_t start = 0, length = 0;
        if (LetterPhysicalDisk(l) == physical && QueryLetterPartition(l, start, length) &&
            start == partitions[i].start && length == partitions[i].length)
          letter = l;
      }
      if (!letter) continue;
      const int row = static_cast<int>(PartitionRows.size());
      list_.InsertItem(row, CString(u"  ") + partition);
      WCHAR root[] = u"C:\\";
      root[0] = letter;
      WCHAR label[64] = {};
      // A failed query leaves the label empty, giving just (E:).
      GetVolumeInformationW(root, label, 64, nullptr, nullptr, nullptr, nullptr, 0);
      CString place;
      place.Format(u"%s(%c:)", label, letter);
      list_.SetItemText(row, 1, place);
      const CString fs = RestoreTypeName(partitions[i].typeRow);
      // A partition whose type has no name shows a fixed text instead.
      list_.SetItemText(row, 2, fs.IsEmpty() ? YarvText(409) : fs);
      list_.SetItemText(row, 3, FormatSizeText(partitions[i].length));
      PartitionRows.push_back({disk_row, partitions[i]});
    }
  }
  filled_ = true;
  return TRUE;
}

// Keeps at most one row ticked. A new tick on the kind of row the filter wants clears every other
// tick, and a tick on the other kind is undone. adjusting_ keeps the handler's own SetCheck calls
// from re-entering it.
void CDiskSelect::OnItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (!filled_ || adjusting_) return;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  const int row = change->iItem;
  if (row < 0 || row >= static_cast<int>(PartitionRows.size()) || !(change->uChanged & LVIF_STATE)) return;
  // State image 2 is the list view's checked box, so an untick (image 1) changes nothing.
  if (((change->uNewState & LVIS_STATEIMAGEMASK) >> 12) != 2) return;
  adjusting_ = true;
  const bool disk_row = PartitionRows[row].marker < 0;
  const bool wanted = DestinationKindFilter == 3 ? !disk_row : disk_row;
  if (!wanted) {
    list_.SetCheck(row, FALSE);
  } else {
    for (int other = 0; other < static_cast<int>(PartitionRows.size()); ++other)
      if (other != row) list_.SetCheck(other, FALSE);
  }
  adjusting_ = false;
}

// Takes the first ticked row; with none, the chooser ends without touching the destination
// globals.
void CDiskSelect::OnOK() {
  int row = 0;
  while (row < static_cast<int>(PartitionRows.size()) && !list_.GetCheck(row)) ++row;
  if (row >= static_cast<int>(PartitionRows.size())) {
    EndDialog(IDOK);
    return;
  }
  const Row& r = PartitionRows[row];
  // A disk row gives its listed index from its own marker, and a partition row from its disk
  // row's. A partition row with marker 3, whose disk row holds -2, gives listed index 1.
  const ListedDiskIndex listed{(r.marker < 0 ? -r.marker : -PartitionRows[r.marker].marker) - 1};
  // The physical number of the listed disk: listed numbers skip absent disks.
  DestinationDisk = ListedPhysicalDisk(listed);
  if (r.marker >= 0) {
    // A partition row gives its extent and table place; a disk row gives its whole size from unit
    // 0 with slot -1, the form CheckDiskDestinations reads.
    DestinationSize = r.partition.length;
    DestinationStart = r.partition.start;
    DestinationSlot = r.partition.slot;
    DestinationTableSector = r.partition.tableSector;
  } else {
    DestinationSize = static_cast<int64_t>(ListedSize(listed));
    DestinationStart = 0;
    DestinationSlot = -1;
    DestinationTableSector = 0;
  }
  const CString column1 = list_.GetItemText(row, 1);
  DestinationDescription = list_.GetItemText(row, 0) + u" " + column1;
  DestinationDescription.Trim();
  // The letter comes from the end of the place column: DATA(E:) ends in E:) and gives E:, a text
  // ending in E: gives E:, and a disk row's empty column gives nothing.
  const CString tail = column1.Right(3);
  DestinationDriveText = tail.GetLength() == 3 && tail[2] == u':' ? tail.Right(2)
                         : tail.GetLength() == 3 && tail[2] == u')' ? tail.Left(2)
                                                                     : CString();
  UseOwnModule();
  EndDialog(IDOK);
}

void CDiskSelect::OnCancel() {
  // An empty description makes CheckDiskDestinations fall back to each item's recorded place, and
  // leaves the destination box as it was.
  DestinationDescription.Empty();
  UseOwnModule();
  EndDialog(IDCANCEL);
}

// ---- overwrite prompt ----

BEGIN_MESSAGE_MAP(CBit, CDialog)
  ON_BN_CLICKED(6, &CBit::OnYes)
  ON_BN_CLICKED(3, &CBit::OnYesToAll)
  ON_BN_CLICKED(7, &CBit::OnNo)
END_MESSAGE_MAP()

CBit::CBit(CWnd* parent) : CDialog(IDD, parent) {}

// The resource handle goes back to the program's module as soon as the texts are set, so the
// handlers need not switch it.
BOOL CBit::OnInitDialog() {
  CDialog::OnInitDialog();
  UseLanguageLibrary();
  SetDlgItemText(IDCANCEL, YarvText(107));
  SetDlgItemText(6, YarvText(680));
  SetDlgItemText(7, YarvText(105));
  SetDlgItemText(3, YarvText(672));
  SetDlgItemText(kPrompt, OverwritePromptText);
  UseOwnModule();
  return TRUE;
}

// Buttons 6, 3 and 7 set OverwriteChoice to 1, 2 and 3 and end with IDOK, and Cancel sets 0 and
// ends with IDCANCEL, so the caller reads the answer from OverwriteChoice.
void CBit::OnYes() {
  OverwriteChoice = 1;
  EndDialog(IDOK);
}
void CBit::OnYesToAll() {
  OverwriteChoice = 2;
  EndDialog(IDOK);
}
void CBit::OnNo() {
  OverwriteChoice = 3;
  EndDialog(IDOK);
}
void CBit::OnCancel() {
  OverwriteChoice = 0;
  EndDialog(IDCANCEL);
}

// ---- folder chooser ----

BEGIN_MESSAGE_MAP(CBit1, CDialog)
  ON_NOTIFY(TVN_SELCHANGED, CBit1::kTree, &CBit1::OnSelectionChanged)
END_MESSAGE_MAP()

CBit1::CBit1(CWnd* parent) : CDialog(IDD, parent) {}

void CBit1::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kTree, tree_);
}

BOOL CBit1::OnInitDialog() {
  CDialog::OnInitDialog();
  UseLanguageLibrary();
  SetWindowText(YarvText(670));
  SetDlgItemText(kInstruction, YarvText(671));
  SetDlgItemText(kFolderLabel, YarvText(574) + u":");
  SetDlgItemText(IDOK, YarvText(106));
  SetDlgItemText(IDCANCEL, YarvText(107));
  // The path box starts with the last path chosen.
  SetDlgItemText(kPath, FolderChooserPath);
  // Both settings are made before the tree is filled.
  FileTreeGlobals.showFilesMode = 0;
  tree_.restoreVariant = true;
  tree_.PopulateTree();
  return TRUE;
}

// Turns a shell tree path under the network places item into a UNC path. Desktop\My Network
// Places\docs on server (SRV)\sub gives \\SRV\docs\sub: b is the backslash after the network item,
// the share is docs, the server is read between the parentheses, and the rest follows the closing
// one and its backslash. An item found at position 0, or a path that cannot be split this way,
// gives an empty string.
CString NetworkPlaceOfDisplayPath(const CString& display) {
  int match = display.Find(u"My Network Places\\");
  if (match < 1) match = display.Find(u"マイ ネットワーク");
  if (match < 1) return CString();
  const int b = display.Find(u'\\', match + 1);
  if (b < 0) return CString();
  // "share on server (SERVER)", "share on SERVER" or "share - SERVER": the
  // word between blanks, so that a share such as "Monday" is not cut at its "on".
  int on = display.Find(u" on ", b + 1);
  if (on < 0) on = display.Find(u" - ", b + 1);
  if (on >= 0) ++on;
  // A share name of no characters gives no path.
  if (on < 0 || on - b - 2 < 1) return CString();
  CString share = display.Mid(b + 1, on - b - 2);
  int end_of_part = display.Find(u'\\', on);
  if (end_of_part < 0) end_of_part = display.GetLength();
  const int open = display.Find(u'(', on);
  CString server, rest;
  if (open >= 0 && open < end_of_part) {
    const int close = display.Find(u')', open + 1);
    server = close < 0 ? display.Mid(open + 1) : display.Mid(open + 1, close - open - 1);
    if (close >= 0) rest = display.Mid(close + 2);
  } else {
    // Without parentheses, the server is the word after the blank that follows on or -, up to the
    // next backslash.
    const int blank = display.Find(u' ', on);
    if (blank < 0) return CString();
    const int slash = display.Find(u'\\', blank + 1);
    server = slash < 0 ? display.Mid(blank + 1) : display.Mid(blank + 1, slash - blank - 1);
    if (slash >= 0) rest = display.Mid(slash + 1);
  }
  if (server.IsEmpty() || share.IsEmpty()) return CString();
  const int named = share.Find(server + u"\\");
  if (named >= 0) share = share.Mid(named + server.GetLength() + 1);
  CString path = CString(u"\\\\") + server + u"\\" + share;
  if (!rest.IsEmpty()) path += CString(u"\\") + rest;
  return path;
}

// A drive item such as Local Disk (C:) maps straight to its letter: My Computer\Local Disk
// (C:)\Data gives C:\Data, and the drive item alone gives C:. Otherwise, the documents words, the
// network place and the desktop word are mapped to real folders.
CString FolderOfDisplayPath(const CString& display_path, const ShellPlaceNames& names) {
  const int mark = display_path.Find(u":)");
  if (mark >= 1) {
    CString folder;
    folder += display_path[mark - 1];
    folder += u":";
    folder += display_path.Mid(mark + 2);
    return folder;
  }
  CString path = display_path;
  const CString network = NetworkPlaceOfDisplayPath(display_path);
  // Without the folder a word stands for, the word stays (and names nothing).
  const CString documents = path.Find(u"Desktop\\My Documents") >= 0 ? CString(u"Desktop\\My Documents")
                             : !names.documentsWords.IsEmpty() && path.Find(names.documentsWords) >= 0
                                 ? names.documentsWords
                                 : CString();
  // A documents path takes the Personal folder, and only a path without documents words is tried
  // as a network place.
  if (!documents.IsEmpty()) {
    if (!names.personal.IsEmpty()) path.Replace(documents, names.personal);
  } else if (!network.IsEmpty()) {
    path = network;
  }
  // The desktop item at the tree's root stands for the desktop folder.
  for (const CString& word : {names.desktopWord, CString(u"Desktop")}) {
    if (names.desktop.IsEmpty()) break;
    const int at = word.IsEmpty() ? -1 : path.Find(word);
    // The desktop word must start within the first five characters, at the tree's root; the first
    // word found there is replaced and no other.
    if (at >= 0 && at <= 4) {
      path.Replace(word, names.desktop);
      break;
    }
  }
  return path;
}

void CBit1::OnSelectionChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  // The display path is built from the selected item up to the root, joined by backslashes.
  HTREEITEM item = tree_.GetSelectedItem();
  CString display;
  for (HTREEITEM at = item; at; at = tree_.GetParentItem(at))
    display = display.IsEmpty() ? tree_.GetItemText(at) : tree_.GetItemText(at) + u"\\" + display;
  ShellPlaceNames names;
  // The shell folder locations are needed only for paths that are not under a drive item.
  if (display.Find(u":)") < 1) {
    const char16_t* key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    names.personal = ReadRegistryString(HKEY_CURRENT_USER, key, u"Personal");
    names.desktop = ReadRegistryString(HKEY_CURRENT_USER, key, u"Desktop");
  }
  // The language library is the resource handle while the chooser is open.
  names.documentsWords = YarvText(727);
  names.desktopWord = YarvText(720);
  CString folder = FolderOfDisplayPath(display, names);
  // A drive root (ending in a colon) is taken as it is. Any other folder is searched for *.*, and
  // a failed search empties the box.
  if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u':') {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(folder + u"\\*.*", &found);
    if (find == INVALID_HANDLE_VALUE) folder.Empty();
    else FindClose(find);
  }
  // The shell's special folders are no destination.
  if (IsExcludedFolderName(folder)) folder.Empty();
  SetDlgItemText(kPath, folder);
}

void CBit1::OnOK() {
  // The box may also have been edited by hand, and its text is taken as it stands.
  FolderChooserPath = GetDlgItemText(kPath);
  UseOwnModule();
  EndDialog(IDOK);
}

void CBit1::OnCancel() {
  UseOwnModule();
  EndDialog(IDCANCEL);
}

// Hands LoadShellFolderNames a lookup from each partner key to its translated text; keys not in
// the table get an empty string.
void LoadYarvShellFolderNames() {
  // The partners' string ids; the names this table leaves out have no
  // partner of their own and are known by their English names only.
  static const std::pair<const char16_t*, UINT> kIds[] = {
      {u"IDS_MicrosoftterminalServices", 705}, {u"IDS_Domain", 706},          {u"IDS_RecycleBin", 707},
      {u"IDS_AddNetworkPlace", 708},           {u"IDS_NetworkSetupWizard", 709}, {u"IDS_SharedDocuments", 711},
      {u"IDS_SharedMusic", 712},               {u"IDS_SharedPictures", 713},  {u"IDS_MyMusic", 714},
      {u"IDS_MyPictures", 715},                {u"IDS_ControlPanel", 716},    {u"IDS_MyNetwork", 717},
      {u"IDS_EntireNetwork", 718},             {u"IDS_MyComputer", 719},      {u"IDS_Desktop", 720},
      {u"IDS_MicrosoftWindowsNetwork", 722},
  };
  LoadShellFolderNames([](const char16_t* key) {
    for (const auto& [name, id] : kIds)
      if (std::u16string_view(name) == key) return YarvText(id);
    return CString();
  });
}

// ---- passkey dialog ----

BEGIN_MESSAGE_MAP(CEncryption, CDialog)
  ON_BN_CLICKED(IDOK, &CEncryption::OnPasskeyOk)
  ON_BN_CLICKED(IDCANCEL, &CEncryption::OnPasskeyCancel)
END_MESSAGE_MAP()

CEncryption::CEncryption(CWnd* parent) : CDialog(IDD, parent) {}

// The two result messages are loaded here while the language library is the resource handle, so
// OnPasskeyOk can show them later.
BOOL CEncryption::OnInitDialog() {
  CDialog::OnInitDialog();
  UseLanguageLibrary();
  wrongText_ = YarvText(684);
  cancelledText_ = YarvText(685);
  SetDlgItemText(IDCANCEL, YarvText(107));
  SetDlgItemText(IDOK, YarvText(106));
  SetWindowText(YarvText(682));
  SetDlgItemText(kGroup, YarvText(681));
  SetDlgItemText(kMessage, YarvText(683));
  // PasskeyAttempts counts wrong tries; -1 means the prompt takes no further tries.
  PasskeyAttempts = 0;
  return TRUE;
}

void CEncryption::OnPasskeyOk() {
  PasskeyText = GetDlgItemText(kPasskey);
  // A passkey the archive accepts ends the dialog at once.
  if (Archive().VerifyPasskey(std::u16string_view(PasskeyText.GetString(), PasskeyText.GetLength()))) {
    UseOwnModule();
    EndDialog(IDOK);
    return;
  }
  if (PasskeyAttempts < 0) return;
  // The masked text cannot be read back to mend it: it is typed afresh.
  SetDlgItemText(kPasskey, u"");
  // Tries are counted from 0 up to 4. The first four wrong tries show the wrong-passkey text; the
  // fifth shows the cancelled text, disables OK and sets -1.
  if (PasskeyAttempts <= 3) {
    ++PasskeyAttempts;
    SetDlgItemText(kMessage, wrongText_);
    return;
  }
  SetDlgItemText(kMessage, cancelledText_);
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  PasskeyAttempts = -1;
}

// Cancel also ends with IDOK, so an empty PasskeyText and PasskeyAttempts of -1 are what set it
// apart from an accepted passkey.
void CEncryption::OnPasskeyCancel() {
  PasskeyText.Empty();
  PasskeyAttempts = -1;
  UseOwnModule();
  EndDialog(IDOK);
}
