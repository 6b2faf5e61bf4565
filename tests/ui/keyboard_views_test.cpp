// The keyboard in lists, trees, dialogs and the common dialogs, driven
// headless as a person's keys arrive: a report list whose parent refuses
// every change but a tick still moves its keyboard row with the arrows, Page
// Up/Down, Home and End, ticks with Space (through the same notifications a
// click sends) and opens its context menu with the Menu key; a tree selects,
// unfolds, folds and ticks by keys; a dialog opens on its default button when
// its first stop is another push button and never focuses a hidden control;
// a file dialog's Enter and Escape stay in the dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

using platform::ui::Script;

namespace {

constexpr int IDD_LIST_KEYS = 971, IDD_TREE_KEYS = 972, IDD_FIRST_STOP_BUTTON = 973, IDD_FIRST_STOP_LIST = 974,
              IDD_SAVE_OWNER = 975;
constexpr int IDC_ROWS = 3201, IDC_FOLDERS = 3202, IDC_BACK = 3203, IDC_NEXT = 3204, IDC_HIDDEN = 3205,
              IDC_SAVE = 3206;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const platform::ui::DialogItemTemplate kListItems[] = {
    {u"SysListView32", u"", IDC_ROWS, 7, 7, 200, 62, kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT, 0, 0},
    {u"Button", u"Cancel", IDCANCEL, 150, 75, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
};
const platform::ui::DialogItemTemplate kTreeItems[] = {
    {u"SysTreeView32", u"", IDC_FOLDERS, 7, 7, 200, 80,
     kChild | WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_CHECKBOXES, 0, 0},
    {u"Button", u"Cancel", IDCANCEL, 150, 92, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
};
// A wizard page: "< Back" is the first stop; a hidden button comes first of all.
const platform::ui::DialogItemTemplate kButtonFirstItems[] = {
    {u"Button", u"Hidden", IDC_HIDDEN, 7, 7, 50, 14, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
    {u"Button", u"< &Back", IDC_BACK, 40, 40, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
    {u"Button", u"&Next >", IDC_NEXT, 92, 40, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
    {u"Button", u"Cancel", IDCANCEL, 150, 40, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
};
const platform::ui::DialogItemTemplate kListFirstItems[] = {
    {u"SysListView32", u"", IDC_ROWS, 7, 7, 200, 30, kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT, 0, 0},
    {u"Button", u"< &Back", IDC_BACK, 40, 40, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
    {u"Button", u"&Next >", IDC_NEXT, 92, 40, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
};
const platform::ui::DialogItemTemplate kSaveOwnerItems[] = {
    {u"Button", u"&Save Report", IDC_SAVE, 7, 7, 60, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
    {u"Button", u"&Finish", IDC_NEXT, 70, 7, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
};
constexpr DWORD kDialog = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
const platform::ui::DialogTemplate kDialogs[] = {
    {IDD_LIST_KEYS, u"Rows", u"MS Shell Dlg", 8, 400, 0, 0, 0, 214, 94, kDialog, 0, 0, kListItems, std::size(kListItems)},
    {IDD_TREE_KEYS, u"Folders", u"MS Shell Dlg", 8, 400, 0, 0, 0, 214, 112, kDialog, 0, 0, kTreeItems,
     std::size(kTreeItems)},
    {IDD_FIRST_STOP_BUTTON, u"Wizard", u"MS Shell Dlg", 8, 400, 0, 0, 0, 210, 60, kDialog, 0, 0, kButtonFirstItems,
     std::size(kButtonFirstItems)},
    {IDD_FIRST_STOP_LIST, u"List first", u"MS Shell Dlg", 8, 400, 0, 0, 0, 214, 60, kDialog, 0, 0, kListFirstItems,
     std::size(kListFirstItems)},
    {IDD_SAVE_OWNER, u"Summary", u"MS Shell Dlg", 8, 400, 0, 0, 0, 130, 30, kDialog, 0, 0, kSaveOwnerItems,
     std::size(kSaveOwnerItems)},
};
const platform::ui::ResourceTable kTable = {"ui_keyboard_views_tests", kDialogs, std::size(kDialogs), nullptr, 0,
                                            nullptr, 0};

class Resources : public ::testing::Environment {
 public:
  void SetUp() override { platform::ui::RegisterResourceTable(&kTable); }
  void TearDown() override { platform::ui::UnregisterResourceTable(&kTable); }
};
const auto* const kResources = ::testing::AddGlobalTestEnvironment(new Resources);

int FocusedId() { return ::GetDlgCtrlID(::GetFocus()); }

// Eight rows that are only ticked, as the programs' disk lists are: the page
// refuses every change that is not a check box's, and remembers each
// notification and each right click it heard.
class RowsPage : public CDialog {
 public:
  RowsPage() : CDialog(IDD_LIST_KEYS) {}
  CListCtrl list;
  std::vector<std::string> heard;  // "changing 2 2000", "changed 2", "rclick 3"
  POINT rclick_at{-1, -1};
  POINT cursor_at{-1, -1};
  std::vector<bool> ticks;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_ROWS, list); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    list.InsertColumn(0, u"Disk", LVCFMT_LEFT, 130);
    for (int i = 0; i < 8; ++i) list.InsertItem(i, (u"Row " + platform::to_utf16(std::to_string(i))).c_str());
    ready_ = true;
    return TRUE;  // the list is the first stop
  }
  void OnCancel() override {
    for (int i = 0; i < list.GetItemCount(); ++i) ticks.push_back(list.GetCheck(i));
    CDialog::OnCancel();
  }

 protected:
  void OnChanging(NMHDR* h, LRESULT* result) {
    auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
    const bool refuse = nm->uNewState < 0x1000;
    if (ready_ && !refuse) {
      char line[64];
      std::snprintf(line, sizeof line, "changing %d %x", nm->iItem, nm->uNewState);
      heard.push_back(line);
    }
    *result = refuse ? 1 : 0;
  }
  void OnChanged(NMHDR* h, LRESULT*) {
    if (ready_) heard.push_back("changed " + std::to_string(reinterpret_cast<NMLISTVIEW*>(h)->iItem));
  }
  void OnRightClick(NMHDR* h, LRESULT*) {
    auto* nm = reinterpret_cast<NMITEMACTIVATE*>(h);
    heard.push_back("rclick " + std::to_string(nm->iItem));
    rclick_at = nm->ptAction;
    GetCursorPos(&cursor_at);
    list.ScreenToClient(&cursor_at);
  }
  bool ready_ = false;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(RowsPage, CDialog)
  ON_NOTIFY(LVN_ITEMCHANGING, IDC_ROWS, &RowsPage::OnChanging)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_ROWS, &RowsPage::OnChanged)
  ON_NOTIFY(NM_RCLICK, IDC_ROWS, &RowsPage::OnRightClick)
END_MESSAGE_MAP()

TEST(ListViewKeys, ArrowsPagesHomeEndMoveTheRowSpaceTicksItAndTheMenuKeyRightClicksIt) {
  RowsPage page;
  // From the first row: down twice and tick row 2; up, a page down, End and
  // tick row 7; a page up, Home, up (stays) and tick row 0 twice (on, off).
  const char* const steps[] = {"down",   "down", "space", "up", "pagedown", "end",
                               "space",  "pageup", "home", "up", "space",    "space"};
  Script s;
  s.expect_dialog(IDD_LIST_KEYS);
  for (const char* key : steps) s.key(key);
  s.key("down").key("menu").key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  // Ticks by Space, each through LVN_ITEMCHANGING and LVN_ITEMCHANGED as a
  // click on the box sends them; the refused selections changed nothing.
  const std::vector<std::string> want = {"changing 2 2000", "changed 2", "changing 7 2000", "changed 7",
                                         "changing 0 2000", "changed 0", "changing 0 1000", "changed 0",
                                         "rclick 1"};
  EXPECT_EQ(page.heard, want);
  EXPECT_EQ(page.ticks, (std::vector<bool>{false, false, true, false, false, false, false, true}));
  // The menu key's right click names the keyboard's row, at a point of it,
  // where the mouse was put.
  EXPECT_EQ(page.rclick_at.x, page.cursor_at.x);
  EXPECT_EQ(page.rclick_at.y, page.cursor_at.y);
  EXPECT_GT(page.rclick_at.y, 20 + 17) << "below the header and the first row";
  EXPECT_LT(page.rclick_at.y, 20 + 2 * 17);
}

TEST(ListViewKeys, EachKeyLandsOnItsRow) {
  // Key by key from a known row, as the list's model moves.
  RowsPage page;
  ASSERT_TRUE(page.Create(IDD_LIST_KEYS));
  auto* model = platform::ui::ModelOf<platform::ui::ListViewModel>(page.list.m_hWnd);
  ASSERT_NE(model, nullptr);
  ::SetFocus(page.list.m_hWnd);
  EXPECT_EQ(model->caret_row(), 0) << "the focus puts the keyboard on the first row";
  struct Case {
    UINT key;
    int from, to;
  };
  const int page_rows = model->rows_in_view(*platform::ui::FindWindowModel(page.list.m_hWnd)) - 1;
  const Case cases[] = {{VK_DOWN, 0, 1},          {VK_DOWN, 7, 7},         {VK_UP, 0, 0},  {VK_UP, 5, 4},
                        {VK_NEXT, 0, page_rows},   {VK_NEXT, 6, 7},         {VK_PRIOR, 7, 7 - page_rows},
                        {VK_PRIOR, 1, 0},          {VK_HOME, 5, 0},         {VK_END, 2, 7}, {VK_DOWN, -1, 0},
                        {VK_END, -1, 7}};
  for (const Case& c : cases) {
    model->caret = c.from;
    SendMessageW(page.list.m_hWnd, WM_KEYDOWN, c.key, 1);
    EXPECT_EQ(model->caret_row(), c.to) << "key " << c.key << " from " << c.from;
    EXPECT_TRUE(model->is_row_in_view(*platform::ui::FindWindowModel(page.list.m_hWnd), c.to));
  }
  // Rows inserted or deleted above it keep it on its row.
  model->caret = 3;
  page.list.InsertItem(0, u"New");
  EXPECT_EQ(model->caret_row(), 4);
  page.list.DeleteItem(1);
  EXPECT_EQ(model->caret_row(), 3);
  page.list.DeleteAllItems();
  EXPECT_EQ(model->caret_row(), -1);
  page.DestroyWindow();
}

// C: unfolds into two folders the first time; D: has none. Every
// notification the tree sends is remembered with how it came.
class FoldersPage : public CDialog {
 public:
  FoldersPage() : CDialog(IDD_TREE_KEYS) {}
  CTreeCtrl tree;
  HTREEITEM c_drive = nullptr, d_drive = nullptr;
  std::vector<std::string> heard;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_FOLDERS, tree); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    TVINSERTSTRUCTW in{};
    in.hParent = TVI_ROOT;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_CHILDREN;
    in.item.cChildren = 1;
    in.item.pszText = const_cast<LPWSTR>(u"C:");
    c_drive = tree.InsertItem(&in);
    in.item.cChildren = 0;
    in.item.pszText = const_cast<LPWSTR>(u"D:");
    d_drive = tree.InsertItem(&in);
    return TRUE;
  }
  std::string Name(HTREEITEM item) { return item ? platform::to_utf8(tree.GetItemText(item).GetString()) : "-"; }

 protected:
  void OnExpanding(NMHDR* h, LRESULT* result) {
    auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
    heard.push_back(std::string(nm->action == TVE_EXPAND ? "unfold " : "fold ") + Name(nm->itemNew.hItem));
    if (nm->action == TVE_EXPAND && !tree.GetChildItem(nm->itemNew.hItem))
      for (const char16_t* name : {u"Users", u"Windows"}) tree.InsertItem(name, nm->itemNew.hItem);
    *result = 0;
  }
  void OnSelChanged(NMHDR* h, LRESULT*) {
    auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
    heard.push_back(std::string(nm->action == TVC_BYKEYBOARD ? "key-select " : "select ") + Name(nm->itemNew.hItem));
  }
  void OnRightClick(NMHDR*, LRESULT*) { heard.push_back("rclick " + Name(tree.GetSelectedItem())); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(FoldersPage, CDialog)
  ON_NOTIFY(TVN_ITEMEXPANDING, IDC_FOLDERS, &FoldersPage::OnExpanding)
  ON_NOTIFY(TVN_SELCHANGED, IDC_FOLDERS, &FoldersPage::OnSelChanged)
  ON_NOTIFY(NM_RCLICK, IDC_FOLDERS, &FoldersPage::OnRightClick)
END_MESSAGE_MAP()

TEST(TreeViewKeys, ArrowsSelectRightUnfoldsLeftFoldsSpaceTicks) {
  FoldersPage page;
  Script s;
  s.expect_dialog(IDD_TREE_KEYS)
      .key("down")    // C:
      .key("right")   // unfolds C:
      .key("right")   // into Users
      .key("down")    // Windows
      .key("space")   // ticks Windows
      .key("left")    // out to C:
      .key("left")    // folds C:
      .key("end")     // D:
      .key("right")   // D: has nothing to unfold
      .key("menu")
      .key("home")
      .key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  const std::vector<std::string> want = {"key-select C:",      "unfold C:", "key-select Users", "key-select Windows",
                                         "key-select C:",      "fold C:",   "key-select D:",    "rclick D:",
                                         "key-select C:"};
  EXPECT_EQ(page.heard, want);
}

TEST(TreeViewKeys, SpaceFlipsTheSelectedBox) {
  FoldersPage page;
  ASSERT_TRUE(page.Create(IDD_TREE_KEYS));
  ::SetFocus(page.tree.m_hWnd);
  page.tree.SelectItem(page.d_drive);
  auto box = [&] { return page.tree.GetItemState(page.d_drive, TVIS_STATEIMAGEMASK) >> 12; };
  EXPECT_EQ(box(), 1u);
  SendMessageW(page.tree.m_hWnd, WM_KEYDOWN, VK_SPACE, 1);
  EXPECT_EQ(box(), 2u);
  SendMessageW(page.tree.m_hWnd, WM_KEYDOWN, VK_SPACE, 1);
  EXPECT_EQ(box(), 1u);
  page.DestroyWindow();
}

class WizardPage : public CDialog {
 public:
  explicit WizardPage(UINT id) : CDialog(id) {}
  std::vector<int> pressed;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // A hidden control takes no focus, even when a page asks for it.
    if (CWnd* hidden = GetDlgItem(IDC_HIDDEN)) hidden->SetFocus();
    refused_hidden = GetDlgItem(IDC_HIDDEN) && ::GetFocus() != GetDlgItem(IDC_HIDDEN)->m_hWnd;
    return TRUE;
  }
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    const int id = LOWORD(w);
    if (HIWORD(w) == BN_CLICKED && (id == IDC_BACK || id == IDC_NEXT)) {
      pressed.push_back(id);
      EndDialog(id);
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }
  bool refused_hidden = false;
};

TEST(DialogFocus, APageOpensOnItsDefaultButtonWhenItsFirstStopIsAnotherButton) {
  struct Case {
    UINT dialog;
    int entered;  // what Enter presses as the page opens
  };
  // On the default button, and on a list (the first stop) whose Enter is the
  // default button's.
  const Case cases[] = {{IDD_FIRST_STOP_BUTTON, IDC_NEXT}, {IDD_FIRST_STOP_LIST, IDC_NEXT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    WizardPage page(c.dialog);
    Script s;
    s.expect_dialog(static_cast<int>(c.dialog)).expect_enabled(IDC_NEXT).key("enter");
    auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(page.pressed, (std::vector<int>{c.entered}));
  }
  // The focus itself, on a page made and shown as DoModal shows it.
  WizardPage shown(IDD_FIRST_STOP_BUTTON);
  ASSERT_TRUE(shown.Create(IDD_FIRST_STOP_BUTTON));
  EXPECT_TRUE(shown.refused_hidden);
  shown.ShowWindow(SW_SHOW);
  platform::ui::FocusFirstTabStop(*platform::ui::FindWindowModel(shown.m_hWnd));
  EXPECT_EQ(FocusedId(), IDC_NEXT);
  // Disabled, the default button leaves the first stop to take the keys.
  shown.GetDlgItem(IDC_NEXT)->EnableWindow(FALSE);
  ::SetFocus(nullptr);
  platform::ui::FocusFirstTabStop(*platform::ui::FindWindowModel(shown.m_hWnd));
  EXPECT_EQ(FocusedId(), IDC_BACK);
  shown.DestroyWindow();
}

// The owner of a Save As: its Save Report button opens the dialog from a
// click, so the keyboard is still on that button when the dialog opens.
class SaveOwnerPage : public CDialog {
 public:
  SaveOwnerPage() : CDialog(IDD_SAVE_OWNER) {}
  int saves = 0, finishes = 0;
  std::u16string chosen;
  INT_PTR result = 0;
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    const int id = LOWORD(w);
    if (HIWORD(w) == BN_CLICKED && id == IDC_SAVE) {
      ++saves;
      CFileDialog save(FALSE, u"txt", nullptr, OFN_HIDEREADONLY, u"Report (*.txt)|*.txt|");
      std::u16string name = u"C:\\Reports\\delete-report.txt";
      std::vector<char16_t> buffer(name.begin(), name.end());
      buffer.resize(MAX_PATH, 0);
      save.m_ofn.lpstrFile = buffer.data();
      result = save.DoModal();
      chosen = save.GetPathName().GetString();
      return TRUE;
    }
    if (HIWORD(w) == BN_CLICKED && id == IDC_NEXT) {
      ++finishes;
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }
};

TEST(CommonDialogKeys, EnterAndEscapeStayInTheFileDialog) {
  struct Case {
    const char* key;
    INT_PTR result;
    std::u16string path;
  };
  const Case cases[] = {{"enter", IDOK, u"C:\\Reports\\delete-report.txt"}, {"escape", IDCANCEL, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SaveOwnerPage page;
    Script s;
    s.expect_dialog(IDD_SAVE_OWNER).click(IDC_SAVE).key(c.key).key("escape");
    platform::ui::ShellSeam seam;
    seam.exists = [](const std::u16string&) { return false; };
    seam.is_folder = [](const std::u16string& p) { return p == u"C:\\Reports"; };
    platform::ui::set_shell_seam(seam);
    auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
    platform::ui::set_shell_seam({});
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(page.result, c.result);
    EXPECT_EQ(page.chosen, c.path);
    EXPECT_EQ(page.saves, 1) << "the owner's Save Report was pressed again";
    EXPECT_EQ(page.finishes, 0) << "the owner's default button was pressed";
  }
}

}  // namespace
