/*
 * The copy page of the file and folder migration. On opening, it resets the run's counters, sizes
 * each listed item and shows the total, and scales the bar in 512-byte units. Start first refuses
 * a destination that lies inside a folder item. It then runs the copy with a MigrationPageReport
 * set in MigrationProgress.report and ends with a message whose text and icon come from the run's
 * counters. Cancel asks first; while the copy is busy it only raises abortRequested, and a later
 * Cancel closes at once. All state shared with the copy routines lives in MigrationState and
 * MigrationProgress.
 */
#include "mainapp/migrate/migration_copy_page.h"

#include <climits>
#include <cstdio>

#include "disk/disk_context.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/path_helpers.h"
#include "program_support/shell_state.h"
#include "disk/volume_space.h"
#include "filecopy/file_copy.h"
#include "mainapp/migrate/migration_copy.h"
#include "mainapp/migrate/migration_state.h"
#include "mainapp/migrate/page_texts.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "platform/ui/winuser.h"
#include "platform/core/ctime.h"
#include "program_support/job_report.h"
#include "program_support/message_pump.h"

BEGIN_MESSAGE_MAP(CClone1, CDialog)
  ON_BN_CLICKED(kStart, &CClone1::RunFileMigration)
  ON_BN_CLICKED(kBack, &CClone1::OnMigrationBack)
END_MESSAGE_MAP()

