// Controls with their state and notifications, menus, and the window functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/resource.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

using platform::ui::Script;

namespace {

// Rows: disk, partition, disk. Ticking a partition row is refused, and so is
// any change without a check-box state (rows are never selected).
class TickPage : public CDialog {
 public:
  TickPage() : CDialog(IDD_CONTROLS) {}
  CListCtrl list;
  // One LVN_ITEMCHANGING seen after OnInitDialog: the row, the state the list asked for, and
  // whether the handler answered 1 to stop it.
  struct Change {
    int row;
    UINT new_state;
    bool refused;
  };
  // Changes are recorded only once `ready` is set, so anything the insertions in OnInitDialog send
  // is left out of the counts the test checks.
  std::vector<Change> changes;
  // Rows named by LVN_ITEMCHANGED, which the list sends for the changes it applied, so a refused
  // change should add nothing here.
  std::vector<int> changed_rows;
  // Read in OnCancel, while the list still exists; the dialog's window goes away after
  // CDialog::OnCancel.
  std::vector<bool> final_checks;
  // Binds `list` to the template's IDC_LIST control, so the message map's notifications from
  // IDC_LIST and the calls below act on that one list.
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_LIST, list); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // LVS_EX_CHECKBOXES gives each row a check box carried in the item's state image bits (0x1000
    // unticked, 0x2000 ticked), which OnChanging tests.
    list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    list.InsertColumn(0, u"Disk", LVCFMT_LEFT, 130);
    list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 80);
    list.InsertItem(0, u"Disk 1");
    list.SetItemText(0, 1, u"10 GB");
    list.InsertItem(1, u"  Partition");
    list.InsertItem(2, u"Disk 2");
    // Set after every insertion, so only the script's changes reach `changes`.
    ready = true;
    return TRUE;
  }
  void OnCancel() override {
    // One entry per row, in row order; with three rows this yields three values.
    for (int i = 0; i < list.GetItemCount(); ++i) final_checks.push_back(list.GetCheck(i));
    CDialog::OnCancel();
  }
  bool ready = false;

 protected:
  void OnChanging(NMHDR* h, LRESULT* result) {
    auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
    // Refused: any new state with no state image bits (below 0x1000), which covers plain
    // selection, and a tick (0x2000) on row 1, the partition row. Selecting row 2 asks for
    // LVIS_SELECTED | LVIS_FOCUSED, below 0x1000, so it is refused; ticking row 0 (0x2000) and
    // unticking it (0x1000) pass.
    bool refuse = nm->uNewState < 0x1000 || (nm->uNewState == 0x2000 && nm->iItem == 1);
    // The refusal holds whether or not `ready` is set; only the recording waits for it.
    if (ready) changes.push_back({nm->iItem, nm->uNewState, refuse});
    *result = refuse ? 1 : 0;
  }
  // Records the row of every applied change; the two passes to row 0 give {0, 0}.
  void OnChanged(NMHDR* h, LRESULT*) { changed_rows.push_back(reinterpret_cast<NMLISTVIEW*>(h)->iItem); }
  DECLARE_MESSAGE_MAP()
};
// Routes the list's changing and changed notifications from IDC_LIST to the two handlers above.
BEGIN_MESSAGE_MAP(TickPage, CDialog)
  ON_NOTIFY(LVN_ITEMCHANGING, IDC_LIST, &TickPage::OnChanging)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST, &TickPage::OnChanged)
END_MESSAGE_MAP()

