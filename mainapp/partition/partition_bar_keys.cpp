/*
 * Turns keys pressed on the see-through bar control into mouse clicks sent to the partition
 * manager, so the manager's own click handling does the selecting. SegmentForKey picks the target
 * from the shared cursor, ClickSegment converts that segment's middle to manager coordinates, and
 * nothing is sent before CreateOver stores the manager.
 */
#include "mainapp/partition/partition_bar_keys.h"

#include <algorithm>

#include "mainapp/partition/partition_manager_dialog.h"
#include "mainapp/partition/partition_state.h"

BOOL CPartitionBarKeys::CreateOver(CCreatePart1& manager, CWnd* after) {
  manager_ = &manager;
  // A static without SS_NOTIFY lets the mouse through to the manager; with
  // WS_EX_TRANSPARENT the bar the manager draws shows through it.
  if (!CreateEx(WS_EX_TRANSPARENT, u"Static", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SS_LEFT, manager.BarRect(),
                &manager, kId))
    return FALSE;
  // Tab follows Z order, so this puts the control right after the list.
  if (after) SetWindowPos(after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return TRUE;
}

int CPartitionBarKeys::SegmentForKey(UINT key) const {
  const auto& s = PartitionManagerState;
  const int count = s.diskMapCount, at = s.cursorItem;
  if (count <= 0) return -1;
  switch (key) {
    case VK_LEFT:
    // Without a cursor any moving key goes to segment 0; at the ends the index is clamped, e.g.
    // Right on the last of 3 segments stays at 2.
    case VK_UP: return at < 0 ? 0 : std::max(at - 1, 0);
    case VK_RIGHT:
    case VK_DOWN: return at < 0 ? 0 : std::min(at + 1, count - 1);
    case VK_HOME: return 0;
    case VK_END: return count - 1;
    default: return -1;
  }
}

void CPartitionBarKeys::ClickSegment(UINT message, int item) {
  if (!manager_) return;
  const CRect& bar = manager_->BarRect();
  CPoint at = manager_->ItemPoint(item);
  // (-1, -1) means no such segment; the click then goes near the bar's left edge.
  if (at.x < 0) at = CPoint(2, 10);
  manager_->SendMessage(message, message == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON,
                        static_cast<LPARAM>(MAKELONG(static_cast<WORD>(bar.left + at.x), static_cast<WORD>(bar.top + at.y))));
}

LRESULT CPartitionBarKeys::WindowProc(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_KEYDOWN: {
      const UINT key = static_cast<UINT>(w);
      if (key == VK_APPS) {
        ClickSegment(WM_RBUTTONDOWN, PartitionManagerState.cursorItem);
        return 0;
      }
      if (int item = SegmentForKey(key); item >= 0) {
        ClickSegment(WM_LBUTTONDOWN, item);
        return 0;
      }
      break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The manager draws the focus mark round its bar.
      if (manager_) manager_->InvalidateRect(&manager_->BarRect(), FALSE);
      break;
  }
  return CWnd::WindowProc(message, w, l);
}
