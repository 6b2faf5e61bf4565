/*
 * Draws the shared look of the wizard pages. It loads the face bitmaps into global holders, which
 * a DRUM_FRESH_STATE_BY clean-up deletes. It also provides a painter that puts a face, caption and
 * bottom line onto an owner-drawn button, and a button that tracks mouse hover. CFennickPage
 * paints the banded background, colours transparent controls and picks each owner-drawn button's
 * face from its state. It also saves its position and steers focus away from the text controls.
 * Pages must set their owner-drawn and transparent ids and bind their hover buttons for drawing to
 * use them.
 */
#include "pebuilder/fennick_frame.h"

#include <algorithm>

#include "pebuilder/fennick_support.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/controls/rich_edit_control.h"
#include "platform/ui/message_map.h"
#include "platform/ui/winuser.h"

CBitmap DisabledFace;
CBitmap FinalDisabledFace;
FaceSet FaceSetLight;
FaceSet FaceSetDark;
DRUM_FRESH_STATE_BY(Program, [] {
  for (CBitmap* face : {&DisabledFace, &FinalDisabledFace}) face->DeleteObject();
  for (FaceSet* set : {&FaceSetLight, &FaceSetDark})
    for (CBitmap& face : set->slots) face.DeleteObject();
});

namespace {

constexpr COLORREF kBand = RGB(76, 76, 76);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr int kBandHeight = 60;
constexpr int kIconId = 5;
constexpr const char16_t* kTitleFace = u"Meiryo";

void LoadFace(CBitmap& holder, UINT id) {
  // The old handle is released first so the holder can take the new bitmap when the faces are
  // loaded again.
  holder.DeleteObject();
  holder.LoadBitmap(id);
}

// Face, caption and the bottom line onto the item.
void PaintFace(CBitmap& face, HDC target, int id, const RECT& item, CWnd* page, COLORREF caption_colour) {
  CDC* dc = CDC::FromHandle(target);
  const int width = item.right - item.left, height = item.bottom - item.top;
  BITMAP info{};
  CDC memory;
  // Any failure here (no bitmap loaded, no size, no memory DC) falls back to a solid fill.
  if (face.GetSafeHandle() && face.GetBitmap(&info) && memory.CreateCompatibleDC(dc)) {
    CBitmap* previous = memory.SelectObject(&face);
    // The bitmap is copied at its own size, not stretched to the item.
    dc->BitBlt(item.left, item.top, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(previous);
    memory.DeleteDC();
  } else {
    // Without the picture the face is the band colour.
    dc->FillSolidRect(&item, caption_colour == kWhite ? kBand : RGB(212, 212, 212));
  }
  CString caption;
  if (CWnd* button = page ? page->GetDlgItem(id) : nullptr) button->GetWindowText(caption);
  caption = caption.Left(62);
  CFont font;
  // MFC point fonts take tenths of a point, so 90 is 9 points.
  font.CreatePointFont(90, kTitleFace, dc);
  CFont* old_font = dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(caption_colour);
  RECT text = item;
  dc->DrawText(caption.GetString(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  dc->SelectObject(old_font);
  // Example: a 30-pixel bitmap in a 40-pixel item puts the line at y 28; without a bitmap it sits
  // at 38 and spans the item's width.
  const int line_y = (info.bmHeight > 0 ? std::min<int>(info.bmHeight, height) : height) - 2;
  dc->FillSolidRect(item.left, item.top + line_y, info.bmWidth > 0 ? info.bmWidth : width, 2, RGB(0, 0, 0));
}

}  // namespace

void LoadFaceBitmaps() {
  LoadFace(DisabledFace, 813);
  LoadFace(FinalDisabledFace, 940);
  LoadFace(FaceSetLight.slots[0], 813);
  LoadFace(FaceSetLight.slots[1], 898);
  LoadFace(FaceSetLight.slots[2], 899);
  LoadFace(FaceSetDark.slots[0], 940);
  LoadFace(FaceSetDark.slots[1], 942);
  LoadFace(FaceSetDark.slots[2], 941);
}

void PaintButtonFace(CBitmap& face, HDC dc, int id, const RECT& item, CWnd* page) {
  PaintFace(face, dc, id, item, page, RGB(0, 0, 0));
}

void PaintButtonFaceLight(int slot, HDC dc, int id, const RECT& item, CWnd* page) {
  // Only slots 0 to 2 are loaded, so any slot is clamped into them: 5 paints slot 2 and -1 paints
  // slot 0.
  PaintFace(FaceSetLight.slots[std::clamp(slot, 0, 2)], dc, id, item, page, kWhite);
}

void PaintButtonFaceDark(int slot, HDC dc, int id, const RECT& item, CWnd* page) {
  PaintFace(FaceSetDark.slots[std::clamp(slot, 0, 2)], dc, id, item, page, kWhite);
}

// ---- hover button ----

BEGIN_MESSAGE_MAP(CHoverBitmapButton, CButton)
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

void CHoverBitmapButton::OnMouseMove(UINT flags, CPoint point) {
  // Only the entering move repaints and requests a leave notice. The leave message ends the
  // tracking and clears hover_, so the next entry arms it again.
  if (!hover_) {
    hover_ = true;
    Invalidate(FALSE);
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    TrackMouseEvent(&track);
  }
  CButton::OnMouseMove(flags, point);
}

void CHoverBitmapButton::OnMouseLeave() {
  hover_ = false;
  Invalidate(FALSE);
}

// ---- page frame ----

BEGIN_MESSAGE_MAP(CFennickPage, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_WM_DRAWITEM()
  ON_WM_WINDOWPOSCHANGED()
  ON_EN_SETFOCUS(1006, &CFennickPage::OnTextFocus)
  ON_EN_SETFOCUS(CFennickPage::kTitle, &CFennickPage::OnTextFocus)
  ON_EN_SETFOCUS(CFennickPage::kSubtitle, &CFennickPage::OnTextFocus)
  ON_EN_SETFOCUS(CFennickPage::kTextEdit, &CFennickPage::OnTextFocus)
END_MESSAGE_MAP()

CFennickPage::CFennickPage(UINT id, CWnd* parent, bool finalLook)
    : CDialog(id, parent), WizardPage(id), position_(HKEY_CURRENT_USER, u"software\\WndPos"), finalLook_(finalLook) {}

// Binds at most four buttons, the size of buttons_; extra ids are ignored. Subclassing is skipped
// for a button that already has a window, since data exchange can run again.
void CFennickPage::BindHoverButtons(CDataExchange* dx, std::initializer_list<int> ids) {
  size_t n = 0;
  for (int id : ids) {
    if (n >= std::size(buttons_)) break;
    if (!buttons_[n].GetSafeHwnd()) DDX_Control(dx, id, buttons_[n]);
    hoverButtons_.emplace_back(id, &buttons_[n]);
    ++n;
  }
}

CHoverBitmapButton* CFennickPage::HoverButton(int id) {
  for (auto& [button_id, button] : hoverButtons_)
    if (button_id == id) return button;
  return nullptr;
}

void CFennickPage::SetUpFrame(const CString& title) {
  HICON icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kIconId));
  SetIcon(icon, TRUE);
  SetIcon(icon, FALSE);
  SetWindowText(ProductCaption);
  subtitleFont_.CreateFont(SubtitleHeight, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"");
  if (CWnd* subtitle = GetDlgItem(kSubtitle)) subtitle->SetFont(&subtitleFont_);
  // The final page keeps the subtitle font but has no styled title.
  if (finalLook_) return;
  titleFont_.CreatePointFont(90, kTitleFace);
  LOGFONTW bold{};
  // The bold font is made by reading back the 9-point font's LOGFONT and recreating it with weight
  // 700.
  titleFont_.GetLogFont(&bold);
  bold.lfWeight = 700;
  titleFont_.DeleteObject();
  titleFont_.CreateFontIndirect(&bold);
  auto* edit = static_cast<CRichEditCtrl*>(GetDlgItem(kTitle));
  if (!edit) return;
  edit->SetFont(&titleFont_);
  edit->SetWindowText(title);
  // The first 50 characters in white, so the title shows inside the dark band.
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_COLOR;
  format.crTextColor = kWhite;
  edit->SetSel(0, 50);
  edit->SetSelectionCharFormat(format);
  // Collapses the selection again so the title shows no highlight.
  edit->SetSel(-1, 0);
}

BOOL CFennickPage::OnEraseBkgnd(CDC* dc) {
  // The base erase runs first and is then painted over completely.
  CDialog::OnEraseBkgnd(dc);
  if (!dc) return TRUE;
  RECT client{};
  GetClientRect(&client);
  const int width = client.right, height = client.bottom;
  dc->FillSolidRect(0, 0, width, height, kWhite);
  // The final look has only a bottom band with a 1-pixel white top edge. Other pages get both
  // bands with 2-pixel white separators; with height 400 the bottom band starts at y 340.
  if (finalLook_) {
    dc->FillSolidRect(0, height - kBandHeight, width, kBandHeight, kBand);
    dc->FillSolidRect(0, height - kBandHeight, width, 1, kWhite);
    return TRUE;
  }
  dc->FillSolidRect(0, 0, width, kBandHeight, kBand);
  dc->FillSolidRect(0, height - kBandHeight, width, kBandHeight, kBand);
  dc->FillSolidRect(0, kBandHeight, width, 2, kWhite);
  dc->FillSolidRect(0, height - kBandHeight, width, 2, kWhite);
  return TRUE;
}

HBRUSH CFennickPage::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctl_color) {
  int id = wnd ? wnd->GetDlgCtrlID() : 0;
  // Listed controls draw with a transparent text background on the window system brush.
  if (dc && std::find(transparent_.begin(), transparent_.end(), id) != transparent_.end()) {
    dc->SetBkMode(TRANSPARENT);
    return GetSysColorBrush(COLOR_WINDOW);
  }
  return CDialog::OnCtlColor(dc, wnd, ctl_color);
}

void CFennickPage::OnDrawItem(int id, LPDRAWITEMSTRUCT item) {
  if (!item || item->CtlType != ODT_BUTTON ||
      std::find(ownerDrawn_.begin(), ownerDrawn_.end(), id) == ownerDrawn_.end()) {
    CDialog::OnDrawItem(id, item);
    return;
  }
  CHoverBitmapButton* hover = HoverButton(id);
  // The order of tests sets priority: pressed, then hover, then enabled, then disabled. Only
  // control 1003 on the final page uses the dark pressed face.
  if (item->itemState & ODS_SELECTED) {
    finalLook_ && id == 1003 ? PaintButtonFaceDark(2, item->hDC, id, item->rcItem, this)
                             : PaintButtonFaceLight(2, item->hDC, id, item->rcItem, this);
  } else if (hover && hover->hovered()) {
    PaintButtonFaceLight(1, item->hDC, id, item->rcItem, this);
  } else if (!(item->itemState & ODS_DISABLED)) {
    PaintButtonFaceLight(0, item->hDC, id, item->rcItem, this);
  } else {
    PaintButtonFace(finalLook_ ? FinalDisabledFace : DisabledFace, item->hDC, id, item->rcItem, this);
  }
}

void CFennickPage::OnWindowPosChanged(WINDOWPOS* position) {
  CDialog::OnWindowPosChanged(position);
  // The final page does not record its position.
  if (finalLook_ || !position) return;
  position_.SetRect(*position);
  position_.Save();
}

void CFennickPage::EnableControl(int id, bool enabled) {
  if (CWnd* control = GetDlgItem(id)) {
    control->EnableWindow(enabled);
    control->Invalidate(FALSE);  // an owner-drawn face changes with the state
  }
}

void CFennickPage::FocusFirstOf(std::initializer_list<int> ids) {
  for (int id : ids)
    if (CWnd* control = GetDlgItem(id); control && (control->GetStyle() & WS_VISIBLE) && control->IsWindowEnabled()) {
      control->SetFocus();
      return;
    }
}

bool CFennickPage::PressFocusedButton(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN || msg->wParam != VK_RETURN) return false;
  const HWND focus = ::GetFocus();
  // Only a direct child of this page that is owner-drawn, enabled and visible is clicked.
  if (!focus || ::GetParent(focus) != m_hWnd) return false;
  const int id = ::GetDlgCtrlID(focus);
  if (std::find(ownerDrawn_.begin(), ownerDrawn_.end(), id) == ownerDrawn_.end()) return false;
  if (!::IsWindowEnabled(focus) || !::IsWindowVisible(focus)) return false;
  ::SendMessageW(focus, BM_CLICK, 0, 0);
  return true;
}

void CFennickPage::OnTextFocus() {
  // Focus entering control 1006, the title, the subtitle or the text edit moves to Cancel, so
  // these never hold the caret.
  if (CWnd* cancel = GetDlgItem(kCancelButton)) cancel->SetFocus();
}
