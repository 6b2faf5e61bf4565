// The partition manager's bar as a keyboard stop: a see-through control laid
// over the drawn bar, reached by Tab after the list. Left and Right (Up,
// Down, Home and End too) move to the next or previous segment, and Shift+F10
// or the Menu key opens the bar's context menu on the segment, each by the
// click the manager already answers on that segment (a left click selects
// it, a right click opens its menu), so the keys follow the same rules as
// the mouse. The mouse itself goes through to the manager beneath.
#pragma once

#include "platform/ui/cwnd.h"

class CCreatePart1;

class CPartitionBarKeys : public CWnd {
 public:
  // The control's id in dialog 233 (free there).
  static constexpr UINT kId = 1065;

  // Makes the control over the manager's bar, in the tab order after
  // `after` (the list).
  BOOL CreateOver(CCreatePart1& manager, CWnd* after);
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override;

 private:
  // The segment a moving key takes the bar's cursor to, or -1.
  int SegmentForKey(UINT key) const;
  // The manager's click at the middle of segment `item` (the bar's start
  // when there is none): WM_LBUTTONDOWN or WM_RBUTTONDOWN.
  void ClickSegment(UINT message, int item);

  CCreatePart1* manager_ = nullptr;
};
