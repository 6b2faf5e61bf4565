/*
 * Implements framework window and thread objects on top of a window model, and routes each message
 * from a handle to the object that handles it. CCmdTarget walks a chain of static message maps;
 * CWnd maps a handle to its attached object or to a lasting wrapper, and sends each message
 * through WindowProc to the command and notify routing or to the maps, falling back to default
 * processing. CWinThread runs a message loop on its own std::thread; CWinApp registers itself as
 * the current application. Two pieces of state are shared: a per-thread record of the message
 * being handled, which Default() replays, and a global application pointer that each new CWinApp
 * pushes and its destructor pops. CreateThread needs a fixed order: the runner is stored, then the
 * thread handle, and only then does the new thread start its work while the caller waits for its
 * queue id.
 */
#include "platform/ui/cwnd.h"

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/ui/control_model.h"
#include "platform/ui/resources.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

using platform::ui::FindWindowModel;
using platform::ui::MessageMap;
using platform::ui::Window;

namespace {

// The message being handled on this thread, for CWnd::Default().
struct CurrentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM w = 0;
  LPARAM l = 0;
};
// Kept per thread because each UI thread handles its own messages. WindowProc saves and restores
// it, so after a nested SendMessage handled inside a handler returns, Default() again sees the
// outer message.
thread_local CurrentMessage current_message;

// Points at the newest live CWinApp. Each constructor pushes itself and keeps the one before it in
// previous_app_.
CWinApp* the_app = nullptr;

// Only command and notification messages, and their reflected forms at kReflectBase, are matched
// on code and id range; every other message matches on its number alone.
bool is_routed(UINT message) {
  return message == WM_COMMAND || message == WM_NOTIFY ||
         message == platform::ui::kReflectBase + WM_COMMAND ||
         message == platform::ui::kReflectBase + WM_NOTIFY;
}

}  // namespace

// ---- CCmdTarget ----

const MessageMap* CCmdTarget::GetThisMessageMap() {
  // The root of the chain: its null base ends the walk in DispatchThroughMaps.
  static const MessageMap map{nullptr, {}};
  return &map;
}
const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::DispatchThroughMaps(UINT message, UINT code, UINT id, WPARAM w, LPARAM l,
                                     LRESULT& result) {
  bool routed = is_routed(message);
  // The walk starts at the most derived map and follows each map's base function. An entry whose
  // call returns false lets the search go on, so a later entry or a base class's entry can still
  // take the message.
  for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const auto& e : map->entries) {
      if (e.message != message) continue;
      // For example, WM_COMMAND with code 0 and id 105 matches an entry with code 0 and ids 100
      // through 110, but not one with code 0 and ids 110 through 120.
      if (routed && (e.code != code || id < e.first_id || id > e.last_id)) continue;
      if (e.call(*this, w, l, result)) return true;
    }
  }
  return false;
}

// ---- CWnd ----

CWnd::CWnd() = default;

// An object that created its window destroys the model with it. An object that only attached
// unhooks itself, so the model no longer calls into a destroyed object.
CWnd::~CWnd() {
  if (!m_hWnd) return;
  Window* w = FindWindowModel(m_hWnd);
  if (!w) return;
  if (owns_window_) {
    platform::ui::DestroyWindowModel(w);
  } else if (w->object == this) {
    w->object = nullptr;
  }
  m_hWnd = nullptr;
}

