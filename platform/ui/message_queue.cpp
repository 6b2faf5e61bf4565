/*
 * Emulates a Win32-style per-thread message queue. Each UI thread lazily gets a UiThread record,
 * registered by id in a global table, that holds posted, input and cross-thread job queues, a quit
 * flag, paint state and timers. Posting functions push under the target's mutex and wake it;
 * PeekMessageW and GetMessageW pull through retrieve, which first runs cross-thread jobs and
 * device changes, then takes posted, input, quit, paint and due-timer messages in that order. When
 * nothing is found, GetMessageW marks the thread idle, bumps a global state generation and lets
 * the loop backend wait. A send to another thread's window queues a job there and blocks in
 * WaitServingSends, still running jobs sent to itself, so two threads sending to each other keep
 * progressing.
 */
#include "platform/ui/message_queue.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <future>
#include <memory>
#include <unordered_map>

#include "platform/core/error.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/device_events.h"
#include "platform/ui/headless_driver.h"
#include "platform/ui/pump_guard.h"
#include "platform/ui/window_owner.h"
#include "platform/ui/time_source.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// Maps each registered thread id to its queue; next supplies ids when no id source gives one.
// Posts by id and liveness checks hold mutex while they touch the queue they found.
struct ThreadRegistry {
  std::mutex mutex;
  std::unordered_map<DWORD, UiThread*> by_id;
  DWORD next = 1;
};
// Never deleted, so the table stays usable from ThreadSlot destructors that run at thread exit.
ThreadRegistry& threads() {
  static ThreadRegistry* r = new ThreadRegistry;
  return *r;
}

// Owns the calling thread's queue; at thread exit it unregisters the queue, then signals waiters,
// whose checks treat a missing id as an ended thread.
struct ThreadSlot {
  std::unique_ptr<UiThread> thread;
  ~ThreadSlot() {
    if (!thread) return;
    {
      // Posts look the queue up under this lock and push while holding it,
      // so nobody can still be pushing once it is out of the table.
      std::lock_guard lock(threads().mutex);
      threads().by_id.erase(thread->id);
      thread.reset();
    }
    SignalThreadStateChange();
  }
};

// Threads waiting in WaitServingSends look again whenever this moves.
struct StateSignal {
  std::mutex mutex;
  std::condition_variable changed;
  // Bumped by each SignalThreadStateChange; a waiter reads it before checking its condition, so a
  // change made during the check still ends the wait.
  uint64_t generation = 0;
};
StateSignal& state_signal() {
  static StateSignal* s = new StateSignal;
  return *s;
}
thread_local ThreadSlot slot;

// A 0,0 range accepts every message; otherwise both ends are inclusive, e.g. min 0x100, max 0x109
// accepts 0x109.
bool in_range(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// A null filter accepts all; the -1 filter accepts only thread messages (null hwnd); any other
// filter accepts its own window or a message for a child whose chain of child-to-parent links
// reaches it.
bool matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (!in_range(m.message, min, max)) return false;
  if (!filter || filter == reinterpret_cast<HWND>(-1)) return filter == nullptr || m.hwnd == nullptr;
  if (m.hwnd == filter) return true;
  Window* w = FindWindowModel(m.hwnd);
  for (; w && w->is_child(); w = w->parent)
    if (w->parent->handle == filter) return true;
  return false;
}

// Like matches for windows, but -1 gets no special meaning here, and a null w passes only a null
// filter.
bool window_matches(Window* w, HWND filter) {
  if (!filter) return true;
  for (; w; w = w->is_child() ? w->parent : nullptr)
    if (w->handle == filter) return true;
  return false;
}

// Truncated to 32 bits, so the stamp wraps after about 49.7 days of clock time.
DWORD message_time() { return static_cast<DWORD>(time_source().now_ms()); }

std::atomic<LoopBackend*> installed_backend{nullptr};
// Lets loop_backend hand the installed backend only to this thread unless it serves all threads.
std::atomic<UiThread*> backend_thread{nullptr};  // the thread that installed it

