/*
 * Runs a volume format on a worker thread behind a progress dialog, and asks in a second dialog
 * whether to format now. CCFormat sets a short timer in OnInitDialog; OnTimer passes it to
 * RunOnSecondTick, which calls OnStart, which forces a quick format and blocks in
 * RunFormatWithProgress until the worker reports or ends. That loop shares FormatDone,
 * FormatSucceeded, FormatPercent and FormatWorkerRunning with the worker and pumps this dialog's
 * and the main dialog's messages, so OnCancel can end the wait. CFormatDisk leaves its answer in
 * FormatNowAnswer and closes with IDCANCEL on either button.
 */
#include "disk/format_dialogs.h"

#include <cstdio>

#include "disk/volume_space.h"
#include "platform/core/clock.h"
#include "platform/fs/file_api.h"
#include "platform/process/thread.h"
#include "platform/storage/volume_api.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_box.h"
#include "program_support/language_table.h"
#include "program_support/message_pump.h"
#include "program_support/one_shot_page.h"
#include "program_support/shell_state.h"
#include "program_support/wait_cursor.h"

namespace {

constexpr UINT kTimerId = 1224;
constexpr DWORD kPollMs = 200;
// Drive letters A to Z; RunFormatWithProgress rejects a drive index outside 0 to 25.
constexpr int kDriveCount = 26;

// Items of dialog 216.
constexpr int kStartButton = 1;
constexpr int kProgressBar = 1025;
constexpr int kFormatGroup = 1115;
constexpr int kPercentText = 1112;
constexpr int kCancelHint = 1116;
// Items of dialog 206.
constexpr int kQuestionText = 1121;
constexpr int kFormatNowButton = 1122;

}  // namespace

// ---- CCFormat ------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCFormat, CDialog)
  ON_BN_CLICKED(kStartButton, &CCFormat::OnStart)
  ON_BN_CLICKED(IDCANCEL, &CCFormat::OnCancel)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CCFormat::CCFormat(CWnd* parent) : CDialog(IDD, parent) {}

CCFormat::~CCFormat() {
  // The shared progress record must not outlive the control it names.
  if (ShellState.ProgressBar == &progress_) ShellState.ProgressBar = nullptr;
}

void CCFormat::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, kProgressBar, progress_);
}

BOOL CCFormat::OnInitDialog() {
  CDialog::OnInitDialog();
  HICON icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kIconId));
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  SetDlgItemText(kFormatGroup, LookupString(u"IDS_PartitionFormatCAP"));
  SetDlgItemText(kCancelHint, LookupString(u"IDS_CancelFormat"));
  // Cleared before the timer starts so RunOnSecondTick counts this dialog's ticks from zero.
  ShellState.OneShotTickCount = 0;
  CString title = LookupString(u"IDS_FormattingDrive") + u": ";
  // Drive index 2 gives the letter C.
  title.AppendChar(static_cast<WCHAR>(u'A' + FormatRequest.driveIndex));
  title += u":";
  SetWindowText(title);
  ShellState.OneShotTimerId = SetTimer(kTimerId, 1, nullptr);
  return TRUE;
}

void CCFormat::OnTimer(UINT_PTR id) {
  RunOnSecondTick(*this, id, [this] { OnStart(); });
}

void CCFormat::OnStart() {
  // Disabled so a second click cannot start a second worker while this one runs.
  if (CWnd* start = GetDlgItem(kStartButton)) start->EnableWindow(FALSE);
  SetWaitCursor();
  FormatRequest.quickFlag = 1;  // formats started here are always quick
  RunFormatWithProgress(&FormatRequest);
  RestoreCursor();
  // Closes with IDOK whether the format succeeded, failed or was cancelled.
  EndDialog(IDOK);
}

void CCFormat::OnCancel() {
  // The format goes on in the background; only the wait ends.
  if (MessageBoxW(m_hWnd, LookupString(u"IDS_CancelFormatMsg"), ShellState.messageCaption, MB_YESNO) == IDYES) {
    cancelled_ = true;
    // Setting FormatDone is what makes RunFormatWithProgress's loop stop.
    FormatDone = 1;
  }
}

