/*
 * Runs the shutdown prompt. Its caption comes from ShellState and its three texts from the globals
 * below, so all of them must be set before the dialog opens.
 */
#include "mainapp/shell/shutdown_prompt.h"

#include "mainapp/shell/system_exit.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/message_map.h"
#include "program_support/shell_state.h"

CString shutdownPromptText;
CString shutdownNowText;
CString shutdownLaterText;
DRUM_FRESH_STATE(shutdownPromptText, shutdownNowText, shutdownLaterText);

BEGIN_MESSAGE_MAP(CShutDown, CDialog)
  ON_BN_CLICKED(kNowButton, &CShutDown::OnShutDownNow)
  ON_BN_CLICKED(kLaterButton, &CShutDown::OnLater)
END_MESSAGE_MAP()

CShutDown::CShutDown(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CShutDown::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(ShellState.messageCaption);
  SetDlgItemText(kMessageText, shutdownPromptText);
  SetDlgItemText(kNowButton, shutdownNowText);
  SetDlgItemText(kLaterButton, shutdownLaterText);
  return TRUE;
}

// Hands over to RestartOrShutdown with the shutdown code; the dialog is not ended here.
void CShutDown::OnShutDownNow() { RestartOrShutdown(kExitShutDown); }

// Only closes the dialog with IDCANCEL.
void CShutDown::OnLater() { EndDialog(IDCANCEL); }
