/*
 * Runs the program's main window. It holds six task pictures with three looks each, an animated
 * banner and description for the chosen task, and a localised menu bar with icons. Under WinPE it
 * adds a compact layout and a remaining-time line. Mouse and keyboard input both end in
 * HandleMouse and SelectTaskPicture, which keep looks_, hover_flag_ and selected_picture_ in step.
 * Double click, Enter or Space on a picture, and menu commands, go to shell::RunMainCommand.
 * OnInitDialog must run first, since it loads the bitmaps the other methods index by picture
 * position times three plus look. Close, session end and Exit all pass through ExitProgram.
 */
#include "mainapp/shell/main_dialog.h"

#include <iterator>
#include <string>

#include "disk/disk_tables.h"
#include "disk/shadow_copy.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/shell/art_ids.h"
#include "mainapp/shell/boot_fix.h"
#include "mainapp/shell/main_commands.h"
#include "mainapp/shell/otb_service_check.h"
#include "mainapp/shell/restart_prompt.h"
#include "mainapp/shell/system_exit.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/fresh_state.h"
#include "platform/core/process_exit.h"
#include "platform/core/system_time.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_map.h"
#include "platform/ui/winuser.h"
#include "program_support/language_table.h"
#include "program_support/process_runners.h"
#include "program_support/shell_state.h"

// Holds the menu bar of the current main dialog; OnInitDialog detaches any earlier handle before
// loading a new bar into it.
CMenu mainMenu;
// The menu bar goes with its window: fresh, the record holds none.
DRUM_FRESH_STATE_BY(Program, [] { mainMenu.Detach(); });

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kHeadingBlue = 0x9B5900;
// The sub-heading's band: pale sky, on which the heading blue reads at about 5.8:1.
constexpr COLORREF kSubHeadingBand = 0xF6E8D6;
// Compared with the system command after its low four bits are masked off in OnSysCommand.
constexpr UINT kSysCommandAbout = 0x10;

// The picture controls in the order of their codes 1 to 6.
constexpr int kPictureControls[6] = {CDrummetDlg::kDuplicatePicture, CDrummetDlg::kDeletePicture,
                                     CDrummetDlg::kScanPicture,      CDrummetDlg::kOneClickPicture,
                                     CDrummetDlg::kHiddenPicture,    CDrummetDlg::kMigrationPicture};
// The pictures the mouse reacts to, in the order they are tested.
constexpr int kHoverOrder[5] = {CDrummetDlg::kDuplicatePicture, CDrummetDlg::kDeletePicture,
                                CDrummetDlg::kMigrationPicture, CDrummetDlg::kScanPicture,
                                CDrummetDlg::kOneClickPicture};
// Indexed like kPictureControls; SelectTaskPicture shows the entry of the chosen picture.
constexpr const char16_t* kDescriptionKeys[6] = {u"IDS_DuplicateDiskDesc", u"IDS_DeleteDiskDesc",
                                                 u"IDS_ScanDiskDesc",      u"IDS_OneClickDesc",
                                                 u"IDS_PartMDesc",         u"IDS_FileFolderDesc"};

struct MenuLabel {
  UINT command;
  const char16_t* key;
};
// RelabelMenuItems walks this one table for both menu bars and skips commands absent from the menu
// being opened.
constexpr MenuLabel kMenuLabels[] = {
    {shell::kCmdDuplicate, u"ID_ACTIONS_DUPLICATEDISK"},
    {shell::kCmdOneClick, u"ID_ACTIONS_ONECLICK"},
    {shell::kCmdFilesMigration, u"ID_ACTIONS_FILES"},
    {shell::kCmdUsbToolInstaller, u"ID_ACTIONS_USBBOOTABLETOOLINSTALLATION"},
    {shell::kCmdDelete, u"ID_ACTIONS_DELETEDISK"},
    {shell::kCmdScan, u"ID_ACTIONS_SCANNEWDISK"},
    {shell::kCmdPartitionManager, u"ID_ACTIONS_PARTITIONMANAGER"},
    {shell::kCmdViewer, u"ID_ACTIONS_VIEWDISK"},
    {shell::kCmdDiagnose, u"ID_ACTIONS_DIAGNOSE"},
    {shell::kCmdDriverInstallation, u"ID_ACTIONS_DRIVERINSTALLATION"},  // relabelled under WinPE only
    {shell::kCmdExit, u"ID_ACTIONS_EXIT"},
    {shell::kCmdHelp, u"ID_HELP_DRUMMETHELP"},
    {shell::kCmdAbout, u"ID_HELP_ABOUTDRUMMET"},
    {shell::kCmdPellimorTools, u"ID_ACTIONS_CREATEBOOTABLEUSB"},
    {shell::kCmdPellimorResources, u"ID_ACTIONS_CREATEBOOTABLEUSB"},
};

