#include "mainapp/partition/part_dialogs.h"

#include <cmath>

#include "disk/disk_context.h"
#include "disk/format_dialogs.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "mainapp/partition/page_header.h"
#include "mainapp/partition/partition_state.h"
#include "mainapp/partition/partition_table_edit.h"
#include "platform/core/fresh_state.h"
#include "platform/fs/file_api.h"
#include "platform/fs/formatter.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "resources/menu_commands.h"

// The format dialog wears the partition manager command's icon.
static_assert(CCFormat::kIconId == shell::kCmdPartitionManager);

PartitionPropertiesRecord PartitionProperties;
DRUM_FRESH_STATE(PartitionProperties);

namespace {

void ShowControls(CDialog& page, std::initializer_list<int> ids) {
  for (int id : ids)
    if (CWnd* w = page.GetDlgItem(id)) w->ShowWindow(SW_SHOW);
}

}  // namespace

// ---- resize ----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCreatePart3, CDialog)
  ON_BN_CLICKED(CCreatePart3::kResize, &CCreatePart3::OnResize)
  ON_BN_CLICKED(CCreatePart3::kApply, &CCreatePart3::OnApply)
  ON_EN_CHANGE(CCreatePart3::kNewSize, &CCreatePart3::OnSizeEdited)
  ON_NOTIFY(NM_RELEASEDCAPTURE, CCreatePart3::kSlider, &CCreatePart3::OnSliderReleased)
  ON_MESSAGE(WM_HSCROLL, &CCreatePart3::OnSliderScrolled)
END_MESSAGE_MAP()

CCreatePart3::CCreatePart3(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CCreatePart3::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_ResizePartiCAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_ResizePartiCAP"},
                   {kGroup, u"IDS_ResizePartiCAP"},
                   {page_header::kSubtitle, u"IDS_ResizePartiH1"},
                   {kDriveLabel, u"IDS_LogicalDrv"},
                   {kMinLabel, u"IDS_MinSize"},
                   {kMaxLabel, u"IDS_MaxSize"},
                   {kNewSizeLabel, u"IDS_NewSize"},
                   {kApply, u"IDS_Apply"},
                   {kResize, u"IDS_Resize"},
                   {2, u"IDS_Cancel"}});
  const auto& s = PartitionManagerState;
  if (const DiskMapItem* item = ManagerMapItem(s.cursorItem); item && item->driveLetter > 0)
    SetDlgItemText(kDrive, DriveText(item->driveLetter));
  size_.Set(kMinLabel, kMaxLabel, s.maxSectors / kSectorsPerMb * kSectorsPerMb);
  return TRUE;
}

void CCreatePart3::OnResize() {
  if (!size_.TakePendingSize()) return;
  auto& s = PartitionManagerState;
  s.newSize = s.newSizeSectors;
  s.resizeConfirmed = 1;
  EndDialog(IDOK);
}

void CCreatePart3::OnApply() { size_.TakeTypedSize(); }
void CCreatePart3::OnSizeEdited() { size_.EnableApply(true); }
void CCreatePart3::OnSliderReleased(NMHDR*, LRESULT* result) {
  *result = 0;
  size_.TakeSliderPosition();
}
LRESULT CCreatePart3::OnSliderScrolled(WPARAM code, LPARAM) {
  if (LOWORD(code) == TB_ENDTRACK) size_.TakeSliderPosition();
  return 0;
}

// ---- format -----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCreatePart5, CDialog)
  ON_BN_CLICKED(CCreatePart5::kFormat, &CCreatePart5::OnFormat)
  ON_CBN_SELCHANGE(CCreatePart5::kFileSystemCombo, &CCreatePart5::OnFileSystemChanged)
END_MESSAGE_MAP()