// Pops one job at a time and runs it with the mutex released, so a job may post or send to this
// thread again; jobs queued meanwhile are run by the same loop.
void run_cross_sent(UiThread& t) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(t.mutex);
      if (t.cross_sent.empty()) return;
      job = std::move(t.cross_sent.front());
      t.cross_sent.pop_front();
    }
    job();
  }
}

// One retrieval step in the platform's order; false when nothing is there.
// A posted or input message (or a quit) waits for this filter.
bool has_queued(UiThread& t, HWND filter, UINT min, UINT max) {
  std::lock_guard lock(t.mutex);
  for (const MSG& m : t.posted)
    if (matches(m, filter, min, max)) return true;
  for (const MSG& m : t.input)
    if (matches(m, filter, min, max)) return true;
  // Paints and timers are not counted, so PeekMessageW calls peek_idle when only they are pending.
  return t.quit_posted && !filter && in_range(WM_QUIT, min, max);
}

// Even with remove false, cross-thread jobs and device changes still run. Paint and timer messages
// are never removed here: DispatchMessageW clears the window's invalid flag, and a timer is only
// rescheduled when remove is set.
bool retrieve(UiThread& t, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  run_cross_sent(t);
  DeliverDeviceChanges(t);
  {
    std::lock_guard lock(t.mutex);
    // Posted messages win over input even when the input arrived first; within a queue the oldest
    // matching message is taken.
    for (auto it = t.posted.begin(); it != t.posted.end(); ++it) {
      if (!matches(*it, filter, min, max)) continue;
      *out = *it;
      if (remove) t.posted.erase(it);
      return true;
    }
  }
  {
    std::lock_guard lock(t.mutex);
    for (auto it = t.input.begin(); it != t.input.end(); ++it) {
      if (!matches(*it, filter, min, max)) continue;
      *out = *it;
      if (remove) {
        // Modifier state moves with the message being handled, so GetKeyState and TranslateMessage
        // see the keys held when it was queued, not the latest typed.
        t.held_keys = it->held;
        t.input.erase(it);
      }
      return true;
    }
    // A quit comes only after both queues are empty of matches and only for an unfiltered call;
    // wParam carries the code PostQuitMessage gave.
    if (t.quit_posted && !filter && in_range(WM_QUIT, min, max)) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(t.quit_code), 0, message_time(), {}};
      if (remove) t.quit_posted = false;
      return true;
    }
  }
  // An invalid but hidden window does not count. The dirty flag is cleared only when no invalid,
  // showing window is left; windows merely excluded by the filter keep it set.
  if (t.paint_dirty && in_range(WM_PAINT, min, max)) {
    bool any = false;
    for (Window* w : t.windows) {
      if (!w->invalid) continue;
      if (!w->showing()) continue;
      any = true;
      if (!window_matches(w, filter)) continue;
      *out = MSG{w->handle, WM_PAINT, 0, 0, message_time(), {}};
      return true;
    }
    if (!any) t.paint_dirty = false;
  }
  // Picks the due timer with the earliest due time, ties going to the lower serial (set or reset
  // earlier); e.g. at now 120, timers due at 100 and 90 give the one at 90. Thread timers need an
  // unfiltered call.
  if (!t.timers.empty() && in_range(WM_TIMER, min, max)) {
    uint64_t now = time_source().now_ms();
    UiThread::Timer* best = nullptr;
    for (auto& timer : t.timers) {
      if (timer.due > now) continue;
      // A timer whose window is no longer found passes only a null filter.
      if (timer.hwnd && !window_matches(FindWindowModel(timer.hwnd), filter)) continue;
      if (!timer.hwnd && filter) continue;
      if (!best || timer.due < best->due || (timer.due == best->due && timer.serial < best->serial))
        best = &timer;
    }
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                 static_cast<DWORD>(now), {}};
      // Rescheduled from now, not from due, so a late pump gets no burst of catch-up ticks: due
      // 100, interval 50, now 180 gives next due 230.
      if (remove) best->due = now + std::max<UINT>(best->interval, 1);
      return true;
    }
  }
  return false;
}

}  // namespace