HANDLE CCFormat::RunFormatWithProgress(FormatRequestRecord* request) {
  if (request->driveIndex < 0 || request->driveIndex >= kDriveCount) return nullptr;
  // Published so the shared progress record names this dialog's bar during the format.
  ShellState.ProgressBar = &progress_;
  progress_.ShowWindow(SW_SHOW);
  CString device = u"\\\\.\\";
  device.AppendChar(static_cast<WCHAR>(u'A' + request->driveIndex));
  device += u":";
  // Opened only to lock and unlock the volume before the worker starts; if it cannot be opened, no
  // worker starts and the result is null.
  HANDLE volume = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return nullptr;
  LockVolume(volume);
  UnlockVolume(volume);
  CloseHandle(volume);

  // Reset before the thread starts, because the polling loop below tests them and the worker sets
  // them.
  FormatDone = 0;
  FormatSucceeded = 0;
  cancelled_ = false;
  FormatWorkerRunning = true;
  FormatThread = CreateThread(nullptr, 0, FormatThreadProc, request, 0, nullptr);
  if (!FormatThread) {
    FormatWorkerRunning = false;
    std::fputs("CreateThread failed\n", stdout);
    return nullptr;
  }
  // The thread runs on after its handle is closed; only the handle's value is returned.
  CloseHandle(FormatThread);
  auto show = [&](int percent) {
    progress_.SetPos(percent);
    CString text;
    text.Format(u"(%d%%)", percent);
    SetDlgItemText(kPercentText, text);
  };
  // Also ends when the worker ended without a completion report.
  while (!FormatDone && FormatWorkerRunning) {
    // Pumping both windows keeps the cancel button and the main window answering while this loop
    // waits.
    PumpMessages(m_hWnd);
    PumpMessages(ShellState.MainDialogHandle);
    Sleep(kPollMs);
    show(FormatPercent);
  }
  if (FormatDone && !FormatSucceeded && !cancelled_) {
    // The formatter reported a failure: the bar stays where it stopped and the
    // user is told, instead of a full bar that claims the volume is ready.
    MessageBoxW(m_hWnd, LookupString(u"IDS_FormatFailed"), ShellState.messageCaption, MB_OK | MB_ICONEXCLAMATION);
    if (CWnd* percent = GetDlgItem(kPercentText)) percent->ShowWindow(SW_HIDE);
    return FormatThread;
  }
  // Reached on success, on cancellation, and when the worker ended without reporting; the bar is
  // shown full in each case.
  FormatPercent = 100;
  show(100);
  RedrawWindow();
  Sleep(kPollMs);
  if (CWnd* percent = GetDlgItem(kPercentText)) percent->ShowWindow(SW_HIDE);
  return FormatThread;
}

// ---- CFormatDisk ----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CFormatDisk, CDialog)
  ON_BN_CLICKED(kFormatNowButton, &CFormatDisk::OnFormatNow)
  ON_BN_CLICKED(IDCANCEL, &CFormatDisk::OnCancel)
END_MESSAGE_MAP()

CFormatDisk::CFormatDisk(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CFormatDisk::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(LookupString(u"IDS_Product"));
  SetDlgItemText(kQuestionText, LookupString(u"IDS_part2disk"));
  SetDlgItemText(kFormatNowButton, LookupString(u"IDS_formatnow"));
  SetDlgItemText(IDCANCEL, LookupString(u"IDS_Cancel"));
  // Defaults to no, so closing the dialog any other way also reads as no.
  FormatNowAnswer = 0;
  return TRUE;
}

void CFormatDisk::OnFormatNow() {
  FormatNowAnswer = 1;
  // Both buttons close with IDCANCEL; callers tell them apart by FormatNowAnswer.
  EndDialog(IDCANCEL);
}

void CFormatDisk::OnCancel() {
  FormatNowAnswer = 0;
  EndDialog(IDCANCEL);
}
