// List boxes.
#include "platform/ui/controls/list_box_control.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/core/ascii_case.h"
#include "platform/core/error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace platform::ui {

using namespace control_support;

// Combo boxes read CBS_SORT and other windows LBS_SORT. When sorted, the new text goes after every
// item that compares less or equal ignoring ASCII case, so equal texts keep the order they were
// added in: adding "b" to "A", "B", "c" puts it at 2. `current` moves up when the insert lands at
// or before it, so it still names the same item. The index returned is where the text went, which
// need not be the end.
int ListBoxModel::add(Window& w, const std::u16string& text) {
  bool sorted = w.kind == WindowKind::ComboBox ? (w.style & CBS_SORT) != 0 : (w.style & LBS_SORT) != 0;
  size_t at = items.size();
  if (sorted) {
    at = 0;
    while (at < items.size() && AsciiCompareNoCase(items[at].text, text) <= 0) ++at;
  }
  items.insert(items.begin() + static_cast<long>(at), ListEntry{text});
  if (current >= static_cast<int>(at)) ++current;
  NotifyWindowRepainted(w);
  return static_cast<int>(at);
}

int ListBoxModel::find(const std::u16string& text, int start, bool exact) const {
  int n = static_cast<int>(items.size());
  if (n == 0) return LB_ERR;
  // A `start` of -1, below it, or past the last item begins at item 0; otherwise the search begins
  // after `start`. With 3 items and start 1 the order is 2, 0, 1, so `start` itself is tried last
  // and every item is tried once.
  int first = (start < -1 || start >= n) ? 0 : start + 1;
  for (int k = 0; k < n; ++k) {
    int i = (first + k) % n;
    const auto& t = items[static_cast<size_t>(i)].text;
    if (exact ? AsciiEqualNoCase(t, text) : AsciiStartsWithNoCase(t, text)) return i;
  }
  return LB_ERR;
}

bool ListBoxModel::handle(Window& w, UINT message, WPARAM, LPARAM, LRESULT& result) {
  // A left click only takes the focus and is swallowed; it never changes `current`. Every other
  // message is left to default handling.
  if (message == WM_LBUTTONDOWN) {
    SetFocus(w.handle);
    result = 0;
    return true;
  }
  return false;
}

void ListBoxModel::draw(Window& w, QPainter& p) {
  QRect box = client_qrect(w);
  p.fillRect(box, Qt::white);
  p.setPen(QColor(130, 135, 144));
  p.drawRect(box.adjusted(0, 0, -1, -1));
  set_font(p, w);
  int y = 1;
  // Rows are 16 pixels from y = 1 and there is no scrolling: drawing stops at the first row that
  // would begin at or below the client height, so later items are not shown.
  for (size_t i = 0; i < items.size() && y < box.height(); ++i, y += 16) {
    QRect row(1, y, box.width() - 2, 16);
    // The current item is drawn white on blue, the rest black on white.
    if (static_cast<int>(i) == current) {
      p.fillRect(row, QColor(0, 120, 215));
      p.setPen(Qt::white);
    } else {
      p.setPen(Qt::black);
    }
    p.drawText(row.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, qs(items[i].text));
  }
}

}  // namespace platform::ui
