/*
 * Runs a three-page wizard that creates a partition. Every page reads and writes
 * PartitionManagerState. Page one picks a size through SizeChooser, which links a slider, an MB
 * edit field and an apply button, and it also picks primary or extended. Each slider release
 * previews the new length in the manager's disk bar. Page two picks the format option and a file
 * system that the chosen size allows. Page three lists the choices and sets createConfirmed. Sizes
 * are kept twice: newSizeSectors in sectors while editing, and newSize in whole MB once page one
 * is left.
 */
#include "mainapp/partition/create_wizard.h"

#include <algorithm>
#include <climits>

#include "disk/disk_access.h"
#include "mainapp/partition/page_header.h"
#include "mainapp/partition/partition_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

namespace {

// Silently does nothing when the page lacks control `id`, as does Enable.
void Show(CDialog& page, int id, bool show) {
  if (CWnd* w = page.GetDlgItem(id)) w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void Enable(CDialog& page, int id, bool on) {
  if (CWnd* w = page.GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
}

}  // namespace

// ---- bar preview ----------------------------------------------------------------

void PreviewNewLength(int64_t sectors) {
  // Item `cursorItem` takes the new length, and each following item absorbs the difference d. A
  // partition item only moves. A free item with more room than d moves and shrinks: d = 500 with a
  // free length of 2000 gives start+500 and length 1500. A negative d grows it instead: d = -300
  // gives length 2300. A last free item that is used up is removed. Any other used-up free item
  // keeps 2048 sectors, and the rest of d carries on: d = 5000 against length 3000 leaves d =
  // 4048.
  auto& s = PartitionManagerState;
  s.newSizeSectors = sectors;
  if (sectors < 0 || s.cursorItem < 0 || s.cursorItem >= s.diskMapCount) return;
  DiskMapItem& item = s.diskMap[s.cursorItem];
  int64_t d = sectors - static_cast<int64_t>(item.length);
  item.length = static_cast<uint64_t>(sectors);
  for (int i = s.cursorItem + 1; i < s.diskMapCount && d != 0; ++i) {
    DiskMapItem& next = s.diskMap[i];
    if (next.partitionIndex >= 0) {
      next.start = static_cast<uint64_t>(static_cast<int64_t>(next.start) + d);
      continue;
    }
    if (d < static_cast<int64_t>(next.length)) {
      next.start = static_cast<uint64_t>(static_cast<int64_t>(next.start) + d);
      next.length = static_cast<uint64_t>(static_cast<int64_t>(next.length) - d);
      break;
    }
    if (i == s.diskMapCount - 1) {
      s.diskMap[i] = DiskMapItem{};
      --s.diskMapCount;
      break;
    }
    d = d - static_cast<int64_t>(next.length) + 2048;
    next.length = 2048;
  }
  // The manager's bar shows the change at once.
  if (s.managerWindow) InvalidateRect(s.managerWindow, nullptr, FALSE);
}

// ---- size pages ---------------------------------------------------------------------

int64_t SizeChooser::scale() const { return PartitionManagerState.maxSectors > INT_MAX ? kSectorsPerMb : 1; }

// Slider range and position are in scale() units. The labels clamp negative bounds to 0. Apply
// stays disabled until the edit field changes.
void SizeChooser::Set(int minLabel, int maxLabel, int64_t startSectors) {
  auto& s = PartitionManagerState;
  Enable(page_, edit_, true);
  if (auto* slider = dynamic_cast<CSliderCtrl*>(page_.GetDlgItem(slider_))) {
    slider->SetRange(static_cast<int>(s.minSectors / scale()), static_cast<int>(s.maxSectors / scale()), TRUE);
    slider->SetPos(static_cast<int>(startSectors / scale()));
    // An arrow key moves the size by one MB.
    slider->SendMessage(TBM_SETLINESIZE, 0, static_cast<LPARAM>(kSectorsPerMb / scale()));
  }
  page_.SetDlgItemText(minLabel, FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.minSectors, 0))));
  page_.SetDlgItemText(maxLabel, FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.maxSectors, 0))));
  s.newSizeSectors = startSectors;
  ShowEdit();
  EnableApply(false);
}

