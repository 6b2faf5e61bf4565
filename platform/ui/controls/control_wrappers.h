// The framework's wrapper classes of the built-in controls (CButton,
// CListCtrl, ...). They work through messages and the control models;
// changes made through them send the notifications the platform sends
// (LVN_ITEMCHANGING before a list row changes, refusable, and so on).
#pragma once

#include <string>

#include "platform/ui/controls/button_control.h"
#include "platform/ui/controls/combo_box_control.h"
#include "platform/ui/controls/edit_control.h"
#include "platform/ui/controls/list_box_control.h"
#include "platform/ui/controls/list_view_control.h"
#include "platform/ui/controls/progress_control.h"
#include "platform/ui/controls/rich_edit_control.h"
#include "platform/ui/controls/slider_control.h"
#include "platform/ui/controls/static_control.h"
#include "platform/ui/controls/tree_view_control.h"
#include "platform/ui/cwnd.h"

// Declares bitmap access only.
class CStatic : public CWnd {
 public:
  HBITMAP SetBitmap(HBITMAP bitmap);
  HBITMAP GetBitmap() const;
};

// Check state and bitmap access; like every wrapper class here, it adds no fields to CWnd.
class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);
  HBITMAP GetBitmap() const;
};

class CEdit : public CWnd {
 public:
  void SetLimitText(UINT max);
  // The default 0 passes straight through to SetLimitText; a negative int becomes a large UINT
  // through the cast.
  void LimitText(int max = 0) { SetLimitText(static_cast<UINT>(max)); }
};

class CRichEditCtrl : public CWnd {
 public:
  void SetSel(long start, long end);
  BOOL SetSelectionCharFormat(CHARFORMAT2W& format);
};

class CListBox : public CWnd {
 public:
  int AddString(LPCWSTR text);
  int GetCount() const;
  int GetCurSel() const;
  // GetText comes in two forms for the same index, filling a UTF-16 string or a CString.
  int GetText(int index, std::u16string& text) const;
  int GetText(int index, CString& text) const;
};

class CComboBox : public CWnd {
 public:
  int AddString(LPCWSTR text);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  int GetLBText(int index, std::u16string& text) const;
  // GetLBText likewise fills a UTF-16 string or a CString.
  int GetLBText(int index, CString& text) const;
  int FindString(int start, LPCWSTR text) const;
  int FindStringExact(int start, LPCWSTR text) const;
};

class CListCtrl : public CWnd {
 public:
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const;
  // The defaults give a left-aligned column, with width and sub-item passed as -1.
  int InsertColumn(int index, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1, int sub_item = -1);
  BOOL DeleteColumn(int index);
  // Three ways in: index and text, the same with an image, or a full LVITEMW.
  int InsertItem(int index, LPCWSTR text);
  int InsertItem(int index, LPCWSTR text, int image);
  int InsertItem(const LVITEMW* item);
  BOOL SetItemText(int row, int column, LPCWSTR text);
  CString GetItemText(int row, int column) const;
  int GetItemText(int row, int column, LPWSTR buffer, int size) const;
  BOOL SetItem(const LVITEMW* item);
  BOOL GetItem(LVITEMW* item) const;
  BOOL SetItemState(int row, UINT state, UINT mask);
  UINT GetItemState(int row, UINT mask) const;
  // With no second argument, SetCheck passes TRUE.
  BOOL SetCheck(int row, BOOL check = TRUE);
  BOOL GetCheck(int row) const;
  BOOL DeleteItem(int row);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  int GetNextItem(int start, int flags) const;
  CImageList* SetImageList(CImageList* list, int which);
  int HitTest(LVHITTESTINFO* info) const;
  // HitTest takes a full LVHITTESTINFO or a point, with the flags pointer optional.
  int HitTest(CPoint point, UINT* flags = nullptr) const;
  BOOL GetItemRect(int row, LPRECT rect, UINT code) const;
  BOOL EnsureVisible(int row, BOOL partial_ok);
  int GetTopIndex() const;
  // Ignores the row range: the whole control is invalidated and TRUE is returned.
  BOOL RedrawItems(int, int) { Invalidate(); return TRUE; }
};

class CTreeCtrl : public CWnd {
 public:
  HTREEITEM InsertItem(const TVINSERTSTRUCTW* insert);
  // By default a new item goes last at the top level (TVI_ROOT, TVI_LAST), here and in the form
  // with images.
  HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(LPCWSTR text, int image, int selected_image, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems();
  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  HTREEITEM GetSelectedItem() const;
  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, LPCWSTR text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  BOOL GetItem(TVITEMW* item) const;
  BOOL SetItem(TVITEMW* item);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  BOOL GetCheck(HTREEITEM item) const;
  BOOL SetCheck(HTREEITEM item, BOOL check = TRUE);
  BOOL Expand(HTREEITEM item, UINT code);
  BOOL SelectItem(HTREEITEM item);
  HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
  // Tree hit tests take a point, with the flags optional, or a full TVHITTESTINFO, and answer with
  // an item handle.
  HTREEITEM HitTest(TVHITTESTINFO* info) const;
  CImageList* SetImageList(CImageList* list, int which);
  UINT GetCount() const;
  // Does nothing and always reports TRUE.
  BOOL EnsureVisible(HTREEITEM) { return TRUE; }
  // Orders the children of sort->hParent (the top level for TVI_ROOT or
  // null) by the callback; equal items keep their order. Only that one level
  // moves. FALSE for a bad parent or no callback.
  BOOL SortChildrenCB(LPTVSORTCB sort, BOOL recurse = FALSE);
};

class CProgressCtrl : public CWnd {
 public:
  // The short bounds widen to int and go to SetRange32, so both setters feed the same range that
  // GetRange reads back.
  void SetRange(short low, short high) { SetRange32(low, high); }
  void SetRange32(int low, int high);
  void GetRange(int& low, int& high) const;
  int SetPos(int pos);
  int GetPos() const;
  int StepIt();
};

class CSliderCtrl : public CWnd {
 public:
  void SetRange(int low, int high, BOOL redraw = FALSE);
  void GetRange(int& low, int& high) const;
  void SetPos(int pos);
  int GetPos() const;
};

// Adds nothing to CWnd, so a scroll bar is reached only through CWnd's own members.
class CScrollBar : public CWnd {};
