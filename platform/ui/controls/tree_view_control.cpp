// Tree views.
#include "platform/ui/controls/tree_view_control.h"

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

// The tree model owns every TreeNode it creates and lists each one in live_, so a handle (the
// node's address) is accepted only while its node lives, and it deletes them all when it goes.
// Inserting, removing, expanding and selecting change the nodes and tell the parent through TVN_
// notifications. A parent's handler may destroy the window or delete items, so after notifying,
// the code checks FindWindowModel and node() again before touching state. Drawing, hit testing,
// scrolling and keyboard moves all work from visible_rows, the depth-first list of rows under
// expanded items, offset by the clamped first row from top_row.
TreeViewModel::TreeViewModel() = default;
TreeViewModel::~TreeViewModel() {
  // Only nodes in live_ are deleted; root is a member and is freed with the model.
  for (TreeNode* n : live_) delete n;
}

TreeNode* TreeViewModel::node(HTREEITEM item) const {
  auto* n = reinterpret_cast<TreeNode*>(item);
  // A linear search of live_, so each check costs time in proportion to the item count.
  return std::find(live_.begin(), live_.end(), n) != live_.end() ? n : nullptr;
}

void TreeViewModel::fill_item(TreeNode* n, TVITEMW& item) const {
  // The item is cleared first, so a null node (no old selection, for instance) gives an all-zero
  // item.
  item = TVITEMW{};
  if (!n) return;
  // No text is filled in, so notifications carry state, images and data only.
  item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  item.hItem = handle_of(n);
  item.state = n->state;
  item.stateMask = 0xFFFF;
  item.iImage = n->image;
  item.iSelectedImage = n->selected_image;
  item.lParam = n->param;
}

HTREEITEM TreeViewModel::insert(Window& w, const TVINSERTSTRUCTW& in) {
  TreeNode* parent = (in.hParent == TVI_ROOT || !in.hParent) ? &root : node(in.hParent);
  if (!parent) return nullptr;
  auto* n = new TreeNode;
  const TVITEMW& it = in.item;
  if ((it.mask & TVIF_TEXT) && it.pszText) n->text = it.pszText;
  if (it.mask & TVIF_IMAGE) n->image = it.iImage;
  if (it.mask & TVIF_SELECTEDIMAGE) n->selected_image = it.iSelectedImage;
  // Only the state bits named in stateMask are taken.
  if (it.mask & TVIF_STATE) n->state = it.state & it.stateMask;
  if (it.mask & TVIF_CHILDREN) n->children_flag = it.cChildren;
  if (it.mask & TVIF_PARAM) n->param = it.lParam;
  // In a check-box tree, an item inserted without a state image gets image 1 (unticked).
  if ((w.style & TVS_CHECKBOXES) && !(n->state & TVIS_STATEIMAGEMASK)) n->state |= INDEXTOSTATEIMAGEMASK(1);
  n->parent = parent;
  auto& kids = parent->children;
  // TVI_LAST, or an insert-after handle that is not a child of this parent, puts the item at the
  // end.
  auto pos = kids.end();
  if (in.hInsertAfter == TVI_FIRST) {
    pos = kids.begin();
  } else if (in.hInsertAfter == TVI_SORT) {
    // TVI_SORT puts the item before the first child whose text is greater under ASCII
    // case-folding, so equal texts go after those already there; "C" among "b" and "d" goes
    // between them.
    pos = std::find_if(kids.begin(), kids.end(), [&](TreeNode* k) { return AsciiCompareNoCase(k->text, n->text) > 0; });
  } else if (in.hInsertAfter != TVI_LAST) {
    auto it2 = std::find(kids.begin(), kids.end(), node(in.hInsertAfter));
    if (it2 != kids.end()) pos = it2 + 1;
  }
  kids.insert(pos, n);
  // The item becomes live only after it is linked to its parent.
  live_.push_back(n);
  NotifyWindowRepainted(w);
  return handle_of(n);
}

