// Message maps: a static table per class binding a message, or a command or
// notification code with a control id range, to a member handler.
//
//   BEGIN_MESSAGE_MAP(CSourcePage, CDialog)
//     ON_BN_CLICKED(1079, &CSourcePage::OnNext)
//     ON_NOTIFY(LVN_ITEMCHANGING, 1027, &CSourcePage::OnListItemChanging)
//     ON_WM_TIMER()
//   END_MESSAGE_MAP()
//
// Lookup walks the class's table, then its base class's, and so on; the first
// matching entry handles the message. Each entry holds a small adapter that
// unpacks wParam/lParam into the handler's arguments.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/winuser.h"

// Forward declarations are enough here: the adapters only take CCmdTarget by reference, and the
// crackers that call CDC, CWnd and CMenu members expand inside a class's own source file.
class CCmdTarget;
class CWnd;
class CDC;
class CMenu;

namespace platform::ui {

// Messages seen by a control when its parent reflects a notification to it.
constexpr UINT kReflectBase = 0xBC00;

// One row of a class's table. Plain-message entries built by message, thread_message and cracked
// set code and both ids to 0.
struct MessageMapEntry {
  UINT message;   // WM_COMMAND, WM_NOTIFY, kReflectBase + one of them, or any message
  UINT code;      // notification code for WM_COMMAND/WM_NOTIFY entries
  UINT first_id;  // control id range for WM_COMMAND/WM_NOTIFY entries
  // Inclusive upper end: ON_COMMAND passes the same id as first and last, so the range holds just
  // that id.
  UINT last_id;
  // Runs the handler; returns false when the handler declines (not used by
  // most adapters) so the search continues.
  std::function<bool(CCmdTarget&, WPARAM, LPARAM, LRESULT&)> call;
};

// Holds a getter for the base class's map, not the map itself. BEGIN_MESSAGE_MAP fills it with
// &Base::GetThisMessageMap, which builds the base's function-local table on its first call.
struct MessageMap {
  const MessageMap* (*base)();  // null for the root
  std::vector<MessageMapEntry> entries;
};

// Adapters used by the ON_ macros.
namespace mm {

// The handler takes no arguments. The result is set to 0 after it returns. ON_COMMAND passes 0 as
// the code.
template <class T>
MessageMapEntry command(UINT code, UINT first, UINT last, void (T::*fn)()) {
  return {WM_COMMAND, code, first, last, [fn](CCmdTarget& t, WPARAM, LPARAM, LRESULT& r) {
            (static_cast<T&>(t).*fn)();
            r = 0;
            return true;
          }};
}
// Passes LOWORD(wParam) so one handler can serve a range of ids. For example, with range
// 1000–1009, a command from id 1003 calls fn(1003).
template <class T>
MessageMapEntry command_range(UINT code, UINT first, UINT last, void (T::*fn)(UINT)) {
  return {WM_COMMAND, code, first, last, [fn](CCmdTarget& t, WPARAM w, LPARAM, LRESULT& r) {
            (static_cast<T&>(t).*fn)(LOWORD(w));
            r = 0;
            return true;
          }};
}
// The result is zeroed before the call, so a handler that never writes *result answers 0. A
// handler can still store another value through the pointer.
template <class T>
MessageMapEntry notify(UINT code, UINT first, UINT last, void (T::*fn)(NMHDR*, LRESULT*)) {
  return {WM_NOTIFY, code, first, last, [fn](CCmdTarget& t, WPARAM, LPARAM l, LRESULT& r) {
            r = 0;
            (static_cast<T&>(t).*fn)(reinterpret_cast<NMHDR*>(l), &r);
            return true;
          }};
}
// The id comes from the NMHDR's idFrom, not from wParam, and is narrowed to UINT.
template <class T>
MessageMapEntry notify_range(UINT code, UINT first, UINT last,
                             void (T::*fn)(UINT, NMHDR*, LRESULT*)) {
  return {WM_NOTIFY, code, first, last, [fn](CCmdTarget& t, WPARAM w, LPARAM l, LRESULT& r) {
            r = 0;
            auto* h = reinterpret_cast<NMHDR*>(l);
            (static_cast<T&>(t).*fn)(static_cast<UINT>(h->idFrom), h, &r);
            return true;
          }};
}
// The message is offset by kReflectBase, so a reflected notification never matches the parent's
// own WM_NOTIFY entries. The id range 0–0xFFFFFFFF matches any id.
template <class T>
MessageMapEntry notify_reflect(UINT code, void (T::*fn)(NMHDR*, LRESULT*)) {
  return {kReflectBase + WM_NOTIFY, code, 0, 0xFFFFFFFF,
          [fn](CCmdTarget& t, WPARAM, LPARAM l, LRESULT& r) {
            r = 0;
            (static_cast<T&>(t).*fn)(reinterpret_cast<NMHDR*>(l), &r);
            return true;
          }};
}
// The same as notify_reflect, but for WM_COMMAND notifications that a control gets back from its
// parent. The handler takes no arguments.
template <class T>
MessageMapEntry control_reflect(UINT code, void (T::*fn)()) {
  return {kReflectBase + WM_COMMAND, code, 0, 0xFFFFFFFF,
          [fn](CCmdTarget& t, WPARAM, LPARAM, LRESULT& r) {
            (static_cast<T&>(t).*fn)();
            r = 0;
            return true;
          }};
}
// The handler's own LRESULT becomes the message result, and wParam and lParam are passed through
// unchanged.
template <class T>
MessageMapEntry message(UINT msg, LRESULT (T::*fn)(WPARAM, LPARAM)) {
  return {msg, 0, 0, 0, [fn](CCmdTarget& t, WPARAM w, LPARAM l, LRESULT& r) {
            r = (static_cast<T&>(t).*fn)(w, l);
            return true;
          }};
}
// A message posted to a thread (no window), in a CWinThread's map.
template <class T>
MessageMapEntry thread_message(UINT msg, void (T::*fn)(WPARAM, LPARAM)) {
  // Same shape as message, but the handler returns nothing, so the result is always 0.
  return {msg, 0, 0, 0, [fn](CCmdTarget& t, WPARAM w, LPARAM l, LRESULT& r) {
            (static_cast<T&>(t).*fn)(w, l);
            r = 0;
            return true;
          }};
}
// A plain window message with a hand-written cracker.
template <class T, class F>
MessageMapEntry cracked(UINT msg, F adapter) {
  // The adapter is the lambda built by DRUM_CRACK below. It does the unpacking itself, and its
  // return value is stored as the result.
  return {msg, 0, 0, 0, [adapter](CCmdTarget& t, WPARAM w, LPARAM l, LRESULT& r) {
            r = adapter(static_cast<T&>(t), w, l);
            return true;
          }};
}

}  // namespace mm
}  // namespace platform::ui

