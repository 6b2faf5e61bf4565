// Something a long operation holds across its message pumps that others
// would wait for (a group of file calls, file_call_group.h): let go only
// when a pump would let anything act.
//
// While a BeforeActing lives, `let_go` runs on its thread before a message
// call can run anything: before PeekMessage retrieves a message, runs a send
// from another thread, posts device changes or lets the loop's backend act
// (a script's action, a view's input), and before every GetMessage (which may
// wait for the user). A pump that finds nothing to do runs nothing, so what
// is held stays held across it. `let_go` may run many times; what it lets go
// the operation takes again itself.
#pragma once

#include <functional>

namespace platform::ui {

class BeforeActing {
 public:
  explicit BeforeActing(std::function<void()> let_go);
  ~BeforeActing();
  BeforeActing(const BeforeActing&) = delete;
  BeforeActing& operator=(const BeforeActing&) = delete;

 private:
  std::function<void()> previous_;
};

}  // namespace platform::ui
