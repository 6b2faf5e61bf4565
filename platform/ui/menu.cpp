#include "platform/ui/menu.h"
#include "platform/ui/menu_picture.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <unordered_map>

#include "platform/core/error.h"
#include "platform/ui/cwnd.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// The last error that ModifyMenuW and find_info_item set when no item matches.
constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND_VALUE = 1456;

// Owns each Menu and each CMenu made by CMenu::FromHandle, both keyed by handle; DestroyMenu
// erases both entries. `next` only grows, so handles are never reused.
struct MenuTable {
  std::unordered_map<HMENU, std::unique_ptr<Menu>> menus;
  std::unordered_map<HMENU, std::unique_ptr<CMenu>> wrappers;
  uintptr_t next = 0;
};
// Made on first use and never freed, so calls made while other static objects are destroyed still
// find the table.
MenuTable& table() {
  static MenuTable* t = new MenuTable;
  return *t;
}

// The handle comes from the counter: the first menu is 0x20000 + 4 * 1 = 0x20004, the second
// 0x20008.
HMENU new_menu(bool popup) {
  auto m = std::make_unique<Menu>();
  m->handle = reinterpret_cast<HMENU>(0x20000 + 4 * (++table().next));
  m->popup = popup;
  HMENU h = m->handle;
  table().menus[h] = std::move(m);
  return h;
}

// A stack because a pick may open another TrackPopupMenu; the back is the innermost pop-up.
thread_local std::vector<TrackedMenu*> tracked;

// Sub-menus nest at most this deep; deeper links are ignored.
constexpr int kMaxMenuDepth = 16;