// The division rounds down to whole MB, so a size that is not a whole MB shows a smaller number.
void SizeChooser::ShowEdit() {
  page_.SetDlgItemText(edit_, Int64ToText(PartitionManagerState.newSizeSectors / kSectorsPerMb));
}

void SizeChooser::EnableApply(bool on) { Enable(page_, apply_, on); }

// A negative parse result changes nothing and still reports success.
bool SizeChooser::TakeTypedSize() {
  auto& s = PartitionManagerState;
  const CString typed = page_.GetDlgItemText(edit_);
  const int64_t mb = TextToInt64(typed);
  if (mb < 0) return true;
  EnableApply(false);
  // Whole MB that lie within the bounds, so that a size taken never falls
  // below the least (a partition is never made smaller than it may be)
  // nor above the most.
  const int64_t least = (s.minSectors + kSectorsPerMb - 1) / kSectorsPerMb;
  const int64_t most = s.maxSectors / kSectorsPerMb;
  if (mb >= least && mb <= most) {
    s.newSizeSectors = mb * kSectorsPerMb;
    if (auto* slider = dynamic_cast<CSliderCtrl*>(page_.GetDlgItem(slider_)))
      slider->SetPos(static_cast<int>(s.newSizeSectors / scale()));
    return true;
  }
  // Out-of-range input snaps to the nearer bound by direction: above the most gives maxSectors,
  // and anything else gives minSectors.
  s.newSizeSectors = mb > most ? s.maxSectors : s.minSectors;
  ShowEdit();
  // The number typed was not taken: the user hears which one was, and why.
  CString text = LookupString(u"IDS_SizeSetToBound");
  text.Replace(u"%1", FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.newSizeSectors, 0))));
  text.Replace(u"%2", FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.minSectors, 0))));
  text.Replace(u"%3", FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.maxSectors, 0))));
  text.Replace(u"%4", typed.IsEmpty() ? CString(u"0") : typed);
  MessageBoxW(page_.GetSafeHwnd(), text, ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
  return false;
}

// If the field still shows what ShowEdit wrote, the size is already current and is not parsed
// again. Without this check, a minimum that is not a whole MB shows rounded down below `least`,
// and leaving the page would raise the bound message.
bool SizeChooser::TakePendingSize() {
  const CString typed = page_.GetDlgItemText(edit_);
  if (typed == Int64ToText(PartitionManagerState.newSizeSectors / kSectorsPerMb)) return true;
  return TakeTypedSize();
}

// The position times scale() can pass the bounds when the slider counts in MB, so it is clamped to
// the bounds.
void SizeChooser::TakeSliderPosition() {
  auto* slider = dynamic_cast<CSliderCtrl*>(page_.GetDlgItem(slider_));
  if (!slider) return;
  const int64_t p = std::clamp<int64_t>(int64_t{slider->GetPos()} * scale(), PartitionManagerState.minSectors,
                                        PartitionManagerState.maxSectors);
  PreviewNewLength(p);
  ShowEdit();
  EnableApply(true);
}

// ---- page 1: size and kind ----------------------------------------------------------

BEGIN_MESSAGE_MAP(CCreatePart4, CDialog)
  ON_BN_CLICKED(CCreatePart4::kNext, &CCreatePart4::OnNext)
  ON_BN_CLICKED(CCreatePart4::kApply, &CCreatePart4::OnApply)
  ON_EN_CHANGE(CCreatePart4::kNewSize, &CCreatePart4::OnSizeEdited)
  ON_NOTIFY(NM_RELEASEDCAPTURE, CCreatePart4::kSlider, &CCreatePart4::OnSliderReleased)
  ON_MESSAGE(WM_HSCROLL, &CCreatePart4::OnSliderScrolled)
  ON_BN_CLICKED(CCreatePart4::kPrimary, &CCreatePart4::OnKindClicked)
  ON_BN_CLICKED(CCreatePart4::kExtended, &CCreatePart4::OnKindClicked)
END_MESSAGE_MAP()