namespace {

// Size of one item as the list shows it; an unreadable size counts 0. An
// item below a root is measured by its literal path (a name ending in a dot
// is that item's); a drive's root by its used space.
uint64_t ItemSize(const MigrationItem& item) {
  // A path with an empty leaf, such as the root "C:\", is measured as given; any other path goes
  // through LiteralPath first.
  const CString path = GetPathLeaf(item.path).IsEmpty() ? item.path : LiteralPath(item.path);
  if (item.kind == 1) {
    // The size walk moves the shared nesting counter; it is put back.
    const int32_t depth = FolderDepth;
    // Raised as the folder walk does before a descent, then put back to the saved value, so
    // listing sizes leaves the shared counter where it was for the copy.
    ++FolderDepth;
    const uint64_t size = GetFolderUsedBytes(path);
    FolderDepth = depth;
    // A tree nested too deep is listed and totalled as 0 bytes rather than given up.
    return size == kFolderTooDeep ? 0 : size;
  }
  const int64_t size = GetFileSizeBytes(path);
  // A negative size means the file could not be read, and it counts as 0.
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// The run's report over the page's items: the file at hand (1188), the
// activity dots (1117), the bar (1025), "n%" (1113), the bytes copied (1035),
// the elapsed and remaining time ("%H:%M:%S", 1186 and 1105) and the
// destination's free space (1037).
class MigrationPageReport : public JobReport {
 public:
  explicit MigrationPageReport(HWND page) : page_(page) {}
  void ShowStatus(const CString& text) override { Show(kMigrationActivity, text); }
  void ShowItem(const CString& text) override { Show(kMigrationCurrentFile, text); }
  // The position is in 512-byte units, matching the range set in OnInitDialog; a page without the
  // bar control is skipped.
  void SetProgressPos(int32_t position) override {
    if (HWND bar = GetDlgItem(page_, kMigrationProgressBar))
      SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  void ShowPercent(int32_t percent) override {
    char text[16];
    // Writes for example "42%"; 16 characters hold any int32 value with its sign and the percent
    // sign.
    std::snprintf(text, sizeof text, "%d%%", percent);
    Show(kMigrationPercent, CString(text));
  }
  void ShowCopiedBytes(uint64_t bytes) override {
    Show(kMigrationCopied, FormatByteCount(static_cast<int64_t>(bytes)));
  }
  // The span is shown as hours, minutes and seconds; for example, 3725 seconds shows as
  // "01:01:05".
  void ShowElapsed(int64_t seconds) override { Show(kMigrationElapsed, CTimeSpan(seconds).Format(u"%H:%M:%S")); }
  void ShowRemaining(int64_t seconds) override { Show(kMigrationRemaining, CTimeSpan(seconds).Format(u"%H:%M:%S")); }
  void ShowFree(uint64_t units) override { Show(kMigrationFree, FormatSectorCount(units)); }
  // Serving the page's pending messages here is what lets a Cancel click reach OnMigrationCancel
  // while the copy runs.
  void Serve() override { PumpMessages(page_); }
  void Repaint(JobRepaint how) override {
    // Now paints at once; otherwise the page is only invalidated, with its background erased only
    // for LaterErased.
    if (how == JobRepaint::Now)
      UpdateWindow(page_);
    else
      InvalidateRect(page_, nullptr, how == JobRepaint::LaterErased ? TRUE : FALSE);
  }

 private:
  void Show(int item, const CString& text) { SetDlgItemTextW(page_, item, text); }
  HWND page_;
};

}  // namespace

CString MigrationEndMessage() {
  const MigrationOutcome outcome = CurrentMigrationOutcome();
  CString text = LookupString(MigrationOutcomeKey(outcome));
  auto more = [](int32_t count, const char16_t* key) {
    // The count beyond the listed lines, then the key's text; for example, 27 failures with 20
    // listed gives "7 " and the text.
    return CString(std::to_string(count - kFailedItemsListed).c_str()) + u" " + LookupString(key);
  };
  if (MigrationState.failedCount > 0) {
    text += u"\r\n\r\n";
    text += MigrationState.failedItems;
    if (MigrationState.failedCount > kFailedItemsListed)
      text += more(MigrationState.failedCount, u"IDS_MigrateMoreFailures");
  }
  // What the destination does not keep of the files it holds: said apart
  // from what was not copied, since those files were (and not at all when
  // none was).
  if (MigrationState.notedCount > 0 && MigrationProgress.filesCopied > 0) {
    text += u"\r\n\r\n" + LookupString(u"IDS_MigrateNotKeptHead") + u"\r\n";
    text += MigrationState.notedItems;
    if (MigrationState.notedCount > kFailedItemsListed) text += more(MigrationState.notedCount, u"IDS_MigrateMoreNotKept");
  }
  return text;
}

UINT MigrationEndIcon() {
  // CompletedWithErrors and Aborted fall to the default, which is a warning.
  switch (CurrentMigrationOutcome()) {
    case MigrationOutcome::Completed: return MB_ICONINFORMATION;
    case MigrationOutcome::NothingCopied:
    case MigrationOutcome::DestinationInUse:
    case MigrationOutcome::Failed: return MB_ICONERROR;
    default: return MB_ICONWARNING;
  }
}

CClone1::CClone1(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CClone1::OnInitDialog() {
  CDialog::OnInitDialog();
  // A flag left from an earlier run would make the first Cancel close without asking.
  MigrationProgress.abortRequested = 0;
  CenterWindow();
  // Cleared so that the end message and icon speak of this run only.
  DiskContext.ioErrorCount = 0;
  MigrationState.failedCount = 0;
  MigrationState.failedItems.Empty();
  ShowMigrationPageTexts(*this, fonts_, u"IDS_FileFolder", u"IDS_FileFolderFileH5", u"IDS_FileFolderFileH6",
                         {{kConfirmGroup, u"IDS_Confirm"},
                          {kSourceGroup, u"IDS_Source1"},
                          {kDestinationGroup, u"IDS_Destination1"},
                          {kProgressGroup, u"IDS_Progress"},
                          {kConfirmText, u"IDS_CloneFiles"},
                          {kElapsedLabel, u"IDS_ElapsedTime"},
                          {kRemainingLabel, u"IDS_RemainingTime1"},
                          {kCopiedLabel, u"IDS_Copied"},
                          {kAvailableLabel, u"IDS_Available"},
                          {kStart, u"IDS_StartFileMigrate"}, {kBack, u"IDS_Back"}, {IDCANCEL, u"IDS_Cancel"}});
  // A network destination starting with '\' has no drive letter, so no free space is shown;
  // otherwise the first character is taken as the drive letter.
  if (!MigrationState.destination.IsEmpty() && MigrationState.destination[0] != u'\\')
    SetDlgItemText(kAvailable, FormatSectorCount(GetFreeSectors(MigrationState.destination[0])));
  MigrationProgress.copiedBytes = 0;
  SetDlgItemText(kCopied, FormatByteCount(0));

  MigrationState.totalBytes = 0;
  auto* list = static_cast<CListBox*>(GetDlgItem(kItems));
  // Bounded both by itemCount and by the vector's size; entry 0 is never used.
  for (int32_t i = 1; i <= MigrationState.itemCount && i < static_cast<int32_t>(MigrationState.items.size()); ++i) {
    const MigrationItem& item = MigrationState.items[static_cast<size_t>(i)];
    const uint64_t size = ItemSize(item);
    // For example, the looked-up folder word, ":", "C:\Data", a blank and "1.50 MB".
    const CString line = LookupString(item.kind == 1 ? u"IDS_Folder" : u"IDS_File") + u":" + item.path + u" " +
                         FormatByteCount(static_cast<int64_t>(size));
    if (list) list->AddString(line);
    MigrationState.totalBytes += size;
  }
  if (auto* bar = static_cast<CProgressCtrl*>(GetDlgItem(kMigrationProgressBar)))
    bar->SetRange32(0, static_cast<int>(std::min<uint64_t>(MigrationState.totalBytes / 512, INT_MAX)));
  SetDlgItemText(kTotalSize, FormatByteCount(static_cast<int64_t>(MigrationState.totalBytes)));
  SetDlgItemText(kDestinationPath, MigrationState.destination);
  return TRUE;
}

void CClone1::RunFileMigration() {
  // A destination inside a folder to be copied would copy the copy into
  // itself, over and over: refused before anything is copied.
  CString inside;
  for (int32_t i = 1; i <= MigrationState.itemCount && i < static_cast<int32_t>(MigrationState.items.size()); ++i) {
    const MigrationItem& item = MigrationState.items[static_cast<size_t>(i)];
    // The comparison is case-insensitive, so "C:\Data\Copy" is caught under a folder item
    // "c:\data".
    if (item.kind == 1 && IsSameOrInside(MigrationState.destination, item.path)) inside += u"\r\n" + item.path;
  }
  if (!inside.IsEmpty()) {
    MessageBoxW(m_hWnd, LookupString(u"IDS_MigrateDestInsideAsk") + u"\r\n" + MigrationState.destination + inside,
                ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Start and Back are disabled so that no second run or page change can begin during the copy;
  // Cancel stays enabled.
  if (CWnd* start = GetDlgItem(kStart)) start->EnableWindow(FALSE);
  if (CWnd* back = GetDlgItem(kBack)) back->EnableWindow(FALSE);
  MigrationPageReport report(m_hWnd);
  MigrationProgress.report = &report;
  // While busy is set, Cancel asks the running-copy question and only flags the abort instead of
  // closing.
  MigrationProgress.busy = 1;
  MigrationProgress.filesCopied = 0;
  MigrationProgress.activityDots.Empty();
  // The returned outcome is not used here; MigrationEndMessage and MigrationEndIcon compute it
  // again from the counters.
  RunMigrationCopy();
  MigrationProgress.busy = 0;
  MigrationProgress.report = nullptr;
  MessageBoxW(m_hWnd, MigrationEndMessage(), ShellState.messageCaption, MB_OK | MigrationEndIcon());
  // The page closes after every run, whatever the outcome.
  EndDialog(IDCANCEL);
}

void CClone1::OnCancel() { OnMigrationCancel(); }

void CClone1::OnMigrationCancel() {
  // Once an abort has been asked for, a further Cancel closes without asking again.
  if (MigrationProgress.abortRequested) {
    EndDialog(IDCANCEL);
    return;
  }
  // The migration's own questions: the clone's speak of a duplication and
  // of a destination disk left unusable, neither of which is so here.
  const CString question = LookupString(MigrationProgress.busy ? u"IDS_MigrateCancelRunning" : u"IDS_MigrateCancelAsk");
  if (MessageBoxW(m_hWnd, question, ShellState.messageCaption, MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES)
    return;
  // An idle page closes on Yes. During a run the page stays open, and the copy ends its run and
  // closes through RunFileMigration.
  if (!MigrationProgress.busy) EndDialog(IDCANCEL);
  if (CWnd* start = GetDlgItem(kStart)) start->EnableWindow(TRUE);
  MigrationProgress.abortRequested = 1;
}

void CClone1::OnMigrationBack() {
  // Back closes the page just as Cancel does; only backRequested tells the two apart.
  MigrationState.backRequested = 1;
  EndDialog(IDCANCEL);
}