const MessageMap* CWnd::GetThisMessageMap() {
  // The base is CCmdTarget's empty map, so every lookup from a CWnd ends there.
  static const MessageMap map{&CCmdTarget::GetThisMessageMap, {}};
  return &map;
}
const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  // Saves and restores the last-error value, so looking up the handle leaves the thread's error
  // code as the caller set it.
  DWORD saved = GetLastError();
  Window* w = FindWindowModel(hwnd);
  SetLastError(saved);
  // Returns only an attached object and never makes a wrapper, so a window without an object gives
  // null.
  return w ? dynamic_cast<CWnd*>(w->object) : nullptr;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  DWORD saved = GetLastError();
  Window* w = FindWindowModel(hwnd);
  SetLastError(saved);
  if (!w) return nullptr;
  if (w->object) return dynamic_cast<CWnd*>(w->object);
  // On the first request for an unattached window, a wrapper of the class MakeWrapperFor chooses
  // for the window's kind is stored in the model; later calls return that same pointer.
  if (!w->wrapper) {
    std::unique_ptr<CWnd> made = platform::ui::MakeWrapperFor(w->kind);
    made->m_hWnd = hwnd;
    w->wrapper = std::move(made);
  }
  return dynamic_cast<CWnd*>(w->wrapper.get());
}

// Fails on an unknown handle or on one attached to another object; attaching the same object again
// succeeds. It leaves owns_window_ unchanged.
BOOL CWnd::Attach(HWND hwnd) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return FALSE;
  if (w->object && w->object != this) return FALSE;
  w->object = this;
  m_hWnd = hwnd;
  return TRUE;
}

// Clearing owns_window_ stops the destructor from destroying the window. The handle is returned
// even when the model no longer knows it.
HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (Window* w = FindWindowModel(h); w && w->object == this) w->object = nullptr;
  m_hWnd = nullptr;
  owns_window_ = false;
  return h;
}

// Only attaches the control found by id under parent. It fails for a null parent, an unknown id or
// a control that already has another object.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND h = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return h ? Attach(h) : FALSE;
}

BOOL CWnd::Create(LPCWSTR class_name, LPCWSTR window_name, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id) {
  return CreateEx(0, class_name, window_name, style, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id) {
  platform::ui::CreateParams p;
  // Null and integer-atom class names both give the model an empty class name, because an atom is
  // not a string that can be read.
  p.class_name = class_name && !IS_INTRESOURCE(class_name) ? class_name : u"";
  p.text = window_name ? window_name : u"";
  p.rect = rect;
  p.style = style;
  p.ex_style = ex_style;
  p.id = static_cast<int>(id);
  Window* parent_window = parent ? FindWindowModel(parent->m_hWnd) : nullptr;
  // WS_CHILD needs a parent window the model knows and fails with ERROR_INVALID_WINDOW_HANDLE
  // without one; otherwise the given window, if any, becomes the owner.
  if (style & WS_CHILD) {
    if (!parent_window) return platform::fail(ERROR_INVALID_WINDOW_HANDLE);
    p.parent = parent_window;
  } else {
    p.owner = parent_window;
  }
  p.object = this;
  Window* w = platform::ui::CreateWindowModel(p);
  owns_window_ = true;
  // A WM_CREATE result of -1 refuses creation: the new window is destroyed and the call fails.
  if (SendMessage(WM_CREATE, 0, 0) == -1) {
    platform::ui::DestroyWindowModel(w);
    return FALSE;
  }
  return TRUE;
}

// Returns FALSE without calling the system when no window is attached.
BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM w, LPARAM l) const {
  return ::SendMessageW(m_hWnd, message, w, l);
}
BOOL CWnd::PostMessage(UINT message, WPARAM w, LPARAM l) const {
  return ::PostMessageW(m_hWnd, message, w, l);
}

