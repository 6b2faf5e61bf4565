// CListCtrl.
#include "platform/ui/controls/control_wrappers.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/ui/controls/image_list_slots.h"
#include "platform/ui/message_queue.h"

using namespace platform::ui;

namespace {
ListViewModel* lv(HWND h) { return ModelOf<ListViewModel>(h); }
// Also false on a null model, so callers that test the row need no separate model test.
bool valid_row(ListViewModel* m, int row) { return m && row >= 0 && static_cast<size_t>(row) < m->rows.size(); }
}  // namespace

// The whole extended style is replaced and the old one returned. Only when check boxes go from off
// to on does every row without a state image get image 1 (unticked), so it draws an empty box;
// rows that already have an image keep it, and turning check boxes off leaves the images alone.
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  auto* m = lv(m_hWnd);
  if (!m) return 0;
  DWORD old = m->ex_style;
  m->ex_style = style;
  if ((style & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
    for (auto& r : m->rows)
      if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
  return old;
}
DWORD CListCtrl::GetExtendedStyle() const { auto* m = lv(m_hWnd); return m ? m->ex_style : 0; }
int CListCtrl::InsertColumn(int index, LPCWSTR heading, int format, int width, int) {
  auto* m = lv(m_hWnd);
  if (!m) return -1;
  // A negative index or one past the column count appends.
  size_t at = index < 0 || static_cast<size_t>(index) > m->columns.size() ? m->columns.size() : static_cast<size_t>(index);
  // A null heading becomes empty and a negative width becomes 60.
  m->columns.insert(m->columns.begin() + static_cast<long>(at), ListViewColumn{heading ? heading : u"", width < 0 ? 60 : width, format});
  // Rows long enough to have a text at `at` get an empty one inserted there, so their later texts
  // stay under their columns: {"a","b"} with a column inserted at 1 becomes {"a","","b"}, while
  // inserting at 2 leaves it as it is.
  for (auto& r : m->rows)
    if (r.texts.size() > at) r.texts.insert(r.texts.begin() + static_cast<long>(at), u"");
  return static_cast<int>(at);
}
// Drops the column and, from each row that has one, the text at that index. No repaint is
// requested here.
BOOL CListCtrl::DeleteColumn(int index) {
  auto* m = lv(m_hWnd);
  if (!m || index < 0 || static_cast<size_t>(index) >= m->columns.size()) return FALSE;
  m->columns.erase(m->columns.begin() + index);
  for (auto& r : m->rows)
    if (static_cast<size_t>(index) < r.texts.size()) r.texts.erase(r.texts.begin() + index);
  return TRUE;
}
int CListCtrl::InsertItem(int index, LPCWSTR text) { return InsertItem(index, text, 0); }
// Builds an item with text and image and goes through the struct form, so both overloads share its
// rules.
int CListCtrl::InsertItem(int index, LPCWSTR text, int image) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(text);
  item.iImage = image;
  return InsertItem(&item);
}
int CListCtrl::InsertItem(const LVITEMW* item) {
  auto* m = lv(m_hWnd);
  if (!m || !item) return -1;
  ListViewRow row;
  // Only column 0's text is set; without LVIF_TEXT or with a null pointer it is empty.
  row.texts.push_back((item->mask & LVIF_TEXT) && item->pszText ? item->pszText : u"");
  if (item->mask & LVIF_IMAGE) row.image = item->iImage;
  if (item->mask & LVIF_PARAM) row.param = item->lParam;
  // Only the bits named in stateMask are taken, and no LVN_ITEMCHANGING is sent for this first
  // state.
  if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
  // With check boxes on, a row given no state image starts unticked (image 1).
  if ((m->ex_style & LVS_EX_CHECKBOXES) && !(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
  // A negative index or one past the end appends.
  size_t at = item->iItem < 0 || static_cast<size_t>(item->iItem) > m->rows.size() ? m->rows.size() : static_cast<size_t>(item->iItem);
  m->rows.insert(m->rows.begin() + static_cast<long>(at), row);
  // Keeps the keyboard's row on its row when the insert lands at or before it.
  m->rows_changed(static_cast<int>(at), true);
  if (Window* w = FindWindowModel(m_hWnd)) NotifyWindowRepainted(*w);
  return static_cast<int>(at);
}
BOOL CListCtrl::SetItemText(int row, int column, LPCWSTR text) {
  auto* m = lv(m_hWnd);
  // Columns 0 to 255 are accepted even beyond the defined columns; only texts under defined
  // columns are drawn.
  if (!valid_row(m, row) || column < 0 || column > 255) return FALSE;
  auto& texts = m->rows[static_cast<size_t>(row)].texts;
  // Short rows grow with empty texts up to `column`.
  if (texts.size() <= static_cast<size_t>(column)) texts.resize(static_cast<size_t>(column) + 1);
  texts[static_cast<size_t>(column)] = text ? text : u"";
  if (Window* w = FindWindowModel(m_hWnd)) NotifyWindowRepainted(*w);
  return TRUE;
}
CString CListCtrl::GetItemText(int row, int column) const {
  auto* m = lv(m_hWnd);
  // A missing row, a negative column or a column past the row's texts all give an empty string.
  if (!valid_row(m, row) || column < 0) return CString();
  const auto& texts = m->rows[static_cast<size_t>(row)].texts;
  return static_cast<size_t>(column) < texts.size() ? CString(texts[static_cast<size_t>(column)]) : CString();
}
// Copies at most size - 1 characters and always terminates: "hello" into size 4 gives "hel" and
// returns 3. A null buffer or size of zero or less writes nothing and returns 0.
int CListCtrl::GetItemText(int row, int column, LPWSTR buffer, int size) const {
  std::u16string t = GetItemText(row, column).GetString();
  if (!buffer || size <= 0) return 0;
  size_t n = std::min<size_t>(t.size(), static_cast<size_t>(size - 1));
  std::copy(t.begin(), t.begin() + static_cast<long>(n), buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}
BOOL CListCtrl::SetItem(const LVITEMW* item) {
  auto* m = lv(m_hWnd);
  if (!item || !valid_row(m, item->iItem)) return FALSE;
  // SetItemText's result is not checked.
  if (item->mask & LVIF_TEXT) SetItemText(item->iItem, item->iSubItem, item->pszText);
  auto& row = m->rows[static_cast<size_t>(item->iItem)];
  if (item->mask & LVIF_IMAGE) row.image = item->iImage;
  if (item->mask & LVIF_PARAM) row.param = item->lParam;
  // The state goes through SetItemState's notifications and its answer becomes the result, so a
  // refused state gives FALSE after text, image and param were already stored.
  if (item->mask & LVIF_STATE) return SetItemState(item->iItem, item->state, item->stateMask);
  return TRUE;
}
BOOL CListCtrl::GetItem(LVITEMW* item) const {
  auto* m = lv(m_hWnd);
  if (!item || !valid_row(m, item->iItem)) return FALSE;
  const auto& row = m->rows[static_cast<size_t>(item->iItem)];
  if (item->mask & LVIF_TEXT) GetItemText(item->iItem, item->iSubItem, item->pszText, item->cchTextMax);
  if (item->mask & LVIF_IMAGE) item->iImage = row.image;
  if (item->mask & LVIF_PARAM) item->lParam = row.param;
  // Only the bits the caller named in stateMask are reported.
  if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
  return TRUE;
}
BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  Window* w = FindWindowModel(m_hWnd);
  auto* m = lv(m_hWnd);
  if (!w || !m) return FALSE;
  // Row -1 applies the change to each row in turn, continuing past refusals, and gives FALSE if
  // any row refused.
  if (row == -1) {
    BOOL all = TRUE;
    for (size_t i = 0; i < m->rows.size(); ++i)
      if (!m->set_state(*w, static_cast<int>(i), state, mask)) all = FALSE;
    return all;
  }
  return m->set_state(*w, row, state, mask) ? TRUE : FALSE;
}
UINT CListCtrl::GetItemState(int row, UINT mask) const {
  auto* m = lv(m_hWnd);
  return valid_row(m, row) ? m->rows[static_cast<size_t>(row)].state & mask : 0;
}
BOOL CListCtrl::SetCheck(int row, BOOL check) {
  // State images sit in bits 12 to 15: image 2 is ticked, 1 unticked.
  return SetItemState(row, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}
BOOL CListCtrl::GetCheck(int row) const {
  // Image 2 gives 2 - 1 = 1, which is TRUE; image 1 gives 0; no image gives 0 - 1, which wraps as
  // an unsigned value and is not 1, so FALSE.
  return ((GetItemState(row, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1;
}
BOOL CListCtrl::DeleteItem(int row) {
  auto* m = lv(m_hWnd);
  if (!valid_row(m, row)) return FALSE;
  m->rows.erase(m->rows.begin() + row);
  // Moves the keyboard's row back one when a row before it was removed.
  m->rows_changed(row, false);
  if (Window* w = FindWindowModel(m_hWnd)) NotifyWindowRepainted(*w);
  return TRUE;
}
BOOL CListCtrl::DeleteAllItems() {
  auto* m = lv(m_hWnd);
  if (!m) return FALSE;
  m->rows.clear();
  // -1 with `inserted` false clears the keyboard's row.
  m->rows_changed(-1, false);
  if (Window* w = FindWindowModel(m_hWnd)) NotifyWindowRepainted(*w);
  return TRUE;
}
int CListCtrl::GetItemCount() const { auto* m = lv(m_hWnd); return m ? static_cast<int>(m->rows.size()) : 0; }
int CListCtrl::GetNextItem(int start, int flags) const {
  auto* m = lv(m_hWnd);
  if (!m) return -1;
  // The search starts after `start`; -1 or any lower value starts at row 0.
  for (size_t i = static_cast<size_t>(std::max(start + 1, 0)); i < m->rows.size(); ++i) {
    UINT s = m->rows[i].state;
    // LVNI_ALL takes the first row after `start`; otherwise every flag asked for must be set on
    // the row, so LVNI_SELECTED | LVNI_FOCUSED needs both.
    if (flags == LVNI_ALL) return static_cast<int>(i);
    if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
    return static_cast<int>(i);
  }
  return -1;
}
CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
  auto* m = lv(m_hWnd);
  // Returns the slot's previous list, or null without a model or for a slot outside 0 to 2.
  return m ? set_image_list(m->images, list, which) : nullptr;
}
int CListCtrl::HitTest(LVHITTESTINFO* info) const {
  auto* m = lv(m_hWnd);
  Window* w = FindWindowModel(m_hWnd);
  if (!m || !w || !info) return -1;
  // Stays "nowhere" with -1 unless the point falls in a row from the first row in view on.
  info->flags = LVHT_NOWHERE;
  info->iItem = -1;
  // Rows scrolled away above lie under the header.
  for (size_t i = static_cast<size_t>(m->top_row(*w)); i < m->rows.size(); ++i) {
    RECT r = m->row_rect(*w, static_cast<int>(i));
    if (!PtInRect(&r, info->pt)) continue;
    info->iItem = static_cast<int>(i);
    // With check boxes, the first 18 pixels of a row are its state icon; the rest is its label.
    info->flags = ((m->ex_style & LVS_EX_CHECKBOXES) && info->pt.x < 18) ? LVHT_ONITEMSTATEICON : LVHT_ONITEMLABEL;
    return info->iItem;
  }
  return -1;
}
int CListCtrl::HitTest(CPoint point, UINT* flags) const {
  // Fills the point and reuses the struct form; `flags` gets the same answer.
  LVHITTESTINFO info{point, 0, -1, 0};
  int r = HitTest(&info);
  if (flags) *flags = info.flags;
  return r;
}
BOOL CListCtrl::EnsureVisible(int row, BOOL) {
  auto* m = lv(m_hWnd);
  Window* w = FindWindowModel(m_hWnd);
  // The second argument is ignored; FALSE without a model, a window or such a row.
  return m && w && m->ensure_visible(*w, row);
}
int CListCtrl::GetTopIndex() const {
  auto* m = lv(m_hWnd);
  Window* w = FindWindowModel(m_hWnd);
  // The clamped first row in view, 0 without a model or window.
  return m && w ? m->top_row(*w) : 0;
}
BOOL CListCtrl::GetItemRect(int row, LPRECT rect, UINT) const {
  auto* m = lv(m_hWnd);
  Window* w = FindWindowModel(m_hWnd);
  if (!valid_row(m, row) || !w || !rect) return FALSE;
  *rect = m->row_rect(*w, row);
  return TRUE;
}