// The task pictures in reading order, as the arrow keys step through them.
constexpr int kTileOrder[5] = {CDrummetDlg::kOneClickPicture, CDrummetDlg::kDuplicatePicture,
                               CDrummetDlg::kMigrationPicture, CDrummetDlg::kDeletePicture,
                               CDrummetDlg::kScanPicture};

// Set before ApplyBootFix runs, so any later main dialog in the same process never looks for the
// marker again.
bool boot_fix_done = false;
DRUM_FRESH_STATE(boot_fix_done);

// Linear search giving 0 to 5 for the pictures and -1 for any other control; PictureCode, look,
// image, image_id and HandleMouse all map through it.
int IndexOf(int control) {
  for (int i = 0; i < 6; ++i)
    if (kPictureControls[i] == control) return i;
  return -1;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDrummetDlg, CBDialog)
  ON_WM_TIMER()
  ON_WM_CLOSE()
  ON_WM_QUERYENDSESSION()
  ON_WM_SYSCOMMAND()
  ON_WM_QUERYDRAGICON()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_INITMENUPOPUP()
  ON_WM_MEASUREITEM()
  ON_WM_DRAWITEM()
  ON_WM_CTLCOLOR()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CDrummetDlg::CDrummetDlg(CWnd* parent) : CBDialog(IDD, parent) {
  icon_ = LoadIconW(nullptr, MAKEINTRESOURCEW(shell::art::kProgramIcon));
  looks_.fill(Look::Normal);
}

CDrummetDlg::~CDrummetDlg() = default;

int CDrummetDlg::PictureCode(int control) {
  int i = IndexOf(control);
  // The scan picture, index 2, gives code 3; any other control gives 0. selected_picture_ keeps
  // the same codes.
  return i < 0 ? 0 : i + 1;
}

CDrummetDlg::Look CDrummetDlg::look(int control) const {
  int i = IndexOf(control);
  return i < 0 ? Look::Normal : looks_[static_cast<size_t>(i)];
}

HBITMAP CDrummetDlg::image(int control, Look which) {
  int i = IndexOf(control);
  if (i < 0) return nullptr;
  // Three bitmaps per picture at index times three plus the look's value; for example, the scan
  // picture (index 2) with a look of value 1 is slot 7.
  return static_cast<HBITMAP>(picture_images_[static_cast<size_t>(i * 3 + static_cast<int>(which))].GetSafeHandle());
}

UINT CDrummetDlg::image_id(int control, Look which) const {
  int i = IndexOf(control);
  if (i < 0) return 0;
  return picture_image_ids_[static_cast<size_t>(i * 3 + static_cast<int>(which))];
}