CCreatePart4::CCreatePart4(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

// Runs each time page one opens, for example after Back from page two.
BOOL CCreatePart4::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_CreatePartWzCAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_CreatePartWzCAP"},
                   {page_header::kSubtitle, u"IDS_CreatePartWzH1"},
                   {kGroup, u"IDS_CreatePartWzLbl1"},
                   {kInstruction, u"IDS_CreatePartWzLbl2"},
                   {kDiskLabel, u"IDS_Drive"},
                   {kMinLabel, u"IDS_MinSize"},
                   {kMaxLabel, u"IDS_MaxSize"},
                   {kNewSizeLabel, u"IDS_NewSize"},
                   {kPrimary, u"IDS_PrimaryPartition"},
                   {kExtended, u"IDS_ExtendedPartition"},
                   {kApply, u"IDS_Apply"},
                   {kNext, u"IDS_Next"},
                   {2, u"IDS_Cancel"}});
  // The disk the partition goes to, numbered as the manager's list numbers it.
  SetDlgItemText(kDisk, IntToText(SelectedPhysicalDisk().value));
  auto& s = PartitionManagerState;
  // In logical mode the kind choice does not apply, so both buttons are hidden.
  if (s.logicalMode) {
    Show(*this, kPrimary, false);
    Show(*this, kExtended, false);
  } else {
    // If both conditions hold, the second one wins, leaving extended chosen and primary disabled.
    if (s.extendedExists) {
      Enable(*this, kExtended, false);
      s.primaryChosen = 1;
    }
    if (s.primaryCount > 2) {
      s.primaryChosen = 0;
      Enable(*this, kPrimary, false);
    }
  }
  // The file system and format option are reset, so page two always starts from no format.
  s.fileSystemName = CString();
  s.formatOption = kFormatNone;
  // A negative newSize means no size has been chosen yet, so the largest size is offered.
  if (s.newSize < 0) s.newSize = s.maxSectors / kSectorsPerMb;
  size_.Set(kMinLabel, kMaxLabel, s.newSize * kSectorsPerMb);
  CheckRadioButton(kPrimary, kExtended, s.primaryChosen ? kPrimary : kExtended);
  return TRUE;
}

void CCreatePart4::OnNext() {
  // A size typed but not applied counts, as the field shows it; one that
  // had to change keeps the page open with the size it became.
  if (!size_.TakePendingSize()) return;
  auto& s = PartitionManagerState;
  // Rounds down to whole MB, which is the unit that page two and the summary use.
  s.newSize = s.newSizeSectors / kSectorsPerMb;
  EndDialog(IDOK);
  GoNext(nullptr);
}

void CCreatePart4::OnApply() { size_.TakeTypedSize(); }
void CCreatePart4::OnSizeEdited() { size_.EnableApply(true); }

void CCreatePart4::OnSliderReleased(NMHDR*, LRESULT* result) {
  *result = 0;
  size_.TakeSliderPosition();
}

LRESULT CCreatePart4::OnSliderScrolled(WPARAM code, LPARAM) {
  // Only the end of a track is taken, so the bar is not redrawn on every step of a drag.
  if (LOWORD(code) == TB_ENDTRACK) size_.TakeSliderPosition();
  return 0;
}

// Sets primaryChosen from whichever of the two buttons is checked.
void CCreatePart4::OnKindClicked() {
  if (IsDlgButtonChecked(kPrimary)) PartitionManagerState.primaryChosen = 1;
  if (IsDlgButtonChecked(kExtended)) PartitionManagerState.primaryChosen = 0;
}

// ---- page 2: file system and format option ---------------------------------------------

bool Fat32Fits(int64_t sizeMb, uint32_t sectorBytes) {
  // Using the 65525 clusters named below with 512-byte sectors, the FATs take 512 sectors each, so
  // 66581 sectors are needed. At 34 MB, the 33 usable MB give 67584 sectors, which fits. At 33 MB,
  // the 32 usable MB give 65536, which does not. Any size of 1 MB or less never fits.
  if (sectorBytes < 512) sectorBytes = 512;
  // The smallest FAT32: 65525 clusters of one sector each, its 32 reserved
  // sectors and two FATs of 4 bytes per cluster; one MB more leaves room for
  // a logical drive's boot record.
  const uint64_t fatSectors = (static_cast<uint64_t>(kFat32MinimumClusters + 2) * 4 + sectorBytes - 1) / sectorBytes;
  const uint64_t sectors = kFat32MinimumClusters + 32 + 2 * fatSectors;
  const uint64_t usable = sizeMb > 1 ? static_cast<uint64_t>(sizeMb - 1) * (1u << 20) / sectorBytes : 0;
  return usable >= sectors;
}