CCreatePart5::CCreatePart5(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CCreatePart5::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_PartitionFormatCAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_PartitionFormatCAP"},
                   {page_header::kSubtitle, u"IDS_PartitionFormatH1"},
                   {kGroup, u"IDS_PartitionFormatLbl1"},
                   {kDriveLabel, u"IDS_SelectedDrive"},
                   {kFileSystemLabel, u"IDS_NewFileSystem"},
                   {4, u"IDS_Back"},
                   {kFormat, u"ID_CREATEPARTITION_FORMAT"},
                   {kQuickFormat, u"IDS_QuickFormatCheck"},
                   {2, u"IDS_Cancel"}});
  SetDlgItemText(kSizeLabel, LookupString(u"IDS_totalsize1") + CString(u":"));
  auto& s = PartitionManagerState;
  SetDlgItemText(kSize, FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.newSize, 0))));
  s.newSize /= kSectorsPerMb;
  if (s.fileSystemName.IsEmpty()) s.fileSystemName = CString(u"NTFS");
  if (auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kFileSystemCombo)))
    FillFileSystemList(*list, s.newSize, s.fileSystemName);
  SetDlgItemText(kDrive, DriveText(s.formatLetter));
  return TRUE;
}

void CCreatePart5::OnFileSystemChanged() {
  auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kFileSystemCombo));
  if (!list || list->GetCurSel() < 0) return;
  list->GetLBText(list->GetCurSel(), PartitionManagerState.fileSystemName);
}

void CCreatePart5::OnFormat() {
  auto& s = PartitionManagerState;
  // The full format is offered but runs as the formatter's default (not quick) format.
  s.formatOption = IsDlgButtonChecked(kQuickFormat) ? kFormatQuick : kFormatNone;
  s.formatConfirmed = 1;
  EndDialog(IDOK);
}

HANDLE RunFormatDialog() {
  FormatThread = nullptr;
  CCFormat page;
  page.DoModal();
  return FormatThread;
}