// GetThisMessageMap is protected so a derived class's BEGIN_MESSAGE_MAP can take its address as
// the base getter. The macro ends with private:, so members declared right after it are private.
#define DECLARE_MESSAGE_MAP()                                          \
 protected:                                                            \
  static const ::platform::ui::MessageMap* GetThisMessageMap();        \
  const ::platform::ui::MessageMap* GetMessageMap() const override;    \
                                                                       \
 private:

// Opens a function-local static whose braced list the ON_ macros fill. Each ON_ macro expands to
// one entry plus a trailing comma, which the list accepts. ThisClass is the name the ON_ macros
// use for the handler class.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const ::platform::ui::MessageMap* theClass::GetMessageMap() const {                   \
    return GetThisMessageMap();                                                         \
  }                                                                                     \
  const ::platform::ui::MessageMap* theClass::GetThisMessageMap() {                     \
    using ThisClass = theClass;                                                         \
    using TheBaseClass = baseClass;                                                     \
    static const ::platform::ui::MessageMap map{&TheBaseClass::GetThisMessageMap, {

// Closes the entry list and the map, and returns the map's address. The map is built once, on the
// first call.
#define END_MESSAGE_MAP() \
  }};                     \
  return &map;            \
  }

// Commands and control notifications (WM_COMMAND).
#define ON_COMMAND(id, fn) ::platform::ui::mm::command<ThisClass>(0, id, id, fn),
// Handles every menu or accelerator command in [first, last] with one handler that gets the id.
#define ON_COMMAND_RANGE(first, last, fn) \
  ::platform::ui::mm::command_range<ThisClass>(0, first, last, fn),
// Binds one control id and notification code to a no-argument handler.
#define ON_CONTROL(code, id, fn) ::platform::ui::mm::command<ThisClass>(code, id, id, fn),
#define ON_CONTROL_RANGE(code, first, last, fn) \
  ::platform::ui::mm::command_range<ThisClass>(code, first, last, fn),
