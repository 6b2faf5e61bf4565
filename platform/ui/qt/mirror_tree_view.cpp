// Tree views as Qt tree widgets.
#include "platform/ui/qt/mirror_parts.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <functional>

#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"

namespace platform::ui::qt {

QWidget* WidgetMirror::make_tree_view(Window& w, QWidget* parent_widget) {
  auto* t = new QTreeWidget(parent_widget);
  t->setHeaderHidden(true);
  t->setColumnCount(1);
  return t;
}

// Rebuilds the whole tree only when the model's signature differs from the one last shown, so
// repeated syncs with nothing changed leave the widget, its scroll position and its expansion
// alone.
void WidgetMirror::update_tree_view(Entry& e, Window& w) {
  QWidget* widget = e.widget;
  auto* tree = dynamic_cast<QTreeWidget*>(widget);
  auto* model = dynamic_cast<TreeViewModel*>(w.control.get());
  if (!tree || !model) return;
  std::u16string sig = tree_signature(*model);
  if (sig == e.signature) return;
  e.signature = sig;
  // Blocks the tree's signals so clearing, refilling and setting the current item send nothing
  // back to the model while it is being mirrored.
  QSignalBlocker block(tree);
  tree->clear();
  tree->setRootIsDecorated((w.style & (TVS_HASBUTTONS | TVS_LINESATROOT)) != 0);
  bool checks = (w.style & TVS_CHECKBOXES) != 0;
  HIMAGELIST state_images = model->images[TVSIL_STATE];
  QTreeWidgetItem* selected = nullptr;
  // A std::function, because the recursive lambda has to name itself in order to descend into each
  // node's children.
  std::function<void(QTreeWidgetItem*, const TreeNode*, int)> add;
  add = [&](QTreeWidgetItem* into, const TreeNode* n, int depth) {
    // Nodes deeper than 64 levels are not shown.
    if (depth > 64) return;
    for (const TreeNode* child : n->children) {
      auto* item = into ? new QTreeWidgetItem(into) : new QTreeWidgetItem(tree);
      item->setText(0, qs(child->text));
      // Each item keeps its node's address, so clicks, scrolling and FollowViewScroll can map a
      // row back to its TreeNode.
      item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(child)));
      // The state image index sits in bits 12 and up; for example, a state of 0x2000 gives 2,
      // which shows Checked when there is no state image list and the style has check boxes.
      UINT state_image = (child->state & TVIS_STATEIMAGEMASK) >> 12;
      if (state_images && state_image > 0) {
        item->setIcon(0, image_list_icon(state_images, static_cast<int>(state_image)));
      } else if (checks) {
        item->setCheckState(0, state_image == 2 ? Qt::Checked : Qt::Unchecked);
      } else {
        // The selected node shows its selected_image and every other node shows its image.
        QIcon icon = image_list_icon(model->images[TVSIL_NORMAL], child == model->selected ? child->selected_image : child->image);
        if (!icon.isNull()) item->setIcon(0, icon);
      }
      if (child->state & TVIS_BOLD) {
        QFont f = tree->font();
        f.setBold(true);
        item->setFont(0, f);
      }
      // A node that claims children it has not yet loaded still gets an expand mark, so the user
      // can open it.
      if (child->children_flag != 0 && child->children.empty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      if (child == model->selected) selected = item;
      add(item, child, depth + 1);
      // Expansion is set after the children exist, since expanding an empty item shows nothing.
      item->setExpanded((child->state & TVIS_EXPANDED) != 0);
    }
  };
  add(nullptr, &model->root, 0);
  if (selected) tree->setCurrentItem(selected);
  // The model's scroll position (a script or the keyboard scrolls it to the
  // item it acts on); the view's own scrolling reaches the model with a click.
  const auto rows = model->visible_rows();
  // The model's top row is found among its visible rows by node address, then scrolled to the top
  // of the view.
  const int top = model->top_row(w);
  if (top < static_cast<int>(rows.size())) {
    const quintptr wanted = reinterpret_cast<quintptr>(rows[static_cast<size_t>(top)].first);
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->data(0, Qt::UserRole).value<quintptr>() == wanted) {
        tree->scrollToItem(*it, QAbstractItemView::PositionAtTop);
        break;
      }
  }
}