UiThread::~UiThread() = default;

// Optional supplier of thread ids; a null source or a 0 result falls back to the table's counter.
std::atomic<DWORD (*)()> thread_id_source{nullptr};

void set_thread_id_source(DWORD (*source)()) { thread_id_source.store(source); }

// Creates and registers the queue on a thread's first call. device_seen starts at the latest
// change, so a new thread is not handed older device changes.
UiThread& CurrentUiThread() {
  if (!slot.thread) {
    slot.thread = std::make_unique<UiThread>();
    slot.thread->device_seen = LatestDeviceChange();
    DWORD (*source)() = thread_id_source.load();
    DWORD given = source ? source() : 0;
    std::lock_guard lock(threads().mutex);
    slot.thread->id = given ? given : threads().next++;
    threads().by_id[slot.thread->id] = slot.thread.get();
  }
  return *slot.thread;
}

// Never creates a queue, unlike CurrentUiThread.
UiThread* CurrentUiThreadIfAny() { return slot.thread.get(); }

// A test case starts, as a program does, with nothing queued on its thread
// (a quit or a message an earlier case left) and its next look for disks due.
DRUM_FRESH_STATE_BY(Ui, [] {
  // Only a thread that already has a queue is reset; its timers, windows and cross-thread jobs are
  // left as they are.
  UiThread* t = CurrentUiThreadIfAny();
  if (!t) return;
  std::lock_guard lock(t->mutex);
  t->posted.clear();
  t->input.clear();
  t->held_keys = kNoKeysHeld;
  t->quit_posted = false;
  t->quit_code = 0;
  t->device_seen = LatestDeviceChange();
  t->next_device_poll = 0;
});

// Null when the id was never registered or its thread has ended.
UiThread* UiThreadById(DWORD id) {
  std::lock_guard lock(threads().mutex);
  auto it = threads().by_id.find(id);
  return it == threads().by_id.end() ? nullptr : it->second;
}

size_t UiThreadCount() {
  std::lock_guard lock(threads().mutex);
  return threads().by_id.size();
}

// Notifies under the table's lock; ThreadSlot unregisters under the same lock before destroying
// the queue, so none is destroyed mid-loop.
void WakeAllUiThreads() {
  std::lock_guard lock(threads().mutex);
  for (auto& [id, t] : threads().by_id) t->wake.notify_all();
}

// UINT64_MAX when there are no timers, which callers treat as no deadline.
uint64_t NextTimerDue(const UiThread& t) {
  uint64_t best = UINT64_MAX;
  for (const auto& timer : t.timers) best = std::min(best, timer.due);
  return best;
}

// Whether a PeekMessage now could run anything but a paint: a send from
// another thread, device changes to post, a message (whatever its window or
// range), a timer due, or the backend acting.
bool may_act_now(UiThread& t) {
  {
    std::lock_guard lock(t.mutex);
    if (!t.cross_sent.empty() || !t.posted.empty() || !t.input.empty() || t.quit_posted) return true;
  }
  // Ignores window and range filters, so the hook may run even when the caller's filtered peek
  // then finds nothing.
  return NextTimerDue(t) <= time_source().now_ms() || DeviceChangesDue(t) || loop_backend().peek_may_act(t);
}

void run_before_acting(UiThread& t) {
  if (!t.before_acting) return;
  // Run from a copy so a hook that replaces t.before_acting does not destroy the function while it
  // runs.
  auto let_go = t.before_acting;  // it may install or remove hooks
  let_go();
}

// The new hook runs first, then the chain it replaced. The destructor puts back that earlier
// chain, dropping anything installed after it, so these objects must end in reverse order on the
// thread that made them.
BeforeActing::BeforeActing(std::function<void()> let_go) {
  UiThread& t = CurrentUiThread();
  previous_ = std::move(t.before_acting);
  t.before_acting = [mine = std::move(let_go), outer = previous_] {
    mine();
    if (outer) outer();
  };
}