bool TreeViewModel::remove(Window& w, TreeNode* n) {
  if (!n) return false;
  HWND self = w.handle;
  // Children first; each deleted item is announced with TVN_DELETEITEM.
  std::vector<TreeNode*> order;
  std::vector<TreeNode*> stack{n};
  // The walk is capped at one more pop than there are live nodes.
  size_t guard = 0;
  while (!stack.empty() && guard++ < live_.size() + 1) {
    TreeNode* x = stack.back();
    stack.pop_back();
    order.push_back(x);
    for (TreeNode* c : x->children) stack.push_back(c);
  }
  // Pre-order lists each child after its parent, so going backwards deletes children before
  // parents.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TreeNode* x = *it;
    // The hidden root is never deleted, because the model owns it as a member.
    if (x == &root) continue;
    NMTREEVIEWW nm{};
    fill_item(x, nm.itemOld);
    // The parent hears of each item only while the window still exists, but deleting goes on
    // regardless.
    if (FindWindowModel(self)) NotifyParent(w, nm.hdr, TVN_DELETEITEM);
    // Removing the selected item leaves nothing selected, and no selection-change notification is
    // sent.
    if (selected == x) selected = nullptr;
    if (x->parent) {
      auto& sib = x->parent->children;
      sib.erase(std::remove(sib.begin(), sib.end(), x), sib.end());
    }
    live_.erase(std::remove(live_.begin(), live_.end(), x), live_.end());
    delete x;
  }
  if (n == &root) root.children.clear();
  if (FindWindowModel(self)) NotifyWindowRepainted(w);
  return true;
}

bool TreeViewModel::expand(Window& w, TreeNode* n, UINT action, bool by_user) {
  if (!n) return false;
  bool expanded = (n->state & TVIS_EXPANDED) != 0;
  // Only the low two bits choose the action; TVE_TOGGLE resolves against the item's current state.
  UINT what = action & 0x3;
  if (what == TVE_TOGGLE) what = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  // An item already in the wanted state counts as success, with no notification.
  if ((what == TVE_EXPAND) == expanded) return true;
  bool notify = by_user || !(n->state & TVIS_EXPANDEDONCE);
  HWND self = w.handle;
  if (notify) {
    NMTREEVIEWW nm{};
    nm.action = what;
    fill_item(n, nm.itemNew);
    // A nonzero answer from the parent vetoes the change.
    if (NotifyParent(w, nm.hdr, TVN_ITEMEXPANDING)) return false;
    // The parent's handler may have destroyed the window or deleted this item, so both are checked
    // before its state is touched.
    if (!FindWindowModel(self) || !node(handle_of(n))) return false;
  }
  // TVIS_EXPANDEDONCE makes later program expansions silent; user expansions always notify.
  if (what == TVE_EXPAND) n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  else n->state &= ~TVIS_EXPANDED;
  if (notify) {
    NMTREEVIEWW nm{};
    nm.action = what;
    fill_item(n, nm.itemNew);
    NotifyParent(w, nm.hdr, TVN_ITEMEXPANDED);
  }
  if (Window* still = FindWindowModel(self)) NotifyWindowRepainted(*still);
  return true;
}

bool TreeViewModel::select(Window& w, TreeNode* n, UINT action) {
  // Selecting the current item again succeeds without notifying.
  if (n == selected) return true;
  HWND self = w.handle;
  NMTREEVIEWW nm{};
  nm.action = action;
  // itemOld describes the current selection, and is all zero when nothing is selected.
  fill_item(selected, nm.itemOld);
  fill_item(n, nm.itemNew);
  if (NotifyParent(w, nm.hdr, TVN_SELCHANGING)) return false;
  if (!FindWindowModel(self)) return false;
  // The parent's TVN_SELCHANGING handler may have deleted either node, so each is checked again
  // before use.
  if (selected && node(handle_of(selected))) selected->state &= ~TVIS_SELECTED;
  // If the new node died during the notification, the selection becomes empty.
  selected = n && node(handle_of(n)) ? n : nullptr;
  if (selected) selected->state |= TVIS_SELECTED;
  NMTREEVIEWW done{};
  done.action = action;
  fill_item(selected, done.itemNew);
  NotifyParent(w, done.hdr, TVN_SELCHANGED);
  return true;
}