BOOL CDrummetDlg::OnInitDialog() {
  restartPromptFixedTexts = 1;
  ReleaseShadowCopy();
  ShellState.textFontHeight = ShellState.winPEMode ? 18 : 15;
  ShellState.titleFontHeight = 15;

  CBDialog::OnInitDialog();
  // The handle is published right after the window exists, so the message boxes ApplyBootFix may
  // show below already have the main dialog as owner.
  ShellState.MainDialogHandle = GetSafeHwnd();
  SetBackgroundMode(kStretch);
  SetBackgroundBitmap(shell::art::kMainBackground);
  description_.SubclassDlgItem(kDescription, this);
  time_text_.SubclassDlgItem(kTimeText, this);

  if (ShellState.winPEMode) LayOutForWinPE();

  ShellState.messageCaption = LookupString(u"IDS_Product");
  // For example, WinPE gives 15 + 2 = 17 and Windows gives 15 - 1 = 14.
  int font_height = ShellState.winPEMode ? ShellState.titleFontHeight + 2 : ShellState.titleFontHeight - 1;
  text_font_.CreateFont(font_height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
  for (UINT id : {kHeading, kSubHeading, kDescription})
    if (CWnd* c = GetDlgItem(static_cast<int>(id))) c->SetFont(&text_font_, TRUE);

  // The menu bar goes with its window; every main dialog loads its own.
  mainMenu.Detach();
  mainMenu.LoadMenu(ShellState.winPEMode ? kWinPEMenu : kWindowsMenu);
  SetMenu(&mainMenu);
  // Once per process under WinPE: a marker file found here ends the process.
  if (!boot_fix_done && ShellState.winPEMode) {
    boot_fix_done = true;
    // A missing or unparsable marker makes ApplyBootFix return false, which is ignored, and
    // start-up continues.
    ApplyBootFix();
  }

  // No disk row is ticked in the wizard's lists of a new session, nor in the
  // viewer's (the tools that keep a tick forget it through the start entry).
  CloneSettings.checkedRow = -1;
  shell::RunMainCommand(*this, shell::kCmdMainDialogStart);

  // The English set only for exactly "English"; the other set for any other name.
  bool english = ShellState.languageName == u"English";
  for (size_t i = 0; i < 6; ++i) {
    const shell::art::PictureArt& art = shell::art::kPictures[i];
    for (size_t k = 0; k < 3; ++k) {
      // Each slot keeps both the resource id and the loaded bitmap, so image and image_id agree
      // for every picture and look.
      picture_image_ids_[i * 3 + k] = english ? art.english[k] : art.other[k];
      picture_images_[i * 3 + k].LoadBitmap(picture_image_ids_[i * 3 + k]);
      // Group 5 (index 4, the hidden partition manager) stays empty.
      if (i != 4) banner_frames_[i * 3 + k].LoadBitmap(art.banner[k]);
    }
  }
  for (int i = 0; i < 6; ++i) ShowLook(i, Look::Normal);
  hover_flag_.fill(0);
  // Zero makes the following call pass its same-code check, so the One Click banner and
  // description are drawn at every start.
  selected_picture_ = 0;
  SelectTaskPicture(kOneClickPicture);
  // The task pictures take the keyboard too: Tab reaches them, the arrows
  // step between them and Enter or Space starts the task (PreTranslateMessage).
  for (int control : kTileOrder)
    if (CWnd* tile = GetDlgItem(control)) tile->ModifyStyle(0, WS_TABSTOP);

  SetDlgItemText(kHeading, LookupString(u"IDS_Mainmenu"));
  SetDlgItemText(kSubHeading, LookupString(u"IDS_DBInfo"));
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  SetWindowText(LookupString(u"IDS_Product"));
  RelabelMenuBar();

  if (!ShellState.winPEMode) CheckOneTouchBootService();

  ShellState.oneClickAutoMode = false;
  CString command_line = ShellState.commandLine;
  command_line.MakeUpper();
  // An exact match after upper-casing, so "/b oneclick" qualifies and any extra text does not.
  // Five 200 ms ticks, about one second, pass before OnTimer opens the countdown.
  if (command_line == u"/B ONECLICK") {
    one_click_ticks_ = 0;
    one_click_timer_ = SetTimer(kOneClickTimer, 200, nullptr);
  }

  DetectSystemAndSpecialDisks();

  if (CWnd* time_text = GetDlgItem(kTimeText)) time_text->ShowWindow(ShellState.winPEMode ? SW_SHOW : SW_HIDE);
  // Refreshed once a second by OnTimer, and only under WinPE, where the line is shown.
  if (ShellState.winPEMode) SetTimer(kRemainingTimer, 1000, nullptr);
  return TRUE;
}

void CDrummetDlg::LayOutForWinPE() {
  // The compact layout places each control at its window rectangle's
  // left and top as seen with the dialog at the screen's origin, less its
  // shift (pixels): so the controls move right by the dialog's left frame
  // and up by the shift less the caption and top frame. Each placement
  // brings the control to the top and shows it (the strip 1195 too).
  struct Shift {
    int control, up;
  };
  static constexpr Shift kShifts[] = {{kTimeText, 2},          {kHeading, 28},          {kRule, 26},
                                      {kSubHeading, 32},       {kOneClickPicture, 64},  {kDuplicatePicture, 64},
                                      {kMigrationPicture, 64}, {kDeletePicture, 64},    {kScanPicture, 64},
                                      {kStrip, 80}};
  RECT dialog;
  GetWindowRect(&dialog);
  for (const Shift& s : kShifts) {
    CWnd* c = GetDlgItem(s.control);
    if (!c) continue;
    RECT r;
    c->GetWindowRect(&r);
    // With the dialog's window at (200, 150) and the heading's at (208, 250), a shift of 28 places
    // the heading at (8, 72) in client coordinates; its size stays the same.
    c->SetWindowPos(nullptr, r.left - dialog.left, r.top - dialog.top - s.up, r.right - r.left, r.bottom - r.top,
                    SWP_SHOWWINDOW);
  }
  // The window rectangle in client coordinates gives the new size: the left
  // frame comes off the width, the caption, top frame and 32 pixels off the
  // height.
  RECT whole;
  GetWindowRect(&whole);
  ScreenToClient(&whole);
  SetWindowPos(nullptr, whole.left, whole.top, whole.right, whole.bottom - 32, SWP_SHOWWINDOW);
  // The position set above is the negative frame offsets near the screen's corner; centring moves
  // the smaller window to the middle.
  CenterWindow();
}

void CDrummetDlg::ShowLook(int index, Look which) {
  // The look is recorded even when the control is missing, so look() still reports it.
  looks_[static_cast<size_t>(index)] = which;
  if (auto* picture = static_cast<CStatic*>(GetDlgItem(kPictureControls[index])))
    picture->SetBitmap(image(kPictureControls[index], which));
}

void CDrummetDlg::SelectTaskPicture(int control) {
  int index = IndexOf(control);
  if (index < 0) return;
  // Looks are reset on every call, even for the picture already chosen, which restores its
  // Selected look after a hover.
  for (int i = 0; i < 6; ++i) ShowLook(i, i == index ? Look::Selected : Look::Normal);
  int code = index + 1;
  if (selected_picture_ == code) return;
  selected_picture_ = code;
  auto* banner = static_cast<CStatic*>(GetDlgItem(kBanner));
  // The banner plays only on a new choice. The thread blocks for about 600 ms (500 ms, then two 50
  // ms gaps between the three frames), and banner_frame_ ends holding the last frame's resource
  // id.
  Sleep(500);
  for (size_t frame = 0; frame < 3; ++frame) {
    if (frame) Sleep(50);
    banner_frame_ = static_cast<int>(shell::art::kPictures[static_cast<size_t>(index)].banner[frame]);
    if (banner)
      banner->SetBitmap(static_cast<HBITMAP>(banner_frames_[static_cast<size_t>(index) * 3 + frame].GetSafeHandle()));
  }
  SetDescriptionText(LookupString(kDescriptionKeys[index]));
}

void CDrummetDlg::SetDescriptionText(const CString& text) {
  // Without the rich edit subclass only the text is set. Otherwise the whole text is coloured
  // white and the caret is put back at the start.
  SetDlgItemText(kDescription, text);
  if (!description_.GetSafeHwnd()) return;
  for (int pass = 0; pass < 2; ++pass) {
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR;
    format.crTextColor = kWhite;
    description_.SetSel(0, -1);
    description_.SetSelectionCharFormat(format);
    description_.SetSel(0, 0);
  }
}

void CDrummetDlg::RelabelMenuBar() {
  HMENU bar = ::GetMenu(GetSafeHwnd());
  if (!bar) return;
  CMenu* menu = CMenu::FromHandle(bar);
  const char16_t* keys[2] = {u"ID_POPUP", u"ID_POPUPNAME1"};
  // Only the two top-level popups are renamed, by position. Each popup's own handle is passed back
  // so its submenu is kept, and DrawMenuBar shows the new labels at once.
  for (UINT position = 0; position < 2; ++position) {
    CMenu* popup = menu->GetSubMenu(static_cast<int>(position));
    if (!popup) continue;
    CString label = LookupString(keys[position]);
    ::ModifyMenuW(bar, position, MF_BYPOSITION | MF_POPUP | MF_STRING,
                  reinterpret_cast<UINT_PTR>(popup->GetSafeHmenu()), label);
  }
  ::DrawMenuBar(GetSafeHwnd());
}

void CDrummetDlg::RelabelMenuItems(CMenu* menu) {
  if (!menu) return;
  for (const MenuLabel& label : kMenuLabels) {
    // Outside WinPE the driver installation entry keeps the label the menu resource gives it.
    if (label.command == shell::kCmdDriverInstallation && !ShellState.winPEMode) continue;
    // GetMenuState returns -1 for a command this menu lacks; that is how entries of the other menu
    // bar are skipped.
    if (menu->GetMenuState(label.command, MF_BYCOMMAND) == static_cast<UINT>(-1)) continue;
    menu->ModifyMenu(label.command, MF_BYCOMMAND | MF_STRING, label.command, LookupString(label.key));
  }
}

void CDrummetDlg::OnInitMenuPopup(CMenu* menu, UINT index, BOOL system_menu) {
  CBDialog::OnInitMenuPopup(menu, index, system_menu);
  // For the system menu, the window's own system menu is styled and relabelled.
  if (system_menu) menu = GetSystemMenu(FALSE);
  if (!menu) return;
  HMENU handle = menu->GetSafeHmenu();
  MENUINFO style{};
  style.cbSize = sizeof style;
  style.fMask = MIM_STYLE;
  style.dwStyle = MNS_CHECKORBMP | MNS_AUTODISMISS;
  SetMenuInfo(handle, &style);
  RelabelMenuItems(menu);
  const int count = menu->GetMenuItemCount();
  for (int position = 0; position < count; ++position) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_FTYPE;
    if (!GetMenuItemInfoW(handle, static_cast<UINT>(position), TRUE, &item)) continue;
    // The icon is shared: DestroyIcon leaves it to the process.
    HICON icon = GetMenuIcon(item.wID);
    // Items with no icon, and items already owner-drawn, are left as they are.
    if (!icon || (item.fType & MFT_OWNERDRAW)) {
      if (icon) ::DestroyIcon(icon);
      continue;
    }
    MENUITEMINFOW bitmap{};
    bitmap.cbSize = sizeof bitmap;
    bitmap.fMask = MIIM_BITMAP | MIIM_FTYPE;
    bitmap.fType = MFT_STRING;
    // HBMMENU_CALLBACK makes the system ask for the item's size and drawing through WM_MEASUREITEM
    // and WM_DRAWITEM with ODT_MENU. OnMeasureItem and OnDrawItem answer from the same
    // GetMenuIcon.
    bitmap.hbmpItem = HBMMENU_CALLBACK;
    SetMenuItemInfoW(handle, static_cast<UINT>(position), TRUE, &bitmap);
  }
}