BeforeActing::~BeforeActing() { CurrentUiThread().before_acting = std::move(previous_); }

// Unfiltered and non-removing, yet it still runs cross-thread jobs and device changes, and it
// counts pending paints and due timers.
bool HasPendingMessages(UiThread& t) {
  MSG m;
  return retrieve(t, &m, nullptr, 0, 0, false);
}

void PostInputMessage(HWND hwnd, UINT message, WPARAM w, LPARAM l, unsigned held) {
  Window* win = FindWindowModel(hwnd);
  // Input for an unknown window is dropped without notice.
  if (!win) return;
  UiThread* target = win->thread;
  // For mouse messages the shift and control flags in wParam are folded into held, so the held
  // state stored with the message agrees with them.
  if (message >= WM_MOUSEMOVE && message <= WM_RBUTTONUP) {
    if (w & MK_SHIFT) held |= kShiftHeld;
    if (w & MK_CONTROL) held |= kControlHeld;
  }
  InputMessage queued;
  static_cast<MSG&>(queued) = MSG{hwnd, message, w, l, message_time(), {}};
  queued.held = held;
  {
    std::lock_guard lock(target->mutex);
    target->input.push_back(queued);
  }
  target->wake.notify_all();
}

void SignalThreadStateChange() {
  StateSignal& s = state_signal();
  {
    std::lock_guard lock(s.mutex);
    ++s.generation;
  }
  s.changed.notify_all();
}

// The Blocking guard tells the backend this thread is blocked for the whole wait, and clears that
// even if done or a job throws.
void WaitServingSends(const std::function<bool()>& done) {
  UiThread& self = CurrentUiThread();
  StateSignal& s = state_signal();
  LoopBackend& backend = loop_backend();
  struct Blocking {
    LoopBackend& backend;
    UiThread& self;
    Blocking(LoopBackend& b, UiThread& t) : backend(b), self(t) { backend.blocking(self, true); }
    ~Blocking() { backend.blocking(self, false); }
  } blocking(backend, self);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(s.mutex);
      seen = s.generation;
    }
    run_cross_sent(self);
    if (done()) return;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.generation != seen; });
  }
}

// False for an unknown id or the calling thread itself, which could never be seen idle while it
// waits. Otherwise waits until the thread sits in GetMessageW's wait with nothing posted, sent,
// typed or quit pending, or until it ends, then returns true.
bool WaitUntilThreadIdle(DWORD id) {
  if (!UiThreadById(id)) return false;
  if (UiThread* self = CurrentUiThreadIfAny(); self && self->id == id) return false;  // never idle while asking
  WaitServingSends([id] {
    // Table lock then queue lock, the same order run_on_thread and PostThreadMessageW use.
    std::lock_guard registry(threads().mutex);
    auto it = threads().by_id.find(id);
    if (it == threads().by_id.end()) return true;  // it ended
    UiThread& t = *it->second;
    std::lock_guard lock(t.mutex);
    return t.idle && t.posted.empty() && t.cross_sent.empty() && t.input.empty() && !t.quit_posted;
  });
  return true;
}

namespace {

// A job sent to another thread: the sender waits until it ran or the
// thread ended without running it.
struct SentJob {
  std::atomic<bool> done{false};
};

// A job for the calling thread runs at once. Otherwise the target's liveness is checked and the
// job pushed under the table's lock, so the queue cannot be destroyed in between; the job and its
// shared state are copied into the queue, so neither depends on the caller's frame. Returns
// whether the job ran.
bool run_on_thread(UiThread* target, const std::function<void()>& job) {
  if (target == &CurrentUiThread()) {
    job();
    return true;
  }
  auto state = std::make_shared<SentJob>();
  DWORD target_id = 0;
  {
    std::lock_guard registry(threads().mutex);
    // The window's thread must still have its queue.
    bool alive = false;
    for (auto& [id, t] : threads().by_id)
      if (t == target) {
        alive = true;
        target_id = id;
      }
    if (!alive) return false;
    std::lock_guard lock(target->mutex);
    target->cross_sent.push_back([state, job] {
      job();
      state->done = true;
      SignalThreadStateChange();
    });
    target->wake.notify_all();
  }
  SignalThreadStateChange();  // the target may itself be waiting for us
  // Done when the job ran or the target's id left the table; in the latter case the queued job is
  // destroyed with the queue unrun.
  WaitServingSends([&] { return state->done.load() || !UiThreadById(target_id); });
  return state->done.load();
}

}  // namespace

