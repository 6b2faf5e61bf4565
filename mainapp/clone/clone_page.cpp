#include "mainapp/clone/clone_page.h"

#include <algorithm>

#include "disk/disk_access.h"
#include "disk/disk_map.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/volume_space.h"
#include "mainapp/clone_engine/clone_format.h"
#include "mainapp/clone/clone_page_report.h"
#include "mainapp/clone/prescan_page.h"
#include "mainapp/clone_engine/clone_report.h"
#include "mainapp/clone_engine/clone_run.h"
#include "mainapp/clone_engine/layout_writer.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_bars.h"
#include "mainapp/records/disk_selection.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "platform/ui/winuser.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

BEGIN_MESSAGE_MAP(CClone, CDialog)
  ON_BN_CLICKED(clone_items::kStart, &CClone::OnStart)
  ON_WM_PAINT()
  ON_BN_CLICKED(clone_items::kBack, &CClone::OnBack)
  ON_BN_CLICKED(clone_items::kCancel, &CClone::OnCloneCancel)
  ON_WM_TIMER()
  ON_EN_SETFOCUS(page_header::kTitle, &CClone::OnFocusSummary)
  ON_EN_SETFOCUS(page_header::kSubtitle, &CClone::OnFocusSummary)
END_MESSAGE_MAP()

namespace {

constexpr int kTitle = 1003;
constexpr int kSubtitle = 1004;
constexpr int kSourceBarArea = 1064;
constexpr int kDestinationBarArea = 1096;
constexpr int kConfirmGroup = 1001;
constexpr int kProgressGroup = 1002;
constexpr int kConfirmText = 1012;
constexpr int kUnallocatedKey = 1086;
constexpr int kPrimaryKey = 1087;
constexpr int kLogicalKey = 1090;
constexpr int kFreeLogicalKey = 1091;
constexpr int kScanLabel = 1016;
constexpr int kScan = 1023;
constexpr int kVerifyLabel = 1029;
constexpr int kVerify = 1030;
constexpr int kCopiedLabel = 1034;
constexpr int kElapsedLabel = 1102;
constexpr int kSourceLabel = 1099;
constexpr int kDestinationLabel = 1100;
constexpr int kSource = 1094;
constexpr int kDestination = 1095;
constexpr int kTypeLabel = 1106;
constexpr int kType = 1107;
constexpr int kSizingLabel = 1108;
constexpr int kSizing = 1109;

// Bar colours (0x00BBGGRR).
constexpr COLORREF kNavy = 0x800000;       // partition outside the extended partition
constexpr COLORREF kBlue = 0xFF0000;       // logical drive
constexpr COLORREF kDarkGrey = 0x191919;   // free space outside the extended partition
constexpr COLORREF kGreen = 0x00FF00;      // free space inside it
constexpr COLORREF kYellow = 0x2AFFFF;
constexpr COLORREF kGrey = 0x7D7D7D;
constexpr COLORREF kWhite = 0xFFFFFF;

struct FixedText {
  int id;
  const char16_t* key;
};
constexpr FixedText kFixedTexts[] = {
    {kConfirmGroup, u"IDS_Confirm"},
    {kProgressGroup, u"IDS_Progress"},
    {kConfirmText, u"IDS_Clonelbl"},
    {kUnallocatedKey, u"IDS_Unallocated"},
    {kPrimaryKey, u"IDS_Primary"},
    {kLogicalKey, u"IDS_LogicalDrive"},
    {kFreeLogicalKey, u"IDS_FreeLogical"},
    {kScanLabel, u"IDS_MProgSum5"},
    {kVerifyLabel, u"IDS_MProgSum6"},
    {kCopiedLabel, u"IDS_Copied"},
    {kElapsedLabel, u"IDS_ElapsedTime"},
    {kSourceLabel, u"IDS_MProgSum1"},
    {kDestinationLabel, u"IDS_MProgSum2"},
    {4, u"IDS_Back"},
    {clone_items::kStart, u"IDS_StartMirror"},
    {2, u"IDS_Cancel"},
    {kTypeLabel, u"IDS_MProgSum3"},
    {kSizingLabel, u"IDS_MProgSum4"},
};

RECT ItemRect(CDialog& page, int id) {
  RECT r{};
  if (CWnd* item = page.GetDlgItem(id)) {
    item->GetWindowRect(&r);
    page.ScreenToClient(&r);
  }
  return r;
}

// The name a bar segment shows: " (X:)" and the type name for a lettered
// partition, the type name for another, "Free" for unused space.
CString SegmentName(const DiskMapItem& item) {
  if (item.partitionIndex < 0) return LookupString(item.outsideExtended ? u"IDS_Unallocated" : u"IDS_Free");
  return DiskBarPartitionName(item);
}

// The segment of a disk map that starts at `start` (512-byte units), -1
// when none does.
int32_t ItemStartingAt(const DiskMapItem* items, int32_t count, uint64_t start) {
  for (int32_t i = 0; i < count; ++i)
    if (items[i].partitionIndex >= 0 && items[i].start == start) return i;
  return -1;
}

// The clone page as the run's host: its items and message boxes, Back and
// Start off and Cancel on and focused once the run starts (Escape and Enter
// reach it), the pre-scan page, and the page's bar for the copy stages.
class ClonePageRunHost : public ClonePageReport {
 public:
  explicit ClonePageRunHost(CClone& page) : ClonePageReport(&page), clone_(page) {}
  void ShowRunStarted() override {
    EnableItem(clone_items::kCancel, true);
    if (CWnd* cancel = clone_.GetDlgItem(clone_items::kCancel)) clone_.GotoDlgCtrl(cancel);
    EnableItem(clone_items::kBack, false);
    EnableItem(clone_items::kStart, false);
    clone_.SetDefID(clone_items::kCancel);
  }
  bool RunPreScan() override { return RunPreCloneScan(); }
  void TakeProgress() override { clone_.TakeProgressBar(); }

