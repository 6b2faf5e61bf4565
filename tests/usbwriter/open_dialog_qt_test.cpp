// Pellimor's Open dialog for the image in the Qt view, answered by the
// keyboard: its name field starts empty (no folder path to type after), a
// full path typed there stands as typed, a path that names no file is
// refused in the dialog with its "File not found" box (Enter closes the box
// and the dialog stays), and the path of an image that is there is chosen.
// A name typed relative to the dialog's folder is found in that folder, and
// the dialog's title and buttons read in the program's language.
// Pictures go to DRUM_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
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
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/support/qt_key_steps.h"
#include "tests/support/temp_folder.h"
#include "usbwriter/branding_config.h"
#include "usbwriter/iso/iso_reader.h"

namespace {

using disk_fixture::DiskSpec;
using namespace qt_key_steps;

// Ends whatever the steps left open when they were dropped (a box over the
// dialog first, then the dialog), so that ChooseIsoFile returns.
void EndWhatWasLeftOpen(const HWND& picker) {
  HWND active = ::GetActiveWindow();
  if (active && platform::ui::MessageBoxFor(active))
    platform::ui::EndPickerOrBox(active, IDCANCEL);
  else if (picker && platform::ui::PickerFor(picker))
    platform::ui::EndPickerOrBox(picker, IDCANCEL);
  else
    return;
  QTimer::singleShot(50, [&picker] { EndWhatWasLeftOpen(picker); });
}

// The window's picture into DRUM_SCREENSHOT_DIR (when set) as `name`.
void Picture(platform::ui::qt::WidgetMirror& mirror, HWND window, const std::string& name) {
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  if (!pictures) return;
  mirror.sync();
  mirror.grab(*platform::ui::FindWindowModel(window)).save(QString::fromStdString(std::string(pictures) + "/" + name));
}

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
      Picture(mirror, active, "open-missing-" + tag + ".png");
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
      Picture(mirror, picker, "open-typed-" + tag + ".png");
      return true;
    });
    steps.add(Key(mirror, picker, Qt::Key_Return));
    // Dropped steps leave no dialog or box open behind them.
    steps.on_drop([&picker] { EndWhatWasLeftOpen(picker); });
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

// In the program's folder C:\Program Files\Pellimor, "images\win.iso" typed
// into the name field names the image in its folder images (not "File not
// found"); in a Japanese run the dialog's title and its OK and Cancel read
// in Japanese, in an English one in English.
TEST(OpenDialogQt, ANameRelativeToTheFolderIsFoundAndTheDialogSpeaksTheProgramsLanguage) {
  std::string error;
  ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
  disk_fixture::SimulatedPc pc;
  pc.AddDisk(DiskSpec{0, 16ull << 20});
  const std::string c = pc.folder() + "/c";
  ASSERT_EQ(disk_fixture::Shell("mkdir -p '" + c + "/Program Files/Pellimor/images' && head -c 65536 /dev/zero > '" +
                                c + "/Program Files/Pellimor/images/win.iso'"),
            0);
  pc.AppendIni("\n[mount c]\npath = C:\nhost = " + c + "\ndrive_type = fixed\n");
  pc.AppendIni("\n[mount program]\npath = P:\nhost = " + std::string(DRUM_BUILD_DIR) +
               "/stage/Pellimor\ndrive_type = fixed\n");
  pc.Boot();
  platform::startup::ConnectLayers();
  struct Case {
    const char16_t* language;
    const char* tag;
    const char* title;
    const char* ok;
    const char* cancel;
  } cases[] = {{u"English", "en", "Open", "OK", "Cancel"}, {u"Japanese", "ja", "開く", "OK", "キャンセル"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tag);
    ShellState.languageName = k.language;
    ShellState.programFolder = u"P:";
    ASSERT_TRUE(LoadLanguageStrings());
    ProgramFolder = u"C:\\Program Files\\Pellimor";
    SourceIsoPath = u"";
    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    platform::ui::set_loop_backend(&backend);

    HWND picker = nullptr;
    std::string title, ok, cancel;
    auto field = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };
    Steps steps;
    steps.add([&] {
      HWND active = ::GetActiveWindow();
      if (!active || !platform::ui::PickerFor(active) || !field()) return false;
      picker = active;
      title = platform::to_utf8(platform::ui::FindWindowModel(active)->text);
      for (QPushButton* button : field()->parentWidget()->findChildren<QPushButton*>()) {
        if (button->isDefault())
          ok = button->text().toStdString();
        else
          cancel = button->text().toStdString();
      }
      QTest::keyClicks(field(), QStringLiteral("images\\win.iso"));
      Picture(mirror, picker, std::string("open-relative-") + k.tag + ".png");
      return true;
    });
    steps.add(Key(mirror, picker, Qt::Key_Return));
    steps.on_drop([&picker] { EndWhatWasLeftOpen(picker); });
    steps.start();
    const bool chosen = ChooseIsoFile();
    platform::ui::set_loop_backend(nullptr);
    LanguageTable = LanguageTableRecord{};

    EXPECT_TRUE(steps.finished()) << "dropped at step " << steps.dropped_at() << "\n" << log.str();
    EXPECT_EQ(title, k.title);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(cancel, k.cancel);
    EXPECT_TRUE(chosen) << log.str();
    EXPECT_EQ(platform::to_utf8(SourceIsoPath.GetString()), "C:\\Program Files\\Pellimor\\images\\win.iso");
  }
}

}  // namespace