// Searches depth first in item order, so a plain item in an earlier position wins over a match
// inside a later sub-menu. `owner` receives the menu that holds the item directly. Sub-menu
// handles that FindMenu no longer knows are passed over. The depth limit stops the search even
// when a menu is linked as its own sub-menu.
MenuItem* find_by_command(Menu& m, UINT id, Menu** owner, int depth) {
  if (depth > kMaxMenuDepth) return nullptr;
  for (auto& item : m.items) {
    if (!(item.flags & MF_POPUP) && !(item.flags & MF_SEPARATOR) && item.id == id) {
      if (owner) *owner = &m;
      return &item;
    }
    if (item.flags & MF_POPUP)
      if (Menu* sub = FindMenu(item.submenu))
        if (MenuItem* found = find_by_command(*sub, id, owner, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

// By position looks only at this menu's own items and may return a separator or a sub-menu item.
// By command searches nested sub-menus.
MenuItem* Menu::find(UINT item, UINT flags, Menu** owner) {
  if (flags & MF_BYPOSITION) {
    if (item >= items.size()) return nullptr;
    if (owner) *owner = this;
    return &items[item];
  }
  return find_by_command(*this, item, owner, 0);
}

Menu* FindMenu(HMENU h) {
  auto it = table().menus.find(h);
  return it == table().menus.end() ? nullptr : it->second.get();
}

// Null when no template has this id.
HMENU LoadMenuFromTable(int id) { return LoadMenuFromTemplate(FindMenuTemplate(id)); }

// The stack holds the chain of open pop-ups, and an item at depth d goes into stack[d]. Example:
// "File" (popup, 0), "Open" (1), "Edit" (popup, 0). File goes into the root and the stack becomes
// [root, File]. Open goes into File. Edit trims the stack back to [root], goes into the root and
// is pushed. A negative depth counts as 0.
HMENU LoadMenuFromTemplate(const MenuTemplate* t) {
  if (!t) return nullptr;
  HMENU root = new_menu(false);
  std::vector<HMENU> stack{root};
  for (size_t i = 0; i < t->item_count; ++i) {
    const MenuItemTemplate& it = t->items[i];
    size_t depth = static_cast<size_t>(std::max(it.depth, 0));
    // Example: with only the root on the stack, an item at depth 1 has no pop-up to go into.
    if (depth >= stack.size()) continue;  // malformed nesting: skip the item
    stack.resize(depth + 1);
    if (it.flags & MF_POPUP) {
      HMENU sub = new_menu(true);
      AppendMenuW(stack.back(), it.flags, reinterpret_cast<UINT_PTR>(sub), it.text);
      stack.push_back(sub);
    } else {
      AppendMenuW(stack.back(), it.flags, static_cast<UINT_PTR>(it.id), it.text);
    }
  }
  return root;
}

// A revert destroys the old system menu and its sub-menus before the defaults are rebuilt. A
// handle that was destroyed elsewhere is also rebuilt, because FindMenu no longer knows it.
HMENU SystemMenuOf(Window& w, bool revert) {
  if (revert && w.system_menu) {
    DestroyMenu(w.system_menu);
    w.system_menu = nullptr;
  }
  if (!w.system_menu || !FindMenu(w.system_menu)) {
    w.system_menu = new_menu(true);
    FindMenu(w.system_menu)->items = {{SC_RESTORE, u"&Restore", MF_GRAYED, nullptr, 0},
                                      {SC_MOVE, u"&Move", 0, nullptr, 0},
                                      {SC_SIZE, u"&Size", MF_GRAYED, nullptr, 0},
                                      {SC_MINIMIZE, u"Mi&nimize", 0, nullptr, 0},
                                      {SC_MAXIMIZE, u"Ma&ximize", MF_GRAYED, nullptr, 0},
                                      {0, u"", MF_SEPARATOR, nullptr, 0},
                                      {SC_CLOSE, u"&Close\tAlt+F4", 0, nullptr, 0}};
  }
  return w.system_menu;
}

// The menu bar is searched first, so an id found in both menus reports 1. For a command item
// placed directly on the bar, `popup` is the bar itself.
int MenuOwningCommand(Window& w, UINT id, HMENU* popup) {
  if (Menu* bar = FindMenu(w.menu)) {
    Menu* owner = nullptr;
    if (bar->find(id, MF_BYCOMMAND, &owner)) {
      if (popup) *popup = owner ? owner->handle : nullptr;
      return 1;
    }
  }
  if (w.system_menu)
    if (Menu* sys = FindMenu(w.system_menu))
      if (sys->find(id, MF_BYCOMMAND)) {
        if (popup) *popup = sys->handle;
        return 2;
      }
  return 0;
}

TrackedMenu* CurrentTrackedMenu() { return tracked.empty() ? nullptr : tracked.back(); }

// Separators and sub-menu items never count, even when MF_OWNERDRAW or a callback picture is set
// on them.
bool DrawnByOwner(const MenuItem& item) {
  return !(item.flags & (MF_SEPARATOR | MF_POPUP)) &&
         ((item.flags & MF_OWNERDRAW) || item.bitmap == HBMMENU_CALLBACK);
}

// The item's size starts at 0 x 0, and the owner's WM_MEASUREITEM answer is clamped before use: a
// width of 0 becomes 1, and 5000 becomes 2048. The memory DC is filled with the menu colour first,
// so pixels the owner leaves unpainted show the menu background. hwndItem carries the menu handle.
QImage OwnerDrawnPicture(HWND owner, HMENU menu, const MenuItem& item) {
  if (!DrawnByOwner(item) || !FindWindowModel(owner)) return QImage();
  MEASUREITEMSTRUCT mi{ODT_MENU, 0, item.id, 0, 0, item.data};
  SendMessageW(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
  const int width = static_cast<int>(std::clamp<UINT>(mi.itemWidth, 1, 2048));
  const int height = static_cast<int>(std::clamp<UINT>(mi.itemHeight, 1, 512));
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, width, height};
  FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
  DRAWITEMSTRUCT di{ODT_MENU, 0, item.id, ODA_DRAWENTIRE,
                    ((item.flags & MF_GRAYED) ? ODS_GRAYED : 0u) | ((item.flags & MF_CHECKED) ? ODS_CHECKED : 0u),
                    reinterpret_cast<HWND>(menu), dc, all, item.data};
  SendMessageW(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di));
  QImage picture;
  // The image is copied while the DC still exists; nothing taken from the DC is used after
  // DeleteDC.
  if (const QImage* drawn = DcImage(dc)) picture = drawn->copy();
  // The old object is selected back before the bitmap is deleted, so the bitmap is not selected
  // into a DC when DeleteObject runs.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  return picture;
}

// A tick in `box` (its left part, centred down): a short stroke down to the
// right, then a long one up to the right.
void DrawCheckMark(QPainter& p, const QRect& box, QColor colour) {
  // Example: a box at left 4 with top 0 and height 20 gives c = 10 and points (7,10), (10,13),
  // (16,7).
  const int x = box.left(), c = box.top() + box.height() / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  const QPoint points[] = {{x + 3, c}, {x + 6, c + 3}, {x + 12, c - 3}};
  p.drawPolyline(points, 3);
  p.restore();
}

// The first pass gathers every picture, the widest picture width and the total height. The second
// pass paints. Example: one checked text item with a 16-wide bitmap gives picture_x = 4 + 16 = 20,
// text starting at 20 + 16 + 4 = 40, and an image width of 40 + 200 = 240. Only the first 512
// items are drawn.
QImage DrawPopupMenu(HWND owner, HMENU handle) {
  constexpr int kRow = 20, kSeparator = 8, kGap = 4, kTextWidth = 200, kMaxItems = 512, kCheck = 16;
  Menu* m = FindMenu(handle);
  if (!m) return QImage();
  // Each item's picture first: the owner may change the menu while it draws.
  std::vector<MenuItem> items(m->items.begin(), m->items.begin() + std::min<size_t>(m->items.size(), kMaxItems));
  std::vector<QImage> pictures;
  int picture_width = 0, height = 0;
  for (const MenuItem& item : items) {
    QImage picture;
    if (DrawnByOwner(item))
      picture = OwnerDrawnPicture(owner, handle, item);
    else if (const QImage* bitmap = item.bitmap ? BitmapImage(item.bitmap) : nullptr)
      picture = *bitmap;
    picture_width = std::max(picture_width, picture.width());
    // A row is at least 20 pixels and grows to fit a taller picture; a separator takes 8.
    height += (item.flags & MF_SEPARATOR) ? kSeparator : std::max(kRow, picture.height());
    pictures.push_back(std::move(picture));
  }
  // Checked items with the platform's text have their tick in a column of
  // its own at the left, there only when some item is checked; an item the
  // owner draws whole draws its own (ODS_CHECKED tells it).
  auto ticked = [](const MenuItem& item) {
    return (item.flags & MF_CHECKED) && !(item.flags & (MF_OWNERDRAW | MF_SEPARATOR));
  };
  // The tick column exists only when some item with the platform's text is checked, so unchecked
  // menus lose no width.
  const int check_width = std::any_of(items.begin(), items.end(), ticked) ? kCheck : 0;
  const int picture_x = kGap + check_width;
  // The max with 1 keeps the image non-empty for a menu with no items, whose height is 0.
  QImage out(std::max(1, picture_x + picture_width + kGap + kTextWidth), std::max(1, height), QImage::Format_RGB32);
  out.fill(ToQRgb(GetSysColor(COLOR_MENU)));
  QPainter p(&out);
  p.setFont(QtFontFor(nullptr));
  int y = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    if (item.flags & MF_SEPARATOR) {
      p.setPen(QColor(ToQRgb(GetSysColor(COLOR_GRAYTEXT))));
      // The line runs through the middle of the separator's 8-pixel strip and stops 4 pixels short
      // of each side.
      p.drawLine(kGap, y + kSeparator / 2, out.width() - kGap, y + kSeparator / 2);
      y += kSeparator;
      continue;
    }
    const QImage& picture = pictures[i];
    const int row = std::max(kRow, picture.height());
    // An owner-drawn item is its picture alone; others have their text beside it.
    // A whole owner-drawn item starts at the row's left, past no tick column.
    const int x = (item.flags & MF_OWNERDRAW) ? kGap : picture_x;
    // The picture is centred in its row: a picture 12 high in a 20-pixel row is drawn 4 pixels
    // down.
    if (!picture.isNull()) p.drawImage(x, y + (row - picture.height()) / 2, picture);
    if (!(item.flags & MF_OWNERDRAW)) {
      // Either MF_GRAYED or MF_DISABLED draws the text grey.
      const bool grey = item.flags & (MF_GRAYED | MF_DISABLED);
      const QColor colour(ToQRgb(GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_MENUTEXT)));
      if (ticked(item)) DrawCheckMark(p, QRect(kGap, y, kCheck, row), colour);
      p.setPen(colour);
      // Only the text before the first tab is shown, so "&Close\tAlt+F4" shows as "Close". Every
      // '&' is removed, so a doubled "&&" leaves no ampersand.
      std::u16string text = item.text.substr(0, item.text.find(u'\t'));
      std::erase(text, u'&');
      // The text column starts past the widest picture, so the texts of all rows line up.
      p.drawText(QRect(picture_x + picture_width + kGap, y, kTextWidth, row), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdU16String(text));
    }
    y += row;
  }
  return out;
}

}  // namespace platform::ui