TEST(ListView, TickRefusalThroughItemChanging) {
  TickPage page;
  Script s;
  // Four changes are asked for: tick row 1, tick row 0, select row 2, untick row 0; expect_checked
  // only reads, and escape reaches OnCancel.
  s.expect_dialog(IDD_CONTROLS)
      .tick(IDC_LIST, 1)    // partition row: refused
      .tick(IDC_LIST, 0)    // disk row: allowed
      .expect_checked(IDC_LIST, 0)
      .select(IDC_LIST, 2)  // selection: refused
      .untick(IDC_LIST, 0)
      .key("escape");
  // RunScripted plays the script against the modal loop that DoModal starts, returning a failure
  // text that is empty on success.
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  // Exactly four, one per script step that changes a row, in step order.
  ASSERT_EQ(page.changes.size(), 4u);
  EXPECT_EQ(page.changes[0].row, 1);
  EXPECT_EQ(page.changes[0].new_state, 0x2000u);
  EXPECT_TRUE(page.changes[0].refused);
  EXPECT_EQ(page.changes[1].row, 0);
  EXPECT_FALSE(page.changes[1].refused);
  // The selection step asks for selected and focused together, with no state image bits, hence
  // refused.
  EXPECT_EQ(page.changes[2].new_state, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_TRUE(page.changes[2].refused);
  // Unticking asks for state image 1 (0x1000), which the rule lets through.
  EXPECT_EQ(page.changes[3].new_state, 0x1000u);
  // Only the allowed changes were applied and reported as changed.
  EXPECT_EQ(page.changed_rows, (std::vector<int>{0, 0}));
  // All three rows unticked at the end: row 0 was ticked then unticked, rows 1 and 2 never
  // changed.
  EXPECT_EQ(page.final_checks, (std::vector<bool>{false, false, false}));
}

// A drop-down combo picked by the script: the parent hears CBN_SELCHANGE
// while the field still holds the old text, and the field shows the pick after.
class PickPage : public CDialog {
 public:
  PickPage() : CDialog(IDD_CONTROLS) {}
  CComboBox combo;
  std::vector<std::u16string> texts_at_change;
  std::u16string text_at_end;
  void OnCancel() override {
    CString text;
    combo.GetWindowText(text);
    text_at_end = text.GetString();
    CDialog::OnCancel();
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Made at run time with id 4321, which the message map's ON_CBN_SELCHANGE names; CBS_DROPDOWN
    // gives an editable field beside the list.
    combo.Create(u"ComboBox", u"", CBS_DROPDOWN | WS_CHILD | WS_VISIBLE | WS_VSCROLL, CRect(150, 5, 260, 120), this,
                 4321);
    combo.AddString(u"alpha");
    combo.AddString(u"beta");
    // The field starts with text that matches no entry, so a change in it shows whether the pick
    // has been copied yet.
    combo.SetWindowText(u"typed");
    return TRUE;
  }

 protected:
  // Reads the field at the moment of CBN_SELCHANGE, before the combo copies the picked entry into
  // it.
  void OnSelChange() {
    CString text;
    combo.GetWindowText(text);
    texts_at_change.push_back(text.GetString());
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PickPage, CDialog)
  ON_CBN_SELCHANGE(4321, &PickPage::OnSelChange)
END_MESSAGE_MAP()

TEST(ComboBox, ScriptedPickShowsInTheDropDownField) {
  PickPage page;
  Script s;
  // Index 1 is "beta": entries were added in order, alpha at 0, beta at 1.
  s.expect_dialog(IDD_CONTROLS).select(4321, 1).key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  // One notification, seen while the field still read "typed".
  EXPECT_EQ(page.texts_at_change, (std::vector<std::u16string>{u"typed"}));
  // By OnCancel the field shows the picked entry.
  EXPECT_EQ(page.text_at_end, u"beta");
}

class ColourPage : public CDialog {
 public:
  ColourPage() : CDialog(IDD_CONTROLS) {}
  CListCtrl list;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_LIST, list); }

 protected:
  // Custom draw in two stages: the prepaint answer asks for one notification per row, and each
  // row's notification may set its colours.
  void OnCustomDraw(NMHDR* h, LRESULT* result) {
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      *result = CDRF_NOTIFYITEMDRAW;
    } else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      // Only row 1 gets a red background; other rows keep the colours the list draws by default.
      if (cd->nmcd.dwItemSpec == 1) cd->clrTextBk = RGB(255, 0, 0);
      *result = CDRF_DODEFAULT;
    }
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ColourPage, CDialog)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_LIST, &ColourPage::OnCustomDraw)
END_MESSAGE_MAP()