HICON CDrummetDlg::GetMenuIcon(UINT id) {
  // Shared icons: the platform loads each once and never frees it.
  if (id < 0x10000)
    if (HICON icon = static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, LR_SHARED)))
      return icon;
  std::u16string name;
  if (HMENU bar = ::GetMenu(GetSafeHwnd())) CMenu::FromHandle(bar)->GetMenuString(id, name, MF_BYCOMMAND);
  if (name.empty()) return nullptr;
  for (char16_t& c : name)
    if (c == u' ') c = u'_';
  return static_cast<HICON>(::LoadImageW(nullptr, name.c_str(), IMAGE_ICON, 16, 16, LR_SHARED));
}

namespace {

// The size of an icon's colour bitmap; false for a bad icon.
bool IconSize(HICON icon, SIZE* size) {
  ::ICONINFO info{};
  // GetIconInfo hands back bitmaps the caller must delete, hence the two DeleteObject calls. An
  // icon with no colour bitmap fails the GetObjectW check and reports false.
  if (!icon || !::GetIconInfo(icon, &info)) return false;
  BITMAP colour{};
  const bool ok = ::GetObjectW(info.hbmColor, sizeof colour, &colour) == sizeof colour;
  if (ok) *size = {colour.bmWidth, colour.bmHeight};
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  return ok;
}

}  // namespace