// False for an unknown window or a window whose thread has ended.
bool RunOnWindowThread(HWND hwnd, const std::function<void()>& job) {
  Window* win = FindWindowModel(hwnd);
  if (!win) return false;
  return run_on_thread(win->thread, job);
}

namespace {
std::atomic<ThreadMessageRoute> thread_message_route{nullptr};
}  // namespace

// A null route makes DispatchThreadMessage report every thread message unhandled.
void SetThreadMessageRoute(ThreadMessageRoute route) { thread_message_route = route; }

bool DispatchThreadMessage(MSG& msg) {
  ThreadMessageRoute route = thread_message_route;
  return route && route(msg);
}

// The window's owning object wins over its proc, which wins over the default procedure; an unknown
// window answers 0.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  Window* win = FindWindowModel(hwnd);
  if (!win) return 0;
  if (win->object) return win->object->OwnerWindowProc(message, w, l);
  if (win->proc) return win->proc(hwnd, message, w, l);
  return DefWindowProcW(hwnd, message, w, l);
}

// The child-to-parent chain is collected as handles and each is looked up again, so a handler that
// destroys a window in the chain leaves no pointer to walk. The innermost window is asked first;
// dialog navigation applies only to a dialog with no owning object.
bool PreTranslate(MSG& msg, HWND dialog) {
  if (!msg.hwnd) return false;  // thread messages go to the thread (DispatchThreadMessage)
  std::vector<HWND> chain;
  for (Window* w = FindWindowModel(msg.hwnd); w; w = w->is_child() ? w->parent : nullptr)
    chain.push_back(w->handle);
  for (HWND h : chain) {
    Window* w = FindWindowModel(h);
    if (w && w->object && w->object->OwnerPreTranslate(msg)) return true;
  }
  if (dialog) {
    Window* d = FindWindowModel(dialog);
    if (d && !d->object && IsDialogMessageW(dialog, &msg)) return true;
  }
  return false;
}

// The installed backend serves its installer's thread, or every thread if it says so; all others
// get the default.
LoopBackend& loop_backend() {
  static DefaultLoopBackend fallback;
  LoopBackend* installed = installed_backend.load();
  if (!installed) return fallback;
  if (installed->serves_all_threads() || CurrentUiThreadIfAny() == backend_thread.load()) return *installed;
  return fallback;
}

// Creates a queue for the calling thread if it has none, since it records that thread.
void set_loop_backend(LoopBackend* backend) {
  backend_thread = backend ? &CurrentUiThread() : nullptr;
  installed_backend = backend;
}

// On a virtual clock a pending timer makes time jump to its due time instead of sleeping. With no
// timer, a thread started by another waits for work indefinitely, while any other returns Stalled
// after 200 ms without work, which GetMessageW hands to stalled.
IdleResult DefaultLoopBackend::wait(UiThread& t) {
  uint64_t due = NextTimerDue(t);
  TimeSource& clock = time_source();
  if (clock.is_virtual()) {
    if (due != UINT64_MAX) {
      clock.advance_to(due);
      return IdleResult::Retry;
    }
    std::unique_lock lock(t.mutex);
    auto has_work = [&] {
      return !t.posted.empty() || !t.cross_sent.empty() || !t.input.empty() || t.quit_posted;
    };
    if (t.started_by_another) {
      // A thread started by another one waits for its posts as long as it takes.
      t.wake.wait(lock, has_work);
      return IdleResult::Retry;
    }
    bool woke = t.wake.wait_for(lock, std::chrono::milliseconds(200), has_work);
    return woke ? IdleResult::Retry : IdleResult::Stalled;
  }
  // On a real clock an idle loop still looks for disks come and gone.
  due = std::min(due, NextDevicePoll(t));
  std::unique_lock lock(t.mutex);
  auto has_work = [&] {
    return !t.posted.empty() || !t.cross_sent.empty() || !t.input.empty() || t.quit_posted;
  };
  if (due == UINT64_MAX) {
    t.wake.wait(lock, has_work);
  } else {
    uint64_t now = clock.now_ms();
    // A deadline already reached returns at once, so retrieve can fire the overdue timer; e.g. due
    // 1500, now 1200 waits at most 300 ms.
    if (due > now) t.wake.wait_for(lock, std::chrono::milliseconds(due - now), has_work);
  }
  return IdleResult::Retry;
}

