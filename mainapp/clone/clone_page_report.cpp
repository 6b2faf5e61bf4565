/*
 * Carries the copy run's reports onto the clone page's items and turns its questions into message
 * boxes. Each display method checks the page pointer first, so a report over no page drops every
 * update. Ask still shows its box then, with no owner unless the question names the main dialog.
 */
#include "mainapp/clone/clone_page_report.h"

#include "platform/core/ctime.h"
#include "platform/ui/cwnd.h"
#include "platform/ui/message_box.h"
#include "platform/ui/winuser.h"
#include "program_support/message_pump.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

// Every progress call goes through here to item kProgress; nothing is sent when the page or that
// item is missing.
void ClonePageReport::SendProgress(unsigned message, uintptr_t w, intptr_t l) {
  if (!page_) return;
  if (CWnd* bar = page_->GetDlgItem(clone_items::kProgress))
    bar->SendMessage(static_cast<UINT>(message), static_cast<WPARAM>(w), static_cast<LPARAM>(l));
}

void ClonePageReport::ShowStatus(const CString& text) {
  if (page_) page_->SetDlgItemText(clone_items::kStatus, text);
}

void ClonePageReport::SetProgressRange(int32_t high) { SendProgress(PBM_SETRANGE32, 0, high); }

void ClonePageReport::SetProgressPos(int32_t position) { SendProgress(PBM_SETPOS, static_cast<WPARAM>(position), 0); }

// PBM_DELTAPOS with 1 moves the bar one unit on from where it is, so each StepProgress counts one
// unit of the range set by SetProgressRange.
void ClonePageReport::StepProgress() { SendProgress(PBM_DELTAPOS, 1, 0); }

void ClonePageReport::ShowCopied(uint64_t units) {
  if (page_) page_->SetDlgItemText(clone_items::kCopied, FormatSectorCount(units));
}

void ClonePageReport::ShowElapsed(int64_t seconds) {
  if (page_) page_->SetDlgItemText(clone_items::kElapsed, CTimeSpan(seconds).Format(u"%H:%M:%S"));
}

void ClonePageReport::ShowFormatPercent(int32_t percent) {
  if (!page_) return;
  CString text;
  text.Format(u"(%d%%)", percent);
  page_->SetDlgItemText(clone_items::kFormatPercent, text);
}

void ClonePageReport::ShowFormatPercentItem(bool shown) {
  if (!page_) return;
  if (CWnd* item = page_->GetDlgItem(clone_items::kFormatPercent)) item->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

// With no page the pump is given a null window handle.
void ClonePageReport::Serve() { PumpMessages(page_ ? page_->GetSafeHwnd() : nullptr); }

void ClonePageReport::Repaint(JobRepaint how) {
  if (!page_) return;
  if (how == JobRepaint::Now)
    page_->RedrawWindow();
  else
    page_->Invalidate(how == JobRepaint::LaterErased ? TRUE : FALSE);
}

JobAnswer ClonePageReport::Ask(const JobQuestion& question) {
  // A question for the page gets no owner when there is no page; one for the main dialog takes the
  // shell's handle whether or not a page exists.
  HWND owner = nullptr;
  if (question.owner == JobOwner::Page && page_) owner = page_->GetSafeHwnd();
  if (question.owner == JobOwner::MainDialog) owner = ShellState.MainDialogHandle;
  // A kind outside the switch keeps MB_OK; only the two question kinds are task modal.
  UINT style = MB_OK;
  switch (question.kind) {
    case JobAsk::Note: style = MB_OK; break;
    case JobAsk::Information: style = MB_ICONINFORMATION; break;
    case JobAsk::Warning: style = MB_ICONEXCLAMATION; break;
    case JobAsk::YesNo: style = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL; break;
    case JobAsk::YesAllNoCancel: style = MB_YESNOCANCEL | MB_ICONQUESTION | MB_TASKMODAL; break;
    case JobAsk::OkCancel: style = MB_OKCANCEL; break;
  }
  // A null caption leaves the caption to MessageBoxW.
  const int answer = MessageBoxW(owner, question.text, question.systemCaption ? nullptr : ShellState.messageCaption.GetString(), style);
  // IDCANCEL reads as Cancel only for an OkCancel question; any other answer that is not Yes or No
  // reads as Ok.
  if (answer == IDCANCEL && question.kind == JobAsk::OkCancel) return JobAnswer::Cancel;
  return answer == IDYES ? JobAnswer::Yes : answer == IDNO ? JobAnswer::No : JobAnswer::Ok;
}