 private:
  void EnableItem(int id, bool enable) {
    if (CWnd* item = clone_.GetDlgItem(id)) item->EnableWindow(enable ? TRUE : FALSE);
  }
  CClone& clone_;
};

}  // namespace

CClone::CClone(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

CClone::~CClone() {
  if (ShellState.ProgressBar == &progress_) ShellState.ProgressBar = nullptr;
}

void CClone::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, clone_items::kProgress, progress_);
}

void CClone::TakeProgressBar() {
  if (progress_.GetSafeHwnd()) ShellState.ProgressBar = &progress_;
}

BOOL CClone::OnInitDialog() {
  CDialog::OnInitDialog();
  ShellState.OneShotTickCount = 0;
  if (ShellState.oneClickRunning)
    if (CWnd* back = GetDlgItem(clone_items::kBack)) back->EnableWindow(FALSE);
  LayoutWriterState.layoutWritten = 0;
  sourceBar_ = ItemRect(*this, kSourceBarArea);
  destinationBar_ = ItemRect(*this, kDestinationBarArea);
  // What an earlier tool of this session left in the scan's flags (the
  // stand-alone scan) says nothing about this clone: its summary is a
  // clone's, and only its own pre-scan's cancel counts.
  ScanState.scanOnlySummary = 0;
  ScanState.scanCancelled = 0;
  CloneRunState.cloneAborted = 0;
  CloneRunState.cloneRunning = 0;
  CloneRunState.destinationWritten = 0;

  SetWindowText(LookupString(u"IDS_MProgCap"));
  SetPageHeaderFonts(*this, header_fonts_);
  SetDlgItemText(kTitle, LookupString(u"IDS_CloneH1"));
  SetDlgItemText(kSubtitle, LookupString(u"IDS_CloneH2"));
  for (const FixedText& t : kFixedTexts) SetDlgItemText(t.id, LookupString(t.key));

  SetDlgItemText(kSource, CloneSettings.sourceDescription);
  SetDlgItemText(kScan, LookupString(CloneSettings.badSectorScan ? u"IDS_Selected" : u"IDS_NotSelected"));
  SetDlgItemText(kVerify, LookupString(CloneSettings.verifyAfterCopy ? u"IDS_Selected" : u"IDS_NotSelected"));
  SetDlgItemText(kType, LookupString(CloneSettings.basicDuplication ? u"IDS_BasicDup" : u"IDS_SectorBySector"));
  const char16_t* sizing = CloneSettings.sizingMode == SizingMode::Automatic  ? u"IDS_Auto"
                           : CloneSettings.sizingMode == SizingMode::SameSize ? u"IDS_Same"
                                                                              : u"IDS_Manual";
  SetDlgItemText(kSizing, LookupString(sizing));
  SetDlgItemText(kDestination, CloneSettings.destinationDescription);
  SetDlgItemText(clone_items::kStatus, u"");

  TakeProgressBar();
  DiskContext.ioErrorCount = 0;
  sourceCount_ = BuildDiskMap(CloneSettings.copySourceDisk, sourceMap_, true);
  destinationCount_ = BuildDiskMap(CloneSettings.chosenDestinationDisk, destinationMap_, true);
  // Segment widths as every bar of the wizard has them (none narrower than
  // 44 pixels), and the chosen partitions outlined: in partition mode the
  // source and destination partitions, else every segment.
  LayoutDiskBarWidths(sourceMap_, sourceCount_, ListedSize(CloneSettings.copySourceDisk),
                      sourceBar_.right - sourceBar_.left);
  LayoutDiskBarWidths(destinationMap_, destinationCount_, ListedSize(CloneSettings.chosenDestinationDisk),
                      destinationBar_.right - destinationBar_.left);
  sourceChosen_ = destinationChosen_ = -1;
  if (CloneSettings.partitionMode) {
    sourceChosen_ = ItemStartingAt(sourceMap_, sourceCount_, CloneSettings.copySourceStart);
    const uint64_t m = static_cast<uint64_t>(std::max(SectorMultiplierOf(DestinationSelection.diskNumber), 1));
    destinationChosen_ = ItemStartingAt(destinationMap_, destinationCount_, DestinationSelection.startSector * m);
  }
  InvalidateRect(&sourceBar_, FALSE);

  if (ShellState.oneClickAutoMode) ShellState.OneShotTimerId = SetTimer(kAutoStartTimer, 1, nullptr);
  return TRUE;
}

