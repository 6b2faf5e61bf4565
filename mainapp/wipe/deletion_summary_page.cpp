/*
 * Shows the finished deletion and builds its text report from the run's shared state:
 * DiskSelection, DeleteStartText, SelectedWipeMethod, DeleteAbortRequested, DiskContext's error
 * count, the unwritten runs and DeleteSnapshotSector. OnInitDialog fills the controls and then
 * calls BuildDeletionReport, so the report matches the page it came with. The anonymous-namespace
 * helpers give both the same texts. Save Report writes the text through SaveDeletionReport, and
 * Finish closes either at once after an abort or after offering a restart.
 */
#include "mainapp/wipe/deletion_summary_page.h"

#include <algorithm>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "mainapp/diagnostics/sector_viewer_page.h"
#include "mainapp/page_parts/deletion_texts.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/shell/program_version.h"
#include "mainapp/shell/restart_prompt.h"
#include "mainapp/wipe/deletion_state.h"
#include "mainapp/wipe/wipe_methods.h"
#include "mainapp/wipe/wipe_outcome.h"
#include "platform/core/fresh_state.h"
#include "platform/core/process_exit.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

// Emptied and refilled by each BuildDeletionReport call; SaveDeletionReport writes it exactly as
// it stands.
CString DeleteReportText;
DRUM_FRESH_STATE(DeleteReportText);

BEGIN_MESSAGE_MAP(CDeleteProgressSummary, CDialog)
  ON_BN_CLICKED(kSave, &CDeleteProgressSummary::OnSave)
  ON_BN_CLICKED(kView, &CDeleteProgressSummary::OnView)
  ON_BN_CLICKED(kFinish, &CDeleteProgressSummary::OnFinish)
END_MESSAGE_MAP()

namespace {

constexpr const char16_t* kLineEnd = u"\r\n";

// The software line: "IDS_About1" up to the character before its first ".",
// two blanks and the program's file version.
CString SoftwareText() {
  CString about = LookupString(u"IDS_About1");
  // Left(dot - 1) keeps the characters before the one just before the dot: for "Tool 7.1" the dot
  // is at 6 and "Tool " remains; with no dot, or a dot first, the whole string stays.
  const int dot = about.Find(u'.');
  if (dot > 0) about = about.Left(dot - 1);
  return about + u"  " + GetProgramFileVersion();
}

// A run whose writes or checks failed is never called completed.
CString ResultText() {
  // An abort outranks errors: a stopped run reads Aborted even when some writes failed.
  if (DeleteAbortRequested) return LookupString(u"IDS_Aborted");
  return LookupString(WipeHadErrors(DiskSelection) ? u"IDS_Completed_Error" : u"IDS_Completed");
}

// Runs of unwritten sectors named on the page's line (the first line of
// the report names as many) and on each further line of the report; the
// report names at most kReportRuns.
constexpr size_t kRunsOnPage = 3;
// With 600 runs the page names runs 0 to 2 and ", ...". The report's further lines start at 3, 11,
// ... 507, which makes 64 lines, the last with 5 runs. A closing line then names the 88 runs past
// the 512 cap.
constexpr size_t kRunsPerLine = 8;
constexpr size_t kReportRuns = 512;

// "N sectors still hold their old data (first runs).", and why when the disk
// refused writing; "None" when every sector was written.
CString OldDataText(const std::vector<SectorRun>& unwritten) {
  if (unwritten.empty()) return LookupString(u"IDS_DelOldNone");
  CString text = LookupString(u"IDS_DelOldSectors");
  // %1 is the sum of sectors over all runs, not the number of runs; %2 lists only the first three
  // runs.
  text.Replace(u"%1", Int64ToText(static_cast<int64_t>(SectorsIn(unwritten))));
  CString runs = SectorRunsText(unwritten, 0, kRunsOnPage);
  if (unwritten.size() > kRunsOnPage) runs += u", ...";
  text.Replace(u"%2", runs);
  if (WipeOutcome.diskRefusedWriting) text += u" " + LookupString(u"IDS_DelRefused");
  return text;
}

// The error count with what it counts: a sector that failed counts once in
// every pass that wrote or checked it, so a four-pass method counts each
// such sector four times.
CString ErrorCountText() {
  const CString count = IntToText(DiskContext.ioErrorCount);
  // Zero is shown bare, without the text that explains how failures are counted.
  if (DiskContext.ioErrorCount == 0) return count;
  CString text = LookupString(u"IDS_DelErrCounted");
  text.Replace(u"%1", count);
  return text;
}

// Every line, empty ones too, ends in CR LF.
void AddLine(const CString& line) {
  DeleteReportText += line;
  DeleteReportText += kLineEnd;
}

}  // namespace