// Records the message for Default() and restores the outer record before returning. WM_COMMAND and
// WM_NOTIFY go through the overridable routing; every other message goes through the maps, and
// DefWindowProc runs only when nothing takes it.
LRESULT CWnd::WindowProc(UINT message, WPARAM w, LPARAM l) {
  CurrentMessage saved = current_message;
  current_message = {m_hWnd, message, w, l};
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(w, l)) result = DefWindowProc(message, w, l);
  } else if (message == WM_NOTIFY) {
    if (!OnNotify(w, l, &result)) result = DefWindowProc(message, w, l);
  } else if (!DispatchThroughMaps(message, 0, 0, w, l, result)) {
    // When no map entry takes them, both owner-draw messages return TRUE after OnDrawItem has run.
    if (message == WM_DRAWITEM || message == WM_MEASUREITEM) {
      // Owner-drawn controls draw themselves when their object says how.
      OnDrawItem(static_cast<int>(w), reinterpret_cast<LPDRAWITEMSTRUCT>(l));
      result = TRUE;
      // Only WM_MEASUREITEM asks a control to measure: the attached object of the child with CtlID
      // under this window. Menus are excluded.
      if (message == WM_MEASUREITEM) {
        auto* mi = reinterpret_cast<LPMEASUREITEMSTRUCT>(l);
        if (mi && mi->CtlType != ODT_MENU)
          if (CWnd* c = FromHandlePermanent(::GetDlgItem(m_hWnd, static_cast<int>(mi->CtlID))))
            c->MeasureItem(mi);
      }
    } else {
      result = DefWindowProc(message, w, l);
    }
  }
  current_message = saved;
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM w, LPARAM l) {
  return ::DefWindowProcW(m_hWnd, message, w, l);
}

// Uses the record WindowProc set, so it replays the right message only while a handler runs on
// this thread.
LRESULT CWnd::Default() {
  return ::DefWindowProcW(m_hWnd, current_message.message, current_message.w, current_message.l);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// The order is: the sending control gets the reflected notification first, then this window's
// maps. A control notification nobody takes returns FALSE so WindowProc runs default processing;
// menu and accelerator commands go on to the thread object and then the application.
BOOL CWnd::OnCommand(WPARAM w, LPARAM l) {
  UINT id = LOWORD(w);
  UINT code = HIWORD(w);
  HWND control = reinterpret_cast<HWND>(l);
  LRESULT r = 0;
  if (control) {
    if (CWnd* child = FromHandlePermanent(control); child && child != this)
      if (child->OnChildNotify(WM_COMMAND, w, l, &r)) return TRUE;
  } else if (code == 1) {
    code = 0;  // accelerators route like menu commands
  }
  if (DispatchThroughMaps(WM_COMMAND, code, id, w, l, r)) return TRUE;
  if (control) return FALSE;
  // A menu or accelerator command that no window takes goes on to the
  // thread's object, and then to the application object.
  CWinThread* thread = AfxGetThread();
  // Both objects are looked up for each unhandled menu command, because either may hold the entry.
  CWinApp* app = AfxGetApp();
  if (thread && thread->DispatchThroughMaps(WM_COMMAND, code, id, w, l, r)) return TRUE;
  // The app != thread check keeps the same maps from running twice on the thread that made the
  // application, where AfxGetThread returns the app itself.
  return app && app != thread && app->DispatchThroughMaps(WM_COMMAND, code, id, w, l, r);
}

// A null header returns FALSE. The child named in hwndFrom gets the reflected form first;
// otherwise the maps are searched with header->code and idFrom, and whichever handler takes the
// message writes *result.
BOOL CWnd::OnNotify(WPARAM w, LPARAM l, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(l);
  if (!header) return FALSE;
  if (CWnd* child = FromHandlePermanent(header->hwndFrom); child && child != this)
    if (child->OnChildNotify(WM_NOTIFY, w, l, result)) return TRUE;
  return DispatchThroughMaps(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), w, l,
                             *result);
}

bool CWnd::OnChildNotify(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  // The code comes from the header for WM_NOTIFY and from HIWORD(w) for WM_COMMAND. Because id 0
  // is passed, only reflected entries whose id range includes 0 match.
  UINT code = message == WM_NOTIFY ? reinterpret_cast<NMHDR*>(l)->code : HIWORD(w);
  return DispatchThroughMaps(platform::ui::kReflectBase + message, code, 0, w, l, *result);
}

// The direction comes from save_and_validate; FALSE means DoDataExchange marked the exchange as
// failed.
BOOL CWnd::UpdateData(BOOL save_and_validate) {
  CDataExchange dx(this, save_and_validate);
  DoDataExchange(&dx);
  return dx.failed ? FALSE : TRUE;
}