void CClone::OnTimer(UINT_PTR id) {
  CDialog::OnTimer(id);
  if (id != ShellState.OneShotTimerId || ShellState.OneShotTickCount > 5) return;
  if (++ShellState.OneShotTickCount == 5) {
    KillTimer(id);
    ShellState.OneShotTickCount = 6;
    OnStart();
  }
}

void CClone::OnCloneCancel() {
  if (CloneRunState.cloneAborted) {
    CDialog::OnCancel();
    return;
  }
  // Until the run writes to the destination a stop loses nothing: the
  // question is the one before the start. The run waits for the answer (it
  // is inside this page's message pump), so it writes nothing meanwhile.
  const bool destinationAtStake = CloneRunState.cloneRunning && CloneRunState.destinationWritten;
  const CString question = LookupString(destinationAtStake ? u"IDS_MSGCANCELMIRROR" : u"IDS_mirrorcancel1");
  if (MessageBoxW(m_hWnd, question, ShellState.messageCaption, MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES)
    return;
  // A running format is never killed: the run's poll waits for it to end.
  if (!CloneRunState.cloneRunning) CDialog::OnCancel();
  CloneRunState.cloneAborted = 1;
}

void CClone::OnCancel() {
  // Escape and the close box ask like the Cancel button.
  OnCloneCancel();
}

void CClone::OnBack() {
  if (CloneRunState.cloneRunning) return;
  CDialog::OnCancel();
  GoBack(nullptr);
}

void CClone::OnFocusSummary() {
  if (CWnd* box = GetDlgItem(kConfirmGroup)) box->SetFocus();
}

void CClone::DrawBar(CDC& dc, const RECT& area, const DiskMapItem* items, int32_t count, bool destination,
                     int32_t chosen) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 2 || height <= 0) return;
  CFont font;
  font.CreateFont(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
  CFont* oldFont = dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.FillSolidRect(area.left, area.top, width, height, kWhite);
  if (count == 0) {
    dc.FillSolidRect(area.left + 1, area.top + 2, width - 2, 14, kDarkGrey);
    RECT size{area.left + 8, area.top + 20, area.left + 160, area.top + 34};
    RECT label{area.left + 8, area.top + 36, area.left + 160, area.top + 50};
    const ListedDiskIndex listed = destination ? CloneSettings.chosenDestinationDisk : CloneSettings.copySourceDisk;
    if (!listed.is_none() && listed.value < kMaxListedDisks)
      dc.DrawText(CString(FormatSectorCount(ListedSize(listed))).str(), &size, DT_LEFT | DT_SINGLELINE);
    dc.DrawText(CString(LookupString(u"IDS_Unallocated")).str(), &label, DT_LEFT | DT_SINGLELINE);
    dc.SelectObject(oldFont);
    return;
  }
  int x = 1;
  for (int32_t i = 0; i < count && x < width - 1; ++i) {
    const DiskMapItem& item = items[i];
    int w = item.pixelWidth;
    if (i == count - 1 || x + w > width - 2) w = width - 2 - x + 1;
    if (w < 1) w = 1;
    const bool partition = item.partitionIndex >= 0;
    const COLORREF fill = partition ? (item.outsideExtended ? kNavy : kBlue) : (item.outsideExtended ? kDarkGrey : kGreen);
    dc.FillSolidRect(area.left + x, area.top + 2, w, partition ? 16 : 14, fill);
    // Yellow outlines what is copied: the chosen partition, or every
    // segment when none is chosen; with system migration only the first N
    // partitions of the source.
    bool lit = chosen < 0 || i == chosen;
    if (!destination && CloneSettings.systemMigration && i >= CloneSettings.migrationPartitionCount) lit = false;
    const COLORREF outline = lit ? kYellow : kGrey;
    dc.FillSolidRect(area.left + x, area.top, w, 2, outline);
    dc.FillSolidRect(area.left + x, area.top + 19, w, 2, outline);
    dc.FillSolidRect(area.left + x, area.top, 1, 21, outline);
    dc.FillSolidRect(area.left + x + w - 1, area.top, 1, 21, outline);
    if (w >= 11) {
      CString name = SegmentName(item);
      if (destination && CloneRunState.cloneRunning && item.start == FormattingMarker)
        name = LookupString(u"IDS_Format") + name;
      RECT nameRect{area.left + x + 1, area.top + (destination ? 24 : 27), area.left + x + w - 1, area.top + 38};
      RECT sizeRect{area.left + x + 1, area.top + 40, area.left + x + w - 1, area.top + height};
      dc.DrawText(CString(name).str(), &nameRect, DT_LEFT | DT_SINGLELINE);
      dc.DrawText(CString(FormatSectorCount(item.length)).str(), &sizeRect, DT_LEFT | DT_SINGLELINE);
    }
    x += w + 2;
  }
  dc.SelectObject(oldFont);
}