void CDrummetDlg::OnMeasureItem(int id, LPMEASUREITEMSTRUCT item) {
  if (!item || item->CtlType != ODT_MENU) {
    CBDialog::OnMeasureItem(id, item);
    return;
  }
  // Stays 16 by 16 when the icon is missing or cannot be measured.
  SIZE size{16, 16};
  IconSize(GetMenuIcon(item->itemID), &size);
  item->itemWidth = static_cast<UINT>(size.cx);
  item->itemHeight = static_cast<UINT>(size.cy);
}

void CDrummetDlg::OnDrawItem(int id, LPDRAWITEMSTRUCT item) {
  if (!item || item->CtlType != ODT_MENU) {
    CBDialog::OnDrawItem(id, item);
    return;
  }
  HICON icon = GetMenuIcon(item->itemID);
  SIZE size{};
  // Nothing is drawn for an icon that cannot be measured; otherwise it goes at the item's top-left
  // corner at its own size.
  if (!IconSize(icon, &size)) return;
  ::DrawIconEx(item->hDC, item->rcItem.left, item->rcItem.top, icon, size.cx, size.cy, 0, nullptr, DI_NORMAL);
}

int CDrummetDlg::PictureUnder(CPoint client_point) const {
  // The mouse handlers pass client coordinates. Only the five pictures of kHoverOrder count, so
  // the hidden picture and all other controls give 0.
  CWnd* child = ChildWindowFromPoint(client_point);
  if (!child) return 0;
  int id = child->GetDlgCtrlID();
  for (int control : kHoverOrder)
    if (control == id) return id;
  return 0;
}