bool FormatSelectedPartition(WCHAR letter, CWnd* owner) {
  auto& s = PartitionManagerState;
  HWND window = owner ? owner->GetSafeHwnd() : nullptr;
  FormatRequest.quickFlag = s.formatOption == kFormatQuick ? 1 : 0;
  const int32_t t = PartitionTypeFromFsName(s.fileSystemName);
  if (t < 0) {
    MessageBoxW(window, LookupString(u"IDS_SelectPartitionType"), ShellState.messageCaption, MB_OK);
    return false;
  }
  if (letter < u'A' || letter > u'Z') {
    MessageBoxW(window, LookupString(u"IDS_cannotformat"), ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  FormatRequest.driveIndex = letter - u'A';
  if (t == FS_NTFS) {
    FormatRequest.fileSystemCode = FS_NTFS;
    FormatRequest.clusterUnits = 0;
  } else {
    int32_t fs = t;
    const DiskMapItem* item = ManagerMapItem(s.cursorItem);
    const int64_t mb = item ? static_cast<int64_t>(item->length / kSectorsPerMb) : 0;
    // The size rule, as FillFileSystemList offers it: any FAT from 4096 MB on
    // is FAT32, NTFS from 32768 MB on. The clone states it too:
    // BuildDestinationLayout, FormatNewPartitions and CClone::RunClone.
    if (mb >= 4096 && fs <= FS_FAT16) fs = FS_FAT32;
    if (mb >= 32768) {
      FormatRequest.fileSystemCode = FS_NTFS;
      FormatRequest.clusterUnits = 0;
    } else {
      FormatRequest.fileSystemCode = fs;
      FormatRequest.fat32Flag = fs >= FS_FAT32_CHS ? 1 : 0;
    }
  }
  // The formatter's scratch folder must serve this format: a folder that
  // cannot is named with what it lacks, and nothing is formatted.
  if (const DiskMapItem* item = ManagerMapItem(s.cursorItem)) {
    const int32_t m = SectorMultiplierOf(ListedPhysicalDisk(s.selectedDisk));
    const char16_t* name = FormatRequest.fileSystemCode == FS_NTFS ? u"NTFS"
                           : FormatRequest.fat32Flag                ? u"FAT32"
                                                                    : u"FAT";
    const uint32_t sectorBytes = 512u * static_cast<uint32_t>(m > 0 ? m : 1);
    const uint64_t room = platform::fs::FormatScratchBytes(name, item->length * 512, sectorBytes);
    const CString problem = FormatScratchProblem(room);
    if (!problem.IsEmpty()) {
      MessageBoxW(window, problem, ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
      return false;
    }
  }
  if (!RunFormatDialog()) {
    MessageBoxW(window, LookupString(u"IDS_cannotformat"), ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  // The partition's type follows the file system the volume now has (a type
  // 07 partition formatted FAT would otherwise be taken for NTFS).
  const int32_t made = VolumeFsCodeByLetter(letter);
  for (int i = 0; i < s.diskMapCount; ++i)
    if (s.diskMap[i].partitionIndex >= 0 && s.diskMap[i].driveLetter == letter) {
      if (SetTypeForFileSystem(s.diskMap[i].start, made) == EditResult::Ok) break;
      MessageBoxW(window, LookupString(u"IDS_FileSystemCreateError"), ShellState.messageCaption,
                  MB_OK | MB_ICONEXCLAMATION);
      break;
    }
  return false;
}

// ---- properties ----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCreatePart6, CDialog)
  ON_WM_PAINT()
  ON_BN_CLICKED(CCreatePart6::kRedrawPie, &CCreatePart6::OnRedrawPie)
END_MESSAGE_MAP()

CCreatePart6::CCreatePart6(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CCreatePart6::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_PartitionPropCAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_PartitionPropCAP"},
                       {page_header::kSubtitle, u"IDS_PartitionPropH1"},
                       {kGroup, u"IDS_PartitionPropH2"},
                       {kDriveLabel, u"IDS_DRV"},
                       {2, u"IDS_OK"}});
  for (auto [id, key] : {std::pair{kDiskLabel, u"IDS_PhysicalDNO"},
                         {kSizeLabel, u"IDS_sz"},
                         {kModelLabel, u"IDS_mdl"},
                         {kFileSystemLabel, u"IDS_FileSystem"},
                         {kFreeLabel, u"IDS_FreeSpace"},
                         {kUsedLabel, u"IDS_UsedSpace"}})
    SetDlgItemText(id, LookupString(key) + CString(u": "));
  if (CWnd* group = GetDlgItem(kGroup)) {
    group->GetWindowRect(&area_);
    ScreenToClient(&area_);
  }
  const auto& s = PartitionManagerState;
  PartitionProperties = PartitionPropertiesRecord{};
  // The disk by the number the manager's list names it with ("Disk N"), as
  // the label says: its physical number, not its place in the list.
  if (const PhysicalDiskNumber physical = SelectedPhysicalDisk(); !physical.is_none()) {
    SetDlgItemText(kDiskNumber, IntToText(physical.value));
    SetDlgItemText(kModel, ListedModel(s.selectedDisk));
    SetDlgItemText(kSize, FormatSectorCount(ListedSize(s.selectedDisk)));
  }
  // The colour swatches explain the pie: they show only with it.
  for (int id : {kFreeSwatch, kUsedSwatch})
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
  const DiskMapItem* item = ManagerMapItem(s.cursorItem);
  if (!item) return TRUE;
  ShowControls(*this, {kDriveLabel, kDrive});
  if (item->driveLetter <= 0) {
    SetDlgItemText(kDrive, LookupString(u"IDS_Undefined"));
    const bool extended = item->type == 15;
    SetDlgItemText(kFileSystem, LookupString(extended ? u"IDS_ExtendedPartition" : u"IDS_Unallocated"));
    ShowControls(*this, {kFileSystemLabel, kFileSystem});
    // Unallocated space is free space, none of it used; an extended
    // partition's share of free and used space is its logical drives' to say.
    if (!extended) {
      ShowControls(*this, {kFreeLabel, kFree, kUsedLabel, kUsed});
      SetDlgItemText(kFree, FormatSectorCount(item->length));
      SetDlgItemText(kUsed, FormatSectorCount(0));
    }
    return TRUE;
  }
  PartitionProperties.letter = item->driveLetter;
  SetDlgItemText(kDrive, DriveText(item->driveLetter));
  ShowControls(*this, {kFileSystemLabel, kFileSystem});
  // The file-system line names what the volume holds (never the template's
  // text): its type, or that it holds no file system.
  SetDlgItemText(kFileSystem, VolumeHasFileSystem(static_cast<WCHAR>(item->driveLetter))
                                  ? PartitionTypeName(item->type)
                                  : LookupString(u"IDS_Unformatted"));
  CString root = DriveText(item->driveLetter) + CString(u"\\");
  auto& p = PartitionProperties;
  if (!GetDiskFreeSpaceW(root, &p.sectorsPerCluster, &p.bytesPerSector, &p.freeClusters, &p.totalClusters)) {
    p = PartitionPropertiesRecord{};
    p.letter = item->driveLetter;
    return TRUE;
  }
  ShowControls(*this, {kFreeLabel, kFree, kUsedLabel, kUsed});
  if (p.totalClusters != 0) ShowControls(*this, {kFreeSwatch, kUsedSwatch});
  const uint64_t unit = uint64_t{p.sectorsPerCluster} * (p.bytesPerSector / 512);
  SetDlgItemText(kFree, FormatSectorCount(uint64_t{p.freeClusters} * unit));
  SetDlgItemText(kUsed, FormatSectorCount((uint64_t{p.totalClusters} - p.freeClusters) * unit));
  return TRUE;
}

double CCreatePart6::PieAngle() const {
  const auto& p = PartitionProperties;
  if (p.totalClusters == 0) return 0;
  return 6.28 * static_cast<double>(p.freeClusters) / static_cast<double>(p.totalClusters);
}

void CCreatePart6::OnRedrawPie() { InvalidateRect(&area_, FALSE); }

void CCreatePart6::OnPaint() {
  CPaintDC dc(this);
  // A volume without free-space figures (no file system) has no pie.
  if (!ManagerMapItem(PartitionManagerState.cursorItem) || PartitionProperties.letter == 0 ||
      PartitionProperties.totalClusters == 0 || area_.IsRectEmpty())
    return;
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CBitmap picture;
  picture.CreateCompatibleBitmap(&dc, area_.Width(), area_.Height());
  CBitmap* old_bitmap = memory.SelectObject(&picture);
  // The group's own picture stays underneath: start from what the dialog shows there.
  memory.BitBlt(0, 0, area_.Width(), area_.Height(), &dc, area_.left, area_.top, SRCCOPY);
  const CRect circle(200, 90, 300, 190);
  const CPoint centre = circle.CenterPoint();
  const double a = PieAngle();
  const CPoint angle_point(centre.x - static_cast<int>(std::lround(50 * std::cos(a))),
                           centre.y - static_cast<int>(std::lround(50 * std::sin(a))));
  const CPoint leftmost(circle.left, centre.y);
  CPen yellow(PS_SOLID, 2, RGB(255, 255, 42)), grey(PS_SOLID, 2, RGB(125, 125, 125));
  CBrush magenta(RGB(255, 0, 255)), navy(RGB(0, 0, 128));
  CPen* old_pen = memory.SelectObject(&yellow);
  CBrush* old_brush = memory.SelectObject(&magenta);
  // The free slice (magenta) spans the angle a, the used one (navy) the rest.
  // Arcs run counter-clockwise, so the free slice goes from the angle point
  // to the leftmost point. A volume wholly free or wholly used is one colour.
  // A slice too thin to show (its two radial points round to one pixel) is
  // left out: the circle is then the other slice's colour alone, never the
  // wrong one (a pie whose points coincide is drawn as a whole circle).
  const auto& p = PartitionProperties;
  const bool pointsMeet = angle_point == leftmost;
  const double half = 3.14;
  if (p.freeClusters >= p.totalClusters || (pointsMeet && a > half)) {
    memory.Ellipse(&circle);
  } else if (p.freeClusters == 0 || (pointsMeet && a <= half)) {
    memory.SelectObject(&grey);
    memory.SelectObject(&navy);
    memory.Ellipse(&circle);
  } else {
    memory.Pie(&circle, angle_point, leftmost);
    memory.SelectObject(&grey);
    memory.SelectObject(&navy);
    memory.Pie(&circle, leftmost, angle_point);
  }
  memory.SelectObject(old_pen);
  memory.SelectObject(old_brush);
  dc.BitBlt(area_.left, area_.top, area_.Width(), area_.Height(), &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old_bitmap);
}
