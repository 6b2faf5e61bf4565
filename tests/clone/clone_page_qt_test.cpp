// The clone page in the Qt view, as a person meets it, on the real clock: a
// mouse click on Start, and at once the page shows the run (Start and Back
// greyed, Cancel enabled with the keyboard focus, the status line saying
// nothing is written yet); Escape pressed 0.3 s after Start asks whether to
// cancel, Y answers it, and the run stops with the destination byte for byte
// as it was (cmp). Pictures of the running page in English and Japanese go
// to DRUM_SCREENSHOT_DIR when it is set, with those of the other texts the
// clone got: a stopped run's summary, one-click copy without a marked disk,
// and a temporary folder without room.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "clone/clone_fixture.h"
#include "mainapp/clone_engine/clone_format.h"
#include "mainapp/clone/clone_commands.h"
#include "mainapp/clone/clone_page.h"
#include "mainapp/clone/clone_page_report.h"
#include "mainapp/clone/clone_summary_page.h"
#include "mainapp/clone/one_click_copy.h"
#include "platform/core/clock.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "platform/ui/winuser.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;

constexpr uint64_t kMiB = 1ull << 20;

class ClonePageQtTest : public clone_fixture::ClonePcTest {
 protected:
  void SetUp() override {
    ClonePcTest::SetUp();
    std::string error;
    ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
    pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 640 * kMiB, .product = "Source Disk", .serial = "SN0"});
    Part system{.start = 2048, .count = 160 * 2048, .mbrType = 0x07, .active = true, .fs = "ntfs", .label = "SYSTEM"};
    system.files = {{"/notes.txt", "the system partition\n"}};
    Part data{.start = 162 * 2048, .count = 300 * 2048, .mbrType = 0x0C, .fs = "fat32", .label = "DATA"};
    pc_.WriteMbr(0, {system, data}, 0x5EED1234);
    pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 900 * kMiB, .product = "Bigger Disk", .serial = "SN1"});
    pc_.WriteBytes(1, 0, disk_fixture::Pattern(kMiB, 11));  // what the destination held before
    Start();
  }
  void TearDown() override {
    platform::Clock::instance().set_mode(platform::Clock::Mode::Virtual);
    ClonePcTest::TearDown();
  }
};

// What the page showed a moment after the click on Start.
struct RunningLook {
  bool seen = false;
  bool startEnabled = true, backEnabled = true, cancelEnabled = false, cancelFocused = false;
  std::string status;
};

TEST_F(ClonePageQtTest, EscapeRightAfterStartLeavesTheDestinationAsItWas) {
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    LanguageTable = LanguageTableRecord{};
    ShellState.languageName = platform::to_utf16(language);
    ASSERT_TRUE(LoadLanguageStrings());
    clone_fixture::PrepareWholeDiskRun(0, 1, true, false);
    const std::string before = pc_.folder() + "/destination-before.img";
    ASSERT_EQ(Shell("cp --sparse=always '" + pc_.Image(1) + "' '" + before + "'"), 0);

    platform::Clock::instance().set_mode(platform::Clock::Mode::Real);
    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    platform::ui::set_loop_backend(&backend);

    HWND page = nullptr;
    RunningLook look;
    auto item = [&](int id) { return ::GetDlgItem(page, id); };
    auto enabled = [&](int id) { return ::IsWindowEnabled(item(id)) != FALSE; };
    // Every box and page that opens after the Escape is answered as a
    // person would: the question with Y, the result with Enter, the summary
    // with Escape (for 5 minutes at most: a run that did not stop ends too).
    int boxes = 0, tries = 0;
    QWidget* answered = nullptr;
    const std::string caption = platform::to_utf8(ShellState.messageCaption.GetString());
    const std::string summary = platform::to_utf8(LookupString(u"IDS_MProgSumCap").GetString());
    std::function<void()> answer = [&] {
      QWidget* focus = QApplication::focusWidget();
      QWidget* window = focus ? focus->window() : nullptr;
      const std::string title = window ? window->windowTitle().toStdString() : "";
      if (window && window != answered && title == caption) {
        answered = window;
        QTest::keyClick(focus, boxes++ == 0 ? Qt::Key_Y : Qt::Key_Return);
      } else if (window && window != answered && title == summary) {
        QTest::keyClick(focus, Qt::Key_Escape);
        return;
      }
      if (++tries < 6000) QTimer::singleShot(50, answer);
    };
    QTimer::singleShot(0, [&] {
      page = ::FindWindowW(nullptr, LookupString(u"IDS_MProgCap"));
      ASSERT_NE(page, nullptr);
      mirror.sync();
      QWidget* start = mirror.widget_for(item(1011));
      ASSERT_NE(start, nullptr);
      QTest::mouseClick(start, Qt::LeftButton);
      // A moment later, on the real clock: the running look.
      QTimer::singleShot(100, [&] {
        mirror.sync();
        look.seen = true;
        look.startEnabled = enabled(1011);
        look.backEnabled = enabled(4);
        look.cancelEnabled = enabled(2);
        QWidget* cancel = mirror.widget_for(item(2));
        look.cancelFocused = cancel && QApplication::focusWidget() == cancel;
        WCHAR text[256] = {};
        ::GetDlgItemTextW(page, 1117, text, 256);
        look.status = platform::to_utf8(text);
        if (pictures) {
          const std::string tag = language == std::string("English") ? "en" : "ja";
          mirror.grab(*platform::ui::FindWindowModel(page)).save(QString::fromStdString(std::string(pictures) +
                                                                                         "/clone-running-" + tag + ".png"));
        }
        QTimer::singleShot(200, [&] {
          QWidget* focus = QApplication::focusWidget();
          QTest::keyClick(focus ? focus : mirror.top_level_widget(page), Qt::Key_Escape);
          QTimer::singleShot(20, answer);
        });
      });
    });
    RunClonePageModal(nullptr);
    platform::ui::set_loop_backend(nullptr);
    platform::Clock::instance().set_mode(platform::Clock::Mode::Virtual);

    ASSERT_TRUE(look.seen);
    EXPECT_FALSE(look.startEnabled);
    EXPECT_FALSE(look.backEnabled);
    EXPECT_TRUE(look.cancelEnabled);
    EXPECT_TRUE(look.cancelFocused);
    EXPECT_EQ(look.status, platform::to_utf8(LookupString(u"IDS_StartingRun").GetString()));
    EXPECT_NE(log.str().find(platform::to_utf8(LookupString(u"IDS_StoppedUntouched").GetString())), std::string::npos)
        << log.str();
    EXPECT_EQ(CloneRunState.cloneAborted, 1);
    EXPECT_EQ(Shell("cmp '" + before + "' '" + pc_.Image(1) + "'"), 0) << "the destination was written";
  }
}

