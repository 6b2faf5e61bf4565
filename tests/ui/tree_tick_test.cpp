// A script's tick and untick on a check-box tree: an item below the fold is
// scrolled into view first, so the click lands on its box and not on what
// lies under the tree; every tick of a script takes its own clicks; a click
// that changes nothing fails the step, and one the program answers with a
// message box ends it for the next steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/resource.h"
#include "platform/core/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

using platform::ui::Script;

namespace {

constexpr int kItems = 24;

std::string ItemName(int i) { return "item " + std::to_string(i); }

// More items than the tree shows. Its own click handler flips the box it
// hits (as the programs' trees do); "locked" items refuse silently, and the
// "asks" item refuses with a message box.
class LongTreePage : public CDialog {
 public:
  LongTreePage() : CDialog(IDD_CONTROLS) {}
  CTreeCtrl tree;
  CImageList states;
  std::vector<HTREEITEM> items;
  std::vector<std::string> hits;  // the items whose box a click hit, in order
  int rows_shown = 0;
  std::vector<bool> locked = std::vector<bool>(kItems, false);
  int asks = -1;            // the item whose click shows a message box instead
  int ticked_at_start = -1;

  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_TREE, tree); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    states.Create(16, 16, ILC_COLOR32, 3, 0);
    for (int i = 0; i < 3; ++i) {
      CBitmap b;
      CDC dc;
      dc.CreateCompatibleDC(nullptr);
      b.CreateCompatibleBitmap(&dc, 16, 16);
      states.Add(&b, static_cast<CBitmap*>(nullptr));
    }
    tree.SetImageList(&states, TVSIL_STATE);
    for (int i = 0; i < kItems; ++i) {
      HTREEITEM item = tree.InsertItem(platform::to_utf16(ItemName(i)).c_str());
      tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(i == ticked_at_start ? 2 : 1), TVIS_STATEIMAGEMASK);
      items.push_back(item);
    }
    CRect client;
    tree.GetClientRect(&client);
    rows_shown = client.Height() / 18;
    return TRUE;
  }
  bool Ticked(int i) { return (tree.GetItemState(items[static_cast<size_t>(i)], TVIS_STATEIMAGEMASK) >> 12) == 2; }

 protected:
  void OnClick(NMHDR*, LRESULT*) {
    POINT p;
    GetCursorPos(&p);
    tree.ScreenToClient(&p);
    UINT flags = 0;
    HTREEITEM hit = tree.HitTest(CPoint(p), &flags);
    if (!hit || !(flags & TVHT_ONITEMSTATEICON)) return;
    const int index = static_cast<int>(std::find(items.begin(), items.end(), hit) - items.begin());
    hits.push_back(ItemName(index));
    if (index == asks) {
      MessageBoxW(m_hWnd, u"This item cannot be ticked.", u"Tree", MB_OK);
      return;
    }
    if (locked[static_cast<size_t>(index)]) return;
    const UINT image = tree.GetItemState(hit, TVIS_STATEIMAGEMASK) >> 12;
    tree.SetItemState(hit, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), TVIS_STATEIMAGEMASK);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(LongTreePage, CDialog)
  ON_NOTIFY(NM_CLICK, IDC_TREE, &LongTreePage::OnClick)
END_MESSAGE_MAP()

TEST(TreeTick, ItemsBelowTheFoldAreScrolledToAndTicked) {
  LongTreePage page;
  Script s;
  s.expect_dialog(IDD_CONTROLS);
  // Far below the fold, then back near the top, then the last one: each
  // tick scrolls the tree as far as it must and hits its own item.
  for (int i : {kItems - 5, 1, kItems - 1, 2, 3, 4, 5})
    s.tick_path(IDC_TREE, ItemName(i)).expect_state(IDC_TREE, ItemName(i), 2);
  s.untick_path(IDC_TREE, ItemName(kItems - 1)).expect_state(IDC_TREE, ItemName(kItems - 1), 1).key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  ASSERT_GT(page.rows_shown, 0);
  ASSERT_LT(page.rows_shown, kItems - 5) << "the tree must be too short for its items";
  // One click each, on the item named: more than four ticks in a row take.
  EXPECT_EQ(page.hits, (std::vector<std::string>{ItemName(kItems - 5), ItemName(1), ItemName(kItems - 1), ItemName(2),
                                                 ItemName(3), ItemName(4), ItemName(5), ItemName(kItems - 1)}));
}