// NTFS is always offered. If `name` is not in the list, FindString returns CB_ERR and SetCurSel
// leaves nothing selected.
void FillFileSystemList(CComboBox& list, int64_t sizeMb, const CString& name) {
  list.ResetContent();
  list.AddString(u"NTFS");
  const int32_t multiplier = SectorMultiplierOf(SelectedPhysicalDisk());
  const uint32_t sectorBytes = 512u * static_cast<uint32_t>(multiplier > 0 ? multiplier : 1);
  // The size rule FormatSelectedPartition applies to what was chosen, and
  // the clone to its new volumes (BuildDestinationLayout,
  // FormatNewPartitions, CClone::RunClone).
  if (sizeMb < 32768 && Fat32Fits(sizeMb, sectorBytes)) list.AddString(u"FAT32");
  if (sizeMb < 4096) list.AddString(u"FAT");
  const CString wanted = name.IsEmpty() ? CString(u"NTFS") : name;
  list.SetCurSel(list.FindString(-1, wanted));
}

BEGIN_MESSAGE_MAP(CCreatePart41, CDialog)
  ON_BN_CLICKED(CCreatePart41::kNext, &CCreatePart41::OnNext)
  ON_BN_CLICKED(CCreatePart41::kBack, &CCreatePart41::OnBack)
  ON_CBN_SELCHANGE(CCreatePart41::kFileSystemCombo, &CCreatePart41::OnFileSystemChanged)
  ON_BN_CLICKED(CCreatePart41::kDoNotFormat, &CCreatePart41::OnFormatClicked)
  ON_BN_CLICKED(CCreatePart41::kQuickFormat, &CCreatePart41::OnFormatClicked)
  ON_BN_CLICKED(CCreatePart41::kFullFormat, &CCreatePart41::OnFormatClicked)
END_MESSAGE_MAP()

CCreatePart41::CCreatePart41(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

BOOL CCreatePart41::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_CreatePartWz2CAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_CreatePartWz2CAP"},
                   {page_header::kSubtitle, u"IDS_CreatePartWz2H1"},
                   {kGroup, u"IDS_CreatePartWzLbl1"},
                   {kFileSystemLabel, u"IDS_NewFileSystem"},
                   {kDoNotFormat, u"IDS_DoNotFormat"},
                   {kQuickFormat, u"IDS_QuickFormat"},
                   {kFullFormat, u"IDS_FullFormat"},
                   {kBack, u"IDS_Back"},
                   {kNext, u"IDS_Next"},
                   {2, u"IDS_Cancel"}});
  auto& s = PartitionManagerState;
  // An option outside 0 to 2 shows the first button. The three radio ids must be consecutive, both
  // here and in OnFormatClicked.
  const int option = s.formatOption < 0 || s.formatOption > 2 ? 0 : s.formatOption;
  CheckRadioButton(kDoNotFormat, kFullFormat, kDoNotFormat + option);
  RefreshFileSystems();
  return TRUE;
}

void CCreatePart41::RefreshFileSystems() {
  auto& s = PartitionManagerState;
  auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kFileSystemCombo));
  if (!list) return;
  // A primary partition outside logical mode is the only case that keeps these controls enabled
  // here.
  if (!s.primaryChosen && !s.logicalMode) {
    // An extended partition holds no file system.
    s.formatOption = kFormatNone;
    CheckRadioButton(kDoNotFormat, kFullFormat, kDoNotFormat);
    for (int id : {kFileSystemCombo, kDoNotFormat, kQuickFormat, kFullFormat}) Enable(*this, id, false);
  }
  // The list is refilled on every call, so it always matches the current size and option.
  list->ResetContent();
  if (s.formatOption == kFormatNone) {
    list->EnableWindow(FALSE);
    return;
  }
  list->EnableWindow(TRUE);
  if (s.fileSystemName.IsEmpty()) s.fileSystemName = CString(u"NTFS");
  FillFileSystemList(*list, s.newSize, s.fileSystemName);
}