TEST(ListView, CustomDrawColoursRows) {
  ColourPage page;
  // Created modeless, so the test can fill the list and drive the draw pass itself without a
  // script.
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  page.list.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
  page.list.InsertItem(0, u"plain");
  page.list.InsertItem(1, u"red");
  auto* w = platform::ui::FindWindowModel(page.list.m_hWnd);
  auto* model = platform::ui::ModelOf<platform::ui::ListViewModel>(page.list.m_hWnd);
  ASSERT_TRUE(w && model);
  // Runs one custom-draw pass through the list's model, calling OnCustomDraw for the prepaint and
  // each row.
  model->custom_draw(*w);
  // Row 0 was left alone, so its background is the system window colour.
  EXPECT_EQ(model->rows[0].drawn_back, GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(model->rows[1].drawn_back, RGB(255, 0, 0));
  page.DestroyWindow();
}

// A tree with tri-state check boxes through a state image list, filled
// once on first expansion, ticked by clicks on the state icon.
class TreePage : public CDialog {
 public:
  TreePage() : CDialog(IDD_CONTROLS) {}
  CTreeCtrl tree;
  CImageList states;
  int expanding = 0;
  int clicks_on_state = 0;
  HTREEITEM drive = nullptr;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_TREE, tree); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Four state images: index 0 means no image, so 1 is unticked, 2 ticked and 3 partly ticked.
    // The bitmaps are blank; only their count matters.
    states.Create(16, 16, ILC_COLOR32, 4, 0);
    for (int i = 0; i < 4; ++i) {
      CBitmap b;
      CDC dc;
      dc.CreateCompatibleDC(nullptr);
      b.CreateCompatibleBitmap(&dc, 16, 16);
      states.Add(&b, static_cast<CBitmap*>(nullptr));
    }
    tree.SetImageList(&states, TVSIL_STATE);
    TVINSERTSTRUCTW in{};
    in.hParent = TVI_ROOT;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_STATE;
    in.item.pszText = const_cast<LPWSTR>(u"C:");
    // cChildren = 1 shows the drive as expandable with no children yet, so its first expansion
    // sends TVN_ITEMEXPANDING, where OnExpanding fills it.
    in.item.cChildren = 1;
    in.item.state = INDEXTOSTATEIMAGEMASK(1);
    in.item.stateMask = TVIS_STATEIMAGEMASK;
    drive = tree.InsertItem(&in);
    return TRUE;
  }

 protected:
  // Counts every expanding notification, but adds children only on an expand of an item that has
  // none, so a second expansion adds nothing.
  void OnExpanding(NMHDR* h, LRESULT* result) {
    auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
    ++expanding;
    if (nm->action == TVE_EXPAND && !tree.GetChildItem(nm->itemNew.hItem)) {
      for (const char16_t* name : {u"Users", u"Windows"}) {
        HTREEITEM child = tree.InsertItem(name, nm->itemNew.hItem);
        // New children start unticked (state image 1).
        tree.SetItemState(child, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
      }
    }
    *result = 0;
  }
  // NM_CLICK carries no point, so the handler reads the cursor and hit-tests it in the tree's
  // client coordinates to learn whether the state icon was hit.
  void OnClick(NMHDR*, LRESULT*) {
    POINT p;
    GetCursorPos(&p);
    tree.ScreenToClient(&p);
    UINT flags = 0;
    HTREEITEM item = tree.HitTest(CPoint(p), &flags);
    if (item && (flags & TVHT_ONITEMSTATEICON)) {
      ++clicks_on_state;
      // The state image index sits in bits 12 to 15 of the item state, so shifting by 12 gives 1,
      // 2 or 3.
      UINT image = tree.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
      // Ticked (2) goes to unticked (1); unticked or partly ticked goes to ticked.
      tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), TVIS_STATEIMAGEMASK);
      // The parent shows "partly ticked" (3) when its children differ.
      HTREEITEM parent = tree.GetParentItem(item);
      if (parent) {
        int ticked = 0, all = 0;
        // `all` counts siblings in the loop's step, `ticked` those at image 2. With Users unticked
        // and Windows ticked, ticked = 1 and all = 2, so the parent gets 3.
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c), ++all)
          ticked += (tree.GetItemState(c, TVIS_STATEIMAGEMASK) >> 12) == 2;
        tree.SetItemState(parent, INDEXTOSTATEIMAGEMASK(ticked == 0 ? 1 : ticked == all ? 2 : 3), TVIS_STATEIMAGEMASK);
      }
    }
  }
  void OnCancel() override {
    // A program's Expand of an item expanded once before does not notify.
    int before = expanding;
    // The collapse and re-expand are done by the program, not the user, to see whether they send
    // TVN_ITEMEXPANDING.
    tree.Expand(drive, TVE_COLLAPSE);
    tree.Expand(drive, TVE_EXPAND);
    // True when neither call raised the counter.
    expand_once_quiet = expanding == before;
    CDialog::OnCancel();
  }

 public:
  // Read by the test after DoModal returns.
  bool expand_once_quiet = false;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TreePage, CDialog)
  ON_NOTIFY(TVN_ITEMEXPANDING, IDC_TREE, &TreePage::OnExpanding)
  ON_NOTIFY(NM_CLICK, IDC_TREE, &TreePage::OnClick)
END_MESSAGE_MAP()

TEST(TreeView, StateImagesExpandOnceAndStateIconHits) {
  TreePage page;
  Script s;
  s.expect_dialog(IDD_CONTROLS)
      .expand(IDC_TREE, "C:")
      .tick_path(IDC_TREE, "C:/Windows")
      .key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  // One expansion notified: the script's. The collapse and expand in OnCancel added none.
  EXPECT_EQ(page.expanding, 1);
  EXPECT_EQ(page.clicks_on_state, 1);
  // Set in OnCancel from the counter staying put.
  EXPECT_TRUE(page.expand_once_quiet);
}