// Uses FromHandle, so asking for a control with no object creates its lasting wrapper.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
int CWnd::GetWindowText(LPWSTR buffer, int size) const { return ::GetWindowTextW(m_hWnd, buffer, size); }
// Reads the length first and reads into a buffer one longer for the terminator, then trims to the
// count actually copied. For example, "abc" gives n = 3, a buffer of 4 and got = 3.
CString CWnd::GetWindowText() const {
  int n = ::GetWindowTextLengthW(m_hWnd);
  std::u16string s(static_cast<size_t>(n) + 1, u'\0');
  int got = ::GetWindowTextW(m_hWnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(got));
  return CString(s);
}
void CWnd::GetWindowText(CString& text) const { text = GetWindowText(); }
void CWnd::SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
CString CWnd::GetDlgItemText(int id) const {
  CWnd* item = GetDlgItem(id);
  return item ? item->GetWindowText() : CString();
}
int CWnd::GetDlgItemText(int id, CString& text) const {
  text = GetDlgItemText(id);
  return text.GetLength();
}
void CWnd::CheckDlgButton(int id, UINT check) {
  if (HWND h = ::GetDlgItem(m_hWnd, id)) ::SendMessageW(h, BM_SETCHECK, check, 0);
}
UINT CWnd::IsDlgButtonChecked(int id) const {
  HWND h = ::GetDlgItem(m_hWnd, id);
  return h ? static_cast<UINT>(::SendMessageW(h, BM_GETCHECK, 0, 0)) : 0;
}
// Sets every id from first through last inclusive: check gets 1 and the rest get 0, and ids with
// no control are skipped. For example, 10..12 with check 11 unchecks 10 and 12; first > last does
// nothing.
void CWnd::CheckRadioButton(int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(id, id == check ? 1 : 0);
}
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
// The result is judged against the style before the change, and flags is ignored. For example,
// style 0x5 with remove 0x4 and add 0x8 stores 0x9 and returns TRUE; remove 0x2 and add 0x1 return
// FALSE.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  DWORD s = GetStyle();
  ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>((s & ~remove) | add));
  return (s & ~remove) != s || (s | add) != s;
}
BOOL CWnd::IsWindow() const { return ::IsWindow(m_hWnd); }

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
// Converts the two corners as points, reading left/top and right/bottom as consecutive POINT
// pairs.
void CWnd::ScreenToClient(LPRECT rect) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&rect->left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&rect->right));
}
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
void CWnd::ClientToScreen(LPRECT rect) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&rect->left));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&rect->right));
}
BOOL CWnd::SetWindowPos(const CWnd* insert_after, int x, int y, int cx, int cy, UINT flags) {
  // A null insert_after places the window at HWND_TOP.
  HWND after = insert_after ? insert_after->m_hWnd : HWND_TOP;
  return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}