using platform::ui::FindMenu;
using platform::ui::Menu;
using platform::ui::MenuItem;

HMENU CreateMenu() { return platform::ui::new_menu(false); }
HMENU CreatePopupMenu() { return platform::ui::new_menu(true); }

// The sub-menu handles are read before the erase frees the Menu that holds them. Erasing first
// also ends recursion when a menu lists itself as a sub-menu: the inner call finds nothing and
// fails, and its result is ignored. A CMenu that FromHandle made for this handle is freed here as
// well.
BOOL DestroyMenu(HMENU h) {
  auto& menus = platform::ui::table().menus;
  auto it = menus.find(h);
  if (it == menus.end()) return platform::fail(ERROR_INVALID_HANDLE);
  std::vector<HMENU> subs;
  for (auto& item : it->second->items)
    if (item.flags & MF_POPUP) subs.push_back(item.submenu);
  menus.erase(it);
  platform::ui::table().wrappers.erase(h);
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

// The instance is ignored; the name is resolved in the platform's own menu templates.
HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
  const platform::ui::MenuTemplate* t = platform::ui::FindMenuTemplate(platform::ui::ParseResourceRef(name));
  if (!t) {
    SetLastError(platform::ui::ERROR_RESOURCE_NAME_NOT_FOUND_VALUE);
    return nullptr;
  }
  return platform::ui::LoadMenuFromTemplate(t);
}

