/*
 * Keeps the exit hook and interceptor in one process-wide state under a mutex. Exit copies each
 * out under the lock and calls it unlocked, so a hook may install another hook. It then flushes
 * the C streams and ends the process.
 */
#include "platform/core/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/core/fresh_state.h"

namespace platform {
namespace {

struct ExitState {
  std::mutex mutex;
  ExitHook hook;
  ExitInterceptor interceptor;
};

ExitState& state() {
  static ExitState* s = new ExitState;  // never destroyed: exit may run during static destruction
  return *s;
}

}  // namespace

ExitHook SetExitHook(ExitHook hook) {
  std::lock_guard lock(state().mutex);
  std::swap(state().hook, hook);
  return hook;
}
DRUM_FRESH_STATE_BY(Core, [] { SetExitHook(nullptr); });

ExitInterceptor SetExitInterceptor(ExitInterceptor interceptor) {
  std::lock_guard lock(state().mutex);
  std::swap(state().interceptor, interceptor);
  return interceptor;
}

void Exit(int code) {
  ExitInterceptor interceptor;
  {
    std::lock_guard lock(state().mutex);
    interceptor = state().interceptor;
  }
  // An interceptor that throws leaves this function here; one that returns lets the hook run.
  if (interceptor) interceptor(code);
  ExitHook hook;
  {
    std::lock_guard lock(state().mutex);
    hook = state().hook;
  }
  if (hook) hook(code);
  std::fflush(nullptr);
  // _Exit runs no atexit handlers or static destructors.
  std::_Exit(code);
}

// The replaced hook is kept and put back by the destructor, so traps nest.
ScopedExitTrap::ScopedExitTrap() : previous_(SetExitHook([](int code) { throw ProcessExit{code}; })) {}

ScopedExitTrap::~ScopedExitTrap() { SetExitHook(std::move(previous_)); }

}  // namespace platform

void ExitProcess(UINT code) { platform::Exit(static_cast<int>(code)); }
