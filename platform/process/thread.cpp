/*
 * Runs simulated threads on detached host threads. StartThread stores each thread's id, object and
 * process context in thread-locals, so GetCurrentThreadId and the termination checks can find
 * them. One process-wide SyncLock guards end state, exit codes and waitables' state, and each
 * change is followed by NotifyStateChanged so waiters check again. Termination is a flag that the
 * thread reads at its waits and turns into a ThreadUnwind.
 */
#include "platform/process/thread.h"

#include <future>
#include <thread>

#include "platform/core/clock.h"

#include "platform/process/process.h"
#include "platform/process/process_context.h"
#include "platform/process/thread_object.h"
#include "platform/process/wait.h"

namespace platform::process {

namespace {

std::atomic<DWORD> next_thread_id{1000};
thread_local DWORD current_thread_id = 0;
thread_local std::weak_ptr<ThreadObject> current_thread;

}  // namespace

// Ids step by 4 from 1000 (1000, 1004, 1008).
DWORD NewThreadId() { return next_thread_id.fetch_add(4); }

void SetCurrentThreadWaiting(bool waiting) {
  // Does nothing on host threads that StartThread did not start, since they have no thread object.
  if (auto self = current_thread.lock()) self->waiting += waiting ? 1 : -1;
}

std::mutex& SyncLock() {
  // The mutex is never destroyed, so it can still be used during static destruction.
  static std::mutex* m = new std::mutex;
  return *m;
}

DWORD Waitable::wait(DWORD timeout_ms) {
  const DWORD me = GetCurrentThreadId();
  DWORD result = WAIT_TIMEOUT;
  // Testing and acquiring happen under SyncLock in one step, so two waiters on an auto-reset event
  // cannot both take one signal.
  bool ok = WaitUntil(
      [&] {
        std::lock_guard guard(SyncLock());
        if (!is_signaled_locked(me)) return false;
        result = acquire_locked(me);
        return true;
      },
      timeout_ms);
  if (!ok) return WAIT_TIMEOUT;
  // Acquiring changes state, such as a mutex's owner, so other waiters must check again.
  NotifyStateChanged();
  return result;
}

void EndThread(ThreadObject& thread, DWORD exit_code) {
  {
    std::lock_guard guard(SyncLock());
    // The first end wins: when a routine returns after TerminateThread, the terminate code is
    // kept.
    if (thread.ended) return;
    thread.ended = true;
    thread.exit_code = exit_code;
  }
  NotifyStateChanged();
}

bool ThreadTerminationPending() {
  auto self = current_thread.lock();
  return self && self->terminate_requested.load();
}

void CheckThreadTermination() {
  auto self = current_thread.lock();
  if (self && self->terminate_requested.load()) {
    DWORD code;
    {
      std::lock_guard guard(SyncLock());
      code = self->exit_code;
    }
    throw ThreadUnwind{code};
  }
}

void StartThread(const std::shared_ptr<ThreadObject>& thread) {
  // The creator goes on only once the new thread counts as working, so that a
  // bounded wait for it cannot expire on the virtual clock before it ran.
  std::promise<void> running;
  auto started = running.get_future();
  // Capturing the promise by reference works because the creator waits for set_value before it
  // returns, and the thread does not touch the promise after that.
  std::thread([thread, &running] {
    current_thread_id = thread->id;
    current_thread = thread;
    SetCurrentProcessContext(thread->process);
    DWORD code = 0;
    {
      platform::Clock::ActivityScope work;
      running.set_value();
      try {
        code = thread->body();
      } catch (const ThreadUnwind& unwind) {
        code = unwind.exit_code;
      }
      thread->body = nullptr;  // drop what the routine captured
      EndThread(*thread, code);
      if (thread->on_end) {
        {
          std::lock_guard guard(SyncLock());
          code = thread->exit_code;  // a terminated thread keeps the code it was given
        }
        thread->on_end(code);
        thread->on_end = nullptr;
      }
    }
  }).detach();
  started.wait();
}

}  // namespace platform::process

using platform::fail;
using namespace platform::process;

DWORD GetCurrentThreadId() {
  // A host thread that StartThread did not start gets its id lazily, on its first call here.
  if (current_thread_id == 0) current_thread_id = NewThreadId();
  return current_thread_id;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->id = NewThreadId();
  thread->process = CurrentProcessContext();
  thread->body = [start, parameter] { return start(parameter); };
  if (thread_id) *thread_id = thread->id;
  HANDLE handle = platform::OpenHandle(thread);
  StartThread(thread);
  return handle;
}

BOOL TerminateThread(HANDLE handle, DWORD exit_code) {
  auto thread = platform::ResolveHandleAs<ThreadObject>(handle);
  if (!thread) return FALSE;
  // The flag is set before the end is published, so the routine unwinds at its next wait.
  thread->terminate_requested = true;
  EndThread(*thread, exit_code);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  if (!exit_code) return fail(ERROR_INVALID_PARAMETER);
  auto thread = platform::ResolveHandleAs<ThreadObject>(handle);
  if (!thread) return FALSE;
  std::lock_guard guard(SyncLock());
  *exit_code = thread->ended ? thread->exit_code : STILL_ACTIVE;
  return TRUE;
}
