// The clone wizard's disk lists in the Qt view, driven by the keyboard only:
// Tab reaches the source list, Space ticks the disk under the keyboard's row
// (its partition row with it, by the page's own tick rules), Enter goes on;
// on the destination page End moves to the empty disk and Space ticks it,
// while Space on the source's own row is refused as a click would be. The
// keys are real Qt key events sent to the widget Qt has focused; the checks
// read both the page's list and what the view shows. Pictures of both pages
// go to DRUM_SCREENSHOT_DIR when it is set, in English and Japanese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "clone/clone_fixture.h"
#include "mainapp/clone/destination_page.h"
#include "mainapp/clone/source_page.h"
#include "platform/core/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "tests/support/qt_key_steps.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using namespace qt_key_steps;

constexpr uint64_t kMiB = 1ull << 20;

class WizardKeysQtTest : public clone_fixture::ClonePcTest {
 protected:
  void SetUp() override {
    ClonePcTest::SetUp();
    std::string error;
    ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
    pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 96 * kMiB, .product = "Source Disk", .serial = "SN0"});
    Part data{.start = 2048, .count = 64 * 2048, .mbrType = 0x0C, .active = true, .fs = "fat32", .label = "DATA"};
    pc_.WriteMbr(0, {data}, 0x5EED1234);
    pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 128 * kMiB, .product = "Empty Disk", .serial = "SN1"});
    Start();
  }
};

// What each page looked like after its keys.
struct ListLook {
  bool seen = false;
  std::vector<bool> ticks;      // the page's list
  std::vector<bool> shown;      // the view's check boxes
  bool listFocused = false;     // the model's focus on the list
  bool nextEnabled = false;
};

ListLook Look(platform::ui::qt::WidgetMirror& mirror, HWND page, int list_id, int next_id) {
  ListLook look;
  look.seen = true;
  HWND list = ::GetDlgItem(page, list_id);
  auto* control = dynamic_cast<CListCtrl*>(CWnd::FromHandle(list));
  mirror.sync();
  auto* tree = qobject_cast<QTreeWidget*>(mirror.widget_for(list));
  for (int i = 0; control && i < control->GetItemCount(); ++i) {
    look.ticks.push_back(control->GetCheck(i) != FALSE);
    QTreeWidgetItem* item = tree ? tree->topLevelItem(i) : nullptr;
    look.shown.push_back(item && item->checkState(0) == Qt::Checked);
  }
  look.listFocused = ::GetFocus() == list;
  look.nextEnabled = ::IsWindowEnabled(::GetDlgItem(page, next_id)) != FALSE;
  return look;
}

TEST_F(WizardKeysQtTest, SourceAndDestinationListsAreTickedBySpace) {
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    LanguageTable = LanguageTableRecord{};
    ShellState.languageName = platform::to_utf16(language);
    ASSERT_TRUE(LoadLanguageStrings());
    CloneSettings = CloneSettingsRecord{};
    WizardList = WizardListState{};
    const std::string tag = language == std::string("English") ? "en" : "ja";

    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    platform::ui::set_loop_backend(&backend);

    ListLook source, opened, destination, refused;
    HWND page = nullptr, next = nullptr;
    const HWND none = nullptr;
    auto picture = [&](HWND shown, const std::string& name) {
      if (!pictures) return;
      mirror.sync();
      mirror.grab(*platform::ui::FindWindowModel(shown))
          .save(QString::fromStdString(std::string(pictures) + "/" + name + "-" + tag + ".png"));
    };
    Steps steps;
    steps.add(Opened(page, none, CMirrorSource::kList));
    steps.add(TabTo(mirror, page, CMirrorSource::kList));
    // The keyboard's row starts on the first row, the source disk.
    steps.add(Key(mirror, page, Qt::Key_Space));
    steps.add([&] {
      source = Look(mirror, page, CMirrorSource::kList, CMirrorSource::kNext);
      picture(page, "clone-source-keys");
      return true;
    });
    steps.add(Key(mirror, page, Qt::Key_Return));  // Next
    steps.add(Opened(next, page, CMirrorDestination::kList));
    steps.add(TabTo(mirror, next, CMirrorDestination::kList));
    steps.add([&] {
      opened = Look(mirror, next, CMirrorDestination::kList, CMirrorDestination::kNext);
      return true;
    });
    steps.add(Key(mirror, next, Qt::Key_Home));
    steps.add(Key(mirror, next, Qt::Key_Space));  // the source disk's row: refused
    steps.add([&] {
      refused = Look(mirror, next, CMirrorDestination::kList, CMirrorDestination::kNext);
      return true;
    });
    steps.add(Key(mirror, next, Qt::Key_End));
    steps.add(Key(mirror, next, Qt::Key_Space));
    steps.add([&] {
      destination = Look(mirror, next, CMirrorDestination::kList, CMirrorDestination::kNext);
      picture(next, "clone-destination-keys");
      ::PostMessageW(next, WM_COMMAND, IDCANCEL, 0);
      return true;
    });
    steps.on_drop([] { ::PostMessageW(::GetActiveWindow(), WM_COMMAND, IDCANCEL, 0); });
    steps.start();
    clone_fixture::ShowClonePages(CMirrorSource::IDD);
    platform::ui::set_loop_backend(nullptr);

    ASSERT_TRUE(source.seen) << log.str();
    // Disk 0 and its partition, ticked by the page's rule for a disk's row.
    EXPECT_EQ(source.ticks, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(source.listFocused) << "Tab never reached the list";
    EXPECT_EQ(source.shown, source.ticks);
    EXPECT_TRUE(source.nextEnabled);
    ASSERT_TRUE(destination.seen) << log.str();
    // The page shows the source's rows ticked (greyed); Space there changes
    // nothing, and on the empty disk's row ticks it alone.
    ASSERT_EQ(opened.ticks.size(), 3u);
    EXPECT_FALSE(opened.ticks[2]);
    EXPECT_EQ(refused.ticks, opened.ticks);
    EXPECT_FALSE(refused.nextEnabled);
    std::vector<bool> want = opened.ticks;
    want[2] = true;
    EXPECT_EQ(destination.ticks, want);
    EXPECT_TRUE(destination.listFocused) << "Tab never reached the list";
    EXPECT_EQ(destination.shown, destination.ticks);
    EXPECT_TRUE(destination.nextEnabled);
    EXPECT_EQ(CloneSettings.copySourceDisk.value, 0);
  }
}

}  // namespace