// The BN_, STN_, EN_, CBN_ and LBN_ macros below only supply the code to ON_CONTROL.
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
#define ON_STN_DBLCLK(id, fn) ON_CONTROL(STN_DBLCLK, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
// Goes in the control's own map, not the parent's.
#define ON_CONTROL_REFLECT(code, fn) ::platform::ui::mm::control_reflect<ThisClass>(code, fn),

// Common-control notifications (WM_NOTIFY).
#define ON_NOTIFY(code, id, fn) ::platform::ui::mm::notify<ThisClass>(code, id, id, fn),
// Like ON_NOTIFY over [first, last]; the handler gets the sender's id as its first argument.
#define ON_NOTIFY_RANGE(code, first, last, fn) \
  ::platform::ui::mm::notify_range<ThisClass>(code, first, last, fn),
// Goes in the control's map; the handler sees the notification its parent reflected.
#define ON_NOTIFY_REFLECT(code, fn) ::platform::ui::mm::notify_reflect<ThisClass>(code, fn),

// Any message to a handler taking (WPARAM, LPARAM) and returning LRESULT.
#define ON_MESSAGE(msg, fn) ::platform::ui::mm::message<ThisClass>(msg, fn),
// A thread message (PostThreadMessageW) to a CWinThread handler taking
// (WPARAM, LPARAM).
#define ON_THREAD_MESSAGE(msg, fn) ::platform::ui::mm::thread_message<ThisClass>(msg, fn),

// Window messages with fixed handler names.
#define DRUM_CRACK(msg, body) \
  ::platform::ui::mm::cracked<ThisClass>(msg, [](ThisClass & self, WPARAM w, LPARAM l) -> LRESULT body),
// wParam carries the timer id; lParam is ignored.
#define ON_WM_TIMER() DRUM_CRACK(WM_TIMER, { self.OnTimer(static_cast<UINT_PTR>(w)); (void)l; return 0; })
#define ON_WM_PAINT() DRUM_CRACK(WM_PAINT, { self.OnPaint(); (void)w; (void)l; return 0; })
// wParam is the device context handle, wrapped by CDC::FromHandle. The handler's return value
// becomes the result.
#define ON_WM_ERASEBKGND() DRUM_CRACK(WM_ERASEBKGND, { (void)l; return self.OnEraseBkgnd(::CDC::FromHandle(reinterpret_cast<HDC>(w))); })
// Expands to five entries, one per control-color message. Each passes a fixed number as the
// handler's third argument, and the handler's brush handle is returned as the LRESULT.
#define ON_WM_CTLCOLOR()                                                                    \
  DRUM_CRACK(WM_CTLCOLORSTATIC, { return reinterpret_cast<LRESULT>(self.OnCtlColor(::CDC::FromHandle(reinterpret_cast<HDC>(w)), ::CWnd::FromHandle(reinterpret_cast<HWND>(l)), 6)); }) \
  DRUM_CRACK(WM_CTLCOLORBTN, { return reinterpret_cast<LRESULT>(self.OnCtlColor(::CDC::FromHandle(reinterpret_cast<HDC>(w)), ::CWnd::FromHandle(reinterpret_cast<HWND>(l)), 3)); }) \
  DRUM_CRACK(WM_CTLCOLOREDIT, { return reinterpret_cast<LRESULT>(self.OnCtlColor(::CDC::FromHandle(reinterpret_cast<HDC>(w)), ::CWnd::FromHandle(reinterpret_cast<HWND>(l)), 1)); }) \
  DRUM_CRACK(WM_CTLCOLORDLG, { return reinterpret_cast<LRESULT>(self.OnCtlColor(::CDC::FromHandle(reinterpret_cast<HDC>(w)), ::CWnd::FromHandle(reinterpret_cast<HWND>(l)), 4)); }) \
  DRUM_CRACK(WM_CTLCOLORLISTBOX, { return reinterpret_cast<LRESULT>(self.OnCtlColor(::CDC::FromHandle(reinterpret_cast<HDC>(w)), ::CWnd::FromHandle(reinterpret_cast<HWND>(l)), 2)); })
