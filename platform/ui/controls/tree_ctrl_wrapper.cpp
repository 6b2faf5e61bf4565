// CTreeCtrl.
#include "platform/ui/controls/control_wrappers.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/ui/controls/image_list_slots.h"
#include "platform/ui/message_queue.h"

using namespace platform::ui;

namespace {
// CTreeCtrl acts directly on the TreeViewModel attached to its window, found again on each call
// through tv, and calls that insert, delete, expand, select or hit test also need the Window from
// FindWindowModel. A missing model or window gives null, FALSE, zero or an empty string. Item
// handles are node addresses, and most calls pass an incoming handle through node(), which refuses
// a handle whose node is not live. TVI_ROOT or a null handle stands for the hidden root in
// inserting, deleting and GetChildItem.
TreeViewModel* tv(HWND h) { return ModelOf<TreeViewModel>(h); }
}  // namespace

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCTW* insert) {
  Window* w = FindWindowModel(m_hWnd);
  auto* m = tv(m_hWnd);
  // Inserting needs the window as well as the model, since the model reads its style and repaints
  // it.
  return w && m && insert ? m->insert(*w, *insert) : nullptr;
}
HTREEITEM CTreeCtrl::InsertItem(LPCWSTR text, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCTW in{};
  in.hParent = parent;
  in.hInsertAfter = after;
  in.item.mask = TVIF_TEXT;
  // The cast only satisfies the struct's field type; the model copies the text into the node.
  in.item.pszText = const_cast<LPWSTR>(text);
  return InsertItem(&in);
}
HTREEITEM CTreeCtrl::InsertItem(LPCWSTR text, int image, int selected_image, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCTW in{};
  in.hParent = parent;
  in.hInsertAfter = after;
  // All three mask bits are set so the model takes the text and both image indexes.
  in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  in.item.pszText = const_cast<LPWSTR>(text);
  in.item.iImage = image;
  in.item.iSelectedImage = selected_image;
  return InsertItem(&in);
}
BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  Window* w = FindWindowModel(m_hWnd);
  auto* m = tv(m_hWnd);
  if (!w || !m) return FALSE;
  // TVI_ROOT or null removes every item, with the hidden root itself kept, and this is how
  // DeleteAllItems works.
  if (item == TVI_ROOT || !item) return m->remove(*w, &m->root);
  return m->remove(*w, m->node(item));
}
BOOL CTreeCtrl::DeleteAllItems() { return DeleteItem(TVI_ROOT); }
HTREEITEM CTreeCtrl::GetRootItem() const {
  auto* m = tv(m_hWnd);
  // The first top-level item, or null for an empty tree.
  return m && !m->root.children.empty() ? m->handle_of(m->root.children.front()) : nullptr;
}
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
  auto* m = tv(m_hWnd);
  // TVI_ROOT or null asks for the first top-level item, and a stale handle gives null.
  TreeNode* n = m ? (item == TVI_ROOT || !item ? &m->root : m->node(item)) : nullptr;
  return n && !n->children.empty() ? m->handle_of(n->children.front()) : nullptr;
}
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  if (!n || !n->parent) return nullptr;
  auto& s = n->parent->children;
  auto it = std::find(s.begin(), s.end(), n);
  // The last child has no next sibling, so it gives null, like a node missing from its parent's
  // list.
  return it != s.end() && it + 1 != s.end() ? m->handle_of(*(it + 1)) : nullptr;
}
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  // Top-level items have the hidden root as parent, and for them this gives null rather than a
  // handle to the root.
  return n && n->parent && n->parent != &m->root ? m->handle_of(n->parent) : nullptr;
}
HTREEITEM CTreeCtrl::GetSelectedItem() const {
  auto* m = tv(m_hWnd);
  return m && m->selected ? m->handle_of(m->selected) : nullptr;
}
CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  return n ? CString(n->text) : CString();
}
BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCWSTR text) {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  if (!n) return FALSE;
  // A null text clears the item's text.
  n->text = text ? text : u"";
  return TRUE;
}
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  return n ? static_cast<DWORD_PTR>(n->param) : 0;
}
BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  if (!n) return FALSE;
  n->param = static_cast<LPARAM>(data);
  return TRUE;
}
BOOL CTreeCtrl::GetItem(TVITEMW* item) const {
  auto* m = tv(m_hWnd);
  TreeNode* n = m && item ? m->node(item->hItem) : nullptr;
  if (!n) return FALSE;
  if (item->mask & TVIF_TEXT && item->pszText && item->cchTextMax > 0) {
    // At most cchTextMax - 1 characters are copied, followed by a terminator, so a 4-slot buffer
    // holding "abcdef" gets "abc".
    size_t k = std::min<size_t>(n->text.size(), static_cast<size_t>(item->cchTextMax - 1));
    std::copy(n->text.begin(), n->text.begin() + static_cast<long>(k), item->pszText);
    item->pszText[k] = 0;
  }
  if (item->mask & TVIF_IMAGE) item->iImage = n->image;
  if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = n->selected_image;
  // A zero stateMask returns all the low 16 state bits.
  if (item->mask & TVIF_STATE) item->state = n->state & (item->stateMask ? item->stateMask : 0xFFFF);
  // Real children report 1; otherwise the stored flag is returned, which may be
  // I_CHILDRENCALLBACK.
  if (item->mask & TVIF_CHILDREN) item->cChildren = !n->children.empty() ? 1 : n->children_flag;
  if (item->mask & TVIF_PARAM) item->lParam = n->param;
  return TRUE;
}
BOOL CTreeCtrl::SetItem(TVITEMW* item) {
  auto* m = tv(m_hWnd);
  TreeNode* n = m && item ? m->node(item->hItem) : nullptr;
  if (!n) return FALSE;
  if ((item->mask & TVIF_TEXT) && item->pszText) n->text = item->pszText;
  if (item->mask & TVIF_IMAGE) n->image = item->iImage;
  if (item->mask & TVIF_SELECTEDIMAGE) n->selected_image = item->iSelectedImage;
  // Only the bits in stateMask change: state 0x2020 with mask 0xF000 and new state 0x1000 gives
  // 0x1020.
  if (item->mask & TVIF_STATE) n->state = (n->state & ~item->stateMask) | (item->state & item->stateMask);
  if (item->mask & TVIF_CHILDREN) n->children_flag = item->cChildren;
  if (item->mask & TVIF_PARAM) n->param = item->lParam;
  // This repaints, unlike SetItemText and SetItemData, which change the node silently.
  if (Window* w = FindWindowModel(m_hWnd)) NotifyWindowRepainted(*w);
  return TRUE;
}
UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  auto* m = tv(m_hWnd);
  TreeNode* n = m ? m->node(item) : nullptr;
  return n ? n->state & mask : 0;
}
BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TVITEMW it{};
  it.mask = TVIF_STATE;
  it.hItem = item;
  it.state = state;
  it.stateMask = mask;
  return SetItem(&it);
}
// The state image index sits in bits 12 to 15; index 2 means ticked, so state 0x2000 gives TRUE.
BOOL CTreeCtrl::GetCheck(HTREEITEM item) const { return (GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) == 2; }
BOOL CTreeCtrl::SetCheck(HTREEITEM item, BOOL check) {
  // Index 2 ticks and index 1 unticks, and only the state image bits change.
  return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), TVIS_STATEIMAGEMASK);
}
BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  Window* w = FindWindowModel(m_hWnd);
  auto* m = tv(m_hWnd);
  // As a program's call, by_user is false, so the parent hears TVN_ITEMEXPANDING only until the
  // item has been expanded once.
  return w && m && m->expand(*w, m->node(item), code, false) ? TRUE : FALSE;
}
BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
  Window* w = FindWindowModel(m_hWnd);
  auto* m = tv(m_hWnd);
  if (!w || !m) return FALSE;
  // A null item clears the selection, and a handle that is not live is refused.
  TreeNode* n = item ? m->node(item) : nullptr;
  if (item && !n) return FALSE;
  return m->select(*w, n, TVC_UNKNOWN) ? TRUE : FALSE;
}
HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const {
  // pt comes from the point, while flags and hItem start cleared.
  TVHITTESTINFO info{point, 0, nullptr};
  HTREEITEM h = HitTest(&info);
  if (flags) *flags = info.flags;
  return h;
}
HTREEITEM CTreeCtrl::HitTest(TVHITTESTINFO* info) const {
  Window* w = FindWindowModel(m_hWnd);
  auto* m = tv(m_hWnd);
  if (!w || !m || !info) return nullptr;
  TreeNode* n = nullptr;
  // The flags are always filled; hItem is null when hit_test finds no row.
  info->flags = m->hit_test(*w, info->pt, &n);
  info->hItem = n ? m->handle_of(n) : nullptr;
  return info->hItem;
}
CImageList* CTreeCtrl::SetImageList(CImageList* list, int which) {
  auto* m = tv(m_hWnd);
  return m ? set_image_list(m->images, list, which) : nullptr;
}
UINT CTreeCtrl::GetCount() const {
  auto* m = tv(m_hWnd);
  if (!m) return 0;
  UINT count = 0;
  // The count walks all items depth first, those under folded parents included, and leaves out the
  // hidden root.
  std::vector<TreeNode*> stack(m->root.children.begin(), m->root.children.end());
  while (!stack.empty()) {
    TreeNode* n = stack.back();
    stack.pop_back();
    ++count;
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  return count;
}