// MF_BYPOSITION only selects how an item is found, so it is never stored. For sub-menu items the
// id is the sub-menu's handle. The text pointer is kept as item data for owner-drawn items and as
// the picture handle for bitmap items. Otherwise it is copied as a label, and a null pointer
// leaves the label empty.
static MenuItem make_item(UINT flags, UINT_PTR id, LPCWSTR text) {
  MenuItem item;
  item.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP)
    item.submenu = reinterpret_cast<HMENU>(id);
  else
    item.id = static_cast<UINT>(id);
  if (flags & MF_OWNERDRAW)
    item.data = reinterpret_cast<ULONG_PTR>(text);
  else if (flags & MF_BITMAP)
    item.bitmap = reinterpret_cast<HBITMAP>(const_cast<LPWSTR>(text));
  else if (text && !(flags & (MF_SEPARATOR | MF_BITMAP)))
    item.text = text;
  return item;
}

BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menu* m = FindMenu(h);
  if (!m) return platform::fail(ERROR_INVALID_HANDLE);
  m->items.push_back(make_item(flags, id, text));
  return TRUE;
}

// MF_BYPOSITION in `flags` decides whether `position` is an index or a command. The whole item is
// then replaced, including its id, state and data.
BOOL ModifyMenuW(HMENU h, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menu* m = FindMenu(h);
  if (!m) return platform::fail(ERROR_INVALID_HANDLE);
  MenuItem* item = m->find(position, flags);
  if (!item) return platform::fail(platform::ui::ERROR_MENU_ITEM_NOT_FOUND_VALUE);
  // A new label keeps the picture set beside it (SetMenuItemInfoW).
  HBITMAP picture = item->bitmap;
  *item = make_item(flags, id, text);
  // A replacement that is a separator, a bitmap or owner-drawn drops the old picture.
  if (!(flags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR))) item->bitmap = picture;
  return TRUE;
}