TEST(TreeView, ModelStatesAfterClicks) {
  TreePage page;
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  auto* model = platform::ui::ModelOf<platform::ui::TreeViewModel>(page.tree.m_hWnd);
  auto* w = platform::ui::FindWindowModel(page.tree.m_hWnd);
  ASSERT_TRUE(model && w);
  // The drive has never been expanded, so this expand notifies and OnExpanding adds Users and
  // Windows.
  page.tree.Expand(page.drive, TVE_EXPAND);
  HTREEITEM users = page.tree.GetChildItem(page.drive);
  HTREEITEM windows = page.tree.GetNextSiblingItem(users);
  ASSERT_TRUE(users && windows);
  // Click the state icon of "Windows": ticked, and the drive shows partly ticked.
  RECT r = model->state_icon_rect(*w, model->node(windows));
  // WM_LBUTTONDOWN takes the point packed as x in the low word and y in the high word of lParam.
  LPARAM at = MAKELONG(static_cast<WORD>((r.left + r.right) / 2), static_cast<WORD>((r.top + r.bottom) / 2));
  SendMessageW(page.tree.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  // One click turned Windows from 1 to 2.
  EXPECT_EQ(page.tree.GetItemState(windows, TVIS_STATEIMAGEMASK) >> 12, 2u);
  // Users is still 1 and Windows is 2, so the parent count gives ticked = 1 of 2 and the drive
  // shows 3.
  EXPECT_EQ(page.tree.GetItemState(page.drive, TVIS_STATEIMAGEMASK) >> 12, 3u);
  // A click on the label selects instead of ticking.
  TVHITTESTINFO hit{{r.right + 6, (r.top + r.bottom) / 2}, 0, nullptr};
  EXPECT_EQ(page.tree.HitTest(&hit), windows);
  EXPECT_EQ(hit.flags, TVHT_ONITEMLABEL);
  // HitTest by itself sends no click, so the count stays at one.
  EXPECT_EQ(page.clicks_on_state, 1);
  // Deleting the drive deletes its children; stale handles are refused.
  EXPECT_TRUE(page.tree.DeleteItem(page.drive));
  // The drive was the only root item, so deleting it with its two children leaves none.
  EXPECT_EQ(page.tree.GetCount(), 0u);
  // The Windows handle went with its parent, and a call with it fails.
  EXPECT_FALSE(page.tree.SetItemText(windows, u"gone"));
  page.DestroyWindow();
}

// A tree with its own state images, whose box goes through several partly
// ticked looks before it shows a tick (1 -> 4 -> 7 -> 15 -> 1), and one that
// never changes: the script's tick and untick click until the declared image,
// and fail on a box that does not answer.
class CyclingTreePage : public CDialog {
 public:
  CyclingTreePage() : CDialog(IDD_CONTROLS) {}
  CTreeCtrl tree;
  CImageList states;
  HTREEITEM item = nullptr, stuck = nullptr;
  int clicks = 0;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_TREE, tree); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Sixteen images, so indexes up to 15 exist for the cycle below.
    states.Create(16, 16, ILC_COLOR32, 16, 0);
    for (int i = 0; i < 16; ++i) {
      CBitmap b;
      CDC dc;
      dc.CreateCompatibleDC(nullptr);
      b.CreateCompatibleBitmap(&dc, 16, 16);
      states.Add(&b, static_cast<CBitmap*>(nullptr));
    }
    tree.SetImageList(&states, TVSIL_STATE);
    // Declares image 15 as the ticked look and image 1 as the unticked one, which the script's
    // tick and untick click towards.
    platform::ui::SetTreeTickImages(tree.m_hWnd, {15}, {1});
    item = tree.InsertItem(u"Folder");
    stuck = tree.InsertItem(u"Stuck");
    tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
    // Stuck starts at image 2 and OnClick ignores it, so clicks on its box change nothing.
    tree.SetItemState(stuck, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
    return TRUE;
  }
  void OnClick(NMHDR*, LRESULT*) {
    POINT p;
    GetCursorPos(&p);
    tree.ScreenToClient(&p);
    UINT flags = 0;
    HTREEITEM hit = tree.HitTest(CPoint(p), &flags);
    // Only a click on Folder's state icon advances the cycle.
    if (hit != item || !(flags & TVHT_ONITEMSTATEICON)) return;
    ++clicks;
    const UINT image = tree.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
    // 1 -> 4 -> 7 -> 15 -> 1; any other image also goes to 1.
    const UINT next = image == 1 ? 4 : image == 4 ? 7 : image == 7 ? 15 : 1;
    tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(next), TVIS_STATEIMAGEMASK);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CyclingTreePage, CDialog)
  ON_NOTIFY(NM_CLICK, IDC_TREE, &CyclingTreePage::OnClick)
END_MESSAGE_MAP()

TEST(TreeView, TickAndUntickFollowTheDeclaredImagesAndStatesReadBack) {
  CyclingTreePage page;
  Script s;
  s.expect_dialog(IDD_CONTROLS).expect_state(IDC_TREE, "Folder", 1);
  // From 1 this takes three clicks (4, 7, 15).
  s.tick_path(IDC_TREE, "Folder").expect_state(IDC_TREE, "Folder", 15);
  // Already at 15, so no click is made.
  s.tick_path(IDC_TREE, "Folder").expect_state(IDC_TREE, "Folder", 15);
  // One click takes 15 back to 1.
  s.untick_path(IDC_TREE, "Folder").expect_state(IDC_TREE, "Folder", 1).key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  // 3 + 0 + 1 = 4 clicks in all.
  EXPECT_EQ(page.clicks, 4) << "three clicks to the tick, none for a ticked box, one to untick";
  // A box whose clicks change nothing fails the step at its first click.
  CyclingTreePage stuck;
  Script t;
  t.expect_dialog(IDD_CONTROLS).tick_path(IDC_TREE, "Stuck").key("escape");
  auto refused = ui_test::RunScripted(t, [&] { stuck.DoModal(); });
  // Stuck stays at 2 after the first click, and the step fails naming the item and the state it
  // still shows.
  EXPECT_NE(refused.failure.find("tree item Stuck: the click on the box changed nothing: it still shows state 2, not ticked"),
            std::string::npos)
      << refused.failure;
  // An expectation of a state names the one shown.
  CyclingTreePage third;
  Script u;
  // Folder starts at 1, so expecting 7 fails, and the failure names the image actually shown.
  u.expect_dialog(IDD_CONTROLS).expect_state(IDC_TREE, "Folder", 7);
  auto wrong = ui_test::RunScripted(u, [&] { third.DoModal(); });
  EXPECT_NE(wrong.failure.find("its state image is 1"), std::string::npos) << wrong.failure;
}

// Orders by item data; a nonzero lParam flips the sign for descending order. The data here are
// small, so the difference fits an int.
int CompareByData(LPARAM a, LPARAM b, LPARAM descending) {
  return descending ? static_cast<int>(b - a) : static_cast<int>(a - b);
}
// Answers at random: the order is unspecified, but no item is lost or doubled.
int CompareInconsistently(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>((a * 7 + b * 13) % 3) - 1; }

