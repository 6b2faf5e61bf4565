/*
 * Keeps the window models that stand in for platform windows, and implements the window functions
 * on top of them. A process-wide registry maps handles to Window objects under one lock and keeps
 * the top-level z-order under another. Each window also belongs to the UiThread that made it; that
 * thread's timers, focus, active window and queues are cleaned when the window is destroyed.
 * Creating, showing, enabling, moving and invalidating update the model, send the matching
 * messages and tell the registered observers. After a send the handle is looked up again, because
 * a handler may have destroyed the window.
 */
#include "platform/ui/window.h"

#include <QImage>
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/core/ascii_case.h"
#include "platform/core/error.h"
#include "platform/ui/control_model.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"

namespace platform::ui {

namespace {

// Each creation takes the next count for its handle, so a handle is not handed out twice.
struct Registry {
  std::mutex mutex;  // guards `by_handle` (PostMessageW looks up from any thread)
  std::unordered_map<HWND, Window*> by_handle;
  uintptr_t next = 0;
  // Top-level windows in z-order. Windows of several user-interface threads
  // come and go here, so the list changes and is copied only under its lock.
  std::mutex top_mutex;
  std::vector<Window*> top_levels;
  std::vector<WindowObserver*> observers;
  // The screen size that ScreenSize and GetSystemMetrics report; nothing in this file changes it.
  SIZE screen{1024, 768};
};

Registry& registry() {
  static Registry* r = new Registry;  // lives until exit; windows may outlive statics
  return *r;
}

void remove_from(std::vector<Window*>& list, Window* w) {
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

}  // namespace

Window::Window() = default;
Window::~Window() = default;

// True only when the window and every parent up to its top level have WS_VISIBLE. An owner's
// visibility does not count.
bool Window::showing() const {
  for (const Window* w = this; w; w = w->is_child() ? w->parent : nullptr)
    if (!w->visible()) return false;
  return true;
}

int CaptionHeight() { return 22; }
int MenuBarHeight() { return 19; }

// Frame thickness in pixels, strongest style first: a sizing frame beats a caption or dialog
// frame, which beats a thin border. WS_CAPTION is two bits (border and dialog frame), hence the
// equality test.
int FrameWidth(DWORD style) {
  if (style & WS_THICKFRAME) return 4;
  if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) return 3;
  if (style & WS_BORDER) return 1;
  return 0;
}

// Where the client area starts inside the window rectangle. A child has only its edge: 2 for
// WS_EX_CLIENTEDGE, 1 for WS_BORDER. A top-level window adds frame, caption and menu bar, e.g. a
// thick-framed, captioned window with a menu gives {4, 4 + 22 + 19} = {4, 45}.
POINT Window::client_offset() const {
  if (is_child()) {
    int edge = (ex_style & WS_EX_CLIENTEDGE) ? 2 : (style & WS_BORDER) ? 1 : 0;
    return {edge, edge};
  }
  int frame = FrameWidth(style);
  int caption = (style & WS_CAPTION) == WS_CAPTION ? CaptionHeight() : 0;
  int menu_bar = menu ? MenuBarHeight() : 0;
  return {frame, frame + caption + menu_bar};
}

// The client size is the window size minus the offset on the left and top and a frame on the right
// and bottom; for a child, the right and bottom edges equal its left edge. E.g. a 300x200 window
// with caption and thick frame and no menu: 300-4-4 = 292 wide, 200-26-4 = 170 high. Never
// negative.
RECT Window::client_rect() const {
  POINT off = client_offset();
  int frame_right = off.x;
  int frame_bottom = is_child() ? off.x : FrameWidth(style);
  LONG w = rect.right - rect.left - off.x - frame_right;
  LONG h = rect.bottom - rect.top - off.y - frame_bottom;
  return {0, 0, std::max<LONG>(w, 0), std::max<LONG>(h, 0)};
}

// Recurses up the parent chain, since a child's rect is relative to its parent's client area.
POINT Window::client_origin_on_screen() const {
  POINT off = client_offset();
  POINT p{rect.left + off.x, rect.top + off.y};
  if (is_child()) {
    POINT parent_origin = parent->client_origin_on_screen();
    p.x += parent_origin.x;
    p.y += parent_origin.y;
  }
  return p;
}

Window* Window::top_level() {
  Window* w = this;
  while (w->is_child()) w = w->parent;
  return w;
}

void AddWindowObserver(WindowObserver* observer) { registry().observers.push_back(observer); }
void RemoveWindowObserver(WindowObserver* observer) {
  auto& v = registry().observers;
  v.erase(std::remove(v.begin(), v.end(), observer), v.end());
}
void NotifyWindowChanged(Window& window) {
  for (auto* o : registry().observers) o->window_changed(window);
}
void NotifyWindowRepainted(Window& window) {
  for (auto* o : registry().observers) o->window_repainted(window);
}
void NotifyWindowInvalidated(Window& window) {
  for (auto* o : registry().observers) o->window_invalidated(window);
}

// Null and unknown handles both set ERROR_INVALID_WINDOW_HANDLE.
Window* FindWindowModel(HWND handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.by_handle.find(handle);
  if (it == r.by_handle.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Returns a copy, so callers can walk it while windows are created or destroyed.
std::vector<Window*> TopLevelWindows() {
  auto& r = registry();
  std::lock_guard lock(r.top_mutex);
  return r.top_levels;
}

// Class names match without regard to ASCII case; any class not in the table is Generic.
WindowKind KindForClass(const std::u16string& name, DWORD style) {
  struct Entry {
    const char16_t* name;
    WindowKind kind;
  };
  static const Entry table[] = {
      {u"#32770", WindowKind::Dialog},          {u"Static", WindowKind::Static},
      {u"Button", WindowKind::Button},          {u"Edit", WindowKind::Edit},
      {u"RichEdit20W", WindowKind::RichEdit},   {u"RichEdit20A", WindowKind::RichEdit},
      {u"RICHEDIT50W", WindowKind::RichEdit},   {u"RichEdit", WindowKind::RichEdit},
      {u"ListBox", WindowKind::ListBox},        {u"ComboBox", WindowKind::ComboBox},
      {u"SysListView32", WindowKind::ListView}, {u"SysTreeView32", WindowKind::TreeView},
      {u"msctls_progress32", WindowKind::Progress},
      {u"msctls_trackbar32", WindowKind::Slider},
  };
  for (const auto& e : table)
    if (AsciiEqualNoCase(name, e.name)) return e.kind;
  return WindowKind::Generic;
}

// Handles are 0x10000 + 4*n, so the first window gets 0x10004 and none equals the desktop handle
// 0x10000 that GetDesktopWindow returns.
Window* CreateWindowModel(const CreateParams& p) {
  auto& r = registry();
  UiThread& thread = CurrentUiThread();
  auto* w = new Window;
  {
    std::lock_guard lock(r.mutex);
    r.next += 1;
    w->handle = reinterpret_cast<HWND>(0x10000 + 4 * r.next);
    r.by_handle[w->handle] = w;
  }
  w->thread = &thread;
  w->class_name = p.class_name;
  w->text = p.text;
  w->rect = p.rect;
  w->style = p.style;
  w->ex_style = p.ex_style;
  w->id = p.id;
  w->template_id = p.template_id;
  w->role = p.role;
  w->kind = KindForClass(p.class_name, p.style);
  // Only a WS_CHILD style together with a parent makes a child. Otherwise WS_CHILD is cleared and
  // the window joins the top levels.
  if ((p.style & WS_CHILD) && p.parent) {
    w->parent = p.parent;
    // New children go to the bottom of the z-order, as the platform does
    // (template order is tab order, and the first control is on top).
    p.parent->children.push_back(w);
  } else {
    w->style &= ~WS_CHILD;
    // The owner is always a top-level window: a child given as owner is replaced by its top level.
    w->owner = p.owner ? p.owner->top_level() : nullptr;
    std::lock_guard lock(r.top_mutex);
    // A topmost window goes to the very front. Any other goes in front of the first non-topmost
    // window: behind every topmost window, above the other ordinary ones.
    if (w->ex_style & WS_EX_TOPMOST) {
      r.top_levels.insert(r.top_levels.begin(), w);
    } else {
      auto it = std::find_if(r.top_levels.begin(), r.top_levels.end(),
                             [](Window* t) { return !(t->ex_style & WS_EX_TOPMOST); });
      r.top_levels.insert(it, w);
    }
  }
  thread.windows.push_back(w);
  // Made after the window is registered and filled in, so MakeControlModel sees the window's kind
  // and style.
  w->control = MakeControlModel(w->kind, *w);
  if (p.object) {
    w->object = p.object;
    p.object->OwnerAttached(w->handle);
  }
  for (auto* o : r.observers) o->window_created(*w);
  // A window created visible is marked for painting with erase; its children are not included.
  if (w->visible()) Invalidate(*w, true, false);
  return w;
}

// The `destroying` flag stops a second destruction of the same window, for example from a
// WM_DESTROY handler or an owner chain. The order is: owned windows, WM_DESTROY, children depth
// first, then thread state, lists, the handle map and queued messages, and last the attached
// objects before delete.
void DestroyWindowModel(Window* w) {
  if (!w || w->destroying) return;
  w->destroying = true;
  auto& r = registry();
  // Owned top-level windows go first, as on the platform.
  std::vector<Window*> owned;
  // Walks the copy from TopLevelWindows, because destroying owned windows changes the list.
  for (Window* t : TopLevelWindows())
    if (t->owner == w) owned.push_back(t);
  for (Window* t : owned) {
    if (t->thread == w->thread) {
      DestroyWindowModel(t);
      continue;
    }
    // Another thread's window is destroyed only by that thread; it loses its owner.
    HWND h = t->handle;
    // Only the owner link is cleared on the other thread; that window itself stays alive.
    RunOnWindowThread(h, [h] {
      if (Window* o = FindWindowModel(h)) o->owner = nullptr;
    });
  }

  SendMessageW(w->handle, WM_DESTROY, 0, 0);
  // Copied, because each child's destruction removes it from `children`.
  std::vector<Window*> kids = w->children;
  for (Window* c : kids) DestroyWindowModel(c);

  UiThread& thread = *w->thread;
  thread.timers.erase(std::remove_if(thread.timers.begin(), thread.timers.end(),
                                     [w](const UiThread::Timer& t) { return t.hwnd == w->handle; }),
                      thread.timers.end());
  // Any focus on a child was already dropped when that child was destroyed above, so only this
  // window is checked.
  if (thread.focus == w->handle) thread.focus = nullptr;
  if (thread.active == w->handle) thread.active = nullptr;
  for (auto* o : r.observers) o->window_destroyed(*w);
  if (w->parent) remove_from(w->parent->children, w);
  {
    std::lock_guard lock(r.top_mutex);
    remove_from(r.top_levels, w);
  }
  remove_from(thread.windows, w);
  {
    std::lock_guard lock(r.mutex);
    r.by_handle.erase(w->handle);
  }
  // Drop queued messages for the dead window.
  {
    std::lock_guard lock(thread.mutex);
    auto dead = [w](const MSG& m) { return m.hwnd == w->handle; };
    thread.posted.erase(std::remove_if(thread.posted.begin(), thread.posted.end(), dead),
                        thread.posted.end());
    thread.input.erase(std::remove_if(thread.input.begin(), thread.input.end(), dead),
                       thread.input.end());
  }
  // `object` is cleared before OwnerDetached, so the object's handler finds no link back. The
  // attached object is told with true and the wrapper with false.
  if (w->object) {
    WindowOwner* obj = w->object;
    w->object = nullptr;
    obj->OwnerDetached(true);
  }
  if (w->wrapper) w->wrapper->OwnerDetached(false);
  delete w;
}

namespace {
// Tells the observers about `w` and the children marked with it or
// covered by its painting.
void notify_invalidated(Window& w, bool children, int depth) {
  // Nesting is capped at 32 levels, and hidden children are skipped. Without `children`, children
  // are still reported unless the parent clips them (WS_CLIPCHILDREN), because the parent's
  // painting covers them.
  NotifyWindowInvalidated(w);
  if (depth >= 32 || (!children && (w.style & WS_CLIPCHILDREN))) return;
  for (Window* c : w.children)
    if (c->visible()) notify_invalidated(*c, children, depth + 1);
}

// Marks the owning thread as needing paint so its loop paints. `erase` only accumulates and is
// never cleared here. Hidden children are marked too.
void mark_invalid(Window& w, bool erase, bool children, int depth) {
  w.invalid = true;
  w.erase = w.erase || erase;
  w.thread->paint_dirty = true;
  if (children && depth < 32)
    for (Window* c : w.children) mark_invalid(*c, erase, true, depth + 1);
}
}  // namespace

// Marks first and tells the observers after, so an observer sees the new invalid flags.
void Invalidate(Window& w, bool erase, bool children) {
  mark_invalid(w, erase, children, 0);
  notify_invalidated(w, children, 0);
}

// Descends from the top-level window. At each level, the first visible child in z-order whose rect
// holds the point, and which does not answer HTTRANSPARENT, becomes the next level. A disabled
// child stops the search at its parent. The result carries the point in the found window's client
// coordinates.
MouseHit HitTestMouse(Window& top, POINT screen) {
  Window* w = &top;
  for (int depth = 0;; ++depth) {
    POINT o = w->client_origin_on_screen();
    POINT local{screen.x - o.x, screen.y - o.y};
    if (depth >= 32) return {w, local};  // nesting is capped
    // A hit-test handler may change the children: walk a copy by handle.
    std::vector<HWND> kids;
    for (Window* c : w->children) kids.push_back(c->handle);
    Window* next = nullptr;
    for (HWND h : kids) {
      // The handle may be gone if an earlier hit-test handler destroyed that child.
      Window* c = FindWindowModel(h);
      if (!c || !c->visible() || !PtInRect(&c->rect, local)) continue;
      if (!c->enabled()) break;  // the parent takes the mouse
      // Windows of this thread answer for themselves; another thread's
      // window gets its class's answer (a send would wait on that thread).
      LRESULT code = c->thread != &CurrentUiThread()
                         ? DefaultHitTest(*c)
                         : SendMessageW(h, WM_NCHITTEST, 0, MAKELONG(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
      if (code == HTTRANSPARENT || !FindWindowModel(h)) continue;
      next = c;
      break;
    }
    if (!next) return {w, local};
    w = next;
  }
}

std::vector<Window*> PaintOrder(const Window& parent) {
  std::vector<Window*> layers, transparent;
  layers.reserve(parent.children.size());
  // Walking down the z-order, each child paints after those above it: over
  // them, unless it clips them out. A WS_EX_TRANSPARENT child paints only
  // after every sibling beneath it, so it shows over all of them (a text
  // over a banner that was brought above it).
  for (Window* c : parent.children) {
    // E.g. children A (clipping), B, T (transparent) and C (clipping), listed top first, give the
    // order C, A, B, T. Clipping children come first, the lowest of them first, then the others
    // top-down, and transparent ones last.
    if (c->style & WS_CLIPSIBLINGS)
      layers.insert(layers.begin(), c);
    else if (c->ex_style & WS_EX_TRANSPARENT)
      transparent.push_back(c);
    else
      layers.push_back(c);
  }
  layers.insert(layers.end(), transparent.begin(), transparent.end());
  return layers;
}

// Moves the cursor to the point first, then hit-tests from the top level of `over`, so the mouse
// may land on a sibling or child above it.
MouseHit MouseLanding(Window& over, POINT client) {
  POINT o = over.client_origin_on_screen();
  POINT screen{client.x + o.x, client.y + o.y};
  SetCursorPos(screen.x, screen.y);
  return HitTestMouse(*over.top_level(), screen);
}

LRESULT DefaultHitTest(const Window& w) {
  // Plain statics and group boxes let the mouse through to what lies
  // beneath them; a static with SS_NOTIFY takes clicks itself.
  bool see_through = (w.kind == WindowKind::Static && !(w.style & SS_NOTIFY)) ||
                     (w.kind == WindowKind::Button && (w.style & BS_TYPEMASK) == BS_GROUPBOX);
  return see_through ? HTTRANSPARENT : HTCLIENT;
}

// HTCLIENT always goes in the low word, with the mouse message in the high word.
void SetCursorFor(Window& under, UINT mouse_message) {
  if (under.thread != &CurrentUiThread()) return;  // its own thread sets it
  HWND h = under.handle;
  SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELONG(static_cast<WORD>(HTCLIENT), static_cast<WORD>(mouse_message)));
}

// Only windows of the hit window's thread lose their leave tracking, and each gets one
// WM_MOUSELEAVE.
void PostMouseInput(const MouseHit& hit, UINT message, WPARAM keys) {
  if (!hit.window) return;
  // Leave tracking ends for the other windows of the window's own thread
  // (a view that shows another thread's windows works while it is still).
  if (message == WM_MOUSEMOVE)
    for (Window* w : hit.window->thread->windows)
      if (w->track_leave && w != hit.window) {
        w->track_leave = false;
        PostInputMessage(w->handle, WM_MOUSELEAVE, 0, 0);
      }
  PostInputMessage(hit.window->handle, message, keys,
                   MAKELONG(static_cast<WORD>(hit.client.x), static_cast<WORD>(hit.client.y)));
}

SIZE ScreenSize() { return registry().screen; }

// The control id goes in the low word and the notification code in the high word. Nothing is sent
// for a window without a parent.
void NotifyParentCommand(Window& control, UINT code) {
  if (!control.parent) return;
  SendMessageW(control.parent->handle, WM_COMMAND,
               MAKELONG(static_cast<WORD>(control.id), static_cast<WORD>(code)),
               reinterpret_cast<LPARAM>(control.handle));
}

// The header is filled even without a parent, and 0 is returned in that case.
LRESULT NotifyParent(Window& control, NMHDR& header, UINT code) {
  header.hwndFrom = control.handle;
  header.idFrom = static_cast<UINT_PTR>(control.id);
  header.code = code;
  if (!control.parent) return 0;
  return SendMessageW(control.parent->handle, WM_NOTIFY, static_cast<WPARAM>(control.id),
                      reinterpret_cast<LPARAM>(&header));
}

}  // namespace platform::ui

// ---- free window functions ----

using platform::ui::FindWindowModel;
using platform::ui::Window;

// Keeps the last error as it was, because FindWindowModel sets it for unknown handles.
BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  DWORD saved = GetLastError();
  BOOL ok = FindWindowModel(hwnd) != nullptr;
  SetLastError(saved);
  return ok;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  platform::ui::DestroyWindowModel(w);
  return TRUE;
}

// Searches direct children only and returns the first match in z-order; grandchildren are not
// found.
HWND GetDlgItem(HWND dialog, int id) {
  Window* w = FindWindowModel(dialog);
  if (!w) return nullptr;
  for (Window* c : w->children)
    if (c->id == id) return c->handle;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  return w ? w->id : 0;
}

// A child gives its parent and a top-level window its owner; a top-level window without an owner
// gives null.
HWND GetParent(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return nullptr;
  if (w->is_child()) return w->parent->handle;
  return w->owner ? w->owner->handle : nullptr;
}

// The one handle value no window model gets, since models start at 0x10004.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(0x10000); }

// The siblings are the parent's children for a child, and the top-level list otherwise; GW_CHILD
// and GW_OWNER do not use them. An unknown relation sets ERROR_INVALID_PARAMETER.
HWND GetWindow(HWND hwnd, UINT relation) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return nullptr;
  const std::vector<Window*>& siblings =
      w->is_child() ? w->parent->children : platform::ui::TopLevelWindows();
  auto it = std::find(siblings.begin(), siblings.end(), w);
  switch (relation) {
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front()->handle;
    case GW_OWNER:
      return w->owner ? w->owner->handle : nullptr;
    case GW_HWNDFIRST:
      return siblings.empty() ? nullptr : siblings.front()->handle;
    case GW_HWNDLAST:
      return siblings.empty() ? nullptr : siblings.back()->handle;
    case GW_HWNDNEXT:
      if (it == siblings.end() || it + 1 == siblings.end()) return nullptr;
      return (*(it + 1))->handle;
    case GW_HWNDPREV:
      if (it == siblings.end() || it == siblings.begin()) return nullptr;
      return (*(it - 1))->handle;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!FindWindowModel(hwnd)) return FALSE;
  // A null text is sent as an empty one.
  return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")));
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  if (!FindWindowModel(hwnd) || !buffer || size <= 0) return 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                                       reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!FindWindowModel(hwnd)) return 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

// A missing item still leaves an empty text in a usable buffer.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, buffer, size));
}