void DefaultLoopBackend::stalled(UiThread&) {
  // Lists visible top-level windows so the error shows what the loop was waiting on.
  throw StalledLoop{"the message loop waits for input that never comes; open: " +
                    DescribeOpenWindows()};
}

namespace {
// Puts the loop on the thread's stack that GetMessageW checks for an ended loop. Removal searches
// rather than pops, so loops may end out of order.
struct LoopGuard {
  UiThread& thread;
  ModalLoop& loop;
  LoopGuard(UiThread& t, ModalLoop& l) : thread(t), loop(l) {
    loop.handle = loop.window ? loop.window->handle : nullptr;
    thread.loops.push_back(&loop);
    loop_backend().modal_started(loop);
  }
  ~LoopGuard() {
    auto it = std::find(thread.loops.begin(), thread.loops.end(), &loop);
    if (it != thread.loops.end()) thread.loops.erase(it);
    loop_backend().modal_ended(loop);
  }
};
}  // namespace

// On WM_QUIT the quit is posted again with the same code, so an enclosing loop also ends.
void RunModalLoop(ModalLoop& loop) {
  UiThread& t = CurrentUiThread();
  LoopGuard guard(t, loop);
  HWND dialog = loop.window ? loop.window->handle : nullptr;
  while (!loop.ended) {
    MSG m;
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (!PreTranslate(m, dialog)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

// Covers only visible top-level windows; characters above ASCII print as '?', e.g. message box
// "Error"; dialog 101 "Setup".
std::string DescribeOpenWindows() {
  std::string out;
  for (Window* w : TopLevelWindows()) {
    if (!w->visible()) continue;
    if (!out.empty()) out += "; ";
    switch (w->role) {
      case DialogRole::MessageBox: out += "message box"; break;
      case DialogRole::FileOpen: case DialogRole::FileSave: out += "file dialog"; break;
      case DialogRole::FolderBrowse: out += "folder dialog"; break;
      case DialogRole::Page:
        out += w->template_id ? "dialog " + std::to_string(w->template_id) : "window";
        break;
    }
    std::string title;
    for (char16_t c : w->text) title += c < 0x80 ? static_cast<char>(c) : '?';
    out += " \"" + title + "\"";
  }
  return out.empty() ? "no visible window" : out;
}

}  // namespace platform::ui

using platform::ui::CurrentUiThread;
using platform::ui::FindWindowModel;
using platform::ui::UiThread;
using platform::ui::Window;

// Same-thread windows are called directly. The result lives in shared storage because the job is
// copied into the other thread's queue; it stays 0 if that thread ends first.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  Window* win = FindWindowModel(hwnd);
  if (!win) return 0;
  UiThread& current = CurrentUiThread();
  if (win->thread == &current) return platform::ui::CallWindow(hwnd, message, w, l);
  // Another thread's window: run it on that thread and wait for the result,
  // serving what is sent to this thread meanwhile. A thread that ends
  // without running it gives 0.
  auto result = std::make_shared<LRESULT>(0);
  platform::ui::RunOnWindowThread(hwnd, [=] { *result = platform::ui::CallWindow(hwnd, message, w, l); });
  return *result;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // A null window posts a thread message to the calling thread.
  if (!hwnd) return PostThreadMessageW(CurrentUiThread().id, message, w, l);
  Window* win = FindWindowModel(hwnd);
  // An unknown window gives FALSE without setting a last error.
  if (!win) return FALSE;
  UiThread* target = win->thread;
  {
    std::lock_guard lock(target->mutex);
    target->posted.push_back(MSG{hwnd, message, w, l, platform::ui::message_time(), {}});
  }
  target->wake.notify_all();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM w, LPARAM l) {
  // Pushed under the table's lock: the queue cannot end meanwhile.
  std::lock_guard registry(platform::ui::threads().mutex);
  auto it = platform::ui::threads().by_id.find(thread_id);
  if (it == platform::ui::threads().by_id.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  UiThread* target = it->second;
  {
    std::lock_guard lock(target->mutex);
    // The null hwnd means only unfiltered or -1 retrievals find it, and DispatchMessageW routes it
    // to the thread's handler.
    target->posted.push_back(MSG{nullptr, message, w, l, platform::ui::message_time(), {}});
  }
  target->wake.notify_all();
  return TRUE;
}

// Only sets the calling thread's flag; a later call overwrites the code, and retrieve builds the
// quit once matching queued messages are gone.
void PostQuitMessage(int exit_code) {
  UiThread& t = CurrentUiThread();
  std::lock_guard lock(t.mutex);
  t.quit_posted = true;
  t.quit_code = exit_code;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg) return FALSE;
  UiThread& t = CurrentUiThread();
  // The hook runs only when more than a paint could happen.
  if (t.before_acting && platform::ui::may_act_now(t)) platform::ui::run_before_acting(t);
  // With nothing posted or typed, only paints and due timers (which a long
  // operation's own progress keeps making) stand between the pump and idle:
  // the user may act here, as between the paints of a real progress bar.
  if (!platform::ui::has_queued(t, hwnd, min, max)) platform::ui::loop_backend().peek_idle(t);
  // Only the PM_REMOVE bit of remove is used.
  return platform::ui::retrieve(t, msg, hwnd, min, max, remove & PM_REMOVE) ? TRUE : FALSE;
}

// Returns FALSE only on WM_QUIT. When nothing is found, an ended innermost modal loop gets
// WM_NULL; otherwise the thread is marked idle before the signal, so WaitUntilThreadIdle sees the
// flag, and the backend waits.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return FALSE;
  UiThread& t = CurrentUiThread();
  platform::ui::run_before_acting(t);
  for (;;) {
    if (platform::ui::retrieve(t, msg, hwnd, min, max, true)) return msg->message != WM_QUIT;
    // A loop ended by a handler or the driver gets control back before
    // anyone waits: its owner checks the flag after each message.
    if (!t.loops.empty() && t.loops.back()->ended) {
      *msg = MSG{nullptr, WM_NULL, 0, 0, 0, {}};
      return TRUE;
    }
    auto& backend = platform::ui::loop_backend();
    {
      std::lock_guard lock(t.mutex);
      t.idle = true;
    }
    platform::ui::SignalThreadStateChange();
    platform::ui::IdleResult waited = backend.wait(t);
    {
      std::lock_guard lock(t.mutex);
      t.idle = false;
    }
    if (waited == platform::ui::IdleResult::Stalled) {
      // The default backend throws here; if a backend returns instead, the loop gets a quit with
      // code -1.
      backend.stalled(t);
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(-1), 0, 0, {}};
      return FALSE;
    }
  }
}