namespace {
// The model takes the view's scroll position: the first row the view shows
// becomes the model's first row in view.
void FollowViewScroll(QTreeWidget& tree, TreeViewModel& model, Window& w) {
  // The item at (1,1) of the viewport is the first row the view currently shows.
  QTreeWidgetItem* first = tree.itemAt(QPoint(1, 1));
  if (!first) return;
  auto* shown = reinterpret_cast<TreeNode*>(first->data(0, Qt::UserRole).value<quintptr>());
  const auto rows = model.visible_rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].first == shown) {
      model.set_top_row(w, static_cast<int>(i));
      return;
    }
}
}  // namespace

bool WidgetMirror::tree_view_mouse(Entry& e, Window& w, QWidget* source, QMouseEvent* me, QPoint local) {
  bool right = me->button() == Qt::RightButton;
  QEvent::Type type = me->type();
  HWND self = w.handle;
  auto* tree = dynamic_cast<QTreeWidget*>(e.widget.data());
  auto* model = dynamic_cast<TreeViewModel*>(w.control.get());
  if (!tree || !model) return true;
  // The event may come from the viewport or from a child widget, so its position is mapped into
  // viewport coordinates before itemAt is called.
  QPoint in_view = source->mapTo(tree->viewport(), me->position().toPoint());
  QTreeWidgetItem* item = tree->itemAt(in_view);
  TreeNode* node = item ? model->node(reinterpret_cast<HTREEITEM>(item->data(0, Qt::UserRole).value<quintptr>())) : nullptr;
  if (!node) {
    post_mouse(w, me, {local.x(), local.y()});
    return true;
  }
  QRect text = tree->visualItemRect(item);
  // The model scrolls as the user scrolled the view, so the item lies in
  // its client area too and the click lands on it.
  FollowViewScroll(*tree, *model, w);
  model->ensure_visible(w, node);
  RECT state = model->state_icon_rect(w, node);
  bool has_state = ((node->state & TVIS_STATEIMAGEMASK) >> 12) != 0;
  // A left press to the left of the item's rectangle lands in the branch area and toggles the
  // branch.
  if (type == QEvent::MouseButtonPress && !right && in_view.x() < text.left()) {
    // The expand button: the user toggles the branch.
    HTREEITEM h = model->handle_of(node);
    // The node is looked up again by its handle when the deferred call runs, so a window or node
    // removed in the meantime is skipped.
    defer(self, [self, h] {
      auto* tv = ModelOf<TreeViewModel>(self);
      Window* tw = FindWindowModel(self);
      if (TreeNode* n = tv && tw ? tv->node(h) : nullptr)
        tv->expand(*tw, n, (n->state & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND, true);
    });
    return true;
  }
  // Left-button events within 20 px of the text's left edge, for both press and release, are
  // posted at the centre of the model's state-icon rectangle, so the program's own hit test finds
  // the icon.
  if (has_state && state.right > 0 && !right && in_view.x() < text.left() + 20) {
    post_mouse(w, me, {(state.left + state.right) / 2, (state.top + state.bottom) / 2});
    return true;
  }
  if (type == QEvent::MouseButtonPress && !right) {
    HTREEITEM h = model->handle_of(node);
    defer(self, [self, h] {
      auto* tv = ModelOf<TreeViewModel>(self);
      Window* tw = FindWindowModel(self);
      if (TreeNode* n = tv && tw ? tv->node(h) : nullptr) tv->select(*tw, n, TVC_BYMOUSE);
    });
    return true;
  }
  // Anything else lands just right of the state icon: with state.right = 16 the click goes to x =
  // 22, and with no state icon it goes to x = 30, at the row's vertical middle.
  LONG x = state.right > 0 ? state.right + 6 : 30;
  post_mouse(w, me, {x, (state.top + state.bottom) / 2});
  return true;
}

}  // namespace platform::ui::qt
