// List views.
#include "platform/ui/controls/list_view_control.h"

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

RECT ListViewModel::row_rect(const Window& w, int row) const {
  RECT c = w.client_rect();
  // Counted from the first row in view: with top row 3, row 5 starts at 20 + 2 × 17 = 54 and ends
  // at 71; rows above the top get smaller tops and lie under the header.
  int top = header_height() + (row - top_row(w)) * row_height();
  return {0, top, c.right, top + row_height()};
}

int ListViewModel::rows_in_view(const Window& w) const {
  // Whole rows only, at least 1: a client bottom of 100 fits (100 - 20) / 17 = 4 rows.
  return std::max(1, (w.client_rect().bottom - header_height()) / row_height());
}

int ListViewModel::top_row(const Window& w) const {
  // The last start that still fills the view: with 10 rows and 4 in view the top can be at most 6,
  // so a scroll_row of 8 shows rows 6 to 9.
  const int last_top = std::max(0, static_cast<int>(rows.size()) - rows_in_view(w));
  return std::clamp(scroll_row, 0, last_top);
}

bool ListViewModel::is_row_in_view(const Window& w, int row) const {
  const int top = top_row(w);
  return row >= top && row < top + rows_in_view(w);
}

void ListViewModel::set_top_row(Window& w, int row) {
  const int before = top_row(w);
  // The request is stored and then read back through top_row's clamp, so scroll_row keeps only a
  // value in range; a repaint is asked for only if the first row in view changed.
  scroll_row = row;
  scroll_row = top_row(w);
  if (scroll_row != before) NotifyWindowRepainted(w);
}

bool ListViewModel::ensure_visible(Window& w, int row) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return false;
  const int top = top_row(w);
  // A row above the view becomes the first row in view; a row below becomes the last: top 0, 4 in
  // view, row 6 gives top 3, showing rows 3 to 6.
  if (row < top) set_top_row(w, row);
  else if (row >= top + rows_in_view(w)) set_top_row(w, row - rows_in_view(w) + 1);
  return true;
}

bool ListViewModel::set_state(Window& w, int row, UINT state, UINT mask) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return false;
  // The handle is kept so the window can be looked up again after each notification; when the
  // parent's handler has destroyed it, the method stops.
  HWND self = w.handle;
  ListViewRow& r = rows[static_cast<size_t>(row)];
  UINT old = r.state;
  // Only the masked bits change: old 0x2003, mask 0x3, state 0x1 gives 0x2001. An unchanged state
  // returns true with no notifications.
  UINT next = (old & ~mask) | (state & mask);
  if (next == old) return true;
  NMLISTVIEW nm{};
  nm.iItem = row;
  nm.uNewState = next & mask;
  nm.uOldState = old & mask;
  nm.uChanged = LVIF_STATE;
  nm.lParam = r.param;
  // A nonzero answer to LVN_ITEMCHANGING refuses the change.
  if (NotifyParent(w, nm.hdr, LVN_ITEMCHANGING)) return false;
  if (!FindWindowModel(self) || row >= static_cast<int>(rows.size())) return false;
  // The handler may have changed the row meanwhile; apply on top of that.
  ListViewRow& again = rows[static_cast<size_t>(row)];
  UINT before = again.state;
  again.state = (before & ~mask) | (state & mask);
  // In a single-selection list, selecting a row first clears every other selected row, each
  // through its own notifications, before this row's LVN_ITEMCHANGED is sent.
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (w.style & LVS_SINGLESEL)) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (static_cast<int>(i) != row && (rows[i].state & LVIS_SELECTED)) set_state(w, static_cast<int>(i), 0, LVIS_SELECTED);
    if (!FindWindowModel(self)) return true;
  }
  // Reports the state the row had just before this change was applied, so it agrees with what the
  // handler left.
  NMLISTVIEW done{};
  done.iItem = row;
  done.uNewState = again.state & mask;
  done.uOldState = before & mask;
  done.uChanged = LVIF_STATE;
  done.lParam = again.param;
  NotifyParent(w, done.hdr, LVN_ITEMCHANGED);
  if (Window* still = FindWindowModel(self)) NotifyWindowRepainted(*still);
  return true;
}

