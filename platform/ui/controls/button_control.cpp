// Buttons.
#include "platform/ui/controls/button_control.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/core/error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace platform::ui {

using namespace control_support;

// Acts on BM_CLICK or a mouse release. Disabled buttons and group boxes do nothing; an auto check
// box flips between unchecked and checked; an auto three-state one steps 0, 1, 2 and back to 0; an
// auto radio button checks itself and clears its group; other types keep their state. BN_CLICKED
// goes to the parent after the repaints.
void ButtonModel::click(Window& w) {
  if (!w.enabled()) return;
  DWORD type = w.style & BS_TYPEMASK;
  if (type == BS_GROUPBOX) return;
  if (type == BS_AUTOCHECKBOX) check = check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  if (type == BS_AUTO3STATE) check = (check + 1) % 3;
  if (type == BS_AUTORADIOBUTTON && w.parent) {
    // The group runs from the control with WS_GROUP at or before this one to
    // the next control with WS_GROUP.
    auto& kids = w.parent->children;
    auto self = std::find(kids.begin(), kids.end(), &w);
    auto first = self;
    while (first != kids.begin() && !((*first)->style & WS_GROUP)) --first;
    for (auto it = first; it != kids.end(); ++it) {
      if (it != first && ((*it)->style & WS_GROUP)) break;
      Window* c = *it;
      if (c->kind == WindowKind::Button && (c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        if (auto* m = dynamic_cast<ButtonModel*>(c->control.get())) {
          // Plain radio buttons and other kinds inside the run keep their state.
          m->check = c == &w ? BST_CHECKED : BST_UNCHECKED;
          NotifyWindowRepainted(*c);
        }
    }
  }
  NotifyWindowRepainted(w);
  HWND h = w.handle;
  NotifyParentCommand(w, BN_CLICKED);
  (void)h;
}

bool ButtonModel::handle(Window& w, UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (message) {
    case BM_GETCHECK:
      result = check;
      return true;
    case BM_SETCHECK:
      check = static_cast<UINT>(wp);
      NotifyWindowRepainted(w);
      result = 0;
      return true;
    // A press acts on release; the down message below only moves the focus.
    case BM_CLICK:
    case WM_LBUTTONUP:
      click(w);
      result = 0;
      return true;
    case WM_LBUTTONDOWN:
      if ((w.style & BS_TYPEMASK) != BS_GROUPBOX) SetFocus(w.handle);
      result = 0;
      return true;
    // Buttons with BS_NOTIFY, radio buttons of either kind and owner-drawn ones send
    // BN_DOUBLECLICKED; any other treats the second press as one more click.
    case WM_LBUTTONDBLCLK:
      if ((w.style & BS_NOTIFY) || (w.style & BS_TYPEMASK) == BS_RADIOBUTTON ||
          (w.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON || (w.style & BS_TYPEMASK) == BS_OWNERDRAW)
        NotifyParentCommand(w, BN_DOUBLECLICKED);
      else
        click(w);
      result = 0;
      return true;
    case BM_SETIMAGE:
      result = swap_image(wp, lp, bitmap, icon);
      NotifyWindowRepainted(w);
      return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focus mark comes and goes (push buttons, check boxes and radio
      // buttons show it through their view; an owner-drawn one is drawn).
      NotifyWindowRepainted(w);
      return false;
  }
  return false;
}

// Paints by type: owner-drawn buttons through the parent, then group boxes, check and radio boxes,
// and last push buttons, whose face shows a bitmap, else an icon, else the text.
void ButtonModel::draw(Window& w, QPainter& p) {
  QRect box = client_qrect(w);
  DWORD type = w.style & BS_TYPEMASK;
  set_font(p, w);
  if (type == BS_OWNERDRAW && w.parent) {
    // Owner-drawn buttons are drawn by their parent into a bitmap.
    HDC dc = CreateCompatibleDC(nullptr);
    // The bitmap is at least 1 by 1, so an empty client area still gives a surface to draw on.
    HBITMAP bmp = CreateCompatibleBitmap(dc, std::max(box.width(), 1), std::max(box.height(), 1));
    HGDIOBJ old = SelectObject(dc, bmp);
    const bool focused = w.thread && w.thread->focus == w.handle;
    DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(w.id), 0, ODA_DRAWENTIRE,
                      (w.enabled() ? 0u : ODS_DISABLED) | (focused ? ODS_FOCUS : 0u), w.handle, dc,
                      {0, 0, box.width(), box.height()}, 0};
    // The handle is kept because the parent's WM_DRAWITEM handler may destroy the window; the
    // focus mark is drawn only if the handle still names a window afterwards.
    HWND self = w.handle;
    SendMessageW(w.parent->handle, WM_DRAWITEM, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&di));
    QColor under = Qt::white;
    if (const QImage* img = DcImage(dc)) {
      p.drawImage(0, 0, *img);
      // The colour under the centre picks the focus mark's colour; white is assumed when the
      // drawing yields no image or the centre falls outside it.
      if (img->rect().contains(box.center())) under = img->pixelColor(box.center());
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
    // The keyboard's mark over what the owner drew: a dotted rectangle
    // inside the edge, light on a dark face and dark on a light one.
    if (focused && FindWindowModel(self)) DrawFocusMark(p, box.adjusted(3, 3, -4, -4), qGray(under.rgb()) < 128 ? Qt::white : Qt::black);
    return;
  }
  QColor text_colour = w.enabled() ? Qt::black : QColor(109, 109, 109);
  if (type == BS_GROUPBOX) {
    p.setPen(QColor(160, 160, 160));
    // The frame starts 6 pixels down so the label, filled with the dialog grey, sits across its
    // top line and cuts it.
    p.drawRect(box.adjusted(0, 6, -1, -1));
    if (!w.text.empty()) {
      QFontMetrics m(p.font());
      QRect label(8, 0, m.horizontalAdvance(qs(w.text)) + 4, m.height());
      p.fillRect(label, QColor(240, 240, 240));
      p.setPen(text_colour);
      p.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, qs(w.text));
    }
    return;
  }
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
      type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    // The 13-pixel mark is centred vertically: a 20-pixel-high box gives a top of (20 - 13) / 2 =
    // 3. The text starts 17 pixels in, 4 past the mark.
    QRect mark(0, (box.height() - 13) / 2, 13, 13);
    p.setPen(QColor(51, 51, 51));
    p.setBrush(Qt::white);
    if (radio) p.drawEllipse(mark.adjusted(0, 0, -1, -1));
    else p.drawRect(mark.adjusted(0, 0, -1, -1));
    if (check == BST_CHECKED) {
      p.setBrush(Qt::black);
      if (radio) p.drawEllipse(mark.adjusted(4, 4, -5, -5));
      else p.fillRect(mark.adjusted(3, 3, -3, -3), Qt::black);
    } else if (check == BST_INDETERMINATE) {
      p.fillRect(mark.adjusted(3, 3, -3, -3), QColor(128, 128, 128));
    }
    p.setPen(text_colour);
    p.drawText(box.adjusted(17, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, qs(w.text));
    return;
  }
  p.setPen(type == BS_DEFPUSHBUTTON ? QColor(0, 120, 215) : QColor(173, 173, 173));
  p.setBrush(QColor(225, 225, 225));
  p.drawRect(box.adjusted(0, 0, -1, -1));
  if (const QImage* img = BitmapImage(bitmap)) {
    draw_image_centered(p, img, box, true);
    return;
  }
  if (const QImage* img = IconImage(icon)) {
    draw_image_centered(p, img, box, true);
    return;
  }
  p.setPen(text_colour);
  p.drawText(box, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextWordWrap, qs(w.text));
}

}  // namespace platform::ui
