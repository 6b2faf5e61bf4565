// The wait that long disk steps make between their attempts (a volume lock
// tried again, a disk given time to show its new layout). The caller may
// hand in one that keeps its page answering (a Cancel among its messages)
// while the time passes.
#pragma once

#include <functional>

#include "platform/core/types.h"

// Waits `ms` milliseconds; false when the work is to stop (the user
// cancelled it). An empty one is a plain Sleep that never stops the work.
using StepWait = std::function<bool(DWORD ms)>;

// Runs `wait`, or sleeps when it is empty; false when the work is to stop.
bool WaitStep(const StepWait& wait, DWORD ms);