void ListViewModel::custom_draw(Window& w) {
  // Without a parent there is no one to ask, and the colours from the last paint are kept.
  if (!w.parent) return;
  HWND self = w.handle;
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  LRESULT r = NotifyParent(w, cd.nmcd.hdr, NM_CUSTOMDRAW);
  if (!FindWindowModel(self)) return;
  // Each paint resets every row's colours, so colours from an earlier answer are not kept after
  // the parent stops giving them.
  for (auto& row : rows) row.drawn_text = row.drawn_back = CLR_NONE;
  // Per-row questions are asked only when the prepaint answer asks for them.
  if (!(r & CDRF_NOTIFYITEMDRAW)) return;
  for (size_t i = 0; i < rows.size(); ++i) {
    NMLVCUSTOMDRAW item{};
    item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    item.nmcd.dwItemSpec = i;
    item.nmcd.lItemlParam = rows[i].param;
    item.nmcd.rc = row_rect(w, static_cast<int>(i));
    // The parent starts from the system colours and whatever it leaves in the two fields is stored
    // for drawing; every row is asked, including rows out of view.
    item.clrText = GetSysColor(COLOR_WINDOWTEXT);
    item.clrTextBk = GetSysColor(COLOR_WINDOW);
    NotifyParent(w, item.nmcd.hdr, NM_CUSTOMDRAW);
    if (!FindWindowModel(self) || i >= rows.size()) return;
    rows[i].drawn_text = item.clrText;
    rows[i].drawn_back = item.clrTextBk;
  }
}


int ListViewModel::caret_row() const {
  return caret >= 0 && caret < static_cast<int>(rows.size()) ? caret : -1;
}

void ListViewModel::rows_changed(int row, bool inserted) {
  if (caret < 0) return;
  // Example: with the keyboard on row 3, inserting at 3 moves it to 4 and deleting row 1 moves it
  // to 2; deleting row 3 itself leaves 3, now the next row, pulled back to the last row when past
  // the end.
  if (!inserted && row < 0) caret = -1;
  else if (inserted && row <= caret) ++caret;
  else if (!inserted && row < caret) --caret;
  if (caret >= static_cast<int>(rows.size())) caret = static_cast<int>(rows.size()) - 1;
}

void ListViewModel::toggle_check(Window& w, int row) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  UINT image = (rows[static_cast<size_t>(row)].state & LVIS_STATEIMAGEMASK) >> 12;
  // Image 2 becomes 1; any other image, none included, becomes 2 (ticked).
  set_state(w, row, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

void ListViewModel::place_caret() {
  // A keyboard row already within the rows is kept.
  if (caret_row() >= 0 || rows.empty()) return;
  caret = 0;
  // The focused row wins over the first selected one; with neither, row 0 stays.
  for (UINT wanted : {LVIS_FOCUSED, LVIS_SELECTED}) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const ListViewRow& r) { return r.state & wanted; });
    if (it != rows.end()) {
      caret = static_cast<int>(it - rows.begin());
      return;
    }
  }
}