// `enable` carries both how the item is found (MF_BYPOSITION) and its new state. Example: an item
// with MF_GRAYED | MF_CHECKED, given MF_DISABLED, ends with MF_DISABLED | MF_CHECKED and returns
// 0x1. An absent item returns 0xFFFFFFFF.
UINT EnableMenuItem(HMENU h, UINT id, UINT enable) {
  Menu* m = FindMenu(h);
  MenuItem* item = m ? m->find(id, enable) : nullptr;
  if (!item) return static_cast<UINT>(-1);
  UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}


// -1 for an unknown handle.
int GetMenuItemCount(HMENU h) {
  Menu* m = FindMenu(h);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// 0xFFFFFFFF for an unknown menu, a position out of range, or a sub-menu item.
UINT GetMenuItemID(HMENU h, int position) {
  Menu* m = FindMenu(h);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  return (item.flags & MF_POPUP) ? static_cast<UINT>(-1) : item.id;
}

HMENU GetSubMenu(HMENU h, int position) {
  Menu* m = FindMenu(h);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  return (item.flags & MF_POPUP) ? item.submenu : nullptr;
}

// For a sub-menu item, the sub-menu's item count is shifted into bits 8 and up: with 3 items the
// result is MF_POPUP | 0x300 plus the item's other flags. An unknown sub-menu counts as 0.
UINT GetMenuState(HMENU h, UINT id, UINT flags) {
  Menu* m = FindMenu(h);
  MenuItem* item = m ? m->find(id, flags) : nullptr;
  if (!item) return static_cast<UINT>(-1);
  UINT state = item->flags & ~MF_POPUP;
  if (item->flags & MF_POPUP) {
    int count = GetMenuItemCount(item->submenu);
    state |= MF_POPUP | (static_cast<UINT>(std::max(count, 0)) << 8);
  }
  return state;
}

BOOL TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  Menu* m = FindMenu(h);
  platform::ui::Window* ow = platform::ui::FindWindowModel(owner);
  if (!m || !ow) return FALSE;
  SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h), MAKELONG(0, FALSE));
  // The menu opens: owner-drawn and callback pictures are measured and drawn.
  QImage picture = platform::ui::DrawPopupMenu(owner, h);
  // The owner's handlers ran during WM_INITMENUPOPUP and drawing and may have destroyed the menu,
  // so the handle is looked up again.
  m = FindMenu(h);
  if (!m) return FALSE;
  // The pick is a modal loop on a pop-up window standing for the menu.
  platform::ui::CreateParams p;
  p.class_name = u"#32768";
  p.style = WS_POPUP | WS_VISIBLE;
  p.rect = {x, y, x + picture.width(), y + picture.height()};
  p.owner = ow;
  platform::ui::Window* popup = platform::ui::CreateWindowModel(p);
  // `track` lives on this stack frame, so the pointer pushed to `tracked` is good only until
  // Cleanup pops it.
  platform::ui::TrackedMenu track{h, owner, 0, picture};
  platform::ui::tracked.push_back(&track);
  platform::ui::ModalLoop loop;
  loop.window = popup;
  // Cleanup is declared after `track` and `loop`, so it is destroyed before them, on every return
  // path. It pops the stack and destroys the window while both still exist.
  struct Cleanup {
    platform::ui::Window* popup;
    ~Cleanup() {
      platform::ui::tracked.pop_back();
      platform::ui::DestroyWindowModel(popup);
    }
  } cleanup{popup};
  // `loop` is local, so this value is good only while RunModalLoop runs.
  popup->user_data = reinterpret_cast<LONG_PTR>(&loop);
  platform::ui::RunModalLoop(loop);
  UINT chosen = track.chosen;
  // With TPM_RETURNCMD the command id itself is returned, 0 when nothing was picked, and no
  // WM_COMMAND is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}

