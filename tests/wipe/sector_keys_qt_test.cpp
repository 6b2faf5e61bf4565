// The sector viewer's number field in the Qt view, edited by the keyboard
// after the page filled it (Start leaves "0", End the last sector): each
// editing key, then Enter, and the viewer shows the sector the field says.
// Real Qt key events go to the widget Qt has focused. Pictures of the page
// go to DRUM_SCREENSHOT_DIR when set, in English and Japanese.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_wipe_pc.h"
#include "mainapp/diagnostics/sector_viewer_page.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "tests/support/qt_key_steps.h"

namespace {

using namespace qt_key_steps;
using wipe_fixture::WipePc;
using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;

// Drives the sector viewer page's number field with real Qt key events and checks that Enter shows
// the sector the field holds. A step list runs inside the page's modal loop. For each edit, a page
// button fills the field, the edit's keys are sent, its digits are typed and Enter is pressed.
// ViewerSector is then recorded, and after the loop each recorded sector is compared with the
// edit's expected value. The whole list runs once per language, on a fresh mirror and backend.
struct Edit {
  const char* what;
  int button;        // the page's button that fills the field first
  Keys keys;
  const char* typed;
  int64_t shown;     // the sector shown after Enter
};

TEST(SectorViewerKeysQt, TheSectorShownIsTheNumberTheFieldShows) {
  std::string error;
  ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
  WipePc w;
  const auto none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  // The partition below has 5120 sectors: End leaves "5119" in the field.
  const Edit edits[] = {
      {"BackSpace after the 0 Start left, then 6", CViewDiskData::kStart, {{Qt::Key_Backspace, none}}, "6", 6},
      {"typing goes on after the 0", CViewDiskData::kStart, {}, "7", 7},
      {"home puts the digit in front", CViewDiskData::kStart, {{Qt::Key_Home, none}}, "3", 30},
      {"end after home types at the end", CViewDiskData::kStart, {{Qt::Key_Home, none}, {Qt::Key_End, none}}, "5", 5},
      {"left twice and delete drop the digit before the last", CViewDiskData::kEnd,
       {{Qt::Key_Left, none}, {Qt::Key_Left, none}, {Qt::Key_Delete, none}}, "", 519},
      {"home and delete drop the first digit", CViewDiskData::kEnd, {{Qt::Key_Home, none}, {Qt::Key_Delete, none}}, "",
       119},
      {"right after home steps over the first digit", CViewDiskData::kEnd,
       {{Qt::Key_Home, none}, {Qt::Key_Right, none}, {Qt::Key_Delete, none}}, "", 519},
      {"shift+home selects all but the last digit", CViewDiskData::kEnd,
       {{Qt::Key_Left, none}, {Qt::Key_Home, shift}, {Qt::Key_Delete, none}}, "", 9},
      {"shift+left and a digit replace the last", CViewDiskData::kEnd, {{Qt::Key_Left, shift}}, "0", 5110},
      {"shift+right selects forwards", CViewDiskData::kEnd, {{Qt::Key_Home, none}, {Qt::Key_Right, shift}}, "2", 2119},
      {"ctrl+a and a new number", CViewDiskData::kEnd, {{Qt::Key_A, ctrl}}, "12", 12},
  };
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  // Each language repeats every edit against a freshly set selection, so the values recorded for
  // one language never mix with the other's.
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    w.UseLanguage(language);
    const std::string tag = language == std::string("English") ? "en" : "ja";
    // The middle partition of the 4096-byte disk: 5120 sectors.
    DiskSelection = DiskSelectionRecord{};
    DiskSelection.diskNumber = PhysicalDiskNumber{1};
    DiskSelection.kind = kSelectionPartition;
    DiskSelection.driveLetter = u'E';
    // The start is 21 MiB and the count 20 MiB, both in 4096-byte sectors; with kMiB at 1048576
    // the count is 5120, which the assertion on last checks.
    DiskSelection.startSector = 21 * WipePc::kMiB / 4096;
    DiskSelection.sectorCount = 20 * WipePc::kMiB / 4096;
    const int64_t last = 20 * WipePc::kMiB / 4096 - 1;

    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    // The backend runs the steps within the page's message loop, so it must be set before DoModal
    // and cleared after it returns.
    platform::ui::set_loop_backend(&backend);
    HWND page = nullptr;
    const HWND none_yet = nullptr;
    std::vector<int64_t> shown;
    Steps steps;
    // The first step waits until the page is open with its sector field and keeps the page's
    // handle for the later steps.
    steps.add(Opened(page, none_yet, CViewDiskData::kSectorEdit));
    for (const Edit& e : edits) {
      // Clicking the button refills the field (Start leaves "0", End "5119"), and focus then
      // returns to the field so the following key events reach it.
      steps.add([&page, &e] {
        ::SendMessageW(page, WM_COMMAND, MAKELONG(e.button, BN_CLICKED), 0);
        ::SetFocus(::GetDlgItem(page, CViewDiskData::kSectorEdit));
        return true;
      });
      for (const auto& [key, modifiers] : e.keys) steps.add(Key(mirror, page, key, modifiers));
      // An empty typed string skips typing; otherwise the clicks go to Qt's focused widget, or to
      // the page's top-level widget when nothing has focus.
      steps.add([&mirror, &page, &e] {
        if (*e.typed) {
          QWidget* to = QApplication::focusWidget();
          QTest::keyClicks(to ? to : mirror.top_level_widget(page), QString::fromLatin1(e.typed));
        }
        return true;
      });
      steps.add(Key(mirror, page, Qt::Key_Return));
      // One value is recorded per edit, read after Enter, so each index of shown matches the same
      // index of edits.
      steps.add([&shown] {
        shown.push_back(ViewerSector);
        return true;
      });
    }
    // After the last edit, an optional picture is taken, then Close ends DoModal.
    steps.add([&] {
      if (pictures) {
        mirror.sync();
        mirror.grab(*platform::ui::FindWindowModel(page))
            .save(QString::fromStdString(std::string(pictures) + "/sector-viewer-keys-" + tag + ".png"));
      }
      ::PostMessageW(page, WM_COMMAND, CViewDiskData::kClose, 0);
      return true;
    });
    // If a step cannot finish, closing the active window ends the modal loop so the test does not
    // hang.
    steps.on_drop([] { ::PostMessageW(::GetActiveWindow(), WM_COMMAND, CViewDiskData::kClose, 0); });
    steps.start();
    CViewDiskData viewer;
    viewer.DoModal();
    platform::ui::set_loop_backend(nullptr);

    ASSERT_EQ(last, 5119);
    // A shorter list means the steps dropped before every edit was recorded; the log says where.
    ASSERT_EQ(shown.size(), std::size(edits)) << log.str();
    // For example, End fills "5119", Left twice puts the cursor before "19", Delete removes the
    // second "1" and Enter shows 519.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], edits[i].shown) << edits[i].what;
  }
}

}  // namespace