bool ListViewModel::key_down(Window& w, UINT key) {
  HWND self = w.handle;
  if (key == VK_SPACE) {
    // Rows filled after the list took the focus: Space acts on the row the
    // focus would have given the keyboard.
    place_caret();
    // Space is swallowed even without check boxes.
    if (ex_style & LVS_EX_CHECKBOXES) toggle_check(w, caret_row());
    return true;
  }
  // The page step passed is one less than the rows in view.
  const int row = KeyedRow(key, caret_row(), static_cast<int>(rows.size()), rows_in_view(w) - 1);
  // The six navigation keys are swallowed even when they give no row; other keys go on to default
  // handling.
  if (row < 0) return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_END;
  // The keyboard's row moves before any state change, so it moves even when the parent refuses the
  // selection.
  caret = row;
  ensure_visible(w, row);
  // The row the keys reach is the selected and focused one, as after a
  // click on it: the others give both up first. The parent may refuse.
  constexpr UINT kBoth = LVIS_SELECTED | LVIS_FOCUSED;
  // Each other row that is selected or focused gives both up before the target row asks for them.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<int>(i) == row || !(rows[i].state & kBoth)) continue;
    set_state(w, static_cast<int>(i), 0, kBoth);
    if (!FindWindowModel(self)) return true;
  }
  set_state(w, row, kBoth, kBoth);
  if (Window* still = FindWindowModel(self)) NotifyWindowRepainted(*still);
  return true;
}

void ListViewModel::keyboard_menu(Window& w) {
  const int row = caret_row();
  // Without a keyboard row the point is just below the header at (5, 22), and the parent hears a
  // right click on row -1.
  POINT at{5, header_height() + 2};
  if (row >= 0) {
    ensure_visible(w, row);
    RECT r = row_rect(w, row);
    // The row is scrolled into view first so its rectangle is on screen; x is at most 40 but
    // inside the row.
    at = {std::min<LONG>(40, r.right - 1), (r.top + r.bottom) / 2};
  }
  PutCursorAt(w, at);
  NMITEMACTIVATE nm{};
  nm.iItem = row;
  nm.ptAction = at;
  NotifyParent(w, nm.hdr, NM_RCLICK);
}