BOOL IsWindowVisible(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  return w && w->showing();
}

// Returns whether the window was visible before. Any command other than SW_HIDE counts as showing,
// and nothing is sent when the state already matches.
BOOL ShowWindow(HWND hwnd, int command) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  BOOL was_visible = w->visible();
  bool show = command != SW_HIDE;
  if (show == static_cast<bool>(was_visible)) return was_visible;
  SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!platform::ui::FindWindowModel(hwnd)) return was_visible;
  if (show) {
    w->style |= WS_VISIBLE;
    platform::ui::Invalidate(*w, true, true);
  } else {
    w->style &= ~WS_VISIBLE;
    // Hiding a child repaints its parent, without children, so the space the child covered is
    // drawn again.
    if (w->is_child()) platform::ui::Invalidate(*w->parent, true, false);
    if (w->thread->focus) {
      // Focus inside a hidden window moves away, as on the platform.
      Window* f = FindWindowModel(w->thread->focus);
      for (Window* p = f; p; p = p->is_child() ? p->parent : nullptr)
        if (p == w) {
          w->thread->focus = nullptr;
          break;
        }
    }
  }
  // Showing a top-level window makes it active, unless the command is SW_SHOWNA or
  // SW_SHOWNOACTIVATE.
  if (show && !w->is_child() && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE)
    w->thread->active = hwnd;
  // As on the platform, showing or hiding is a change of the window's
  // position record: the window hears where it stands.
  WINDOWPOS pos{hwnd, nullptr, w->rect.left, w->rect.top, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top,
                static_cast<UINT>((show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER)};
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!platform::ui::FindWindowModel(hwnd)) return was_visible;
  platform::ui::NotifyWindowChanged(*w);
  return was_visible;
}