// A child centres in its parent's client area. A top-level window centres on the screen, over
// alternate_owner unless that is the desktop, or with no alternate over its owner while the owner
// is visible; a 200x100 window on a 1024x768 screen goes to 412, 334.
void CWnd::CenterWindow(CWnd* alternate_owner) {
  Window* w = FindWindowModel(m_hWnd);
  if (!w) return;
  RECT area;
  if (w->is_child()) {
    area = w->parent->client_rect();
  } else {
    SIZE screen = platform::ui::ScreenSize();
    area = {0, 0, screen.cx, screen.cy};
    Window* over = nullptr;
    if (alternate_owner && alternate_owner->m_hWnd != ::GetDesktopWindow())
      over = FindWindowModel(alternate_owner->m_hWnd);
    else if (!alternate_owner && w->owner && w->owner->visible())
      over = w->owner;
    if (over) area = over->rect;
  }
  LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  int x = area.left + ((area.right - area.left) - width) / 2;
  int y = area.top + ((area.bottom - area.top) - height) / 2;
  if (!w->is_child()) {
    SIZE screen = platform::ui::ScreenSize();
    // Applying the upper bound first and then 0 keeps a window wider than the screen at x = 0.
    x = std::max(0, std::min<int>(x, screen.cx - width));
    y = std::max(0, std::min<int>(y, screen.cy - height));
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
CWnd* CWnd::ChildWindowFromPoint(POINT point) const {
  return FromHandle(::ChildWindowFromPoint(m_hWnd, point));
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::RedrawWindow(LPCRECT rect, void* region, UINT flags) {
  return ::RedrawWindow(m_hWnd, rect, region, flags);
}
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
// A null dc returns 0 without calling ReleaseDC.
int CWnd::ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }
HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                                             reinterpret_cast<LPARAM>(icon)));
}
void CWnd::SetFont(CFont* font, BOOL redraw) {
  // A null font sends a null font handle.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}
CFont* CWnd::GetFont() const {
  return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0)));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  return ::SetTimer(m_hWnd, id, elapse_ms, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

// The menu is read from and written to the window model directly, with no message;
// SetMenu(nullptr) clears it, and only an unknown window fails.
CMenu* CWnd::GetMenu() const {
  Window* w = FindWindowModel(m_hWnd);
  return w ? CMenu::FromHandle(w->menu) : nullptr;
}
BOOL CWnd::SetMenu(CMenu* menu) {
  Window* w = FindWindowModel(m_hWnd);
  if (!w) return FALSE;
  w->menu = menu ? menu->m_hMenu : nullptr;
  return TRUE;
}
// Any nonzero revert is passed on as true.
CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  Window* w = FindWindowModel(m_hWnd);
  if (!w) return nullptr;
  return CMenu::FromHandle(platform::ui::SystemMenuOf(*w, revert != FALSE));
}


// Each base handler replays the current message through Default(), so an override that calls the
// base gets default processing for the message being handled.
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
BOOL CWnd::OnQueryEndSession() { return static_cast<BOOL>(Default()); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
// Forwards to the attached control's DrawItem; menu items and controls with no object are ignored.
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item) {
  if (item && item->CtlType != ODT_MENU)
    if (CWnd* c = FromHandlePermanent(item->hwndItem)) c->DrawItem(item);
}
void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT) {}
void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) {}
int CWnd::OnCreate(void*) { return 0; }

// ---- CWinThread / CWinApp ----

struct CWinThread::Runner {
  // Shared between the object and the thread's lambda, so it outlives an object that deletes
  // itself; finished is set on the thread and read from others.
  std::thread thread;
  std::atomic<bool> finished{false};
};

