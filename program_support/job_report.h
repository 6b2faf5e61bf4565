// What a long job of any program (the clone run and its stages, the
// bad-sector scan, the secure deletion, the migration's copy, ...) tells
// whoever watches it: its status line, the item it is at, progress, percent,
// copied amount, free space, times and format percent; the questions it
// needs the user's answer to; and a tree of the stages it ran with the
// result of each.
// The job's page implements it over its controls and message boxes; a test
// or a headless run reads what was reported. The jobs take the report as a
// nullable pointer: without one nothing is shown and every question gets its
// unattended answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/cstring.h"

// YesToAll and Cancel answer only a YesAllNoCancel question.
enum class JobAnswer { Ok, Yes, No, YesToAll, Cancel };

// How a question is put: its buttons and its icon.
enum class JobAsk {
  Note,         // OK, no icon
  Information,  // OK, the information icon
  Warning,      // OK, the exclamation icon
  YesNo,        // Yes and No, the question icon, modal to the whole program
  // Whether to write over an existing item: Yes, Yes to All (and ask no more
  // in this pass), No (write it beside under another name) or Cancel (stop
  // the job there). The question's text names the item; the watcher words
  // the question around it.
  YesAllNoCancel,
  // OK (go on) and Cancel (stop), no icon.
  OkCancel,
};

// How the watcher repaints: at once, or at its next paint (with its
// background erased first, or drawn over).
enum class JobRepaint { Now, Later, LaterErased };

// The window a question stands over.
enum class JobOwner { Page, MainDialog, None };

struct JobQuestion {
  CString text;
  JobAsk kind = JobAsk::Note;
  JobOwner owner = JobOwner::Page;
  // The system's own caption instead of the program's.
  bool systemCaption = false;
  // The answer when no one is there to ask.
  JobAnswer unattended = JobAnswer::Ok;
  // For a job below its program, which cannot word the question in the
  // program's language: the program's own text (its string resource id) that
  // the watcher shows instead of `text`; 0 when `text` is the question.
  uint32_t textId = 0;
  // Whether the question holds every window of the program (task-modal),
  // or only the one it stands over. The stick writer's watcher puts its
  // boxes either way; the other watchers put each kind as they always do.
  bool taskModal = true;
};

// One stage of a job and what came of it, with the stages it ran inside.
struct JobStage {
  enum class Result { Running, Done, Failed };
  CString name;
  Result result = Result::Running;
  // Why it failed, where the stage says.
  CString detail;
  std::vector<JobStage> steps;
};

class JobReport {
 public:
  virtual ~JobReport() = default;

  // The status line.
  virtual void ShowStatus(const CString& text) { (void)text; }
  // The progress bar's range and position, in the bar's own 32-bit units;
  // StepProgress moves it one unit on.
  virtual void SetProgressRange(int32_t high) { (void)high; }
  virtual void SetProgressPos(int32_t position) { (void)position; }
  virtual void StepProgress() {}
  // The bar at the end of its range.
  virtual void FillProgress() {}
  // The amount copied so far, in 512-byte units, or in bytes.
  virtual void ShowCopied(uint64_t units) { (void)units; }
  virtual void ShowCopiedBytes(uint64_t bytes) { (void)bytes; }
  // The item (a file's path) the job is at.
  virtual void ShowItem(const CString& text) { (void)text; }
  // The share of the whole job done, 0 to 100.
  virtual void ShowPercent(int32_t percent) { (void)percent; }
  // The space left where the job writes, in 512-byte units.
  virtual void ShowFree(uint64_t units) { (void)units; }
  // The time since the job started and the time it still expects to take.
  virtual void ShowElapsed(int64_t seconds) { (void)seconds; }
  virtual void ShowRemaining(int64_t seconds) { (void)seconds; }
  // The sector the job is at.
  virtual void ShowSector(uint64_t sector) { (void)sector; }
  // A format's percent, and whether the percent is shown at all.
  virtual void ShowFormatPercent(int32_t percent) { (void)percent; }
  virtual void ShowFormatPercentItem(bool shown) { (void)shown; }
  // Serves the watcher's pending messages (its Cancel reaches the job).
  virtual void Serve() {}
  virtual void Repaint(JobRepaint how) { (void)how; }
  // Asks the user; the answer.
  virtual JobAnswer Ask(const JobQuestion& question) { return question.unattended; }

  // ---- For jobs that stop between blocks (Yarv's restore passes) ----
  // Whether the user has asked the job to stop (Cancel on the watcher's
  // page). A job that can stop tests it after serving the watcher's
  // messages, before each block; a job without a watcher never stops.
  virtual bool IsCancelled() { return false; }

  // ---- What the stick writer's steps tell besides ----
  // Whether the job is at a step that shows no progress of its own (a format
  // clearing its first sectors), for the watcher's busy text.
  virtual void ShowBusy(bool busy) { (void)busy; }
  // One line added to the job's log of its steps (the watcher keeps the log).
  virtual void AddLogLine(const CString& line) { (void)line; }

  // The stage tree: a stage begun inside another is one of its steps.
  void BeginStage(const CString& name);
  // Ends the innermost stage begun, with its result.
  void EndStage(bool succeeded);
  // The innermost stage's detail (a reason for its failure).
  void SetStageDetail(const CString& detail);
  const std::vector<JobStage>& stages() const { return stages_; }

 private:
  JobStage* Open();
  std::vector<JobStage> stages_;
  size_t depth_ = 0;  // stages begun and not ended
};

// The same through a nullable report: `question`'s unattended answer without one.
JobAnswer AskUser(JobReport* report, const JobQuestion& question);
