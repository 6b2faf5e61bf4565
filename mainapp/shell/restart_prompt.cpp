/*
 * Runs the restart prompt. It shows either the fixed language-table texts or the caller-set texts
 * held in the globals below. When the set text holds "%TIME", it counts down once a second and
 * accepts by itself when the count runs out; restartAccepted records the answer.
 */
#include "mainapp/shell/restart_prompt.h"

#include <string>

#include "platform/core/fresh_state.h"
#include "platform/core/text.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

uint8_t restartPromptFixedTexts = 1;
CString restartPromptText;
CString restartOkText;
CString restartCancelText;
uint8_t restartAccepted = 0;
DRUM_FRESH_STATE(restartPromptFixedTexts, restartPromptText, restartOkText, restartCancelText, restartAccepted);

namespace {

// Every "%TIME%" of the text replaced by the number.
std::u16string ReplaceTime(const CString& text, int seconds) {
  static const std::u16string placeholder = u"%TIME%";
  std::u16string out = text.GetString();
  const std::u16string number = platform::to_utf16(std::to_string(seconds));
  // The search resumes after the inserted number, so the replacing never scans its own output.
  for (size_t at = out.find(placeholder); at != std::u16string::npos; at = out.find(placeholder, at + number.size()))
    out.replace(at, placeholder.size(), number);
  return out;
}

}  // namespace

BEGIN_MESSAGE_MAP(CRestart, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CRestart::CRestart(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CRestart::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(ShellState.messageCaption);
  // The fixed texts get no countdown: the method returns before any timer is set.
  if (restartPromptFixedTexts) {
    SetDlgItemText(kMessageText, LookupString(u"IDS_Restart"));
    SetDlgItemText(IDOK, LookupString(u"IDS_RestartNow"));
    SetDlgItemText(IDCANCEL, LookupString(u"IDS_RestartLater"));
    return TRUE;
  }
  SetDlgItemText(kMessageText, restartPromptText);
  SetDlgItemText(IDOK, restartOkText);
  SetDlgItemText(IDCANCEL, restartCancelText);
  if (restartPromptText.Find(u"%TIME") >= 0) {
    // The tick count and the timer id live in ShellState and are shared with OnTimer, which
    // ignores timers with any other id.
    ShellState.OneShotTickCount = 0;
    ShowRemaining();
    ShellState.OneShotTimerId = SetTimer(kCountdownTimer, 1000, nullptr);
  }
  return TRUE;
}

void CRestart::ShowRemaining() {
  // The text is always rebuilt from restartPromptText, so each tick fills the placeholders afresh
  // rather than editing the number already shown.
  SetDlgItemText(kMessageText, ReplaceTime(restartPromptText, kCountdownSeconds - ShellState.OneShotTickCount).c_str());
  UpdateWindow();
}

void CRestart::OnTimer(UINT_PTR id) {
  CDialog::OnTimer(id);
  if (id != ShellState.OneShotTimerId) return;
  ++ShellState.OneShotTickCount;
  // Ticks 1 to kCountdownSeconds show the seconds left, down to 0. The tick after that stops the
  // timer and accepts as if OK were pressed; any later tick does nothing.
  if (ShellState.OneShotTickCount <= kCountdownSeconds) {
    ShowRemaining();
  } else if (ShellState.OneShotTickCount == kCountdownSeconds + 1) {
    KillTimer(ShellState.OneShotTimerId);
    OnOK();
  }
}

void CRestart::OnOK() {
  restartAccepted = 1;
  EndDialog(IDOK);
}

void CRestart::OnCancel() {
  restartAccepted = 0;
  EndDialog(IDCANCEL);
}