// Returns whether the window was disabled before. A call for another thread's window runs on that
// thread, which takes the same steps there.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  if (w->thread != &platform::ui::CurrentUiThread()) {
    // A modal page on another thread disables its owner: done by the owner's thread.
    BOOL was_disabled = FALSE;
    platform::ui::RunOnWindowThread(hwnd, [&] { was_disabled = EnableWindow(hwnd, enable); });
    return was_disabled;
  }
  BOOL was_disabled = !w->enabled();
  if (static_cast<bool>(enable) == !was_disabled) return was_disabled;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  if (!enable && w->thread->focus) {
    // A disabled window takes no keys: a focus on it or inside it goes.
    Window* f = FindWindowModel(w->thread->focus);
    // The walk up the parents is capped at 64 hops.
    for (int hops = 0; f && hops < 64; ++hops, f = f->is_child() ? f->parent : nullptr)
      if (f == w) {
        w->thread->focus = nullptr;
        break;
      }
  }
  if (platform::ui::FindWindowModel(hwnd)) {
    platform::ui::Invalidate(*w, true, false);
    platform::ui::NotifyWindowChanged(*w);
  }
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  return w && w->enabled();
}

// Returns the previous focus, or null when the target cannot take it. Focus is kept per UI thread
// and stored before the sends, so both handlers see the new value. WM_KILLFOCUS goes to the old
// window before WM_SETFOCUS goes to the new one.
HWND SetFocus(HWND hwnd) {
  auto& thread = platform::ui::CurrentUiThread();
  HWND old = thread.focus;
  if (hwnd == nullptr) {
    thread.focus = nullptr;
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, 0, 0);
    return old;
  }
  Window* w = FindWindowModel(hwnd);
  // A disabled window takes no keys, nor does a hidden control (its parent
  // may still be hidden while a dialog is being made: that one counts).
  if (!w || !w->enabled() || (w->is_child() && !w->visible())) return nullptr;
  if (old == hwnd) return old;
  thread.focus = hwnd;
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (IsWindow(hwnd)) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return platform::ui::CurrentUiThread().focus; }
HWND GetActiveWindow() { return platform::ui::CurrentUiThread().active; }
HWND SetActiveWindow(HWND hwnd) {
  auto& thread = platform::ui::CurrentUiThread();
  HWND old = thread.active;
  if (FindWindowModel(hwnd)) thread.active = hwnd;
  return old;
}