HMENU GetMenu(HWND hwnd) {
  platform::ui::Window* w = platform::ui::FindWindowModel(hwnd);
  return w ? w->menu : nullptr;
}
BOOL SetMenu(HWND hwnd, HMENU menu) {
  platform::ui::Window* w = platform::ui::FindWindowModel(hwnd);
  if (!w) return FALSE;
  w->menu = menu;
  return TRUE;
}
// Nothing is redrawn here; the result only says whether the window exists.
BOOL DrawMenuBar(HWND hwnd) { return IsWindow(hwnd); }

// ---- CMenu ----

CMenu::~CMenu() {
  // Only menus made through CreateMenu, CreatePopupMenu or LoadMenu are owned. Wrappers from
  // FromHandle never own their menu, so freeing them leaves the menu alone.
  if (owns_ && m_hMenu) ::DestroyMenu(m_hMenu);
}
// Each handle gets one cached wrapper, so repeated calls return the same pointer until DestroyMenu
// frees it. Null and unknown handles give null.
CMenu* CMenu::FromHandle(HMENU h) {
  if (!h || !FindMenu(h)) return nullptr;
  auto& w = platform::ui::table().wrappers;
  auto it = w.find(h);
  if (it != w.end()) return it->second.get();
  auto m = std::make_unique<CMenu>();
  m->m_hMenu = h;
  CMenu* raw = m.get();
  w[h] = std::move(m);
  return raw;
}
// owns_ is set even when creation fails; Attach then records a null handle.
BOOL CMenu::CreateMenu() { owns_ = true; return Attach(::CreateMenu()); }
BOOL CMenu::CreatePopupMenu() { owns_ = true; return Attach(::CreatePopupMenu()); }
BOOL CMenu::LoadMenu(UINT id) { owns_ = true; return Attach(::LoadMenuW(nullptr, MAKEINTRESOURCEW(id))); }
// The handle is cleared whatever DestroyMenu returns; owns_ is left as it was.
BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  BOOL ok = ::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  return ok;
}
// Attach leaves owns_ unchanged, so the destructor destroys an attached menu only when owns_ was
// already set.
BOOL CMenu::Attach(HMENU menu) {
  m_hMenu = menu;
  return menu != nullptr;
}
// Gives up ownership too, so the destructor leaves the returned menu alone.
HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  owns_ = false;
  return h;
}
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) { return ::AppendMenuW(m_hMenu, flags, id, text); }
BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  return ::ModifyMenuW(m_hMenu, position, flags, id, text);
}
UINT CMenu::EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
int CMenu::GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
UINT CMenu::GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
CMenu* CMenu::GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
// The result is the length in UTF-16 units. It is 0 for an absent item, and also for bitmap and
// owner-drawn items, whose label make_item leaves empty.
int CMenu::GetMenuString(UINT item, std::u16string& text, UINT flags) const {
  Menu* m = FindMenu(m_hMenu);
  MenuItem* it = m ? m->find(item, flags) : nullptr;
  text = it ? it->text : u"";
  return static_cast<int>(text.size());
}
int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
  std::u16string t;
  int n = GetMenuString(item, t, flags);
  text = CString(t);
  return n;
}
UINT CMenu::GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}

// ---- item information ----

