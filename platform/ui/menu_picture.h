// The drawn side of menus, for the platform's own sources only (the
// programs see menus through menu.h, without Qt): the pop-up being tracked
// with its picture, and the pictures of items and whole pop-ups.
#pragma once

#include <QImage>

#include "platform/ui/menu.h"

namespace platform::ui {

// The popup menu being tracked on this thread (for the headless driver).
struct TrackedMenu {
  HMENU menu = nullptr;
  HWND owner = nullptr;
  UINT chosen = 0;
  QImage picture;  // the pop-up as drawn when it opened (DrawPopupMenu)
};
TrackedMenu* CurrentTrackedMenu();

// The picture of an item its owner draws (DrawnByOwner): measured with
// WM_MEASUREITEM (clamped to 1..2048 x 1..512) and drawn with WM_DRAWITEM
// onto the menu colour. Null when the item is not drawn by its owner or the
// owner is gone.
QImage OwnerDrawnPicture(HWND owner, HMENU menu, const MenuItem& item);
// The pop-up as it opens: each item's picture (a bitmap, or the owner's for
// owner-drawn and callback items) with its text beside it, one row per item;
// when any item with text is checked, a column at the left holds the ticks
// of checked items, in the item's text colour. TrackPopupMenu and the headless `menu` verb draw every pop-up this way.
QImage DrawPopupMenu(HWND owner, HMENU menu);

}  // namespace platform::ui