TEST(TreeView, SortChildrenByCallbackMovesOneLevelOnly) {
  TreePage page;
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  CTreeCtrl& t = page.tree;
  // Clears the drive and its children, so `top` is the only root item and the sort works on its
  // children alone.
  t.DeleteAllItems();
  HTREEITEM top = t.InsertItem(u"top");
  // Eight values with a duplicate 1, so ascending order is "11234569".
  const int order[] = {3, 1, 4, 1, 5, 9, 2, 6};
  for (int v : order) {
    HTREEITEM c = t.InsertItem(platform::to_utf16(std::to_string(v)).c_str(), top);
    t.SetItemData(c, static_cast<DWORD_PTR>(v));
    // Each child gets two grandchildren, "z" (data 100) then "a" (no data set); their order shows
    // whether the sort reached below `top`.
    HTREEITEM g = t.InsertItem(u"z", c);
    t.SetItemData(g, 100);
    t.InsertItem(u"a", c);
  }
  auto texts = [&](HTREEITEM parent) {
    std::string out;
    for (HTREEITEM c = t.GetChildItem(parent); c; c = t.GetNextSiblingItem(c)) out += platform::to_utf8(t.GetItemText(c).str());
    return out;
  };
  // TVSORTCB holds the parent whose children are sorted, the compare callback and the lParam
  // passed to it as the third argument.
  TVSORTCB sort{top, &CompareByData, 0};
  ASSERT_TRUE(t.SortChildrenCB(&sort));
  EXPECT_EQ(texts(top), "11234569");
  EXPECT_EQ(texts(t.GetChildItem(top)), "za") << "the grandchildren keep their order";
  // lParam 1 makes CompareByData sort descending.
  sort.lParam = 1;
  ASSERT_TRUE(t.SortChildrenCB(&sort));
  EXPECT_EQ(texts(top), "96543211");
  sort.lpfnCompare = &CompareInconsistently;
  ASSERT_TRUE(t.SortChildrenCB(&sort));
  std::string shuffled = texts(top);
  // Sorting the letters checks that the inconsistent comparison kept each item once, whatever
  // order it left.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, "11234569");
  TVSORTCB none{top, nullptr, 0};
  // No callback: the call fails.
  EXPECT_FALSE(t.SortChildrenCB(&none));
  TVSORTCB stale{reinterpret_cast<HTREEITEM>(0x1234), &CompareByData, 0};
  // A handle the tree never gave out: the call fails.
  EXPECT_FALSE(t.SortChildrenCB(&stale));
  page.DestroyWindow();
}

