#include "mainapp/wipe/deletion_progress_page.h"

#include <cstring>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/disk_hold.h"
#include "disk/layout_clearing.h"
#include "disk/step_wait.h"
#include "disk/volume_space.h"
#include "mainapp/diagnostics/sector_viewer_page.h"
#include "mainapp/page_parts/deletion_texts.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/wipe/deletion_state.h"
#include "mainapp/wipe/overwrite_engine.h"
#include "mainapp/wipe/wipe_methods.h"
#include "mainapp/wipe/wipe_outcome.h"
#include "platform/core/clock.h"
#include "platform/core/ctime.h"
#include "platform/core/kobject.h"
#include "platform/fs/file_api.h"
#include "platform/ui/cwnd.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "platform/ui/winuser.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "program_support/wait_cursor.h"

BEGIN_MESSAGE_MAP(CDeletionProgress, CDialog)
  ON_BN_CLICKED(kStart, &CDeletionProgress::StartDeletion)
  ON_BN_CLICKED(kBack, &CDeletionProgress::OnBack)
END_MESSAGE_MAP()

namespace {

// The message that ends a run that was not cancelled: complete only when
// every write and check succeeded; otherwise how many sectors still hold
// their old data, or that writes or checks failed.
CString ClosingText(const DiskSelectionRecord& target) {
  if (!WipeHadErrors(target)) return LookupString(u"IDS_DeleteOver");
  const uint64_t unwritten = SectorsIn(UnwrittenSectors(target));
  if (unwritten == 0) return LookupString(u"IDS_DeleteOverErrors");
  CString text = LookupString(u"IDS_DeleteOverUnwritten");
  text.Replace(u"%1", Int64ToText(static_cast<int64_t>(unwritten)));
  if (WipeOutcome.diskRefusedWriting) text += u"\n" + LookupString(u"IDS_DelRefused");
  return text;
}

UINT ClosingFlags(const DiskSelectionRecord& target) {
  return MB_OK | (WipeHadErrors(target) ? MB_ICONEXCLAMATION : 0);
}

constexpr DWORD kAnswerEveryMs = 100;

// Whether physical disk `disk` can be opened at all (without data access):
// a partition whose disk cannot be opened is run as before, its writes
// failing one by one, rather than said to be in another program's use.
bool DiskOpens(PhysicalDiskNumber disk) {
  if (disk.value < 0 || disk.value > 9) return false;
  char16_t path[] = u"\\\\.\\PhysicalDrive0";
  path[17] = static_cast<char16_t>(u'0' + disk.value);
  HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// Lets the page's messages (a Cancel among them) and the main dialog's through.
void PumpPage(HWND page) {
  PumpMessages(page);
  PumpMessages(ShellState.MainDialogHandle);
}

// The run's waits (Windows showing the cleared layout, a volume lock tried
// again) keep the page answering every 100 ms, so that a Cancel is asked at
// once; a confirmed Cancel ends the wait and the steps after it.
StepWait PageWait(HWND page) {
  return [page](DWORD ms) {
    const uint64_t end = GetTickCount64() + ms;
    for (;;) {
      PumpPage(page);
      if (DeleteAbortRequested) return false;
      const uint64_t now = GetTickCount64();
      if (now >= end) return true;
      Sleep(static_cast<DWORD>(end - now < kAnswerEveryMs ? end - now : kAnswerEveryMs));
    }
  };
}

// The run's report over the page: the pass label in 1066, the elapsed time
// in 1022 ("%H:%M:%S", hours within the day), the bar 1025; nothing once the
// page's window is gone.
class DeletionPageReport : public JobReport {
 public:
  explicit DeletionPageReport(CWnd& page) : page_(page) {}
  void ShowStatus(const CString& text) override {
    if (Shown()) page_.SetDlgItemText(CDeletionProgress::kPassText, text);
  }
  void SetProgressRange(int32_t high) override { SendToBar(PBM_SETRANGE32, 0, high); }
  void SetProgressPos(int32_t position) override { SendToBar(PBM_SETPOS, static_cast<WPARAM>(position), 0); }
  void ShowElapsed(int64_t seconds) override {
    if (Shown()) page_.SetDlgItemText(CDeletionProgress::kElapsedText, CTimeSpan(seconds).Format(u"%H:%M:%S"));
  }
  void Serve() override { PumpMessages(page_.GetSafeHwnd()); }
  void Repaint(JobRepaint how) override {
    if (!Shown()) return;
    if (how == JobRepaint::Now)
      page_.UpdateWindow();
    else
      page_.Invalidate(how == JobRepaint::LaterErased ? TRUE : FALSE);
  }

 private:
  bool Shown() const { return page_.GetSafeHwnd() != nullptr; }
  void SendToBar(UINT message, WPARAM w, LPARAM l) {
    if (!Shown()) return;
    if (CWnd* bar = page_.GetDlgItem(CDeletionProgress::kProgressBar)) bar->SendMessage(message, w, l);
  }
  CWnd& page_;
};

}  // namespace

CDeletionProgress::CDeletionProgress(CWnd* parent) : CDialog(IDD, parent), WizardPage(IDD) {}

BOOL CDeletionProgress::OnInitDialog() {
  CDialog::OnInitDialog();
  DeleteRunning = 0;
  DiskContext.ioErrorCount = 0;
  ApplyPageHeader(*this, fonts_, u"IDS_DelProgCap");
  SetDlgItemText(kSubtitle, LookupString(u"IDS_DelProgH2"));
  SetDlgItemText(kConfirmGroup, LookupString(u"IDS_Confirm"));
  SetDlgItemText(kConfirmText, LookupString(u"IDS_DelProg1"));
  SetDlgItemText(kTargetLabel, LookupString(u"IDS_DiskPartition") + u":");
  SetDlgItemText(kMethodLabel, LookupString(u"IDS_DelProg2"));
  SetDlgItemText(kProgressGroup, LookupString(u"IDS_Progress"));
  SetDlgItemText(kCurrentLabel, LookupString(u"IDS_CurrPros"));
  SetDlgItemText(kElapsedLabel, LookupString(u"IDS_ElapsedTime"));
  SetDlgItemText(kBack, LookupString(u"IDS_Back"));
  SetDlgItemText(kStart, LookupString(u"IDS_StartDel"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  SetDlgItemText(kTarget, DeletionTargetText(DiskSelection));
  SetDlgItemText(kMethod, GetAlgoName(SelectedWipeMethod + 1));
  SetDlgItemText(kElapsedText, u"00:00:00");
  return TRUE;
}

void CDeletionProgress::OnBack() {
  EndDialog(IDCANCEL);
  GoBack(nullptr);
}

void CDeletionProgress::OnCancel() {
  if (MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_DeleteCancel"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) == IDNO)
    return;
  DeleteAbortRequested = 1;
  if (!DeleteRunning) EndDialog(IDCANCEL);
}

void CDeletionProgress::StartDeletion() {
  DiskContext.ioErrorCount = 0;
  if (MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_DeleteWarning"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) == IDNO)
    return;
  DeleteAbortRequested = 0;
  DeleteRunning = 1;
  if (CWnd* w = GetDlgItem(kStart)) w->EnableWindow(FALSE);
  if (CWnd* w = GetDlgItem(kBack)) w->EnableWindow(FALSE);

  DiskSelectionRecord& target = DiskSelection;
  const PhysicalDiskNumber disk = target.diskNumber;
  // The disk is this run's from before its first write to the end, a whole
  // disk's and a partition's alike (writing any sector of the disk needs
  // it): one another program has in use is refused for that cause before
  // anything of it is erased, never taken for a disk that refuses writing.
  WholeDiskHold hold;
  // A plain open is refused (access denied, a sharing violation) only while
  // another program holds the disk; a disk that cannot be opened for any
  // other cause is not said to be in use.
  const bool held = hold.Take(disk);
  const DWORD why = held ? ERROR_SUCCESS : GetLastError();
  const bool inUse = why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION;
  if (!held && (target.kind == kSelectionWholeDisk || inUse || DiskOpens(disk))) {
    MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_DeleteDiskInUse"), ShellState.messageCaption,
                MB_OK | MB_ICONEXCLAMATION);
    DeleteRunning = 0;
    if (CWnd* w = GetDlgItem(kStart)) w->EnableWindow(TRUE);
    if (CWnd* w = GetDlgItem(kBack)) w->EnableWindow(TRUE);
    return;
  }
  SeedRandom();
  ReadDiskGeometry(disk);
  bool cleared = false;
  const StepWait wait = PageWait(GetSafeHwnd());
  if (target.kind == kSelectionWholeDisk) {
    // The first 2 GiB go too when the clone settings name a GPT job; the
    // page answers between those writes as well.
    uint64_t pumped = GetTickCount64();
    const auto betweenWrites = [&] {
      if (GetTickCount64() - pumped < kAnswerEveryMs) return;
      PumpPage(GetSafeHwnd());
      pumped = GetTickCount64();
    };
    cleared = ClearDiskLayout(disk, CloneSettings.sourceIsGpt != 0 || CloneSettings.convertToGpt != 0, betweenWrites,
                              wait);
    WaitStep(wait, 1000);
  }
  // Each pass flushes once at its end instead of after every chunk.
  OpenDiskForBulkWrites(disk);
  DeleteStartTime = CTime::GetCurrentTime().GetTime();
  WaitStep(wait, 1000);
  DeleteStartText = CTime(DeleteStartTime).Format(dateFormat + u" %H:%M");
  ViewerSector = 0;
  target.cursor = target.startSector;
  SetWaitCursor();

  // A partition's volume is locked while it is overwritten; a whole disk's
  // only when its layout could not be cleared (the volume at its start).
  // A partition without a file system has no volume to lock.
  HANDLE volume = INVALID_HANDLE_VALUE;
  const bool raw = std::u16string_view(target.fileSystemName) == u"RAW";
  const bool lock = target.kind == kSelectionWholeDisk ? !cleared : !raw;
  if (lock) {
    const int32_t m = SectorMultiplierOf(disk);
    const uint64_t byteOffset = target.startSector * static_cast<uint64_t>(m > 0 ? m : 1) * 512;
    const CString path = FindVolumeByExtent(disk, byteOffset);
    if (!path.IsEmpty()) {
      volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
      if (volume != INVALID_HANDLE_VALUE) LockVolume(volume, wait);
    }
  }
  RestoreCursor();

  DeletionPageReport report(*this);
  RunDeleteMethod(&report, target, SelectedWipeMethod);

  if (volume != INVALID_HANDLE_VALUE) UnlockVolume(volume);
  // The first sector for the report; a native sector larger than the
  // snapshot is read whole and cut.
  const int32_t m = SectorMultiplierOf(disk) > 0 ? SectorMultiplierOf(disk) : 1;
  std::vector<uint8_t> sector(static_cast<size_t>(m) * 512 > kSnapshotBytes ? static_cast<size_t>(m) * 512
                                                                            : kSnapshotBytes);
  std::memset(DeleteSnapshotSector, 0, kSnapshotBytes);
  if (ReadDiskSectors(sector.data(), target.startSector, 1) == 0)
    std::memcpy(DeleteSnapshotSector, sector.data(), kSnapshotBytes);
  if (volume != INVALID_HANDLE_VALUE) CloseHandle(volume);
  CloseCurrentDisk();

  if (!DeleteAbortRequested) MessageBoxW(GetSafeHwnd(), ClosingText(target), ShellState.messageCaption, ClosingFlags(target));
  EndDialog(IDCANCEL);
  GoNext(nullptr);
}
