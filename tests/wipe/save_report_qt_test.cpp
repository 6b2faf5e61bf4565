// The deletion report's Save As in the Qt view, answered by the keyboard as
// a person does: Tab to "Save Report", Space opens the dialog, a full path is
// typed into its name field and Enter saves. The Enter stays in the dialog:
// the report is written once, no second Save As opens and the page's own
// default button (Finish, which asks to restart) is not pressed. Pictures of
// the dialog in English and Japanese go to DRUM_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "mainapp/wipe/deletion_summary_page.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/support/qt_key_steps.h"
#include "wipe/fixture_wipe_pc.h"

namespace {

namespace fs = std::filesystem;
using namespace qt_key_steps;

TEST(SaveReportQt, EnterInTheSaveAsSavesOnceAndLeavesThePageAlone) {
  std::string error;
  ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
  wipe_fixture::WipePc w;
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    w.UseLanguage(language);
    const std::string tag = language == std::string("English") ? "en" : "ja";
    const std::string saved = w.ProgramFolder() + "/report-" + tag + ".txt";
    fs::remove(saved);

    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    platform::ui::set_loop_backend(&backend);

    CDeleteProgressSummary page;
    HWND summary = nullptr, picker = nullptr;
    const HWND none = nullptr;
    int pickers = 0, others = 0, quiet = 0;
    bool typed = false;
    Steps steps;
    steps.add(Opened(summary, none, CDeleteProgressSummary::kSave));
    steps.add(TabTo(mirror, summary, CDeleteProgressSummary::kSave));
    steps.add(Key(mirror, summary, Qt::Key_Space));
    steps.add([&] {
      HWND active = ::GetActiveWindow();
      if (!active || active == summary || !platform::ui::PickerFor(active)) return false;
      picker = active;
      ++pickers;
      return true;
    });
    steps.add([&] {
      mirror.sync();
      auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      if (!field) return false;
      QTest::keyClicks(field, QString::fromStdString("P:\\report-" + tag + ".txt"));
      typed = field->text() == QString::fromStdString("P:\\report-" + tag + ".txt");
      if (pictures)
        mirror.grab(*platform::ui::FindWindowModel(picker))
            .save(QString::fromStdString(std::string(pictures) + "/save-report-typed-" + tag + ".png"));
      return true;
    });
    steps.add(Key(mirror, summary, Qt::Key_Return));
    // For a second after the dialog went: whatever opens over the page is
    // counted (a second Save As, the restart question).
    steps.add([&] {
      HWND active = ::GetActiveWindow();
      if (active && active != summary && active != picker) {
        ++(platform::ui::PickerFor(active) ? pickers : others);
        ::PostMessageW(active, WM_COMMAND, IDCANCEL, 0);
        picker = active;
      }
      return ++quiet >= 20;
    });
    steps.add([&] {
      page.EndDialog(IDCANCEL);
      return true;
    });
    steps.on_drop([&] {
      if (HWND active = ::GetActiveWindow(); active && platform::ui::PickerFor(active))
        platform::ui::EndPickerOrBox(active, IDCANCEL);
      page.EndDialog(IDCANCEL);
    });
    steps.start();
    page.DoModal();
    platform::ui::set_loop_backend(nullptr);

    EXPECT_TRUE(steps.finished()) << "dropped at step " << steps.dropped_at() << ": " << log.str();
    EXPECT_TRUE(typed) << "the name field did not hold the typed path alone";
    EXPECT_EQ(pickers, 1) << "Save Report was pressed again";
    EXPECT_EQ(others, 0) << "a window opened over the page (its Finish was pressed)";
    EXPECT_TRUE(fs::exists(saved)) << log.str();
  }
}

}  // namespace
