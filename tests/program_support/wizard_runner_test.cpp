// The wizard runner on three small pages of their own dialogs, driven by the
// headless script as a user would: Next and Back along the pushed routes,
// Cancel and Back from the first page ending the wizard, a page that refuses
// Next staying, and a page that replaces another under its id.

#include "program_support/wizard_runner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/headless_driver.h"
#include "platform/ui/message_map.h"
#include "platform/ui/resources.h"
#include "tests/support/headless_run.h"

namespace {

using platform::ui::Script;

constexpr UINT kFirst = 9101, kSecond = 9102, kThird = 9103;
constexpr int kBack = 4, kNext = 1007;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
const platform::ui::DialogItemTemplate kPageItems[] = {
    {u"Button", u"< &Back", kBack, 40, 40, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
    {u"Button", u"&Next >", kNext, 92, 40, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0},
    {u"Button", u"Cancel", IDCANCEL, 150, 40, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0},
};
constexpr DWORD kDialog = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
const platform::ui::DialogTemplate kDialogs[] = {
    {static_cast<int>(kFirst), u"First", u"MS Shell Dlg", 8, 400, 0, 0, 0, 210, 60, kDialog, 0, 0, kPageItems,
     std::size(kPageItems)},
    {static_cast<int>(kSecond), u"Second", u"MS Shell Dlg", 8, 400, 0, 0, 0, 210, 60, kDialog, 0, 0, kPageItems,
     std::size(kPageItems)},
    {static_cast<int>(kThird), u"Third", u"MS Shell Dlg", 8, 400, 0, 0, 0, 210, 60, kDialog, 0, 0, kPageItems,
     std::size(kPageItems)},
};
const platform::ui::ResourceTable kTable = {"wizard_runner_tests", kDialogs, std::size(kDialogs), nullptr, 0, nullptr,
                                            0};

class Resources : public ::testing::Environment {
 public:
  void SetUp() override { platform::ui::RegisterResourceTable(&kTable); }
  void TearDown() override { platform::ui::UnregisterResourceTable(&kTable); }
};
const auto* const kResources = ::testing::AddGlobalTestEnvironment(new Resources);

// What the pages did, in order: "shown 9101", "ended 9102" ...
std::vector<std::string> journal;
std::string Entry(const char* what, UINT id) { return std::string(what) + " " + std::to_string(id); }

// A page as the programs' wizard pages are: Next and Back end it and ask the
// wizard for the page their route leads to; Next is refused while
// `refuseNext` holds, and Cancel starts the wizard over while `startsOver`
// does.
class StepPage : public CDialog, public WizardPage {
 public:
  StepPage(UINT id, CWnd* parent, bool refuseNext = false, bool startsOver = false)
      : CDialog(id, parent), WizardPage(id), id_(id), refuseNext_(refuseNext), startsOver_(startsOver) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    journal.push_back(Entry("shown", id_));
    return TRUE;
  }
  void OnNext() {
    if (refuseNext_) {
      journal.push_back(Entry("refused", id_));
      return;
    }
    CWnd* parent = GetParent();
    EndDialog(IDOK);
    GoNext(parent);
  }
  void OnBack() {
    CWnd* parent = GetParent();
    EndDialog(IDCANCEL);
    GoBack(parent);
  }
  void OnCancel() override {
    CWnd* parent = GetParent();
    EndDialog(IDCANCEL);
    if (startsOver_) GoStartOver(parent);
  }

 private:
  UINT id_;
  bool refuseNext_;
  bool startsOver_;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(StepPage, CDialog)
  ON_BN_CLICKED(kNext, &StepPage::OnNext)
  ON_BN_CLICKED(kBack, &StepPage::OnBack)
END_MESSAGE_MAP()

WizardRunner::PageRun Step(UINT id, bool refuseNext = false, bool startsOver = false) {
  return [id, refuseNext, startsOver](WizardRunner& wizard, CWnd* parent) -> INT_PTR {
    StepPage page(id, parent, refuseNext, startsOver);
    page.set_wizard(&wizard);
    const INT_PTR result = page.DoModal();
    journal.push_back(Entry("ended", id));
    return result;
  };
}

// First -> Second -> Third; Back runs the other way; the third page's Next
// (Finish) and the first page's Back lead nowhere.
void PushThreePages(WizardRunner& wizard, bool secondRefusesNext = false) {
  wizard.Push(kFirst, Step(kFirst), {.next = kSecond});
  wizard.Push(kSecond, Step(kSecond, secondRefusesNext), {.next = kThird, .back = kFirst});
  wizard.Push(kThird, Step(kThird), {.back = kSecond});
}

struct RouteCase {
  const char* what;
  bool secondRefusesNext;
  std::vector<std::pair<UINT, int>> clicks;  // on page, the button
  std::vector<std::string> journal;
  INT_PTR firstResult;
};

TEST(WizardRunner, RunsThePagesAlongTheirRoutes) {
  const RouteCase cases[] = {
      {"Next through every page, Finish on the last",
       false,
       {{kFirst, kNext}, {kSecond, kNext}, {kThird, kNext}},
       {"shown 9101", "shown 9102", "shown 9103", "ended 9103", "ended 9102", "ended 9101"},
       IDOK},
      {"Back and forth, then Finish",
       false,
       {{kFirst, kNext}, {kSecond, kBack}, {kFirst, kNext}, {kSecond, kNext}, {kThird, kBack}, {kSecond, kNext},
        {kThird, kNext}},
       {"shown 9101", "shown 9102", "shown 9101", "shown 9102", "shown 9103", "shown 9102", "shown 9103",
        "ended 9103", "ended 9102", "ended 9103", "ended 9102", "ended 9101", "ended 9102", "ended 9101"},
       IDOK},
      {"Back from the first page ends the wizard", false, {{kFirst, kBack}}, {"shown 9101", "ended 9101"}, IDCANCEL},
      {"Cancel on a later page ends the wizard",
       false,
       {{kFirst, kNext}, {kSecond, IDCANCEL}},
       {"shown 9101", "shown 9102", "ended 9102", "ended 9101"},
       IDOK},
      {"a page that refuses Next stays; its Back still works",
       true,
       {{kFirst, kNext}, {kSecond, kNext}, {kSecond, kNext}, {kSecond, kBack}, {kFirst, IDCANCEL}},
       {"shown 9101", "shown 9102", "refused 9102", "refused 9102", "shown 9101", "ended 9101", "ended 9102",
        "ended 9101"},
       IDOK},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    WizardRunner wizard;
    PushThreePages(wizard, c.secondRefusesNext);
    Script script;
    for (auto [page, button] : c.clicks) script.expect_dialog(static_cast<int>(page)).click(button);
    INT_PTR result = 0;
    const auto run = test_support::RunHeadless(script, [&] { result = wizard.Run(kFirst, nullptr); });
    ASSERT_EQ(test_support::FailureReport(run), "");
    EXPECT_EQ(journal, c.journal);
    EXPECT_EQ(result, c.firstResult);
  }
}

// The page a command or a test pushes again under an id takes the place of
// the one before, on the route the new push gives it; an id the wizard lacks
// shows nothing, as a route to it does.
TEST(WizardRunner, APagePushedAgainTakesThePlaceAndAMissingPageShowsNothing) {
  journal.clear();
  WizardRunner wizard;
  PushThreePages(wizard);
  int recorded = 0;
  wizard.Push(kSecond, [&](WizardRunner&, CWnd*) -> INT_PTR {
    ++recorded;
    return IDOK;
  });
  Script script;
  script.expect_dialog(static_cast<int>(kFirst)).click(kNext);
  const auto run = test_support::RunHeadless(script, [&] { EXPECT_EQ(wizard.Run(kFirst, nullptr), IDOK); });
  ASSERT_EQ(test_support::FailureReport(run), "");
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(journal, (std::vector<std::string>{"shown 9101", "ended 9101"}));

  EXPECT_TRUE(wizard.Has(kThird));
  EXPECT_FALSE(wizard.Has(9999));
  EXPECT_EQ(wizard.Run(9999, nullptr), -1);
  WizardRunner empty;
  empty.Push(kFirst, Step(kFirst), {.next = 9999});
  journal.clear();
  const auto alone = test_support::RunHeadless(
      Script().expect_dialog(static_cast<int>(kFirst)).click(kNext), [&] { empty.Run(kFirst, nullptr); });
  ASSERT_EQ(test_support::FailureReport(alone), "");
  EXPECT_EQ(journal, (std::vector<std::string>{"shown 9101", "ended 9101"}));
}

// A page whose Cancel starts over shows the page its route names (here the
// first) anew; one without that route only ends, as Cancel does elsewhere.
TEST(WizardRunner, StartingOverShowsTheStartPageAgain) {
  for (const bool routed : {true, false}) {
    SCOPED_TRACE(routed ? "routed to the first page" : "no route");
    journal.clear();
    WizardRunner wizard;
    wizard.Push(kFirst, Step(kFirst), {.next = kSecond});
    wizard.Push(kSecond, Step(kSecond, false, true), {.back = kFirst, .startOver = routed ? kFirst : 0});
    Script script;
    script.expect_dialog(static_cast<int>(kFirst)).click(kNext).expect_dialog(static_cast<int>(kSecond)).click(IDCANCEL);
    if (routed) script.expect_dialog(static_cast<int>(kFirst)).click(IDCANCEL);
    const auto run = test_support::RunHeadless(script, [&] { wizard.Run(kFirst, nullptr); });
    ASSERT_EQ(test_support::FailureReport(run), "");
    const std::vector<std::string> routedJournal = {"shown 9101", "shown 9102", "shown 9101",
                                                    "ended 9101", "ended 9102", "ended 9101"};
    const std::vector<std::string> plainJournal = {"shown 9101", "shown 9102", "ended 9102", "ended 9101"};
    EXPECT_EQ(journal, routed ? routedJournal : plainJournal);
  }
}

// A page opened on its own, outside any wizard: Next and Back only end it.
TEST(WizardRunner, APageWithoutAWizardOnlyEnds) {
  journal.clear();
  for (int button : {kNext, kBack}) {
    StepPage page(kFirst, nullptr);
    INT_PTR result = 0;
    const auto run = test_support::RunHeadless(Script().expect_dialog(static_cast<int>(kFirst)).click(button),
                                               [&] { result = page.DoModal(); });
    ASSERT_EQ(test_support::FailureReport(run), "");
    EXPECT_EQ(result, button == kNext ? IDOK : IDCANCEL);
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"shown 9101", "shown 9101"}));
}

}  // namespace
