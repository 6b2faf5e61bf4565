// The create wizard's size field in the Qt view, edited by the keyboard as a
// person does: Tab into the field the page filled, End, BackSpaces and a new
// number, then Enter. The size the wizard goes on with is the one the field
// shows; a number beyond the free space is not cut silently: a message names
// the size taken, and the page stays so the user sees it. Real Qt key events
// go to the widget Qt has focused. Pictures of the page go to
// DRUM_SCREENSHOT_DIR when set, in English and Japanese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_context.h"
#include "disk/listed_disks.h"
#include "fixture_partition.h"
#include "mainapp/partition/create_wizard.h"
#include "mainapp/partition/partition_manager_dialog.h"
#include "mainapp/partition/partition_state.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "tests/support/qt_key_steps.h"

namespace {

using disk_fixture::DiskSpec;
using namespace qt_key_steps;

class WizardSizeKeysQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
    ShellState.titleFontHeight = 15;
    ShellState.textFontHeight = 13;
    ShellState.messageCaption = u"Drummetworks";
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 128ull << 20, .product = "Empty Disk"});
    partition_fixture::InstallLanguageFiles(pc);
    partition_fixture::OpenManagerOn(pc);
    platform::fs::ReleaseAllDrivers();
  }
  // The state New Partition leaves for the wizard on the disk's free space.
  void ChooseFreeSpace() {
    auto& s = PartitionManagerState;
    // The empty disk's map holds no item: its room is the disk less its first MB.
    ASSERT_EQ(s.diskMapCount, 0);
    s.cursorItem = -1;
    s.fileSystemName = CString();
    s.newSize = -1;
    s.primaryChosen = 1;
    s.formatOption = kFormatNone;
    s.logicalMode = 0;
    s.maxSectors = static_cast<int64_t>(ListedSize(s.selectedDisk)) - 2048;
    s.minSectors = std::min<int64_t>(kMinNewPartitionSectors, s.maxSectors);
    s.createConfirmed = 0;
  }

  disk_fixture::SimulatedPc pc;
};

// What the run saw.
struct Seen {
  bool pageTwo = false;        // the second page opened
  int64_t sizeMb = -1;         // the size (MB) the wizard went on with
  std::string fieldAtNext;     // the field when Enter was pressed
  std::string message;         // a message box's text, if one opened
  std::string fieldAfterBox;   // the field once the box was answered
};