std::vector<std::pair<TreeNode*, int>> TreeViewModel::visible_rows() const {
  std::vector<std::pair<TreeNode*, int>> out;
  std::vector<std::pair<TreeNode*, int>> stack;
  // Pushing children in reverse makes them pop in order, so A (expanded, with A1 and A2) followed
  // by B gives A 0, A1 1, A2 1, B 0.
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) stack.push_back({*it, 0});
  // The list stops growing past the live node count.
  while (!stack.empty() && out.size() <= live_.size()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    out.push_back({n, depth});
    if (n->state & TVIS_EXPANDED)
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out;
}

// An 18-pixel row height in a 100-pixel client area gives 5 rows.
int TreeViewModel::rows_in_view(const Window& w) const { return std::max(1, w.client_rect().bottom / row_height()); }

int TreeViewModel::top_row(const Window& w) const {
  // With 12 rows and 5 in view, the first row can be at most 7; with fewer rows than fit, it is 0.
  const int last_top = std::max(0, static_cast<int>(visible_rows().size()) - rows_in_view(w));
  return std::clamp(scroll_row, 0, last_top);
}

void TreeViewModel::set_top_row(Window& w, int row) {
  const int before = top_row(w);
  scroll_row = row;
  // The wanted row is stored and then replaced by its clamped value, so scroll_row always holds a
  // reachable row.
  scroll_row = top_row(w);
  if (scroll_row != before) NotifyWindowRepainted(w);
}

bool TreeViewModel::ensure_visible(Window& w, TreeNode* target) {
  const auto rows = visible_rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].first != target) continue;
    const int row = static_cast<int>(i), top = top_row(w), shown = rows_in_view(w);
    if (row < top) set_top_row(w, row);
    else if (row >= top + shown) set_top_row(w, row - shown + 1);
    return true;
  }
  return false;
}

RECT TreeViewModel::state_icon_rect(const Window& w, TreeNode* target) const {
  auto rows = visible_rows();
  int indent = 19;
  int base = (w.style & TVS_LINESATROOT) ? indent : 0;
  const int top = top_row(w);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].first != target) continue;
    int x = base + rows[i].second * indent;
    // y counts from the first row in view, so a row scrolled above it gets a negative y.
    int y = (static_cast<int>(i) - top) * row_height();
    return {x, y, x + 16, y + row_height()};
  }
  return {0, 0, 0, 0};
}

UINT TreeViewModel::hit_test(const Window& w, POINT p, TreeNode** hit) const {
  *hit = nullptr;
  auto rows = visible_rows();
  if (p.y < 0) return TVHT_NOWHERE;
  // y 40 with the first row in view at 2 gives row 40 / 18 + 2 = 4.
  size_t index = static_cast<size_t>(p.y / row_height() + top_row(w));
  if (index >= rows.size()) return TVHT_NOWHERE;
  auto [n, depth] = rows[index];
  *hit = n;
  int indent = 19;
  int x = ((w.style & TVS_LINESATROOT) ? indent : 0) + depth * indent;
  // Left of the item, the last indent width is the expand button's column and anything further
  // left is indent.
  if (p.x < x) return p.x >= x - indent ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  UINT state_image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
  // A state icon takes space only when there is a state image list or the tree has check boxes,
  // matching draw.
  if (state_image && (images[TVSIL_STATE] || (w.style & TVS_CHECKBOXES))) {
    if (p.x < x + 16) return TVHT_ONITEMSTATEICON;
    x += 16;
  }
  if (images[TVSIL_NORMAL]) {
    if (p.x < x + 16) return TVHT_ONITEMICON;
    x += 16;
  }
  QFontMetrics m(QtFontFor(w.font));
  // The label is the text's width plus 4 pixels, the same width that draw highlights.
  if (p.x < x + m.horizontalAdvance(qs(n->text)) + 4) return TVHT_ONITEMLABEL;
  return TVHT_ONITEMRIGHT;
}