void CDrummetDlg::HandleMouse(UINT message, int control) {
  if (message == WM_MOUSEMOVE) {
    if (!cursor_remembered_) {
      cursor_remembered_ = true;
      // On the first move the current cursor is read by setting none and putting it straight back,
      // so normal_cursor_ holds a value before any hand cursor is set.
      normal_cursor_ = ::SetCursor(nullptr);
      ::SetCursor(normal_cursor_);
    }
    if (control) {
      int index = IndexOf(control);
      // A flag of 0 means the mouse was not over the picture, so the hover look is set on entry
      // only, not on every move across it.
      if (hover_flag_[static_cast<size_t>(index)] == 0) ShowLook(index, Look::Hover);
      hover_flag_[static_cast<size_t>(index)] = 2;
      for (int i = 0; i < 6; ++i)
        if (i != index && hover_flag_[static_cast<size_t>(i)]) {
          ShowLook(i, Look::Normal);
          hover_flag_[static_cast<size_t>(i)] = 0;
        }
      HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
      // The replaced cursor is kept unless it is already the hand, so leaving a picture restores
      // the cursor from before the hover.
      if (previous != ::LoadCursorW(nullptr, IDC_HAND)) normal_cursor_ = previous;
    } else {
      for (int i = 0; i < 6; ++i)
        if (hover_flag_[static_cast<size_t>(i)]) {
          ShowLook(i, Look::Normal);
          hover_flag_[static_cast<size_t>(i)] = 0;
        }
      // Code 5, the hidden picture, is skipped. Any other chosen picture gets its Selected look
      // back, since hovering over it and leaving had set it to Normal.
      if (selected_picture_ > 0 && selected_picture_ != 5) {
        ShowLook(selected_picture_ - 1, Look::Selected);
        hover_flag_[static_cast<size_t>(selected_picture_ - 1)] = 0;
      }
      ::SetCursor(normal_cursor_);
    }
    return;
  }
  if (message == WM_LBUTTONDOWN) {
    if (control) SelectTaskPicture(control);
    return;
  }
  if (message == WM_LBUTTONDBLCLK || message == WM_KEYDOWN) {
    // A double click, or Enter or Space through TileKey, starts the task. Duplicate and Delete run
    // their picture commands rather than the menu ones, and any other control does nothing.
    switch (control) {
      case kMigrationPicture: shell::RunMainCommand(*this, shell::kCmdFilesMigration); break;
      case kDuplicatePicture: shell::RunMainCommand(*this, shell::kCmdDuplicatePicture); break;
      case kDeletePicture: shell::RunMainCommand(*this, shell::kCmdDeletePicture); break;
      case kScanPicture: shell::RunMainCommand(*this, shell::kCmdScan); break;
      case kOneClickPicture: shell::RunMainCommand(*this, shell::kCmdOneClick); break;
      default: break;
    }
  }
}

void CDrummetDlg::OnMouseMove(UINT flags, CPoint point) {
  HandleMouse(WM_MOUSEMOVE, PictureUnder(point));
  CBDialog::OnMouseMove(flags, point);
}

