/*
 * Helpers shared by the control models: painting aids (the client area as a Qt rectangle, the
 * window's font, centred images, the dotted focus mark), the image swap behind BM_SETIMAGE and
 * STM_SETIMAGE, click handling for list and tree views, keyboard row stepping and cursor
 * placement. None of them keeps state of its own, so they can be called in any order.
 */
#include "platform/ui/controls/control_support.h"

#include <QImage>
#include <algorithm>

#include "platform/ui/gdi.h"

namespace platform::ui::control_support {

QRect client_qrect(const Window& w) {
  RECT r = w.client_rect();
  // The client rectangle's right and bottom serve as width and height, so the result always starts
  // at the origin.
  return QRect(0, 0, r.right, r.bottom);
}
LRESULT swap_image(WPARAM type, LPARAM image, HBITMAP& bitmap, HICON& icon) {
  LRESULT old = 0;
  if (type == IMAGE_BITMAP) {
    old = reinterpret_cast<LRESULT>(bitmap);
    bitmap = reinterpret_cast<HBITMAP>(image);
  } else {
    old = reinterpret_cast<LRESULT>(icon);
    icon = reinterpret_cast<HICON>(image);
  }
  return old;
}
void set_font(QPainter& p, const Window& w) { p.setFont(QtFontFor(w.font)); }

void draw_image_centered(QPainter& p, const QImage* img, const QRect& box, bool centre) {
  if (!img) return;
  if (centre)
    p.drawImage(box.x() + (box.width() - img->width()) / 2, box.y() + (box.height() - img->height()) / 2, *img);
  else
    p.drawImage(box.topLeft(), *img);
}

// The mouse buttons list and tree views act on.
bool is_item_click(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_LBUTTONDBLCLK;
}
// A click on a list or tree view: the view takes the focus first (whose
// handlers may destroy it: false then), and the point comes out of lParam.
bool take_click(Window& w, LPARAM lp, POINT& pt) {
  HWND self = w.handle;
  SetFocus(self);
  if (!FindWindowModel(self)) return false;
  // Each half of lParam is cast to SHORT, so points left of or above the view come out negative.
  pt = {static_cast<SHORT>(lp & 0xFFFF), static_cast<SHORT>((lp >> 16) & 0xFFFF)};
  return true;
}
// The notification a click sends to the view's parent.
UINT click_notification(UINT message) {
  // Any other message, WM_LBUTTONDBLCLK included, maps to NM_DBLCLK.
  return message == WM_LBUTTONDOWN ? NM_CLICK : message == WM_RBUTTONDOWN ? NM_RCLICK : NM_DBLCLK;
}

void DrawFocusMark(QPainter& p, const QRect& r, const QColor& colour) {
  if (r.width() < 2 || r.height() < 2) return;
  p.save();
  // Antialiasing is off so each 1-by-1 fill lands on a single pixel; the dots fall on every second
  // pixel, counted from the top-left corner.
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int x = r.left(); x <= r.right(); x += 2) {
    p.fillRect(x, r.top(), 1, 1, colour);
    p.fillRect(x, r.bottom(), 1, 1, colour);
  }
  for (int y = r.top(); y <= r.bottom(); y += 2) {
    p.fillRect(r.left(), y, 1, 1, colour);
    p.fillRect(r.right(), y, 1, 1, colour);
  }
  p.restore();
}

int KeyedRow(UINT key, int current, int count, int page) {
  if (count <= 0) return -1;
  const int last = count - 1;
  // A page under 1 counts as 1. Example: 10 rows, row 7, page 5: Page Down gives min(12, 9) = 9,
  // and Page Up from row 2 gives max(-3, 0) = 0.
  page = std::max(page, 1);
  if (current < 0 || current > last) {
    switch (key) {
      case VK_UP: case VK_DOWN: case VK_PRIOR: case VK_NEXT: case VK_HOME: return 0;
      case VK_END: return last;
      default: return -1;
    }
  }
  switch (key) {
    case VK_UP: return std::max(current - 1, 0);
    case VK_DOWN: return std::min(current + 1, last);
    case VK_PRIOR: return std::max(current - page, 0);
    case VK_NEXT: return std::min(current + page, last);
    case VK_HOME: return 0;
    case VK_END: return last;
    default: return -1;
  }
}

void PutCursorAt(Window& w, POINT at) {
  // SetCursorPos takes screen coordinates, hence the conversion.
  ClientToScreen(w.handle, &at);
  SetCursorPos(at.x, at.y);
}

}  // namespace platform::ui::control_support