// The texts this work added to the clone, pictured through the Qt view in
// English and Japanese (into DRUM_SCREENSHOT_DIR when set) and measured for
// cut-off texts: the summary of a stopped run naming the partitions it left
// empty, one-click copy's message when no disk carries the one-touch mark,
// and (as root, on a 4 MiB tmpfs) the refusal for a temporary folder
// without room for the formats.
TEST_F(ClonePageQtTest, NewTextsPicturedInBothLanguages) {
  platform::ui::RunOptions view;
  view.mode = platform::ui::UiMode::Headless;
  platform::ui::qt::InstallQtView(view);
  const char* dir = std::getenv("DRUM_SCREENSHOT_DIR");
  const std::string shots = dir ? dir : pc_.folder() + "/shots";
  ASSERT_EQ(Shell("mkdir -p '" + shots + "'"), 0);
  auto pictures = [&](platform::ui::DriverOptions& o) { o.screenshots_dir = shots; };
  std::string small;
  if (geteuid() == 0) {
    small = pc_.folder() + "/small-tmp";
    if (Shell("mkdir '" + small + "' && mount -t tmpfs -o size=4m tmpfs '" + small + "'") != 0) small.clear();
  }
  struct Restore {
    std::string folder, tmpdir;
    bool had;
    ~Restore() {
      if (had) setenv("TMPDIR", tmpdir.c_str(), 1); else unsetenv("TMPDIR");
      if (!folder.empty()) Shell("umount '" + folder + "'");
    }
  } restore{small, getenv("TMPDIR") ? getenv("TMPDIR") : "", getenv("TMPDIR") != nullptr};
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    LanguageTable = LanguageTableRecord{};
    ShellState.languageName = platform::to_utf16(language);
    ASSERT_TRUE(LoadLanguageStrings());
    const std::string tag = language == std::string("English") ? "-en.png" : "-ja.png";

    CloneSettings.basicDuplication = 1;
    CloneRunState = CloneRunStateRecord{};
    CloneRunState.cloneAborted = 1;
    CloneRunState.skippedItemCount = 3;
    CloneRunState.skippedItems = u"C:\\big\\7.bin\r\n";
    CloneRunState.emptyPartitions =
        LookupString(u"IDS_Partition") + u" 2 (D:), " + LookupString(u"IDS_Partition") + u" 3 (E:)";
    platform::ui::Script summary;
    summary.expect_dialog(138).fits().screenshot("clone-summary-stopped" + tag).key("escape");
    auto run = disk_fixture::RunHeadless(summary, [] { CMirrorProgressSummary page; page.DoModal(); }, pictures);
    EXPECT_EQ(run.failure, "") << run.log;

    ShellState.oneClickAutoMode = true;
    platform::ui::Script oneClick;
    oneClick.wait(1).screenshot("one-click-no-mark" + tag).answer("cancel");  // in the box, not in a pump before it
    run = disk_fixture::RunHeadless(oneClick, [] { OnOneClickCopy(nullptr); }, pictures);
    EXPECT_EQ(run.failure, "") << run.log;

    if (small.empty()) continue;
    clone_fixture::PrepareWholeDiskRun(0, 1, true, false);
    setenv("TMPDIR", small.c_str(), 1);
    platform::ui::Script refusal;
    refusal.screenshot("clone-temporary-folder" + tag).answer("ok");
    bool refused = false;
    ClonePageReport asker(nullptr);
    run = disk_fixture::RunHeadless(refusal, [&] { refused = !FormatScratchRoomSuffices(&asker, ReadCloneRunInputs()); }, pictures);
    unsetenv("TMPDIR");
    if (restore.had) setenv("TMPDIR", restore.tmpdir.c_str(), 1);
    EXPECT_EQ(run.failure, "") << run.log;
    EXPECT_TRUE(refused);
    EXPECT_NE(run.log.find(small), std::string::npos) << run.log;
  }
}

}  // namespace