void BuildDeletionReport() {
  // Emptied first, so opening the page again replaces the report instead of appending to it.
  DeleteReportText.Empty();
  const DiskSelectionRecord& target = DiskSelection;
  AddLine(LookupString(u"IDS_DelProgSum2"));
  AddLine(LookupString(u"IDS_DelProgSum3") + u" " + DeleteStartText);
  AddLine(SoftwareText());
  AddLine(CString());
  AddLine(LookupString(u"IDS_Configuration"));
  AddLine(LookupString(u"IDS_DiskPartition") + u" " + DeletionReportTargetText(target));
  AddLine(LookupString(u"IDS_TotalSize") + u": " + FormatSectorCount(TargetSizeUnits(target)));
  // GetAlgoName gets the method index plus one, as the page's method line does, so both name the
  // same method.
  AddLine(LookupString(u"IDS_DelProg2") + u" " + GetAlgoName(SelectedWipeMethod + 1));
  AddLine(CString());
  AddLine(LookupString(u"IDS_Result"));
  AddLine(LookupString(u"IDS_DelResult") + u" " + ResultText());
  AddLine(LookupString(u"IDS_DelErr") + u" " + ErrorCountText());
  // The sectors that keep their old data, every run of them (up to a cap
  // with the count of the rest); nothing when every sector was written.
  const std::vector<SectorRun> unwritten = UnwrittenSectors(target);
  // Unlike the page, which shows the None text, the report leaves out the old-data lines when
  // every sector was written.
  if (!unwritten.empty()) {
    AddLine(LookupString(u"IDS_DelOldData") + u" " + OldDataText(unwritten));
    const size_t listed = std::min(unwritten.size(), kReportRuns);
    for (size_t from = kRunsOnPage; from < listed; from += kRunsPerLine)
      AddLine(u"  " + SectorRunsText(unwritten, from, std::min(kRunsPerLine, listed - from)));
    if (unwritten.size() > listed) {
      CString more = LookupString(u"IDS_DelMoreRuns");
      more.Replace(u"%1", Int64ToText(static_cast<int64_t>(unwritten.size() - listed)));
      AddLine(u"  " + more);
    }
  }
  AddLine(LookupString(u"IDS_AfterDelSnap"));
  // The offset column as wide as the sector viewer's for the same target.
  const int digits = HexOffsetDigits(TargetSizeUnits(target) * 512);
  // Only the snapshot's first 48 bytes, three 16-byte lines, go into the report; the page shows
  // all 512.
  for (uint32_t offset = 0; offset < 48; offset += 16) {
    WCHAR line[kHexLineColumns + 1];
    FormatHexLine(line, DeleteSnapshotSector, offset, 0, digits);
    // Each line is cut to a length that moves with the offset column's width (digits compared with
    // kHexOffsetDigits).
    AddLine(CString(line, 60 + digits - kHexOffsetDigits));
  }
  AddLine(CString());
}

