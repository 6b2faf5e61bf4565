/*
 * Caches getpid() in an atomic that an atfork child handler clears, so a forked child's next call
 * fetches its own id.
 */
#include "platform/core/host_pid.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<pid_t> g_pid{0};

void forget_pid() { g_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t HostPid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    // The static's initializer runs once, registering the handler on first use.
    static const bool registered = (pthread_atfork(nullptr, nullptr, forget_pid), true);
    (void)registered;
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace platform