// A child's rect is stored relative to its parent's client area, so it is moved to screen
// coordinates here; a top-level window's rect already is.
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Window* w = FindWindowModel(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  if (w->is_child()) {
    POINT o = w->parent->client_origin_on_screen();
    OffsetRect(rect, o.x, o.y);
  }
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Window* w = FindWindowModel(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->client_rect();
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  Window* w = FindWindowModel(hwnd);
  if (!w || !point) return FALSE;
  POINT o = w->client_origin_on_screen();
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  Window* w = FindWindowModel(hwnd);
  if (!w || !point) return FALSE;
  POINT o = w->client_origin_on_screen();
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

// A null handle stands for the screen. The result packs the x and y shift into one LONG, e.g. from
// a client origin at (110, 60) to one at (10, 20) the shift is 100 and 40.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  for (UINT i = 0; i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return MAKELONG(static_cast<WORD>(a.x - b.x), static_cast<WORD>(a.y - b.y));
}

// Applies move, size and z-order in that order, then show or hide, then WM_WINDOWPOSCHANGED, and
// WM_SIZE with the client size only when the size changed. A negative cx or cy becomes 0. Returns
// TRUE for any known window, even when a handler destroys it midway.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  RECT old = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    w->rect = {x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE)) {
    w->rect.right = w->rect.left + std::max(cx, 0);
    w->rect.bottom = w->rect.top + std::max(cy, 0);
  }
  if (!(flags & SWP_NOZORDER)) {
    if (insert_after == HWND_TOPMOST && !w->is_child()) w->ex_style |= WS_EX_TOPMOST;
    if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
    // Removes the window and inserts it again. HWND_BOTTOM puts it at the end; HWND_TOP, TOPMOST
    // and NOTOPMOST put it at the front, but an ordinary top-level window stays behind every
    // topmost one. Any other value puts it just after insert_after, or at the front when that is
    // not a sibling.
    auto place = [&](std::vector<Window*>& siblings) {
      siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
      auto pos = siblings.begin();
      if (insert_after == HWND_BOTTOM) {
        pos = siblings.end();
      } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
        if (!w->is_child() && !(w->ex_style & WS_EX_TOPMOST))
          pos = std::find_if(siblings.begin(), siblings.end(),
                             [](Window* t) { return !(t->ex_style & WS_EX_TOPMOST); });
      } else {
        Window* after = FindWindowModel(insert_after);
        auto it = std::find(siblings.begin(), siblings.end(), after);
        pos = it == siblings.end() ? siblings.begin() : it + 1;
      }
      siblings.insert(pos, w);
    };
    if (w->is_child()) {
      place(w->parent->children);
    } else {
      auto& r = platform::ui::registry();
      std::lock_guard lock(r.top_mutex);
      place(r.top_levels);
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (!platform::ui::FindWindowModel(hwnd)) return TRUE;
  WINDOWPOS pos{hwnd, insert_after, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                w->rect.bottom - w->rect.top, flags};
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!platform::ui::FindWindowModel(hwnd)) return TRUE;
  bool resized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
                 (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
  if (resized) {
    RECT c = w->client_rect();
    SendMessageW(hwnd, WM_SIZE, 0, MAKELONG(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
  }
  if (!(flags & SWP_NOREDRAW)) {
    platform::ui::Invalidate(*w, true, true);
    if (w->is_child()) platform::ui::Invalidate(*w->parent, true, false);
  }
  platform::ui::NotifyWindowChanged(*w);
  return TRUE;
}


// The point is in the parent's client coordinates. The first child in z-order holding it wins;
// otherwise the parent itself, or null outside the client area.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  Window* w = FindWindowModel(parent);
  if (!w) return nullptr;
  RECT client = w->client_rect();
  if (!PtInRect(&client, point)) return nullptr;
  // Hidden and disabled children count too, as on the platform.
  for (Window* c : w->children)
    if (PtInRect(&c->rect, point)) return c->handle;
  return parent;
}


// The rectangle is ignored, so the whole window is invalidated. A null handle invalidates every
// top-level window together with its children.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  if (!hwnd) {
    for (Window* t : platform::ui::TopLevelWindows()) platform::ui::Invalidate(*t, erase, true);
    return TRUE;
  }
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  platform::ui::Invalidate(*w, erase, false);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  // Sends WM_PAINT directly, and only to a window that is both invalid and showing.
  if (w->invalid && w->showing()) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void*, UINT flags) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  if (flags & RDW_INVALIDATE)
    platform::ui::Invalidate(*w, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
  // With RDW_ALLCHILDREN only direct children are updated, after the window itself.
  if (flags & RDW_UPDATENOW) {
    std::vector<HWND> order{hwnd};
    if (flags & RDW_ALLCHILDREN)
      for (Window* c : w->children) order.push_back(c->handle);
    for (HWND h : order) UpdateWindow(h);
  }
  return TRUE;
}

