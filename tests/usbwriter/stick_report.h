// A recording JobReport for the stick writer's tests: the log lines, the
// bar's range and positions, the files copied, the busy text and every
// message the run gave the user, with no window. It can confirm Cancel once
// the bar reaches a position or a file is copied, as the page's Cancel
// button does; and it can hold the new volume open from the moment the run
// says it locks it (another program using the stick), letting it go when
// the run asks whether to write it anyway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "program_support/job_report.h"
#include "usbwriter/iso/iso_reader.h"

class StickReport : public JobReport {
 public:
  void SetProgressRange(int32_t high) override { range = high; }
  void SetProgressPos(int32_t position) override {
    position_ = position;
    ++updates;
    if (cancelAt >= 0 && position >= cancelAt) CopyCancelRequested = true;
  }
  void ShowItem(const CString& text) override {
    items.push_back(platform::to_utf8(text.str()));
    if (cancelAtItem) CopyCancelRequested = true;
  }
  void ShowBusy(bool busy) override { busyShown += busy; }
  // As the page: Cancel confirmed is the run's record.
  bool IsCancelled() override { return CopyCancelRequested; }
  void AddLogLine(const CString& line) override {
    log += platform::to_utf8(line.str()) + "\n";
    if (line.Find(u"Drive Created: ") == 0) letter = line[line.GetLength() - 1];
    if (holdVolume && line == u"Locking Drive" && letter) {
      char16_t path[] = u"\\\\.\\X:";
      path[4] = letter;
      heldVolume = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
  }
  // A failure's message (plain OK): its text, and the key of the run's
  // first failure (one line per message, so two failures never read as
  // one). An information message is a note, no failure.
  JobAnswer Ask(const JobQuestion& question) override {
    if (question.kind == JobAsk::OkCancel) {
      asks += platform::to_utf8(question.text.str()) + (question.taskModal ? " (task-modal)\n" : "\n");
      if (heldVolume != INVALID_HANDLE_VALUE) CloseHandle(heldVolume);
      heldVolume = INVALID_HANDLE_VALUE;
      return lockAnswer;
    }
    // A plain box that holds only its owner: a notice, or a failure of the
    // disk or its layout (counted, where it counts, by the run itself).
    if (!question.taskModal) {
      boxes += platform::to_utf8(question.text.str()) + "\n";
      return JobAnswer::Ok;
    }
    if (question.kind == JobAsk::Information) {
      notes += platform::to_utf8(question.text.str()) + "\n";
      return question.unattended;
    }
    errors += (ShownCopyErrorKey ? platform::to_utf8(ShownCopyErrorKey) : std::string("?")) + "\n";
    texts += platform::to_utf8(question.text.str()) + "\n";
    return question.unattended;
  }
  int64_t position_ = 0;
  int64_t range = 0;
  int updates = 0;
  int busyShown = 0;
  int64_t cancelAt = -1;  // confirm Cancel once the bar reaches it (-1: never)
  bool cancelAtItem = false;  // confirm Cancel as the first file is copied
  std::string log;        // one line per step
  std::vector<std::string> items;
  std::string errors;
  std::string texts;  // as the user reads them
  std::string notes;
  std::string boxes;  // the plain boxes, one a line
  std::string asks;   // the OK/Cancel questions, one a line
  bool holdVolume = false;
  JobAnswer lockAnswer = JobAnswer::Ok;
  char16_t letter = 0;  // of the new volume, once the run names it
  HANDLE heldVolume = INVALID_HANDLE_VALUE;
};