// Only WM_KEYDOWN is translated, into a WM_CHAR queued as input behind messages already typed;
// keys with no character give FALSE.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  UINT key = static_cast<UINT>(msg->wParam);
  WPARAM ch = 0;
  if (key == VK_RETURN) ch = u'\r';
  else if (key == VK_ESCAPE) ch = 0x1B;
  else if (key == VK_TAB) ch = u'\t';
  else if (key == VK_SPACE) ch = u' ';
  else if (key == VK_BACK) ch = 0x08;
  // Ctrl with a letter makes its control character (Ctrl+A is 1).
  const unsigned held = CurrentUiThread().held_keys;
  // With Ctrl held and Alt not, a letter becomes its control character, e.g. 'C' gives 3.
  if (key >= 'A' && key <= 'Z' && (held & platform::ui::kControlHeld) && !(held & platform::ui::kAltHeld))
    ch = key - 'A' + 1;
  if (!ch) return FALSE;
  platform::ui::PostInputMessage(msg->hwnd, WM_CHAR, ch, msg->lParam, held);
  return TRUE;
}

// Only Shift, Control and Alt are tracked; a held key reports the high bit, anything else 0.
SHORT GetKeyState(int key) {
  const unsigned held = CurrentUiThread().held_keys;
  const unsigned bit = key == static_cast<int>(VK_SHIFT)     ? platform::ui::kShiftHeld
                       : key == static_cast<int>(VK_CONTROL) ? platform::ui::kControlHeld
                       : key == static_cast<int>(VK_MENU)    ? platform::ui::kAltHeld
                                                             : 0u;
  return (held & bit) ? static_cast<SHORT>(0x8000) : 0;
}