// An integer atom given as class name matches any class, and a null window name matches any text.
// Sets ERROR_FILE_NOT_FOUND when nothing matches.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  // Walks the top-level windows in z-order, as the platform does.
  for (Window* t : platform::ui::TopLevelWindows()) {
    if (class_name && !IS_INTRESOURCE(class_name) && t->class_name != class_name) continue;
    if (window_name && t->text != window_name) continue;
    return t->handle;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// Fixed metrics. The full-screen height leaves room for a caption and 40 pixels: 768 - 22 - 40 =
// 706 with the default screen. Unknown indexes give 0.
int GetSystemMetrics(int index) {
  SIZE s = platform::ui::ScreenSize();
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return s.cx;
    case SM_CYSCREEN: return s.cy;
    case SM_CYFULLSCREEN: return s.cy - platform::ui::CaptionHeight() - 40;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return platform::ui::CaptionHeight();
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXICON: case SM_CYICON: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
  }
  return 0;
}

LONG GetWindowLongW(HWND hwnd, int index) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWL_ID: return w->id;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Reads the old value first. An unsupported index sets ERROR_INVALID_PARAMETER and changes
// nothing. A new style takes effect without a repaint.
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return 0;
  LONG old = GetWindowLongW(hwnd, index);
  switch (index) {
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: w->ex_style = static_cast<DWORD>(value); break;
    case GWL_ID: w->id = value; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  platform::ui::NotifyWindowChanged(*w);
  return old;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track) return FALSE;
  Window* w = FindWindowModel(track->hwndTrack);
  if (!w) return FALSE;
  // TME_CANCEL, or no TME_LEAVE, turns tracking off; PostMouseInput also clears it when it sends
  // the leave.
  w->track_leave = (track->dwFlags & TME_LEAVE) && !(track->dwFlags & TME_CANCEL);
  return TRUE;
}