namespace {

// Sets the last error itself; its callers only return FALSE.
MenuItem* find_info_item(HMENU menu, UINT item, BOOL by_position) {
  Menu* m = FindMenu(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  MenuItem* found = m->find(item, by_position ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!found) SetLastError(platform::ui::ERROR_MENU_ITEM_NOT_FOUND_VALUE);
  return found;
}

// The only state bits that the item-information calls read or write.
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED;
constexpr UINT kTypeFlags = MFT_OWNERDRAW | MFT_SEPARATOR;

}  // namespace

// Of the MIM_ flags, only MIM_STYLE has an effect; other mask bits are ignored.
BOOL GetMenuInfo(HMENU menu, MENUINFO* info) {
  if (!info || info->cbSize != sizeof(MENUINFO)) return platform::fail(ERROR_INVALID_PARAMETER);
  Menu* m = FindMenu(menu);
  if (!m) return platform::fail(ERROR_INVALID_HANDLE);
  if (info->fMask & MIM_STYLE) info->dwStyle = m->style;
  return TRUE;
}

BOOL SetMenuInfo(HMENU menu, const MENUINFO* info) {
  if (!info || info->cbSize != sizeof(MENUINFO)) return platform::fail(ERROR_INVALID_PARAMETER);
  Menu* m = FindMenu(menu);
  if (!m) return platform::fail(ERROR_INVALID_HANDLE);
  if (info->fMask & MIM_STYLE) m->style = info->dwStyle;
  return TRUE;
}

// Fields whose MIIM_ bit is clear are left untouched.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOW* info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return platform::fail(ERROR_INVALID_PARAMETER);
  MenuItem* it = find_info_item(menu, item, by_position);
  if (!it) return FALSE;
  if (info->fMask & MIIM_FTYPE) info->fType = it->flags & kTypeFlags;
  if (info->fMask & MIIM_STATE) info->fState = it->flags & kStateFlags;
  // A sub-menu item reports command 0.
  if (info->fMask & MIIM_ID) info->wID = (it->flags & MF_POPUP) ? 0 : it->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = (it->flags & MF_POPUP) ? it->submenu : nullptr;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = it->bitmap;
  // Example: the label "Open" with cch 3 copies "Op", writes the terminator at index 2 and sets
  // cch to 2. With a null buffer or cch 0, cch receives 4, the full length.
  if (info->fMask & MIIM_STRING) {
    const UINT length = static_cast<UINT>(it->text.size());
    if (info->dwTypeData && info->cch > 0) {
      const UINT copied = std::min(length, info->cch - 1);
      std::copy_n(it->text.begin(), copied, info->dwTypeData);
      info->dwTypeData[copied] = 0;
      info->cch = copied;
    } else {
      info->cch = length;
    }
  }
  return TRUE;
}

// Every check runs before the item is looked up, so a bad picture, type bit or sub-menu fails with
// the item unchanged. A null hbmpItem passes the check and clears the picture.
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW* info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return platform::fail(ERROR_INVALID_PARAMETER);
  if ((info->fMask & MIIM_BITMAP) && info->hbmpItem && info->hbmpItem != HBMMENU_CALLBACK &&
      !platform::ui::BitmapImage(info->hbmpItem))
    return platform::fail(ERROR_INVALID_PARAMETER);
  if ((info->fMask & MIIM_FTYPE) && (info->fType & ~kTypeFlags) != 0) return platform::fail(ERROR_INVALID_PARAMETER);
  if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu && !FindMenu(info->hSubMenu))
    return platform::fail(ERROR_INVALID_HANDLE);
  MenuItem* it = find_info_item(menu, item, by_position);
  if (!it) return FALSE;
  // A new type replaces the old one and drops MF_BITMAP, which is not a type bit it can carry.
  if (info->fMask & MIIM_FTYPE) it->flags = (it->flags & ~(kTypeFlags | MF_BITMAP)) | info->fType;
  if (info->fMask & MIIM_STATE) it->flags = (it->flags & ~kStateFlags) | (info->fState & kStateFlags);
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) {
    it->submenu = info->hSubMenu;
    // MF_POPUP follows hSubMenu: a null sub-menu turns the item back into a command item.
    it->flags = info->hSubMenu ? (it->flags | MF_POPUP) : (it->flags & ~MF_POPUP);
  }
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if (info->fMask & MIIM_BITMAP) it->bitmap = info->hbmpItem;
  // A null text pointer stores an empty label.
  if (info->fMask & MIIM_STRING) it->text = info->dwTypeData ? info->dwTypeData : u"";
  return TRUE;
}