TEST(TreeTick, ScrolledTreeHitsAndDrawsFromItsFirstRowInView) {
  LongTreePage page;
  ASSERT_TRUE(page.Create(IDD_CONTROLS));
  auto* model = platform::ui::ModelOf<platform::ui::TreeViewModel>(page.tree.m_hWnd);
  auto* w = platform::ui::FindWindowModel(page.tree.m_hWnd);
  ASSERT_TRUE(model && w);
  auto* last = model->node(page.items.back());
  ASSERT_TRUE(model->ensure_visible(*w, last));
  EXPECT_EQ(model->top_row(*w), kItems - model->rows_in_view(*w));
  RECT r = model->state_icon_rect(*w, last);
  RECT client = w->client_rect();
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.bottom, client.bottom);
  platform::ui::TreeNode* hit = nullptr;
  EXPECT_EQ(model->hit_test(*w, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}, &hit), TVHT_ONITEMSTATEICON);
  EXPECT_EQ(hit, last);
  // The first item lies above the client area now, and a row in view is its own.
  EXPECT_LT(model->state_icon_rect(*w, model->node(page.items.front())).top, 0);
  model->hit_test(*w, {30, 1}, &hit);
  EXPECT_EQ(hit, model->node(page.items[static_cast<size_t>(model->top_row(*w))]));
  page.DestroyWindow();
}

// Ticks that cannot take fail the step, naming the item and what it shows;
// the steps after it never run.
TEST(TreeTick, TickThatDoesNotTakeFailsTheStep) {
  struct Case {
    const char* what;
    bool untick;
    std::string failure;
  };
  const int item = kItems - 2;  // below the fold, and locked
  const Case cases[] = {
      {"a silently refused tick", false,
       "tick 1030 " + ItemName(item) + ": tree item " + ItemName(item) +
           ": the click on the box changed nothing: it still shows state 1, not ticked"},
      {"a silently refused untick", true,
       "untick 1030 " + ItemName(item) + ": tree item " + ItemName(item) +
           ": the click on the box changed nothing: it still shows state 2, not unticked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongTreePage page;
    page.locked[static_cast<size_t>(item)] = true;
    page.ticked_at_start = c.untick ? item : -1;
    Script s;
    s.expect_dialog(IDD_CONTROLS);
    if (c.untick)
      s.untick_path(IDC_TREE, ItemName(item));
    else
      s.tick_path(IDC_TREE, ItemName(item));
    s.tick_path(IDC_TREE, ItemName(0)).key("escape");
    auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
    EXPECT_NE(run.failure.find(c.failure), std::string::npos) << run.failure;
    EXPECT_EQ(page.hits, std::vector<std::string>{ItemName(item)}) << "one click, then the step failed";
    EXPECT_FALSE(page.Ticked(0)) << "the steps after the failed one did not run";
  }
}

// A click the program answers with a message box ends the tick; the script
// answers the box and goes on.
TEST(TreeTick, ClickAnsweredByAMessageBoxEndsTheStep) {
  LongTreePage page;
  page.asks = kItems - 1;
  Script s;
  s.expect_dialog(IDD_CONTROLS)
      .tick_path(IDC_TREE, ItemName(kItems - 1))
      .answer("ok")
      .expect_state(IDC_TREE, ItemName(kItems - 1), 1)
      .tick_path(IDC_TREE, ItemName(0))
      .key("escape");
  auto run = ui_test::RunScripted(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(page.hits, (std::vector<std::string>{ItemName(kItems - 1), ItemName(0)}));
}

}  // namespace