void CDrummetDlg::OnLButtonDown(UINT flags, CPoint point) {
  HandleMouse(WM_LBUTTONDOWN, PictureUnder(point));
  CBDialog::OnLButtonDown(flags, point);
}

void CDrummetDlg::OnLButtonDblClk(UINT flags, CPoint point) {
  HandleMouse(WM_LBUTTONDBLCLK, PictureUnder(point));
  CBDialog::OnLButtonDblClk(flags, point);
}

BOOL CDrummetDlg::PreTranslateMessage(MSG* msg) {
  // Escape skips the dialog's keyboard handling, so it never cancels the
  // main dialog. The pictures are plain bitmap statics: the mouse passes
  // through them to the dialog's own handlers.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) return FALSE;
  // A focused picture takes Enter, Space and the arrows before the dialog's own keyboard handling
  // sees them.
  if (msg->message == WM_KEYDOWN && TileKey(static_cast<UINT>(msg->wParam))) return TRUE;
  const BOOL taken = CBDialog::PreTranslateMessage(msg);
  // A picture reached by Tab shows as the chosen one, as a click shows it.
  if (taken && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    const int focused = FocusedTile();
    // Tabbing onto the picture already chosen leaves the banner alone.
    if (focused && IndexOf(focused) + 1 != selected_picture_) SelectTaskPicture(focused);
  }
  return taken;
}

int CDrummetDlg::FocusedTile() const {
  CWnd* focus = GetFocus();
  // Only a direct child of this dialog counts, and only the five tiles; anything else gives 0.
  if (!focus || focus->GetParent() != this) return 0;
  const int id = focus->GetDlgCtrlID();
  for (int control : kTileOrder)
    if (control == id) return id;
  return 0;
}

bool CDrummetDlg::TileKey(UINT key) {
  const int focused = FocusedTile();
  if (!focused) return false;
  if (key == VK_RETURN || key == VK_SPACE) {
    HandleMouse(WM_KEYDOWN, focused);  // as a double click on it
    return true;
  }
  int step = 0;
  if (key == VK_RIGHT || key == VK_DOWN) step = 1;
  if (key == VK_LEFT || key == VK_UP) step = -1;
  // Any other key returns false and goes on to the dialog's own handling.
  if (!step) return false;
  const int count = static_cast<int>(std::size(kTileOrder));
  int at = 0;
  while (at < count && kTileOrder[at] != focused) ++at;
  // The arrows wrap. From the scan picture (position 4) a step of 1 gives (4 + 1 + 5) % 5 = 0, One
  // Click; from One Click a step of -1 gives (0 - 1 + 5) % 5 = 4.
  const int next = kTileOrder[(at + step + count) % count];
  if (CWnd* tile = GetDlgItem(next)) tile->SetFocus();
  SelectTaskPicture(next);
  return true;
}

BOOL CDrummetDlg::OnCommand(WPARAM w, LPARAM l) {
  UINT command = LOWORD(w);
  UINT code = HIWORD(w);
  // Clicking into a text control hands the focus to the One Click picture.
  if ((code == EN_SETFOCUS && (command == kDescription || command == kHeading || command == kSubHeading)) ||
      (command == kTaskHint && l != 0)) {
    if (CWnd* one_click = GetDlgItem(kOneClickPicture)) one_click->SetFocus();
    return TRUE;
  }
  // An lParam of 0 marks a menu item or accelerator rather than a control notification. Only those
  // go to the command table, and one it does not take falls to the base dialog.
  if (l == 0 && shell::RunMainCommand(*this, command)) return TRUE;
  return CBDialog::OnCommand(w, l);
}

void CDrummetDlg::ExitProgram() {
  // When running under WOW64, SendShadowRequest is sent "/q" before anything else.
  if (IsWow64()) SendShadowRequest(u"/q");
  // A row ticked in the wizard is not kept past Exit, even when WinPE stays up.
  CloneSettings.checkedRow = -1;
  // Outside WinPE, Exit ends the process at once. Under WinPE it asks whether to restart, and No
  // leaves the main dialog open.
  if (!ShellState.winPEMode) ExitProcess(0);
  if (MessageBoxW(GetSafeHwnd(), LookupString(u"IDS_EXITSYSTEM"), ShellState.messageCaption,
                  MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) == IDYES)
    RestartOrShutdown(kExitRestart);
}

