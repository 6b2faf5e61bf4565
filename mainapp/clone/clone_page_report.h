// The clone page's side of the run's report: the items of the page the run
// updates while it works (status line, progress bar, copied amount, elapsed
// time, format percent) and the message boxes its questions are asked with.
// A report over no page (null) shows nothing and still asks.
#pragma once

#include <cstdint>

#include "mainapp/clone_engine/clone_run.h"
#include "platform/core/cstring.h"

class CWnd;

namespace clone_items {
constexpr int kStart = 1011;
constexpr int kCancel = 2;
constexpr int kBack = 4;
constexpr int kProgress = 1025;
constexpr int kCopied = 1035;
constexpr int kElapsed = 1103;
constexpr int kFormatPercent = 1112;
constexpr int kStatus = 1117;
}  // namespace clone_items

class ClonePageReport : public CloneRunHost {
 public:
  explicit ClonePageReport(CWnd* page) : page_(page) {}

  void ShowStatus(const CString& text) override;
  void SetProgressRange(int32_t high) override;
  void SetProgressPos(int32_t position) override;
  void StepProgress() override;
  void ShowCopied(uint64_t units) override;
  // Item 1103: "%H:%M:%S" (hours within the day, so 25 hours show 01:00:00).
  void ShowElapsed(int64_t seconds) override;
  void ShowFormatPercent(int32_t percent) override;
  void ShowFormatPercentItem(bool shown) override;
  void Serve() override;
  void Repaint(JobRepaint how) override;
  // A message box over the page (or the main dialog, or no window), with
  // the program's caption unless the question wants the system's.
  JobAnswer Ask(const JobQuestion& question) override;

 protected:
  CWnd* page() const { return page_; }

 private:
  void SendProgress(unsigned message, uintptr_t w, intptr_t l);
  CWnd* page_;
};