bool SaveDeletionReport(const CString& path) {
  if (path.IsEmpty()) return false;
  HANDLE file = CreateFileForWrite(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  const uint8_t bom[2] = {0xFF, 0xFE};
  std::u16string_view text = DeleteReportText.str();
  std::string bytes(reinterpret_cast<const char*>(bom), 2);
  // Each UTF-16 unit goes low byte first: u'A' (0x0041) becomes 41 00, matching the FF FE mark.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  const DWORD written = WriteFileBytes(file, static_cast<DWORD>(bytes.size()), bytes.data());
  CloseFileHandle(file);
  // True only when every byte, the mark included, reached the file; the handle is closed either
  // way.
  return written == bytes.size();
}

CDeleteProgressSummary::CDeleteProgressSummary(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CDeleteProgressSummary::OnInitDialog() {
  CDialog::OnInitDialog();
  CloneSettings.checkedRow = -1;
  CloneSettings.destinationRow = -1;
  ApplyPageHeader(*this, fonts_, u"IDS_DelProgSumCap");
  SetDlgItemText(kSubtitle, LookupString(u"IDS_DelProgSumH2"));
  // Verdana 15, normal weight and underlined, used for the two headings. It is a member so that it
  // lives as long as the dialog whose controls use it.
  underline_.CreateFont(15, 0, 0, 0, 400, 0, 1, 0, 0, 0, 0, 0, 0, u"Verdana");
  for (int id : {kConfigurationHeading, kResultHeading})
    if (CWnd* w = GetDlgItem(id)) w->SetFont(&underline_, TRUE);
  const DiskSelectionRecord& target = DiskSelection;
  SetDlgItemText(kReportGroup, LookupString(u"IDS_DelProgSum2"));
  SetDlgItemText(kStartLabel, LookupString(u"IDS_DelProgSum3"));
  SetDlgItemText(kStartTime, DeleteStartText);
  SetDlgItemText(kSoftwareLabel, LookupString(u"IDS_DelProgSum4"));
  SetDlgItemText(kSoftware, SoftwareText());
  SetDlgItemText(kConfigurationHeading, LookupString(u"IDS_Configuration"));
  SetDlgItemText(kTargetLabel, LookupString(u"IDS_DiskPartition") + u":");
  SetDlgItemText(kTarget, DeletionReportTargetText(target));
  SetDlgItemText(kSizeLabel, LookupString(u"IDS_TotalSize"));
  SetDlgItemText(kSize, FormatSectorCount(TargetSizeUnits(target)));
  SetDlgItemText(kMethodLabel, LookupString(u"IDS_DelProg2"));
  SetDlgItemText(kMethod, GetAlgoName(SelectedWipeMethod + 1));
  SetDlgItemText(kResultHeading, LookupString(u"IDS_Result"));
  SetDlgItemText(kResultLabel, LookupString(u"IDS_DelResult"));
  SetDlgItemText(kResult, ResultText());
  SetDlgItemText(kErrorsLabel, LookupString(u"IDS_DelErr"));
  SetDlgItemText(kErrors, ErrorCountText());
  SetDlgItemText(kOldDataLabel, LookupString(u"IDS_DelOldData"));
  SetDlgItemText(kOldData, OldDataText(UnwrittenSectors(target)));
  SetDlgItemText(kSnapshotLabel, LookupString(u"IDS_AfterDelSnap"));
  SetDlgItemText(kSave, LookupString(u"IDS_Save"));
  SetDlgItemText(kView, LookupString(u"IDS_ViewDiskPartition"));
  SetDlgItemText(kFinish, LookupString(u"IDS_Finish"));
  CString dump;
  const int digits = HexOffsetDigits(TargetSizeUnits(target) * 512);
  // All 32 lines of the 512-byte snapshot, with the offset column as wide as the report's.
  for (uint32_t offset = 0; offset < 512; offset += 16) {
    WCHAR line[kHexLineColumns + 1];
    FormatHexLine(line, DeleteSnapshotSector, offset, 0, digits);
    dump += line;
    dump += kLineEnd;
  }
  // Monospaced Courier New keeps the hex columns aligned; the size is 14 under winPEMode and 10
  // otherwise.
  dump_.CreateFont(ShellState.winPEMode ? 14 : 10, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Courier New");
  if (CWnd* w = GetDlgItem(kSnapshot)) w->SetFont(&dump_, TRUE);
  SetDlgItemText(kSnapshot, dump);
  // Built last, from the same state the controls just showed.
  BuildDeletionReport();
  return TRUE;
}

void CDeleteProgressSummary::OnSave() {
  // Windows re-reads the overwritten disk's layout.
  OpenDiskReadWrite(DiskSelection.diskNumber);
  DWORD returned = 0;
  DeviceIoControl(DiskContext.currentDiskHandle, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
  // The disk is opened only for this refresh and closed before the file dialog; this runs on every
  // Save click, even when the dialog is then cancelled.
  CloseCurrentDisk();
  const CString filter = LookupString(u"IDS_DelReport") + u" (*.txt)|*.txt|";
  // Save dialog with .txt as the default extension; an existing file is replaced only after the
  // user confirms.
  CFileDialog dialog(FALSE, u".txt", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter);
  if (dialog.DoModal() != IDOK) return;
  SaveDeletionReport(dialog.GetPathName());
}

void CDeleteProgressSummary::OnView() {
  OpenSectorViewer();
}

void CDeleteProgressSummary::OnFinish() {
  // After an abort the page closes with IDCANCEL and shows no restart prompt.
  if (DeleteAbortRequested) {
    EndDialog(IDCANCEL);
    return;
  }
  // Cleared first so that only this prompt's answer counts; when accepted, the process exits at
  // once and EndDialog is never reached.
  restartAccepted = 0;
  CRestart prompt;
  prompt.DoModal();
  if (restartAccepted) ExitProcess(0);
  EndDialog(IDOK);
}
