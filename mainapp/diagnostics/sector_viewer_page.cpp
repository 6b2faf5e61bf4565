/*
 * Shows one native sector of the target named by DiskSelection as a hex dump and moves through the
 * target. OnInitDialog sizes the target from DiskSelection or, for a whole disk, from its measured
 * length, opens the disk and resets ViewerSector to 0. Every button then sets ViewerSector and
 * calls ShowSector, which clamps it, reads the sector at the target's start plus that number and
 * redraws the dump. OnCancel closes the disk that OnInitDialog opened.
 */
#include "mainapp/diagnostics/sector_viewer_page.h"

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "mainapp/page_parts/deletion_texts.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

int64_t ViewerSector = 0;
DRUM_FRESH_STATE(ViewerSector);

// Close goes through OnCancel, so the disk opened for reading is closed before the dialog ends.
BEGIN_MESSAGE_MAP(CViewDiskData, CDialog)
  ON_BN_CLICKED(kGo, &CViewDiskData::OnGo)
  ON_BN_CLICKED(kStart, &CViewDiskData::OnStart)
  ON_BN_CLICKED(kEnd, &CViewDiskData::OnEnd)
  ON_BN_CLICKED(kPrevious, &CViewDiskData::OnPrevious)
  ON_BN_CLICKED(kNext, &CViewDiskData::OnNext)
  ON_BN_CLICKED(kClose, &CViewDiskData::OnCancel)
END_MESSAGE_MAP()

namespace {

// Native sector size in 512-byte units for the selected disk; a non-positive multiplier counts as
// 1. A disk of 4096-byte sectors gives 8, and the buffer then holds 4096 bytes.
uint32_t Multiplier() {
  const int32_t m = SectorMultiplierOf(DiskSelection.diskNumber);
  return m > 0 ? static_cast<uint32_t>(m) : 1;
}

}  // namespace

void OpenSectorViewer() {
  CViewDiskData viewer;
  viewer.DoModal();
}

CViewDiskData::CViewDiskData(CWnd* parent) : CDialog(IDD, parent) {}

// With no sectors the last sector is 0, so the clamps in ShowSector hold ViewerSector at 0.
int64_t CViewDiskData::LastSector() const {
  return sectorCount_ > 0 ? static_cast<int64_t>(sectorCount_) - 1 : 0;
}

BOOL CViewDiskData::OnInitDialog() {
  CDialog::OnInitDialog();
  ApplyPageHeader(*this, fonts_, u"IDS_ViewDiskDataCap");
  SetDlgItemText(page_header::kSubtitle, LookupString(u"IDS_ViewDiskDataH2"));
  SetDlgItemText(kTargetLabel, LookupString(u"IDS_DiskPartition") + u":");
  SetDlgItemText(kSectorLabel, LookupString(u"IDS_Sector"));
  SetDlgItemText(kStart, LookupString(u"IDS_StartSec"));
  SetDlgItemText(kEnd, LookupString(u"IDS_EndSec"));
  SetDlgItemText(kPrevious, LookupString(u"IDS_previous"));
  SetDlgItemText(kNext, LookupString(u"IDS_forward"));
  SetDlgItemText(kClose, LookupString(u"IDS_Close"));
  SetDlgItemText(kGo, LookupString(u"IDS_ViewSectorNo"));
  dumpFont_.CreateFont(ShellState.winPEMode ? 14 : 10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Courier New");
  if (CWnd* dump = GetDlgItem(kDump)) dump->SetFont(&dumpFont_, TRUE);
  ReadDiskGeometry(DiskSelection.diskNumber);
  // The selection's own count is the default; a whole disk replaces it with its length units
  // divided by the multiplier, e.g. 1,000,000 units with a multiplier of 8 give 125,000 native
  // sectors.
  sectorCount_ = DiskSelection.sectorCount;
  // A whole disk ends at its real end, past its last whole cylinder.
  if (DiskSelection.kind == kSelectionWholeDisk)
    if (const uint64_t units = ReadDiskLengthUnits(DiskSelection.diskNumber); units > 0) sectorCount_ = units / Multiplier();
  // The disk must be open before ShowSector reads it, and the buffer must hold one native sector,
  // multiplier times 512 bytes.
  OpenDiskRead(DiskSelection.diskNumber);
  buffer_.assign(static_cast<size_t>(Multiplier()) * 512, 0);
  SetDlgItemText(kTarget, DeletionTargetText(DiskSelection));
  // ViewerSector is global, so each opening starts again at the target's first sector.
  ViewerSector = 0;
  ShowSector();
  return TRUE;
}

bool CViewDiskData::ShowSector() {
  // The low clamp runs before the high one; with an empty target LastSector is 0, and both clamps
  // leave 0.
  if (ViewerSector < 0) ViewerSector = 0;
  if (ViewerSector > LastSector()) ViewerSector = LastSector();
  SetDlgItemText(kSectorEdit, Int64ToText(ViewerSector));
  const uint32_t m = Multiplier();
  const uint64_t native = DiskSelection.startSector + static_cast<uint64_t>(ViewerSector);
  CString dump;
  if (ReadDiskSectors(buffer_.data(), native, static_cast<int32_t>(m)) == 0) {
    // As wide as the last offset of the target's true length needs (a whole
    // disk's listed size stops at its last whole cylinder).
    const int digits = HexOffsetDigits(sectorCount_ * m * 512);
    // Sixteen bytes per line: a 512-byte sector gives 32 lines, a 4096-byte one 256.
    for (uint32_t offset = 0; offset < m * 512; offset += 16) {
      WCHAR line[kHexLineColumns + 1];
      // The base passed is the sector's start in 512-byte units: sector 3 with a multiplier of 8
      // gives 24.
      FormatHexLine(line, buffer_.data(), offset, static_cast<uint64_t>(ViewerSector) * m, digits);
      dump += line;
      dump += u"\r\n";
    }
  } else {
    dump = LookupString(u"IDS_SectorUnreadable");
  }
  SetDlgItemText(kDump, dump);
  return true;
}

void CViewDiskData::OnGo() {
  // A typed number that is negative or past the end is clamped by ShowSector, not rejected.
  ViewerSector = TextToInt64(GetDlgItemText(kSectorEdit));
  ShowSector();
}

void CViewDiskData::OnStart() {
  ViewerSector = 0;
  ShowSector();
}

void CViewDiskData::OnEnd() {
  ViewerSector = LastSector();
  ShowSector();
}

void CViewDiskData::OnNext() {
  // At the last sector Next does nothing and so skips a second read of the same sector; Previous
  // relies on ShowSector's clamp at 0.
  if (ViewerSector >= LastSector()) return;
  ++ViewerSector;
  ShowSector();
}

void CViewDiskData::OnPrevious() {
  --ViewerSector;
  ShowSector();
}

void CViewDiskData::OnCancel() {
  // Pairs with OpenDiskRead in OnInitDialog.
  CloseCurrentDisk();
  EndDialog(IDCANCEL);
}