// Tab into the size field, the keys, the typed number, Enter; a message box
// is answered with Enter and the page's Enter pressed again.
Seen RunSizeKeys(const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& keys, const std::string& typed,
                 const std::string& picture) {
  Seen seen;
  platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
  std::ostringstream log;
  platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
  platform::ui::set_loop_backend(&backend);
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  HWND page = nullptr, second = nullptr;
  const HWND none = nullptr;
  auto field = [&] { return platform::to_utf8(CWnd::FromHandle(page)->GetDlgItemText(CCreatePart4::kNewSize).GetString()); };
  Steps steps;
  steps.add(Opened(page, none, CCreatePart4::kNewSize));
  steps.add(TabTo(mirror, page, CCreatePart4::kNewSize));
  for (const auto& [key, modifiers] : keys) steps.add(Key(mirror, page, key, modifiers));
  steps.add([&] {
    QWidget* to = QApplication::focusWidget();
    QTest::keyClicks(to ? to : mirror.top_level_widget(page), QString::fromStdString(typed));
    return true;
  });
  steps.add([&] {
    seen.fieldAtNext = field();
    if (pictures && !picture.empty()) {
      mirror.sync();
      mirror.grab(*platform::ui::FindWindowModel(page))
          .save(QString::fromStdString(std::string(pictures) + "/" + picture + ".png"));
    }
    return true;
  });
  steps.add(Key(mirror, page, Qt::Key_Return));  // Next
  steps.add([&] {
    HWND active = ::GetActiveWindow();
    if (active && active != page && ::IsWindowVisible(active) && ::GetDlgItem(active, 1030)) {
      second = active;
      return true;
    }
    if (const platform::ui::MessageBoxInfo* box = active ? platform::ui::MessageBoxFor(active) : nullptr) {
      if (seen.message.empty()) {
        seen.message = platform::to_utf8(box->text);
        if (pictures && !picture.empty()) {
          mirror.sync();
          mirror.grab(*platform::ui::FindWindowModel(active))
              .save(QString::fromStdString(std::string(pictures) + "/" + picture + "-message.png"));
        }
        Press(mirror, active, Qt::Key_Return);
      }
      return false;
    }
    if (!seen.message.empty() && seen.fieldAfterBox.empty() && active == page) {
      seen.fieldAfterBox = field();
      Press(mirror, page, Qt::Key_Return);  // Next again, on the size the page took
    }
    return false;
  });
  steps.add([&] {
    seen.pageTwo = true;
    seen.sizeMb = PartitionManagerState.newSize;
    ::PostMessageW(second, WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  steps.on_drop([] { ::PostMessageW(::GetActiveWindow(), WM_COMMAND, IDCANCEL, 0); });
  steps.start();
  RunCreatePartitionWizard();
  platform::ui::set_loop_backend(nullptr);
  return seen;
}

TEST_F(WizardSizeKeysQtTest, TheSizeTypedIsTheSizeTaken) {
  const auto none = Qt::NoModifier;
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    const std::string tag = language == std::string("English") ? "en" : "ja";
    ChooseFreeSpace();
    const int64_t most = PartitionManagerState.maxSectors / kSectorsPerMb;
    ASSERT_GT(most, 100);
    // Tab selects the number the page filled in; End leaves the selection,
    // eight BackSpaces empty the field and the new number is all it holds.
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {{Qt::Key_End, none}};
    for (int i = 0; i < 8; ++i) keys.push_back({Qt::Key_Backspace, none});
    Seen typed = RunSizeKeys(keys, "64", "create-size-typed-" + tag);
    EXPECT_EQ(typed.fieldAtNext, "64");
    EXPECT_EQ(typed.message, "") << "a size within the bounds is taken quietly";
    ASSERT_TRUE(typed.pageTwo);
    EXPECT_EQ(typed.sizeMb, 64) << "Next goes on with the size the field shows, Apply or not";

    // Typed over the selection Tab made: a number beyond the free space.
    ChooseFreeSpace();
    Seen beyond = RunSizeKeys({}, "999999", "create-size-beyond-" + tag);
    EXPECT_EQ(beyond.fieldAtNext, "999999");
    ASSERT_FALSE(beyond.message.empty()) << "the size was changed without a word";
    EXPECT_NE(beyond.message.find("999999"), std::string::npos) << beyond.message;
    EXPECT_EQ(beyond.fieldAfterBox, std::to_string(most)) << "the page stays, showing the size it took";
    ASSERT_TRUE(beyond.pageTwo);
    EXPECT_EQ(beyond.sizeMb, most);
  }
}

// The slider by keyboard: Tab reaches it and it shows the dotted focus mark;
// Home and End go to the least and the most size, an arrow moves by one MB,
// and the size field follows each move as it follows a drag.
TEST_F(WizardSizeKeysQtTest, TheSliderTakesTabAndItsKeys) {
  ASSERT_TRUE(partition_fixture::UseLanguage("English"));
  ChooseFreeSpace();
  const int64_t least = PartitionManagerState.minSectors / kSectorsPerMb;
  const int64_t most = PartitionManagerState.maxSectors / kSectorsPerMb;
  platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
  std::ostringstream log;
  platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
  platform::ui::set_loop_backend(&backend);
  HWND page = nullptr;
  const HWND none = nullptr;
  std::vector<std::string> fields;
  bool focused = false;
  QImage before, after;
  auto field = [&] {
    fields.push_back(platform::to_utf8(CWnd::FromHandle(page)->GetDlgItemText(CCreatePart4::kNewSize).GetString()));
    return true;
  };
  auto slider_picture = [&](QImage& into) {
    mirror.sync();
    platform::ui::Window* s = platform::ui::FindWindowModel(::GetDlgItem(page, CCreatePart4::kSlider));
    QWidget* widget = mirror.widget_for(s->handle);
    into = widget ? widget->grab().toImage() : QImage();
    return true;
  };
  Steps steps;
  steps.add(Opened(page, none, CCreatePart4::kSlider));
  steps.add([&] { return slider_picture(before); });
  steps.add(TabTo(mirror, page, CCreatePart4::kSlider));
  steps.add([&] {
    focused = ::GetFocus() == ::GetDlgItem(page, CCreatePart4::kSlider);
    return slider_picture(after);
  });
  steps.add(Key(mirror, page, Qt::Key_Home));
  steps.add(field);
  steps.add(Key(mirror, page, Qt::Key_Right));
  steps.add(Key(mirror, page, Qt::Key_Right));
  steps.add(field);
  steps.add(Key(mirror, page, Qt::Key_Left));
  steps.add(field);
  steps.add(Key(mirror, page, Qt::Key_End));
  steps.add(field);
  steps.add([&] {
    if (const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR")) {
      mirror.sync();
      mirror.grab(*platform::ui::FindWindowModel(page))
          .save(QString::fromStdString(std::string(pictures) + "/create-size-slider-keys-en.png"));
    }
    ::PostMessageW(page, WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  steps.on_drop([] { ::PostMessageW(::GetActiveWindow(), WM_COMMAND, IDCANCEL, 0); });
  steps.start();
  CCreatePart4 wizard;
  wizard.DoModal();
  platform::ui::set_loop_backend(nullptr);
  EXPECT_TRUE(focused) << "Tab never reached the slider";
  ASSERT_FALSE(before.isNull());
  EXPECT_NE(before, after) << "the slider looks the same with the focus as without";
  EXPECT_EQ(fields, (std::vector<std::string>{std::to_string(least), std::to_string(least + 2),
                                              std::to_string(least + 1), std::to_string(most)}))
      << log.str();
}

}  // namespace