namespace {
// Process-wide cursor state, shared by every UI thread.
POINT cursor_pos{0, 0};
HCURSOR current_cursor = nullptr;
}  // namespace

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  *point = cursor_pos;
  return TRUE;
}
BOOL SetCursorPos(int x, int y) {
  cursor_pos = {x, y};
  return TRUE;
}

// The numeric id itself becomes the cursor handle; a named cursor gives null.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // System cursors are identified by their numeric ids.
  if (!IS_INTRESOURCE(name)) return nullptr;
  return reinterpret_cast<HCURSOR>(const_cast<WCHAR*>(name));
}
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = current_cursor;
  current_cursor = cursor;
  return old;
}
HCURSOR GetCursor() { return current_cursor; }

// Computes number * numerator / denominator in 64 bits, rounded half away from zero. Gives -1 for
// a zero denominator or a result outside int. E.g. MulDiv(7, 1, 2) = (7 + 1) / 2 = 4 and
// MulDiv(-7, 1, 2) = -4.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  // Rounds half away from zero.
  long long half = std::llabs(static_cast<long long>(denominator)) / 2;
  long long q = (product >= 0) == (denominator > 0) ? (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator))
                                                    : -((std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator)));
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}
// The right and bottom edges lie outside: (10, 10, 20, 20) holds x from 10 to 19.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx; r->right += dx; r->top += dy; r->bottom += dy;
  return TRUE;
}
