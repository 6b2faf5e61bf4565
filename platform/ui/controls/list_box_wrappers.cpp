// CListBox and CComboBox: what both use is one implementation under each
// class's names; the rest only the combo box has.
#include "platform/ui/controls/control_wrappers.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/ui/message_queue.h"

using namespace platform::ui;

namespace {
template <class M>
M* model(HWND h) { return ModelOf<M>(h); }
// The negative test comes first, so the cast to size_t is only done on values of zero or more.
bool valid_index(const std::vector<ListEntry>& v, int i) { return i >= 0 && static_cast<size_t>(i) < v.size(); }
}  // namespace

// Defines AddString, GetCount and GetCurSel for one wrapper class and its model. Each gives -1
// when the handle has no model of that type, and AddString also does so on null text; otherwise
// AddString returns the index add() chose, which differs from the end under a sort style.
#define DRUM_LIST_COMMON(Class, Model)                                                              \
  int Class::AddString(LPCWSTR text) {                                                              \
    Window* w = FindWindowModel(m_hWnd);                                                            \
    auto* m = model<Model>(m_hWnd);                                                                 \
    return m && text ? m->add(*w, text) : -1;                                                       \
  }                                                                                                 \
  int Class::GetCount() const { auto* m = model<Model>(m_hWnd); return m ? static_cast<int>(m->items.size()) : -1; } \
  int Class::GetCurSel() const { auto* m = model<Model>(m_hWnd); return m ? m->current : -1; }

// The item texts, under each class's names (LB_ERR and CB_ERR are both -1).
#define DRUM_LIST_TEXTS(Class, Model, GetItemText)                                                 \
  int Class::GetItemText(int index, std::u16string& text) const {                                   \
    auto* m = model<Model>(m_hWnd);                                                                 \
    if (!m || !valid_index(m->items, index)) return LB_ERR;                                         \
    text = m->items[static_cast<size_t>(index)].text;                                               \
    return static_cast<int>(text.size());                                                           \
  }                                                                                                 \
  int Class::GetItemText(int index, CString& text) const {                                          \
    std::u16string t;                                                                               \
    int n = GetItemText(index, t);                                                                  \
    text = CString(t);                                                                              \
    return n;                                                                                       \
  }

// The text macro returns LB_ERR for combo boxes too, which stays correct only while the two are
// equal.
static_assert(LB_ERR == CB_ERR);
DRUM_LIST_COMMON(CListBox, ListBoxModel)
DRUM_LIST_COMMON(CComboBox, ComboBoxModel)
DRUM_LIST_TEXTS(CListBox, ListBoxModel, GetText)
DRUM_LIST_TEXTS(CComboBox, ComboBoxModel, GetLBText)

int CComboBox::SetCurSel(int index) {
  // An index outside the items, -1 included, clears the selection. With 5 items, SetCurSel(7)
  // leaves current -1 and returns -1, and SetCurSel(-1) also returns -1. After the change the
  // combo shows the current item in its field and is repainted.
  auto* m = model<ComboBoxModel>(m_hWnd);
  if (!m) return -1;
  m->current = valid_index(m->items, index) ? index : -1;
  if (Window* w = FindWindowModel(m_hWnd)) {
    m->show_current(*w);
    NotifyWindowRepainted(*w);
  }
  return m->current == index ? index : -1;
}

// Prefix match ignoring case, starting after `start` and wrapping; CB_ERR without a model or on
// null text.
int CComboBox::FindString(int start, LPCWSTR text) const {
  auto* m = model<ComboBoxModel>(m_hWnd);
  return m && text ? m->find(text, start, false) : CB_ERR;
}

// Whole-text match ignoring case, otherwise the same as FindString.
int CComboBox::FindStringExact(int start, LPCWSTR text) const {
  auto* m = model<ComboBoxModel>(m_hWnd);
  return m && text ? m->find(text, start, true) : CB_ERR;
}

// Unlike SetCurSel, this neither calls show_current nor asks for a repaint.
void CComboBox::ResetContent() {
  if (auto* m = model<ComboBoxModel>(m_hWnd)) {
    m->items.clear();
    m->current = -1;
  }
}
