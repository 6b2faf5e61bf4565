/*
 * Carries the clone run's status, progress and elapsed time to a JobReport, and does the run's
 * message pumping through it. Each helper accepts a null report and then shows nothing, while
 * PumpClonePage serves the thread's messages instead. A range and position wider than 32 bits
 * share one shift. PacedPosition.Take lets a block's position through only on a new whole percent,
 * at the stage's end, or when DisplayPace is due.
 */
#include "mainapp/clone_engine/clone_report.h"

#include <algorithm>
#include <bit>

#include "mainapp/records/clone_run_state.h"
#include "platform/core/clock.h"
#include "platform/core/ctime.h"
#include "program_support/message_pump.h"
#include "program_support/shell_state.h"

namespace {

// Shift that brings `high` below 2^31.
int ProgressShift(uint64_t high) {
  // A range of 2^40 has 41 significant bits and is shifted right by 10; a range of 0 needs no
  // shift.
  const int bits = 64 - std::countl_zero(high);
  return bits > 31 ? bits - 31 : 0;
}

}  // namespace

void ShowElapsedTime(JobReport* report) {
  if (report) report->ShowElapsed(CTime::GetCurrentTime().GetTime() - CloneRunState.operationStart);
}

void PumpClonePage(JobReport* report) {
  if (report)
    report->Serve();
  else
    PumpMessages(nullptr);
  if (ShellState.MainDialogHandle) PumpMessages(ShellState.MainDialogHandle);
}

void WaitOnClonePage(JobReport* report, DWORD ms, const std::function<bool()>& done) {
  constexpr DWORD kSliceMs = 100;
  for (DWORD waited = 0; waited < ms; waited += kSliceMs) {
    if ((done && done()) || CloneRunState.cloneAborted) return;
    Sleep(std::min(kSliceMs, ms - waited));
    ShowElapsedTime(report);
    PumpClonePage(report);
  }
}

void ShowCloneStatus(JobReport* report, const CString& text) {
  CloneRunState.statusText = text;
  if (report) report->ShowStatus(text);
}

void SetCloneProgressRange(JobReport* report, uint64_t high) {
  if (report) report->SetProgressRange(static_cast<int32_t>(high >> ProgressShift(high)));
}

void SetCloneProgressPos(JobReport* report, uint64_t position, uint64_t high) {
  // Clamped first, so a position past high cannot exceed the shifted range.
  if (position > high) position = high;
  if (report) report->SetProgressPos(static_cast<int32_t>(position >> ProgressShift(high)));
}

void SetCloneProgressRange32(JobReport* report, int32_t high) {
  if (report) report->SetProgressRange(high);
}

void SetCloneProgressPos32(JobReport* report, int32_t position) {
  if (report) report->SetProgressPos(position);
}

bool DisplayPace::Due() {
  const auto now = std::chrono::steady_clock::now();
  // The first call is always due; later calls wait kInterval from the last true answer or from
  // Shown.
  if (started_ && now - last_ < kInterval) return false;
  started_ = true;
  last_ = now;
  return true;
}

void DisplayPace::Shown() {
  started_ = true;
  last_ = std::chrono::steady_clock::now();
}

bool PacedPosition::Take(uint64_t done) {
  last = done;
  const auto percent = [this](uint64_t at) { return total ? at / std::max<uint64_t>(total / 100, 1) : at; };
  if (done >= total || percent(done) != percent(shown)) {
    pace.Shown();
  } else if (!pace.Due()) {
    pending = true;
    return false;
  }
  shown = done;
  pending = false;
  return true;
}
