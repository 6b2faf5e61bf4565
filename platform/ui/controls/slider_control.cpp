// Sliders.
#include "platform/ui/controls/slider_control.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/core/error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace platform::ui {

using namespace control_support;

// The slider model keeps low, high and pos and answers the track bar messages itself, while keys
// and drags move pos, repaint and report to the parent with WM_HSCROLL or WM_VSCROLL, followed by
// TB_ENDTRACK. Each place that sets pos clamps it to low through max(low, high), so an inverted
// range pins pos to low. The parent's handler can destroy the slider, so after each message sent
// to the parent the code asks FindWindowModel for its own handle before sending another.
bool SliderModel::handle(Window& w, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (message) {
    case TBM_GETPOS:
      result = pos;
      return true;
    case TBM_SETPOS:
      // The new position comes in lParam; wParam's redraw flag is not read, and the model repaints
      // every time.
      pos = std::clamp(static_cast<int>(lp), low, std::max(low, high));
      NotifyWindowRepainted(w);
      result = 0;
      return true;
    case TBM_SETRANGE:
      // The range comes packed in lParam as two signed 16-bit halves: 0x0064FFF6 gives low -10 and
      // high 100.
      low = static_cast<SHORT>(LOWORD(lp));
      high = static_cast<SHORT>(HIWORD(lp));
      pos = std::clamp(pos, low, std::max(low, high));
      result = 0;
      return true;
    case TBM_SETLINESIZE:
      // The old line size is the result; a new size below 1 becomes 1.
      result = line;
      line = std::max(static_cast<int>(lp), 1);
      return true;
    case TBM_SETPAGESIZE:
      // While page is still -1 (the default of a fifth of the range), the old size reports as 0.
      result = page < 0 ? 0 : page;
      page = std::max(static_cast<int>(lp), 1);
      return true;
    case WM_KEYDOWN:
      // Keys the slider does not use go back to default processing.
      if (!key_down(w, static_cast<UINT>(wp))) return false;
      result = 0;
      return true;
    case WM_LBUTTONDOWN:
      // A click takes the focus, and returning false still leaves the click to default processing.
      SetFocus(w.handle);
      return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focus mark appears or disappears, so the control is repainted.
      NotifyWindowRepainted(w);
      return false;
  }
  return false;
}

bool SliderModel::key_down(Window& w, UINT key) {
  // The span is computed in long long so high - low cannot overflow int, and an inverted range
  // counts as empty.
  const long long span = std::max(0LL, static_cast<long long>(high) - low);
  // With no page size set, a range of 0 to 100 steps by 20 and a range of 0 to 3 steps by 1.
  const int step_page = page > 0 ? page : static_cast<int>(std::max(1LL, span / 5));
  // Stepping in long long keeps pos plus or minus a step from overflowing before the clamp.
  long long next = pos;
  UINT code = 0;
  switch (key) {
    case VK_LEFT: case VK_UP: next -= line; code = TB_LINEUP; break;
    case VK_RIGHT: case VK_DOWN: next += line; code = TB_LINEDOWN; break;
    case VK_PRIOR: next -= step_page; code = TB_PAGEUP; break;
    case VK_NEXT: next += step_page; code = TB_PAGEDOWN; break;
    case VK_HOME: next = low; code = TB_TOP; break;
    case VK_END: next = high; code = TB_BOTTOM; break;
    default: return false;
  }
  pos = static_cast<int>(std::clamp<long long>(next, low, std::max(low, high)));
  NotifyWindowRepainted(w);
  // Without a parent, the move and the repaint are all that happen.
  if (!w.parent) return true;
  HWND self = w.handle, parent = w.parent->handle;
  const UINT scroll = (w.style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  // The scroll code goes in wParam's low word and the slider's own handle in lParam.
  SendMessageW(parent, scroll, MAKELONG(code, 0), reinterpret_cast<LPARAM>(self));
  if (FindWindowModel(self)) SendMessageW(parent, scroll, MAKELONG(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(self));
  return true;
}

void SliderModel::drag_to(Window& w, int value) {
  HWND self = w.handle;
  pos = std::clamp(value, low, std::max(low, high));
  if (!w.parent) return;
  HWND parent = w.parent->handle;
  UINT scroll = (w.style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  // The thumb position rides in wParam's high word, cut to 16 bits by the WORD cast.
  SendMessageW(parent, scroll, MAKELONG(TB_THUMBPOSITION, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(self));
  if (!FindWindowModel(self)) return;
  SendMessageW(parent, scroll, MAKELONG(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(self));
  // The slider is looked up again because the TB_ENDTRACK handler may also destroy it.
  if (Window* still = FindWindowModel(self)) {
    NMHDR nm{};
    NotifyParent(*still, nm, NM_RELEASEDCAPTURE);
  }
}

void SliderModel::draw(Window& w, QPainter& p) {
  QRect box = client_qrect(w);
  p.setPen(QColor(180, 180, 180));
  p.drawLine(4, box.height() / 2, box.width() - 4, box.height() / 2);
  long long span = static_cast<long long>(high) - low;
  // The thumb maps pos from low to high onto x 4 to width - 4. Width 108, range 0 to 100 and pos
  // 50 give 4 + 50 * 100 / 100 = 54; an empty or inverted range puts it at 4.
  int x = span > 0 ? 4 + static_cast<int>((static_cast<long long>(pos) - low) * (box.width() - 8) / span) : 4;
  // The 6 by 16 thumb is centred on x and on the track line.
  p.fillRect(QRect(x - 3, box.height() / 2 - 8, 6, 16), QColor(0, 120, 215));
  // The dotted focus mark round the control while it has the keyboard.
  if (w.thread && w.thread->focus == w.handle) DrawFocusMark(p, box.adjusted(0, 0, -1, -1), Qt::black);
}

}  // namespace platform::ui
