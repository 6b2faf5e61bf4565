/*
 * Runs a caller's wait, or sleeps when none is given.
 */
#include "disk/step_wait.h"

#include "platform/core/clock.h"

bool WaitStep(const StepWait& wait, DWORD ms) {
  if (wait) return wait(ms);
  Sleep(ms);
  return true;
}