// Window-less messages skip PreTranslateMessage and TranslateMessage in this loop.
int CWinThread::Run() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) {
    if (!m.hwnd) {
      DispatchMessageW(&m);  // PreTranslateMessage, then the thread's map
      continue;
    }
    if (!PreTranslateMessage(&m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // GetMessageW returns zero on WM_QUIT, whose wParam becomes the exit code the base ExitInstance
  // returns.
  exit_code_ = static_cast<int>(m.wParam);
  return ExitInstance();
}

namespace {
// A window-less message on the current thread: its thread object's
// PreTranslateMessage, then its message map.
bool route_thread_message(MSG& msg) {
  // Returns false only when the current thread has no object; it returns true even if no map entry
  // took the message.
  CWinThread* thread = AfxGetThread();
  if (!thread) return false;
  if (!thread->PreTranslateMessage(&msg)) thread->HandleThreadMessage(msg);
  return true;
}
}  // namespace

// Every construction registers the same function, which finds its object through AfxGetThread when
// called, so one registration serves all threads.
CWinThread::CWinThread() { platform::ui::SetThreadMessageRoute(&route_thread_message); }

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  return platform::ui::PreTranslate(*msg, nullptr) ? TRUE : FALSE;
}

// Code and id are 0, so entries match thread messages by message number alone.
bool CWinThread::HandleThreadMessage(const MSG& msg) {
  LRESULT result = 0;
  return DispatchThroughMaps(msg.message, 0, 0, msg.wParam, msg.lParam, result);
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stack_size) {
  if (flags != 0 || stack_size != 0) return platform::fail(ERROR_INVALID_PARAMETER);
  // A runner whose thread has finished is joined and dropped, so the same object can be started
  // again; a live one refuses.
  if (runner_) {
    if (IsRunning()) return platform::fail(ERROR_ALREADY_EXISTS);
    // The earlier thread has ended: start afresh.
    Join();
    runner_.reset();
  }
  auto runner = std::make_shared<Runner>();
  auto started = std::make_shared<std::promise<DWORD>>();
  auto id = started->get_future();
  runner_ = runner;  // before the thread runs: it may end (and delete this) at once
  // The thread waits until its handle is stored in the runner: an object
  // that deletes itself at once must find it there, joinable, to detach it.
  auto stored = std::make_shared<std::promise<void>>();
  std::shared_future<void> handle_stored = stored->get_future().share();
  try {
    // The thread keeps its own reference to the runner: an object deleted
    // on its own thread (after ExitInstance) leaves it valid.
    runner->thread = std::thread([this, runner, started, handle_stored] {
      // Blocks until the caller has stored this thread's handle in runner->thread, so the handle
      // is set before this object can be deleted.
      handle_stored.wait();
      auto& queue = platform::ui::CurrentUiThread();
      queue.started_by_another = true;
      queue.thread_object = this;
      // Written before set_value, so a caller that returns from id.wait() sees m_nThreadID set.
      m_nThreadID = queue.id;
      started->set_value(queue.id);
      platform::ui::loop_backend().thread_started(queue);
      if (InitInstance())
        Run();
      else
        ExitInstance();
      // `this` may be gone from here on.
      platform::ui::loop_backend().thread_ending(queue);
      queue.thread_object = nullptr;
      // Set only after the last use of the queue and the object, so IsRunning and Join treat the
      // thread as over only then.
      runner->finished = true;
      platform::ui::SignalThreadStateChange();
    });
  } catch (const std::system_error&) {
    runner_.reset();
    return platform::fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Released only after the assignment to runner->thread has completed.
  stored->set_value();
  id.wait();  // the queue exists; `this` is not touched again here
  return TRUE;
}

bool CWinThread::IsRunning() const { return runner_ && !runner_->finished.load(); }

// Does nothing without a joinable thread or on that thread itself, where joining would never
// return.
void CWinThread::Join() {
  if (!runner_ || !runner_->thread.joinable()) return;
  if (runner_->thread.get_id() == std::this_thread::get_id()) return;  // never on itself
  std::shared_ptr<Runner> runner = runner_;
  // The copy keeps the runner alive for the wait lambda even if runner_ is reset meanwhile.
  platform::ui::WaitServingSends([runner] { return runner->finished.load(); });
  runner->thread.join();
}

CWinThread::~CWinThread() {
  if (runner_ && runner_->thread.joinable() && runner_->thread.get_id() == std::this_thread::get_id()) {
    // Deleted on its own thread: the thread finishes on its own.
    runner_->thread.detach();
    return;
  }
  Join();
}

// m_lpCmdLine points at the empty stored line, so it is not null before SetCommandLine;
// m_pszAppName stays null without a name.
CWinApp::CWinApp(LPCWSTR app_name) {
  if (app_name) {
    app_name_storage = app_name;
    m_pszAppName = app_name_storage.c_str();
  }
  m_lpCmdLine = command_line_storage_.data();
  app_thread_ = std::this_thread::get_id();
  // Pushes this object; the destructor restores previous_app_ only while this one is still the
  // newest.
  previous_app_ = the_app;
  the_app = this;
}

CWinApp::~CWinApp() {
  // A short-lived application object (a test's) hands back the one before it.
  if (the_app == this) the_app = previous_app_;
}

// Replaces the extension only when the last dot comes after the last slash or backslash. For
// example, /opt/app.d/prog.exe and /opt/app.d/prog both give /opt/app.d/prog.HLP.
void CWinApp::SetProgramPath(const std::u16string& exe_path) {
  help_path_storage = exe_path;
  auto dot = help_path_storage.rfind(u'.');
  auto slash = help_path_storage.find_last_of(u"\\/");
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
    help_path_storage.resize(dot);
  help_path_storage += u".HLP";
  m_pszHelpFilePath = help_path_storage.c_str();
}

void CWinApp::OnHelp() { WinHelp(0, HELP_FINDER); }

// Ignores data and command, and opens nothing for a null or empty help path.
void CWinApp::WinHelp(DWORD_PTR, UINT) {
  // The help file goes to the program the machine opens its type with;
  // without one nothing opens, as with a missing help viewer.
  if (m_pszHelpFilePath && *m_pszHelpFilePath)
    ShellExecuteW(nullptr, u"open", m_pszHelpFilePath, nullptr, nullptr, SW_SHOWNORMAL);
}

void CWinApp::SetCommandLine(const std::u16string& full_command_line) {
  command_line_storage_ = platform::ui::ArgumentsAfterProgramName(full_command_line);
  // Re-pointed because the assignment may have moved the stored characters.
  m_lpCmdLine = command_line_storage_.data();
}

// A null key leaves m_pszRegistryKey null; an empty string gives a non-null empty key.
void CWinApp::SetRegistryKey(LPCWSTR key) {
  registry_key_storage_ = key ? key : u"";
  m_pszRegistryKey = key ? registry_key_storage_.c_str() : nullptr;
}

// A thread started by CreateThread finds its object in its queue, and the thread that made the
// newest application finds the application; earlier application objects are never consulted.
CWinThread* AfxGetThread() {
  if (platform::ui::UiThread* t = platform::ui::CurrentUiThreadIfAny(); t && t->thread_object)
    return t->thread_object;
  CWinApp* app = the_app;
  if (app && app->app_thread_ == std::this_thread::get_id()) return app;
  return nullptr;
}

void InitCommonControls() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Only the pointer and dwSize are checked; dwICC is not read.
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return platform::fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

void AfxEnableControlContainer() {}
BOOL AfxInitRichEdit() { return TRUE; }
BOOL AfxInitRichEdit2() { return TRUE; }

CWinApp* AfxGetApp() { return the_app; }
CWnd* AfxGetMainWnd() {
  CWinThread* thread = AfxGetThread();
  return thread ? thread->m_pMainWnd : nullptr;
}
HINSTANCE AfxGetInstanceHandle() { return reinterpret_cast<HINSTANCE>(0x400000); }
namespace {
std::atomic<HINSTANCE> resource_handle{nullptr};
}  // namespace
// Falls back to the instance handle until AfxSetResourceHandle stores a non-null value; storing
// null brings the fallback back. The atomic lets any thread set it.
HINSTANCE AfxGetResourceHandle() {
  HINSTANCE h = resource_handle.load();
  return h ? h : AfxGetInstanceHandle();
}
void AfxSetResourceHandle(HINSTANCE instance) { resource_handle.store(instance); }

namespace platform::ui {

// Spaces and tabs both count as blanks. For example, "\"my app.exe\"  -a b" gives "-a b", "app -x"
// gives "-x", and a quote that never closes gives an empty string.
std::u16string ArgumentsAfterProgramName(const std::u16string& command_line) {
  size_t i = 0;
  if (!command_line.empty() && command_line[0] == u'"') {
    size_t close = command_line.find(u'"', 1);
    i = close == std::u16string::npos ? command_line.size() : close + 1;
  } else {
    while (i < command_line.size() && command_line[i] != u' ' && command_line[i] != u'\t') ++i;
  }
  while (i < command_line.size() && (command_line[i] == u' ' || command_line[i] == u'\t')) ++i;
  return command_line.substr(i);
}

// If InitApplication fails, InitInstance is never called; either failure returns ExitInstance's
// code without running the loop.
int RunApplication(CWinApp& app) {
  if (!app.InitApplication() || !app.InitInstance()) return app.ExitInstance();
  return app.Run();
}
}  // namespace platform::ui