void TreeViewModel::toggle_check(TreeNode* n) {
  if (!n) return;
  UINT image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
  // Image 2 (ticked) becomes 1, and any other image, 0 included, becomes 2.
  n->state = (n->state & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2);
}

bool TreeViewModel::key_down(Window& w, UINT key) {
  HWND self = w.handle;
  // A selection that is no longer live is treated as none.
  TreeNode* at = selected && node(handle_of(selected)) ? selected : nullptr;
  switch (key) {
    case VK_SPACE:
      if ((w.style & TVS_CHECKBOXES) && at) {
        toggle_check(at);
        NotifyWindowRepainted(w);
      }
      // Space is always consumed, whether or not a box was flipped.
      return true;
    case VK_RIGHT:
      // Right on an item without children, or with nothing selected, is consumed and changes
      // nothing.
      if (!at || !has_children(at)) return true;
      if (!(at->state & TVIS_EXPANDED)) {
        expand(w, at, TVE_EXPAND, true);
      } else if (!at->children.empty()) {
        // Right on an expanded item moves to its first child.
        select(w, at->children.front(), TVC_BYKEYBOARD);
      }
      break;
    case VK_LEFT:
      if (!at) return true;
      if ((at->state & TVIS_EXPANDED) && has_children(at)) {
        expand(w, at, TVE_COLLAPSE, true);
      } else if (at->parent && at->parent != &root) {
        select(w, at->parent, TVC_BYKEYBOARD);
      }
      break;
    default: {
      auto shown = visible_rows();
      // current stays -1 when nothing is selected.
      int current = -1;
      for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].first == at) current = static_cast<int>(i);
      // A page is one row less than the client height holds, and at least 1.
      const int page = std::max(1, w.client_rect().bottom / row_height() - 1);
      const int row = KeyedRow(key, current, static_cast<int>(shown.size()), page);
      // A negative row means no move; the navigation keys still count as handled, and other keys
      // go back to default processing.
      if (row < 0) return key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_END;
      select(w, shown[static_cast<size_t>(row)].first, TVC_BYKEYBOARD);
      break;
    }
  }
  if (Window* still = FindWindowModel(self)) {
    // The keyboard's item stays in view, as the tree scrolls to follow it.
    if (selected && node(handle_of(selected))) ensure_visible(*still, selected);
    NotifyWindowRepainted(*still);
  }
  return true;
}

void TreeViewModel::keyboard_menu(Window& w) {
  TreeNode* at = selected && node(handle_of(selected)) ? selected : nullptr;
  // The menu point falls back to (5, 5) when nothing is selected or its row is not shown.
  POINT where{5, 5};
  if (at) {
    ensure_visible(w, at);
    RECT r = state_icon_rect(w, at);
    // The cursor is put 6 pixels right of the state icon box, halfway down the row.
    if (r.right > r.left) where = {r.right + 6, (r.top + r.bottom) / 2};
  }
  PutCursorAt(w, where);
  NMHDR nm{};
  NotifyParent(w, nm, NM_RCLICK);
}