bool ListViewModel::handle(Window& w, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (message) {
    case WM_SETFOCUS:
      // Focus messages also fall through to default handling after the keyboard row is placed and
      // a repaint is asked for.
      place_caret();
      NotifyWindowRepainted(w);
      return false;
    case WM_KILLFOCUS:
      NotifyWindowRepainted(w);
      return false;
    case WM_KEYDOWN:
      if (!key_down(w, static_cast<UINT>(wp))) return false;
      result = 0;
      return true;
    case WM_CONTEXTMENU:
      // An lParam of all ones comes from the keyboard; any other value is a position from the
      // mouse.
      if ((lp & 0xFFFFFFFF) != 0xFFFFFFFF) return false;  // the mouse's: the parent's to place
      keyboard_menu(w);
      result = 0;
      return true;
  }
  if (is_item_click(message)) {
    HWND self = w.handle;
    POINT pt{};
    // A click that take_click does not let through is swallowed with no notification.
    if (!take_click(w, lp, pt)) return true;
    int row = -1;
    bool on_check = false;
    // A row scrolled away above lies under the header: it takes no clicks.
    for (size_t i = static_cast<size_t>(top_row(w)); i < rows.size(); ++i) {
      RECT r = row_rect(w, static_cast<int>(i));
      if (PtInRect(&r, pt)) {
        row = static_cast<int>(i);
        // With check boxes, a click in the first 18 pixels of a row hits its box.
        on_check = (ex_style & LVS_EX_CHECKBOXES) && pt.x < 18;
      }
    }
    // Any click on a row moves the keyboard's row, but only a left button down changes states;
    // other clicks just notify.
    if (row >= 0) caret = row;
    if (message == WM_LBUTTONDOWN && row >= 0) {
      if (on_check)
        toggle_check(w, row);
      else
        set_state(w, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    // set_state or toggle_check may have let the parent destroy the window.
    Window* still = FindWindowModel(self);
    if (!still) return true;
    NMITEMACTIVATE nm{};
    nm.iItem = row;
    nm.ptAction = pt;
    // The parent hears the click with row -1 when it fell on no row.
    NotifyParent(*still, nm.hdr, click_notification(message));
    result = 0;
    return true;
  }
  return false;
}

void ListViewModel::draw(Window& w, QPainter& p) {
  QRect box = client_qrect(w);
  p.fillRect(box, Qt::white);
  set_font(p, w);
  // Colours are asked for before the rows are drawn, so each paint uses fresh answers.
  custom_draw(w);
  int x = 0;
  for (const auto& c : columns) {
    QRect head(x, 0, c.width, header_height());
    p.fillRect(head, QColor(240, 240, 240));
    p.setPen(QColor(213, 213, 213));
    p.drawRect(head.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    // Only LVCFMT_RIGHT changes the alignment; other formats draw left.
    p.drawText(head.adjusted(4, 0, -4, 0), Qt::AlignVCenter | (c.format == LVCFMT_RIGHT ? Qt::AlignRight : Qt::AlignLeft), qs(c.text));
    x += c.width;
  }
  for (size_t i = static_cast<size_t>(top_row(w)); i < rows.size(); ++i) {
    RECT rr = row_rect(w, static_cast<int>(i));
    // Rows are drawn from the first in view until one starts at or below the bottom edge.
    if (rr.top >= box.bottom()) break;
    QRect row(rr.left, rr.top, rr.right - rr.left, rr.bottom - rr.top);
    const auto& r = rows[i];
    QColor back = r.drawn_back != CLR_NONE ? qc(r.drawn_back) : Qt::white;
    QColor text = r.drawn_text != CLR_NONE ? qc(r.drawn_text) : Qt::black;
    // Selection colours override the parent's colours.
    if (r.state & LVIS_SELECTED) {
      back = QColor(0, 120, 215);
      text = Qt::white;
    }
    p.fillRect(row, back);
    int cx = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      QRect cell(cx, row.y(), columns[c].width, row.height());
      int pad = 2;
      if (c == 0) {
        UINT image = (r.state & LVIS_STATEIMAGEMASK) >> 12;
        // With check boxes, a 13-pixel box stands for the state image and is filled when it is
        // image 2; otherwise the state image list's picture at image - 1 is drawn. Each picture
        // pushes the text right.
        if ((ex_style & LVS_EX_CHECKBOXES) && image) {
          QRect mark(cell.x() + 2, cell.y() + 2, 13, 13);
          p.setPen(Qt::black);
          p.setBrush(Qt::white);
          p.drawRect(mark.adjusted(0, 0, -1, -1));
          if (image == 2) p.fillRect(mark.adjusted(3, 3, -3, -3), Qt::black);
          pad += 16;
        } else if (const QImage* st = ImageListImage(images[LVSIL_STATE], static_cast<int>(image) - 1)) {
          p.drawImage(cell.x() + 2, cell.y(), *st);
          pad += st->width();
        }
        if (const QImage* img = ImageListImage(images[LVSIL_SMALL], r.image)) {
          p.drawImage(cell.x() + pad, cell.y(), *img);
          pad += img->width() + 2;
        }
      }
      p.setPen(text);
      if (c < r.texts.size())
        p.drawText(cell.adjusted(pad, 0, -2, 0),
                   Qt::AlignVCenter | (columns[c].format == LVCFMT_RIGHT ? Qt::AlignRight : Qt::AlignLeft),
                   qs(r.texts[c]));
      if (ex_style & LVS_EX_GRIDLINES) {
        // Lines only: a brush left from the check box would fill the cell.
        p.setPen(QColor(240, 240, 240));
        p.setBrush(Qt::NoBrush);
        p.drawRect(cell.adjusted(0, 0, -1, -1));
      }
      cx += columns[c].width;
    }
    // The focus mark sits on the keyboard's row only while this window has its thread's focus,
    // white on a selected row.
    if (static_cast<int>(i) == caret && w.thread && w.thread->focus == w.handle)
      DrawFocusMark(p, row.adjusted(0, 0, -1, -1), (r.state & LVIS_SELECTED) ? Qt::white : Qt::black);
  }
  // The border is drawn last so rows and cells do not cover it.
  p.setPen(QColor(130, 135, 144));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box.adjusted(0, 0, -1, -1));
}

}  // namespace platform::ui
