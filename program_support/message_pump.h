// The message pump of the long loops: keeps a dialog (and the main dialog)
// responsive inside work that runs on the user-interface thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/types.h"

namespace platform::ui {
class BeforeActing;
}

// Asks the system to stay awake (once, not continuously), then serves the
// pending messages of `dialog` (and its children; the whole thread when null)
// through its and the main dialog's dialog handling, returning once none is
// pending (or after a few hundred, so that the work goes on).
void PumpMessages(HWND dialog);

// Work that holds something across its pumps that others wait for lets it
// go only when a pump would let anything act: while this lives, `let_go`
// runs before a pump of this thread runs anything (the user interface's
// BeforeActing).
class BeforePumpActs {
 public:
  explicit BeforePumpActs(std::function<void()> let_go);
  ~BeforePumpActs();
  BeforePumpActs(const BeforePumpActs&) = delete;
  BeforePumpActs& operator=(const BeforePumpActs&) = delete;

 private:
  std::unique_ptr<platform::ui::BeforeActing> hook_;
};
