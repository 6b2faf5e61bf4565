#include "platform/process/shutdown.h"

#include <cstdio>
#include <mutex>

#include "platform/core/process_exit.h"
#include "platform/process/machine_link.h"
#include "platform/process/privilege.h"

namespace platform::process {

namespace {

std::mutex& handler_lock() {
  static std::mutex m;
  return m;
}

std::function<void(const ShutdownRequest&)>& handler() {
  // Allocated and never freed, so the handler still exists if a shutdown arrives while statics are
  // being destroyed.
  static auto* h = new std::function<void(const ShutdownRequest&)>;
  return *h;
}

}  // namespace

const char* ShutdownKindName(ShutdownKind kind) {
  switch (kind) {
    case ShutdownKind::LogOff:
      return "logoff";
    case ShutdownKind::Shutdown:
      return "shutdown";
    case ShutdownKind::Reboot:
      return "reboot";
    case ShutdownKind::PowerOff:
      return "poweroff";
  }
  // Reached only for a value outside the enumeration.
  return "shutdown";
}

void RequestMachineShutdown(const ShutdownRequest& request) {
  char numbers[64];
  std::snprintf(numbers, sizeof(numbers), " flags=0x%08X reason=0x%08X", request.flags, request.reason);
  MachineLog("shutdown source=" + request.source + " kind=" + ShutdownKindName(request.kind) + numbers);
  // The handler is copied under the lock and called outside it, so it can call SetShutdownHandler
  // or shut down again without deadlocking.
  std::function<void(const ShutdownRequest&)> h;
  {
    std::lock_guard guard(handler_lock());
    h = handler();
  }
  if (h) {
    h(request);
    return;
  }
  // The machine goes down and takes the host program with it, whichever
  // thread asked: the exit goes straight to the hook, past the interceptor
  // that would end only a stand-in.
  auto hook = platform::SetExitHook(nullptr);
  platform::SetExitHook(hook);
  if (hook) hook(0);
  // _Exit skips stream flushing, so buffered output is flushed here first.
  std::fflush(nullptr);
  std::_Exit(0);
}

void SetShutdownHandler(std::function<void(const ShutdownRequest&)> h) {
  std::lock_guard guard(handler_lock());
  handler() = std::move(h);
}

}  // namespace platform::process

using namespace platform::process;

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  ShutdownRequest request;
  request.source = "ExitWindowsEx";
  request.flags = flags;
  request.reason = reason;
  // POWEROFF wins over REBOOT, which wins over SHUTDOWN. Flags with both the REBOOT and SHUTDOWN
  // bits give Reboot, and flags with none of the three give LogOff.
  if (flags & EWX_POWEROFF)
    request.kind = ShutdownKind::PowerOff;
  else if (flags & EWX_REBOOT)
    request.kind = ShutdownKind::Reboot;
  else if (flags & EWX_SHUTDOWN)
    request.kind = ShutdownKind::Shutdown;
  else
    request.kind = ShutdownKind::LogOff;
  // Logging off needs no privilege. The other kinds are refused when the caller lacks the shutdown
  // privilege.
  if (request.kind != ShutdownKind::LogOff && !IsPrivilegeEnabled(SE_SHUTDOWN_NAME)) {
    MachineLog("shutdown refused source=ExitWindowsEx: SeShutdownPrivilege not enabled");
    return platform::fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  RequestMachineShutdown(request);
  return TRUE;
}