namespace platform::ui {

namespace {
// Never deleted, like the thread table.
std::function<void(HWND, LRESULT)>& end_session_observer() {
  static auto* f = new std::function<void(HWND, LRESULT)>;
  return *f;
}
}  // namespace

void SetEndSessionObserver(std::function<void(HWND window, LRESULT answer)> observer) {
  // An empty function turns the observer off, as DispatchMessageW tests it before calling.
  end_session_observer() = std::move(observer);
}

}  // namespace platform::ui

// Thread messages go, as a mutable copy, to the thread route, except WM_NULL and WM_QUIT. A timer
// message carrying a proc in lParam calls that proc instead of the window; WM_QUERYENDSESSION
// passes the window's answer to the observer.
LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (!msg->hwnd) {
    // A thread message: the thread object's PreTranslateMessage, then its map.
    if (msg->message != WM_NULL && msg->message != WM_QUIT) {
      MSG copy = *msg;
      platform::ui::DispatchThreadMessage(copy);
    }
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, static_cast<UINT_PTR>(msg->wParam), msg->time);
    return 0;
  }
  LRESULT r = platform::ui::CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_QUERYENDSESSION && platform::ui::end_session_observer())
    platform::ui::end_session_observer()(msg->hwnd, r);
  if (msg->message == WM_PAINT) {
    // A handler that did not paint must not make WM_PAINT come back forever.
    if (Window* w = FindWindowModel(msg->hwnd)) {
      w->invalid = false;
      w->erase = false;
    }
  }
  return r;
}

// Unknown windows give 0 and a 0 interval becomes 1 ms. Setting an existing window timer again
// resets its interval, due time, proc and serial. Thread timers always get a new id: from serial 4
// the id becomes 0x7005 and the stored serial 6.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  UiThread& t = CurrentUiThread();
  if (hwnd && !FindWindowModel(hwnd)) return 0;
  uint64_t now = platform::ui::time_source().now_ms();
  UINT interval = std::max<UINT>(elapse_ms, 1);
  for (auto& timer : t.timers) {
    if (timer.hwnd == hwnd && timer.id == id && hwnd) {
      timer.interval = interval;
      timer.due = now + interval;
      timer.proc = proc;
      timer.serial = ++t.timer_serial;
      return id;
    }
  }
  if (!hwnd) id = 0x7000 + static_cast<UINT_PTR>(++t.timer_serial);
  t.timers.push_back({hwnd, id, interval, now + interval, ++t.timer_serial, proc});
  return hwnd ? (id ? id : 1) : id;
}

// Removes the first of the calling thread's timers matching both window and id; FALSE if none
// does.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  UiThread& t = CurrentUiThread();
  auto it = std::find_if(t.timers.begin(), t.timers.end(),
                         [&](const UiThread::Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.timers.end()) return FALSE;
  t.timers.erase(it);
  return TRUE;
}