TEST(Menus, RelabelEnableCheckByCommandAndPosition) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(IDR_MENU));
  std::u16string text;
  // The bar has two entries; the first is the File submenu read below.
  EXPECT_EQ(menu.GetMenuItemCount(), 2);
  CMenu* file = menu.GetSubMenu(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetMenuItemCount(), 3);
  // A separator has command id 0.
  EXPECT_EQ(file->GetMenuItemID(1), 0u);  // the separator
  // By command, searching sub-menus from the bar.
  EXPECT_TRUE(menu.ModifyMenu(ID_FILE_OPEN, MF_BYCOMMAND | MF_STRING, ID_FILE_OPEN, u"&Load..."));
  menu.GetMenuString(ID_FILE_OPEN, text, MF_BYCOMMAND);
  EXPECT_EQ(text, u"&Load...");
  // By position.
  EXPECT_TRUE(file->ModifyMenu(2, MF_BYPOSITION | MF_STRING, ID_FILE_EXIT, u"&Quit"));
  file->GetMenuString(2, text, MF_BYPOSITION);
  EXPECT_EQ(text, u"&Quit");
  // The template said GRAYED; relabelling replaced the flags.
  EXPECT_EQ(menu.GetMenuState(ID_FILE_EXIT, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // EnableMenuItem returns the previous state: 0 (enabled) here, then MF_GRAYED on the next call.
  EXPECT_EQ(menu.EnableMenuItem(ID_FILE_EXIT, MF_BYCOMMAND | MF_GRAYED), 0u);
  EXPECT_EQ(menu.EnableMenuItem(ID_FILE_EXIT, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  // No item carries command 9999, so nothing is modified.
  EXPECT_FALSE(menu.ModifyMenu(9999, MF_BYCOMMAND, 9999, u"none"));
}

TEST(Menus, ExtendedMenuFromTemplate) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(IDR_MENUEX));
  CMenu* tools = menu.GetSubMenu(0);
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->GetMenuItemCount(), 3);
  // The first item of the extended template is greyed.
  EXPECT_EQ(tools->GetMenuState(ID_FILE_OPEN, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(tools->GetMenuState(1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
}

// TrackPopupMenu with TPM_RETURNCMD, answered by the script; owner-drawn
// items are measured and drawn as the menu opens.
class MenuPage : public CDialog {
 public:
  MenuPage() : CDialog(IDD_PAGE1) {}
  UINT picked = 0;
  int measured = 0, drawn = 0, init_popup = 0;
  std::vector<UINT> system_commands;

 protected:
  void OnNext() {
    CMenu popup;
    popup.CreatePopupMenu();
    popup.AppendMenu(MF_STRING, 501, u"Copy");
    // An owner-drawn item's data is the value passed in place of the text, 77 here, which reaches
    // OnMeasureItem and OnDrawItem as itemData.
    popup.AppendMenu(MF_OWNERDRAW, 502, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(77)));
    popup.AppendMenu(MF_STRING | MF_GRAYED, 503, u"Gone");
    // TPM_RETURNCMD returns the chosen command id instead of sending WM_COMMAND; 0 when nothing is
    // chosen.
    picked = static_cast<UINT>(popup.TrackPopupMenu(TPM_RETURNCMD | TPM_LEFTALIGN, 10, 10, this));
  }
  void OnBack() {
    CMenu* sys = GetSystemMenu(FALSE);
    sys->AppendMenu(MF_SEPARATOR);
    // 0x0110 is the command this item sends through WM_SYSCOMMAND.
    sys->AppendMenu(MF_STRING, 0x0110, u"About...");
  }
  void OnMeasureItem(int, LPMEASUREITEMSTRUCT mi) {
    // Counts only the measuring of the item with data 77; every item measured gets 100 by 20.
    if (mi->itemData == 77) ++measured;
    mi->itemWidth = 100;
    mi->itemHeight = 20;
  }
  void OnDrawItem(int, LPDRAWITEMSTRUCT di) {
    if (di->itemData == 77 && di->hDC) ++drawn;
  }
  void OnInitMenuPopup(CMenu*, UINT, BOOL) { ++init_popup; }
  void OnSysCommand(UINT id, LPARAM l) {
    system_commands.push_back(id);
    // Only SC_CLOSE goes to the default handling, which closes the dialog; other system commands
    // are just recorded.
    if (id == SC_CLOSE) CWnd::OnSysCommand(id, l);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(MenuPage, CDialog)
  ON_BN_CLICKED(IDC_NEXT, &MenuPage::OnNext)
  ON_BN_CLICKED(IDC_BACK, &MenuPage::OnBack)
  ON_WM_MEASUREITEM()
  ON_WM_DRAWITEM()
  ON_WM_INITMENUPOPUP()
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

TEST(Menus, PopupReturnsCommandAndSystemMenuCommands) {
  MenuPage page;
  Script s;
  // Pick Copy from the popup, add the About item to the system menu, then choose it and then Close
  // from that menu.
  s.expect_dialog(IDD_PAGE1).click(IDC_NEXT).menu(501).click(IDC_BACK).menu(0x0110).menu(SC_CLOSE);
  INT_PTR result = 0;
  auto run = ui_test::RunScripted(s, [&] { result = page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(page.picked, 501u);
  EXPECT_EQ(page.measured, 1);
  EXPECT_EQ(page.drawn, 1);
  // At least once: the popup's opening raises WM_INITMENUPOPUP.
  EXPECT_GE(page.init_popup, 1);
  EXPECT_EQ(page.system_commands, (std::vector<UINT>{0x0110, SC_CLOSE}));
  EXPECT_EQ(result, IDCANCEL);  // closing from the system menu is Cancel
}

TEST(Menus, GrayedPopupItemFailsTheScript) {
  MenuPage page;
  Script s;
  s.expect_dialog(IDD_PAGE1).click(IDC_NEXT).menu(503);
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  // Item 503 was added greyed, so the script's pick fails with this text.
  EXPECT_NE(run.failure.find("menu item 503 is disabled"), std::string::npos) << run.failure;
}

TEST(Controls, ComboListBoxProgressEditAndButtons) {
  CDialog page(IDD_CONTROLS);
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  // Objects for controls without one of their own are of the control's class.
  auto* combo = dynamic_cast<CComboBox*>(page.GetDlgItem(IDC_COMBO));
  ASSERT_NE(combo, nullptr);
  EXPECT_NE(dynamic_cast<CButton*>(page.GetDlgItem(IDC_CHECK)), nullptr);
  EXPECT_NE(dynamic_cast<CListCtrl*>(page.GetDlgItem(IDC_LIST)), nullptr);
  EXPECT_EQ(dynamic_cast<CEdit*>(page.GetDlgItem(IDC_LIST)), nullptr);
  // Sorted: insertion places items in order; FindString is a prefix match
  // ignoring case and starts after the given index, wrapping.
  combo->AddString(u"NTFS");
  combo->AddString(u"FAT32");
  combo->AddString(u"exFAT");
  std::u16string text;
  combo->GetLBText(0, text);
  EXPECT_EQ(text, u"exFAT");
  // Searching from the start, "exFAT" does not begin with "fat" and "FAT32" does, so 1.
  EXPECT_EQ(combo->FindString(-1, u"fat"), 1);
  // Starting after 1: NTFS fails, the search wraps to exFAT, which fails, then FAT32 at 1.
  EXPECT_EQ(combo->FindString(1, u"fat"), 1);  // wraps back around to itself
  // Exact match ignores case but needs the whole text, and no entry is just "fat".
  EXPECT_EQ(combo->FindStringExact(-1, u"fat"), CB_ERR);
  EXPECT_EQ(combo->FindStringExact(-1, u"ntfs"), 2);
  // Index 7 is past the three entries, so it is refused and no selection is made.
  EXPECT_EQ(combo->SetCurSel(7), CB_ERR);
  EXPECT_EQ(combo->GetCurSel(), -1);

  EXPECT_EQ(page.GetDlgItem(IDC_PROGRESS), nullptr);  // no progress bar on this page
  CProgressCtrl bar;
  ASSERT_TRUE(bar.Create(u"msctls_progress32", u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 10), &page, 999));
  bar.SetRange32(0, 2000000000);  // a range past 16 bits
  // SetPos returns the previous position, 0 here.
  EXPECT_EQ(bar.SetPos(1500000000), 0);
  EXPECT_EQ(bar.GetPos(), 1500000000);
  bar.SetRange32(0, 10);
  bar.SendMessage(PBM_SETSTEP, 4);
  bar.SetPos(8);
  // StepIt returns the previous position, 8.
  EXPECT_EQ(bar.StepIt(), 8);
  // 8 + 4 = 12 passes the range's end of 10 and comes back as 2.
  EXPECT_EQ(bar.GetPos(), 2);  // past the end wraps to the start

  // Radio groups and check boxes clicked by the user.
  SendMessageW(::GetDlgItem(page.m_hWnd, IDC_RADIO2), BM_CLICK, 0, 0);
  EXPECT_EQ(page.IsDlgButtonChecked(IDC_RADIO2), 1u);
  SendMessageW(::GetDlgItem(page.m_hWnd, IDC_RADIO1), BM_CLICK, 0, 0);
  EXPECT_EQ(page.IsDlgButtonChecked(IDC_RADIO1), 1u);
  EXPECT_EQ(page.IsDlgButtonChecked(IDC_RADIO2), 0u);
  // This check box does not tick itself on a click, so its state stays 0.
  SendMessageW(::GetDlgItem(page.m_hWnd, 1063), BM_CLICK, 0, 0);  // a plain check box stays
  EXPECT_EQ(page.IsDlgButtonChecked(1063), 0u);

  // Digits-only edit: typed letters are refused, digits taken.
  HWND edit = ::GetDlgItem(page.m_hWnd, IDC_NUMBER);
  // Each character goes in as WM_CHAR; the field takes the digits 4 and 2 and drops the letter.
  for (char16_t c : std::u16string(u"4a2")) SendMessageW(edit, WM_CHAR, c, 0);
  EXPECT_EQ(page.GetDlgItemText(IDC_NUMBER), u"42");
  page.DestroyWindow();
}

TEST(Controls, RichEditRunsTakeCharacterFormats) {
  CDialog page(IDD_CONTROLS);
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  auto* rich = dynamic_cast<CRichEditCtrl*>(page.GetDlgItem(IDC_RICH));
  ASSERT_NE(rich, nullptr);
  rich->SetWindowText(u"Title and more");
  // Selects "Title", the first five characters.
  rich->SetSel(0, 5);
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof(cf);
  // The mask names what to apply: colour and boldness; CFE_BOLD turns bold on.
  cf.dwMask = CFM_COLOR | CFM_BOLD;
  cf.dwEffects = CFE_BOLD;
  cf.crTextColor = RGB(255, 255, 255);
  EXPECT_TRUE(rich->SetSelectionCharFormat(cf));
  rich->SetSel(-1, -1);
  auto* model = platform::ui::ModelOf<platform::ui::RichEditModel>(rich->m_hWnd);
  auto* w = platform::ui::FindWindowModel(rich->m_hWnd);
  auto runs = model->runs(*w);
  // Two runs: the five formatted characters, then " and more" in the default format.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].length, 5);
  EXPECT_TRUE(runs[0].format.bold);
  // A colour given explicitly turns off the automatic colour.
  EXPECT_FALSE(runs[0].format.auto_color);
  EXPECT_EQ(runs[0].format.color, RGB(255, 255, 255));
  EXPECT_FALSE(runs[1].format.bold);
  page.DestroyWindow();
}

TEST(WindowFunctions, ChildFromPointZOrderAndFind) {
  CDialog page(IDD_CONTROLS);
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  page.SetWindowText(u"Finder");
  // Hidden and disabled children are found too.
  CRect hidden, disabled;
  // Control 1091 is hidden and 1092 disabled; their centres are taken in the dialog's client
  // coordinates.
  page.GetDlgItem(1091)->GetWindowRect(&hidden);
  page.ScreenToClient(&hidden);
  page.GetDlgItem(1092)->GetWindowRect(&disabled);
  page.ScreenToClient(&disabled);
  EXPECT_EQ(page.ChildWindowFromPoint(hidden.CenterPoint())->GetDlgCtrlID(), 1091);
  EXPECT_EQ(page.ChildWindowFromPoint(disabled.CenterPoint())->GetDlgCtrlID(), 1092);
  CRect client;
  page.GetClientRect(&client);
  // A point inside the client area that no child covers gives the dialog itself.
  EXPECT_EQ(page.ChildWindowFromPoint(CPoint(client.right - 1, 2))->m_hWnd, page.m_hWnd);
  // A point outside the client area gives no window.
  EXPECT_EQ(page.ChildWindowFromPoint(CPoint(client.right + 5, 2)), nullptr);

  // Two top-level windows with the same title: FindWindowW walks the z-order.
  CDialog other(IDD_PAGE3);
  ASSERT_TRUE(other.Create(IDD_PAGE3));
  other.SetWindowText(u"Finder");
  // `other` was created later and sits above `page`, so the search meets it first.
  EXPECT_EQ(FindWindowW(nullptr, u"Finder"), other.m_hWnd);
  // A null insert-after handle means HWND_TOP, raising `page` above `other`.
  page.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // HWND_TOP
  EXPECT_EQ(FindWindowW(nullptr, u"Finder"), page.m_hWnd);
  // "#32770" is the dialog window class, so the class and title search finds the same window.
  EXPECT_EQ(FindWindowW(u"#32770", u"Finder"), page.m_hWnd);
  EXPECT_EQ(FindWindowW(nullptr, u"Nobody"), nullptr);
  // A topmost window stays above ordinary ones brought to the top.
  ::SetWindowPos(other.m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  page.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // HWND_TOP
  // `other` is topmost now, so raising `page` to the top of the ordinary windows leaves `other`
  // above it.
  EXPECT_EQ(FindWindowW(nullptr, u"Finder"), other.m_hWnd);
  // Moving and centring keep the size.
  page.SetWindowPos(nullptr, 10, 20, 300, 200, SWP_NOZORDER);
  CRect r;
  page.GetWindowRect(&r);
  EXPECT_EQ(r, CRect(10, 20, 310, 220));
  page.CenterWindow();
  page.GetWindowRect(&r);
  // Centred on a 1024 by 768 screen: (1024 - 300) / 2 = 362 and (768 - 200) / 2 = 284, size kept.
  EXPECT_EQ(r, CRect((1024 - 300) / 2, (768 - 200) / 2, (1024 - 300) / 2 + 300, (768 - 200) / 2 + 200));
  other.DestroyWindow();
  page.DestroyWindow();
  EXPECT_FALSE(IsWindow(page.m_hWnd));
  // A handle no window has fails, and the last error names the invalid handle.
  EXPECT_FALSE(SetWindowTextW(reinterpret_cast<HWND>(0x1234), u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace

namespace {

// Picture buttons are notify statics: a double click runs the tool; a right
// click on a list row reports the row.
class ClickPage : public CDialog {
 public:
  ClickPage() : CDialog(IDD_CONTROLS) {}
  std::vector<std::string> seen;
  CListCtrl list;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_LIST, list); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
    // Appended at the end, so the rows are zero, one and two at 0, 1 and 2.
    for (const char16_t* row : {u"zero", u"one", u"two"}) list.InsertItem(list.GetItemCount(), row);
    // A notify static made at run time, as picture buttons are. It goes to
    // the bottom of the z-order, so it sits where no template control
    // covers it (the mouse would reach the one on top).
    picture.Create(u"Static", u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(250, 148, 290, 170), this, 1500);
    return TRUE;
  }
  CStatic picture;

 protected:
  void OnPictureDoubleClick() { seen.push_back("dblclick picture"); }
  void OnPictureClick() { seen.push_back("click picture"); }
  void OnRightClick(NMHDR* h, LRESULT*) {
    // NM_RCLICK's row comes from the NMITEMACTIVATE the list sends.
    seen.push_back("rclick row " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(h)->iItem));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ClickPage, CDialog)
  ON_STN_DBLCLK(1500, &ClickPage::OnPictureDoubleClick)
  ON_STN_CLICKED(1500, &ClickPage::OnPictureClick)
  ON_NOTIFY(NM_RCLICK, IDC_LIST, &ClickPage::OnRightClick)
END_MESSAGE_MAP()

TEST(Clicks, DoubleAndRightClicks) {
  ClickPage page;
  Script s;
  // A double click on the picture, a single click on it, then a right click on list row 2.
  s.expect_dialog(IDD_CONTROLS).dblclick(1500).click(1500).rclick(IDC_LIST, 2).key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  std::vector<std::string> want = {"dblclick picture", "click picture", "rclick row 2"};
  // One entry per action, in script order.
  EXPECT_EQ(page.seen, want);
}

// A click at a point of a hidden control lands on the dialog beneath it, at
// that point in the dialog's client coordinates (a drawn bar marked by a
// hidden frame is clicked so).
class PointPage : public CDialog {
 public:
  PointPage() : CDialog(IDD_CONTROLS) {}
  std::vector<std::string> seen;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // No WS_VISIBLE: the frame exists, hidden, marking a place on the dialog.
    frame.Create(u"Static", u"", WS_CHILD, CRect(250, 148, 290, 170), this, 1501);
    return TRUE;
  }
  CStatic frame;

 protected:
  // The point arrives in the dialog's client coordinates, as the expectations below read it.
  void OnLButtonDown(UINT, CPoint p) { seen.push_back("left " + std::to_string(p.x) + "," + std::to_string(p.y)); }
  void OnRButtonDown(UINT, CPoint p) { seen.push_back("right " + std::to_string(p.x) + "," + std::to_string(p.y)); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PointPage, CDialog)
  ON_WM_LBUTTONDOWN()
  ON_WM_RBUTTONDOWN()
END_MESSAGE_MAP()

TEST(Clicks, AtAPointOfAHiddenControl) {
  PointPage page;
  Script s;
  // Points are given within the frame; the frame starts at (250, 148) in the dialog.
  s.expect_dialog(IDD_CONTROLS).click_at(1501, 5, 6).rclick_at(1501, 30, 2).key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  // 250 + 5, 148 + 6 gives 255,154; 250 + 30, 148 + 2 gives 280,150.
  std::vector<std::string> want = {"left 255,154", "right 280,150"};
  EXPECT_EQ(page.seen, want);
}

}  // namespace