void CCreatePart41::OnFormatClicked() {
  auto& s = PartitionManagerState;
  for (int i = 0; i < 3; ++i)
    if (IsDlgButtonChecked(kDoNotFormat + i)) s.formatOption = i;
  RefreshFileSystems();
}

void CCreatePart41::OnFileSystemChanged() {
  auto* list = dynamic_cast<CComboBox*>(GetDlgItem(kFileSystemCombo));
  if (!list || list->GetCurSel() < 0) return;
  // Stores the chosen text, which RefreshFileSystems passes back when the page is reopened.
  list->GetLBText(list->GetCurSel(), PartitionManagerState.fileSystemName);
}

// Nothing is checked here: the choices are already stored in the state as they are clicked.
void CCreatePart41::OnNext() {
  EndDialog(IDOK);
  GoNext(nullptr);
}

void CCreatePart41::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

// ---- page 3: summary ----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CcreatePart42, CDialog)
  ON_BN_CLICKED(CcreatePart42::kCreate, &CcreatePart42::OnCreate)
  ON_BN_CLICKED(4, &CcreatePart42::OnBack)
END_MESSAGE_MAP()

CcreatePart42::CcreatePart42(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

BOOL CcreatePart42::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPartitionPageHeader(*this, header_);
  SetWindowText(LookupString(u"IDS_CreatePartWz3CAP"));
  SetPageTexts(*this, {{page_header::kTitle, u"IDS_CreatePartWz3CAP"},
                   {page_header::kSubtitle, u"IDS_CreatePartWz3H1"},
                   {kSummaryText, u"IDS_CreatePartWz3Lbl1"},
                   {4, u"IDS_Back"},
                   {kCreate, u"IDS_CreateButton"},
                   {2, u"IDS_Cancel"}});
  const auto& s = PartitionManagerState;
  auto* list = dynamic_cast<CListBox*>(GetDlgItem(kSummary));
  if (!list) return TRUE;
  auto line = [&](const char16_t* label, const CString& value) {
    list->AddString(LookupString(label) + CString(u": ") + value);
  };
  line(u"IDS_PhysicalDNO", IntToText(SelectedPhysicalDisk().value));
  // Primary is checked first. Otherwise, logical mode reads as a logical drive, and the remaining
  // case is extended.
  line(u"IDS_PartitonType", LookupString(s.primaryChosen ? u"IDS_Primary" : s.logicalMode ? u"IDS_LogicalDrive" : u"IDS_Extended"));
  line(u"IDS_PartitonSize", FormatSectorCount(static_cast<uint64_t>(std::max<int64_t>(s.newSize, 0)) * kSectorsPerMb));
  static const char16_t* kOptions[] = {u"IDS_NoFormat", u"IDS_QuickFormat", u"IDS_FullFormat"};
  line(u"IDS_FormatOption",
       LookupString(s.formatOption >= 0 && s.formatOption <= 2 ? kOptions[s.formatOption] : u"IDS_UnknownOption"));
  line(u"IDS_FileSystem", s.fileSystemName.IsEmpty() ? LookupString(u"IDS_None") : s.fileSystemName);
  return TRUE;
}

// Of the three pages, only this handler sets createConfirmed.
void CcreatePart42::OnCreate() {
  PartitionManagerState.createConfirmed = 1;
  EndDialog(IDOK);
}

void CcreatePart42::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

// Pages are linked by IDD: the first page has no back page, and the last has no next page.
void RunCreatePartitionWizard() {
  WizardRunner wizard;
  wizard.Push<CCreatePart4>({.next = CCreatePart41::IDD});
  wizard.Push<CCreatePart41>({.next = CcreatePart42::IDD, .back = CCreatePart4::IDD});
  wizard.Push<CcreatePart42>({.back = CCreatePart41::IDD});
  wizard.Run(CCreatePart4::IDD, nullptr);
}