bool TreeViewModel::handle(Window& w, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (message) {
    case WM_KEYDOWN:
      if (!key_down(w, static_cast<UINT>(wp))) return false;
      result = 0;
      return true;
    case WM_CONTEXTMENU:
      // Only an lParam whose low 32 bits are all ones (the keyboard's menu request) is handled
      // here; mouse requests go to default processing.
      if ((lp & 0xFFFFFFFF) != 0xFFFFFFFF) return false;
      keyboard_menu(w);
      result = 0;
      return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      NotifyWindowRepainted(w);
      return false;
  }
  if (!is_item_click(message)) return false;
  HWND self = w.handle;
  POINT pt{};
  // A click that take_click refuses is still reported as handled.
  if (!take_click(w, lp, pt)) return true;
  // Programs read the cursor position of the click.
  POINT screen = pt;
  ClientToScreen(self, &screen);
  SetCursorPos(screen.x, screen.y);
  TreeNode* n = nullptr;
  UINT where = hit_test(w, pt, &n);
  // Only a left button press acts on the item; other clicks are just reported to the parent.
  if (message == WM_LBUTTONDOWN && n) {
    if (where == TVHT_ONITEMBUTTON) {
      expand(w, n, TVE_TOGGLE, true);
    } else if (where == TVHT_ONITEMSTATEICON && (w.style & TVS_CHECKBOXES)) {
      toggle_check(n);
    } else if (where & (TVHT_ONITEMLABEL | TVHT_ONITEMICON)) {
      select(w, n, TVC_BYMOUSE);
    }
  }
  Window* still = FindWindowModel(self);
  if (!still) return true;
  NMHDR nm{};
  NotifyParent(*still, nm, click_notification(message));
  // A double click toggles the item after the parent's notification, but only if the window and
  // the item both survived it.
  if (message == WM_LBUTTONDBLCLK && n && (still = FindWindowModel(self)) && node(handle_of(n)))
    expand(*still, n, TVE_TOGGLE, true);
  result = 0;
  return true;
}

void TreeViewModel::draw(Window& w, QPainter& p) {
  QRect box = client_qrect(w);
  p.fillRect(box, Qt::white);
  set_font(p, w);
  int indent = 19;
  int base = (w.style & TVS_LINESATROOT) ? indent : 0;
  auto rows = visible_rows();
  const int top = top_row(w);
  // Drawing starts at the first row in view and stops at the first row below the client area.
  for (size_t i = static_cast<size_t>(top); i < rows.size(); ++i) {
    auto [n, depth] = rows[i];
    int x = base + depth * indent;
    int y = (static_cast<int>(i) - top) * row_height();
    if (y >= box.bottom() + 1) break;
    bool has_children = !n->children.empty() || n->children_flag != 0;
    // The plus or minus box is drawn only with TVS_HASBUTTONS and an indent's room left of the
    // item; the vertical bar marks a folded item.
    if (has_children && (w.style & TVS_HASBUTTONS) && x >= indent) {
      QRect b(x - indent + 4, y + 4, 9, 9);
      p.setPen(QColor(128, 128, 128));
      p.setBrush(Qt::white);
      p.drawRect(b);
      p.drawLine(b.left() + 2, b.center().y(), b.right() - 2, b.center().y());
      if (!(n->state & TVIS_EXPANDED)) p.drawLine(b.center().x(), b.top() + 2, b.center().x(), b.bottom() - 2);
    }
    UINT state_image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
    if (state_image) {
      // A state image list wins; without one, check-box trees draw a box, filled for image 2.
      if (const QImage* st = ImageListImage(images[TVSIL_STATE], static_cast<int>(state_image))) {
        p.drawImage(x, y + 1, *st);
        x += 16;
      } else if (w.style & TVS_CHECKBOXES) {
        QRect mark(x + 1, y + 2, 13, 13);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(mark.adjusted(0, 0, -1, -1));
        if (state_image == 2) p.fillRect(mark.adjusted(3, 3, -3, -3), Qt::black);
        x += 16;
      }
    }
    if (const QImage* img = ImageListImage(images[TVSIL_NORMAL], n == selected ? n->selected_image : n->image)) {
      p.drawImage(x, y + 1, *img);
      x += 16;
    } else if (images[TVSIL_NORMAL]) {
      x += 16;
    }
    QRect label(x + 2, y, box.width() - x - 2, row_height());
    if (n == selected) {
      QFontMetrics m(p.font());
      QRect sel(label.x(), y, m.horizontalAdvance(qs(n->text)) + 4, row_height());
      p.fillRect(sel, QColor(0, 120, 215));
      p.setPen(Qt::white);
    } else {
      p.setPen(Qt::black);
    }
    p.drawText(label.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, qs(n->text));
  }
}

}  // namespace platform::ui
