// Pellimor's Open dialog for the image in the Qt view, answered by the
// keyboard: its name field starts empty (no folder path to type after), a
// full path typed there stands as typed, a path that names no file is
// refused in the dialog with its "File not found" box (Enter closes the box
// and the dialog stays), and the path of an image that is there is chosen.
// Pictures go to DRUM_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "disk/fixture_images.h"
#include "platform/core/text.h"
#include "platform/startup/startup.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "tests/support/qt_key_steps.h"
#include "tests/support/temp_folder.h"
#include "usbwriter/branding_config.h"
#include "usbwriter/iso/iso_reader.h"

namespace {

using disk_fixture::DiskSpec;
using namespace qt_key_steps;

TEST(OpenDialogQt, ATypedFullPathIsChosenAndAMissingFileIsRefusedInTheDialog) {
  std::string error;
  ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
  disk_fixture::SimulatedPc pc;
  pc.AddDisk(DiskSpec{0, 16ull << 20});
  const std::string isos = pc.folder() + "/isos";
  ASSERT_EQ(disk_fixture::Shell("mkdir -p '" + isos + "' && head -c 65536 /dev/zero > '" + isos + "/test.iso'"), 0);
  pc.AppendIni("\n[mount iso]\npath = I:\nhost = " + isos + "\ndrive_type = fixed\n");
  pc.Boot();
  platform::startup::ConnectLayers();  // the dialogs see the simulated PC's files
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  {
    const std::string tag = "en";
    ProgramFolder = u"I:";
    SourceIsoPath = u"";
    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    platform::ui::set_loop_backend(&backend);

    HWND picker = nullptr;
    std::string startText, refusal;
    bool stayed = false;
    auto field = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };
    auto type = [&](const char* path) -> Steps::Step {
      return [&field, path] {
        QLineEdit* f = field();
        if (!f) return false;
        f->selectAll();
        QTest::keyClicks(f, QString::fromUtf8(path));
        return true;
      };
    };
    Steps steps;
    steps.add([&] {
      HWND active = ::GetActiveWindow();
      if (!active || !platform::ui::PickerFor(active) || !field()) return false;
      picker = active;
      startText = field()->text().toStdString();
      return true;
    });
    steps.add(type("I:\\missing.iso"));
    steps.add(Key(mirror, picker, Qt::Key_Return));
    steps.add([&] {
      HWND active = ::GetActiveWindow();
      const platform::ui::MessageBoxInfo* box = active ? platform::ui::MessageBoxFor(active) : nullptr;
      if (!box) return false;
      refusal = platform::to_utf8(box->text);
      if (pictures) {
        mirror.sync();
        mirror.grab(*platform::ui::FindWindowModel(active))
            .save(QString::fromStdString(std::string(pictures) + "/open-missing-" + tag + ".png"));
      }
      return true;
    });
    steps.add(Key(mirror, picker, Qt::Key_Return));  // closes the box
    steps.add([&] {
      if (::GetActiveWindow() != picker || !field()) return false;
      stayed = true;
      return true;
    });
    steps.add(type("I:\\test.iso"));
    steps.add([&] {
      if (pictures) {
        mirror.sync();
        mirror.grab(*platform::ui::FindWindowModel(picker))
            .save(QString::fromStdString(std::string(pictures) + "/open-typed-" + tag + ".png"));
      }
      return true;
    });
    steps.add(Key(mirror, picker, Qt::Key_Return));
    // Dropped steps leave no dialog or box open behind them.
    std::function<void()> close_all = [&] {
      HWND active = ::GetActiveWindow();
      if (active && platform::ui::MessageBoxFor(active))
        platform::ui::EndPickerOrBox(active, IDCANCEL);
      else if (picker && platform::ui::PickerFor(picker))
        platform::ui::EndPickerOrBox(picker, IDCANCEL);
      else
        return;
      QTimer::singleShot(50, close_all);
    };
    steps.on_drop(close_all);
    steps.start();
    const bool chosen = ChooseIsoFile();
    platform::ui::set_loop_backend(nullptr);

    EXPECT_TRUE(steps.finished()) << "dropped at step " << steps.dropped_at() << "\n" << log.str();
    EXPECT_EQ(startText, "") << "the name field starts with a folder's path";
    EXPECT_NE(refusal.find("I:\\missing.iso"), std::string::npos) << refusal;
    EXPECT_TRUE(stayed) << "the dialog went with the missing file";
    EXPECT_TRUE(chosen);
    EXPECT_EQ(platform::to_utf8(SourceIsoPath.GetString()), "I:\\test.iso");
  }
}

}  // namespace