void CClone::OnPaint() {
  CPaintDC dc(this);
  DrawBar(dc, sourceBar_, sourceMap_, sourceCount_, false, sourceChosen_);
  DrawBar(dc, destinationBar_, destinationMap_, destinationCount_, true, destinationChosen_);
  // The legend: a small block of each bar colour in front of its label.
  const struct {
    int id;
    COLORREF colour;
  } legend[] = {{kUnallocatedKey, kDarkGrey}, {kPrimaryKey, kNavy}, {kLogicalKey, kBlue}, {kFreeLogicalKey, kGreen}};
  for (const auto& l : legend) {
    RECT r = ItemRect(*this, l.id);
    if (r.right <= r.left) continue;
    dc.FillSolidRect(r.left - 12, r.top + 1, 9, 9, l.colour);
  }
}

bool RunPreCloneScan() {
  if (ListedPhysicalDisk(CloneSettings.chosenDestinationDisk).is_none()) return false;
  ScanTarget = PreCloneScanTarget();
  ScanState.scanAutomatic = 1;
  CBadSectorScanSummary scan;
  scan.DoModal();
  return true;
}

void CClone::OnStart() {
  ClonePageRunHost host(*this);
  if (RunClone(host)) EndRun();
}

void CClone::EndRun() {
  FinishCloneRun();
  CDialog::OnCancel();
  GoNext(nullptr);
}