// wParam is the show flag and lParam the status, each passed as is.
#define ON_WM_SHOWWINDOW() DRUM_CRACK(WM_SHOWWINDOW, { self.OnShowWindow(static_cast<BOOL>(w), static_cast<UINT>(l)); return 0; })
#define ON_WM_CLOSE() DRUM_CRACK(WM_CLOSE, { self.OnClose(); (void)w; (void)l; return 0; })
#define ON_WM_DESTROY() DRUM_CRACK(WM_DESTROY, { self.OnDestroy(); (void)w; (void)l; return 0; })
// CPoint(l) builds the cursor point from the packed lParam; wParam holds the key-state flags.
#define ON_WM_MOUSEMOVE() DRUM_CRACK(WM_MOUSEMOVE, { self.OnMouseMove(static_cast<UINT>(w), ::CPoint(l)); return 0; })
#define ON_WM_MOUSELEAVE() DRUM_CRACK(WM_MOUSELEAVE, { self.OnMouseLeave(); (void)w; (void)l; return 0; })
#define ON_WM_LBUTTONDOWN() DRUM_CRACK(WM_LBUTTONDOWN, { self.OnLButtonDown(static_cast<UINT>(w), ::CPoint(l)); return 0; })
#define ON_WM_LBUTTONDBLCLK() DRUM_CRACK(WM_LBUTTONDBLCLK, { self.OnLButtonDblClk(static_cast<UINT>(w), ::CPoint(l)); return 0; })
#define ON_WM_RBUTTONDOWN() DRUM_CRACK(WM_RBUTTONDOWN, { self.OnRButtonDown(static_cast<UINT>(w), ::CPoint(l)); return 0; })
// lParam is split into a low 16-bit count and high 16-bit flags. For example, 0x001E0001 gives
// count 1 and flags 0x1E.
#define ON_WM_KEYDOWN() DRUM_CRACK(WM_KEYDOWN, { self.OnKeyDown(static_cast<UINT>(w), static_cast<UINT>(l & 0xFFFF), static_cast<UINT>((l >> 16) & 0xFFFF)); return 0; })
// wParam is the system command; lParam goes to the handler unchanged.
#define ON_WM_SYSCOMMAND() DRUM_CRACK(WM_SYSCOMMAND, { self.OnSysCommand(static_cast<UINT>(w), l); return 0; })
// The icon handle the handler returns is handed back as the LRESULT.
#define ON_WM_QUERYDRAGICON() DRUM_CRACK(WM_QUERYDRAGICON, { (void)w; (void)l; return reinterpret_cast<LRESULT>(self.OnQueryDragIcon()); })
#define ON_WM_QUERYENDSESSION() DRUM_CRACK(WM_QUERYENDSESSION, { (void)w; (void)l; return self.OnQueryEndSession(); })
// The handler's return value becomes the result, so it can accept or refuse the device event.
#define ON_WM_DEVICECHANGE() DRUM_CRACK(WM_DEVICECHANGE, { return self.OnDeviceChange(static_cast<UINT>(w), static_cast<DWORD_PTR>(l)); })
#define ON_WM_WINDOWPOSCHANGED() DRUM_CRACK(WM_WINDOWPOSCHANGED, { (void)w; self.OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(l)); return 0; })
// wParam is the control id. TRUE is returned whatever the handler does.
#define ON_WM_DRAWITEM() DRUM_CRACK(WM_DRAWITEM, { self.OnDrawItem(static_cast<int>(w), reinterpret_cast<LPDRAWITEMSTRUCT>(l)); return TRUE; })
#define ON_WM_MEASUREITEM() DRUM_CRACK(WM_MEASUREITEM, { self.OnMeasureItem(static_cast<int>(w), reinterpret_cast<LPMEASUREITEMSTRUCT>(l)); return TRUE; })
// LOWORD(lParam) is the popup's index and HIWORD(lParam) the flag passed as the third argument.
#define ON_WM_INITMENUPOPUP() DRUM_CRACK(WM_INITMENUPOPUP, { self.OnInitMenuPopup(::CMenu::FromHandle(reinterpret_cast<HMENU>(w)), LOWORD(l), static_cast<BOOL>(HIWORD(l))); return 0; })
// lParam is discarded and OnCreate always gets nullptr. Its return value becomes the result.
#define ON_WM_CREATE() DRUM_CRACK(WM_CREATE, { (void)w; (void)l; return self.OnCreate(nullptr); })