void CDrummetDlg::OnClose() { ExitProgram(); }

BOOL CDrummetDlg::OnQueryEndSession() {
  // Always returns FALSE, so the session end is refused; if the base handler agrees, ExitProgram
  // runs instead.
  if (CBDialog::OnQueryEndSession()) ExitProgram();
  return FALSE;
}

void CDrummetDlg::OnSysCommand(UINT id, LPARAM l) {
  // The system uses the low four bits of a system command, so they are masked off before the
  // comparison.
  if ((id & 0xFFF0) == kSysCommandAbout) {
    shell::RunMainCommand(*this, shell::kCmdAbout);
    return;
  }
  CBDialog::OnSysCommand(id, l);
}

HCURSOR CDrummetDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(icon_); }

BOOL CDrummetDlg::OnEraseBkgnd(CDC* dc) {
  CBDialog::OnEraseBkgnd(dc);
  CWnd* sub = GetDlgItem(kSubHeading);
  if (!dc || !sub) return TRUE;
  // The band spans the client's width at the sub-heading's rows, wherever the
  // layout (Windows or WinPE) put it.
  RECT r;
  sub->GetWindowRect(&r);
  ScreenToClient(&r);
  RECT client;
  GetClientRect(&client);
  // Filled after the base erase, so the band covers whatever was painted in those rows.
  dc->FillSolidRect(client.left, r.top, client.right - client.left, r.bottom - r.top, kSubHeadingBand);
  return TRUE;
}

HBRUSH CDrummetDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctl_color) {
  HBRUSH brush = CBDialog::OnCtlColor(dc, wnd, ctl_color);
  int id = wnd ? wnd->GetDlgCtrlID() : 0;
  COLORREF colour;
  if (id == kDescription || id == kHeading || id == kTimeText) colour = kWhite;
  else if (id == kSubHeading || id == kRule) colour = kHeadingBlue;
  else return brush;
  // Transparent text on the null stock brush lets the background and band show behind these
  // controls; every other control keeps the base class's brush.
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(colour);
  return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

void CDrummetDlg::OnTimer(UINT_PTR id) {
  if (one_click_timer_ && id == one_click_timer_) {
    // After five 200 ms ticks, the timer is killed before the modal countdown opens, so no further
    // tick arrives while it is up.
    if (++one_click_ticks_ >= 5) {
      KillTimer(one_click_timer_);
      one_click_timer_ = 0;
      RunOneClickCountdown();
    }
  } else if (id == kRemainingTimer) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks since 1601. Dividing by 10,000,000 gives seconds, and
    // subtracting the 11,644,473,600 seconds between 1601 and 1970 gives Unix time.
    int64_t unix_seconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    std::string text = remaining_.FormatRemainingTime(unix_seconds);
    CString shown = LookupString(u"IDS_RemainWINPETime");
    shown += u": ";
    shown += CString(std::u16string(text.begin(), text.end()).c_str());
    SetDlgItemText(kTimeText, shown);
  }
  // The base handler runs for every timer, including ones not handled here.
  CBDialog::OnTimer(id);
}

void CDrummetDlg::RunOneClickCountdown() {
  restartPromptText = LookupString(u"IDS_OTB");
  restartOkText = LookupString(u"IDS_STARTNOW");
  restartCancelText = LookupString(u"IDS_Cancel");
  restartAccepted = 0;
  // The restart prompt's texts and flags are set before it opens. restartPromptFixedTexts is 0
  // only while this prompt is up and goes back to 1, the value OnInitDialog also sets.
  restartPromptFixedTexts = 0;
  {
    CRestart prompt(nullptr);
    prompt.DoModal();
  }
  restartPromptFixedTexts = 1;
  // If restartAccepted is still 0 after the prompt, auto mode is cleared and no command runs.
  if (!restartAccepted) {
    ShellState.oneClickAutoMode = false;
    return;
  }
  // oneClickAutoMode is true only while the One Click command runs and is false again once it
  // returns.
  ShellState.oneClickAutoMode = true;
  shell::RunMainCommand(*this, shell::kCmdOneClick);
  ShellState.oneClickAutoMode = false;
}
