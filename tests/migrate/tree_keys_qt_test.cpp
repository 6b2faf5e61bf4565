// The migration's file tree in the Qt view, driven by the keyboard only:
// Tab reaches the tree, Down walks its rows, Right unfolds a folder and then
// steps into it, Space ticks the folder under the selection (through the
// tree's own tick rules: the folder is wholly ticked and Browse comes on),
// Left steps out and folds; Browse opens the folder dialog with its
// instruction and the PC's folders inside it, and Escape closes it. The keys are Qt key events sent to the widget
// Qt has focused; a picture goes to DRUM_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "clone/clone_fixture.h"
#include "fixture_migrate_pc.h"
#include "mainapp/migrate/backup_files_page.h"
#include "filecopy/file_tree_ctrl.h"
#include "mainapp/migrate/migration_state.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/startup/startup.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/qt/qt_view.h"
#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"
#include "tests/support/qt_key_steps.h"

namespace {

using clone_fixture::PutFile;
using migrate_fixture::MigratePc;
using namespace qt_key_steps;

constexpr int kTree = CBackupFiles::kTree;

CFileTreeCtrl* TreeOf(HWND page) { return dynamic_cast<CFileTreeCtrl*>(CWnd::FromHandle(::GetDlgItem(page, kTree))); }

std::string Selected(HWND page) {
  CFileTreeCtrl* tree = TreeOf(page);
  HTREEITEM item = tree ? tree->GetSelectedItem() : nullptr;
  return item ? platform::to_utf8(tree->GetItemText(item).GetString()) : "";
}

TEST(TreeKeysQt, ArrowsWalkTheTreeRightUnfoldsLeftFoldsAndSpaceTicks) {
  std::string error;
  ASSERT_TRUE(platform::ui::qt::EnsureWidgetApplication(platform::ui::UiMode::Headless, &error)) << error;
  platform::startup::ConnectLayers();
  MigratePc w;
  for (const char16_t* folder : {u"C:\\Data", u"C:\\Data\\Photos", u"C:\\Other"})
    ASSERT_TRUE(CreateDirectoryW(folder, nullptr)) << platform::to_utf8(folder);
  PutFile(u"C:\\Data\\notes.txt", "notes of the day");
  PutFile(u"C:\\Other\\keep.txt", "kept");
  const char* pictures = std::getenv("DRUM_SCREENSHOT_DIR");
  // The walk finds its rows by their English names.
  {
    const std::string language = "English";
    w.UseLanguage(language.c_str());
    MigrationState = MigrationStateRecord{};
    FileTreeGlobals.tickCount = 0;
    MigrationEntryFlag = true;  // as the main dialog's command sets it

    platform::ui::qt::WidgetMirror mirror{platform::ui::qt::MirrorMode::OnScreen};
    std::ostringstream log;
    platform::ui::qt::QtLoopBackend backend(mirror, "", &log);
    platform::ui::set_loop_backend(&backend);

    CBackupFiles page;
    HWND shown = nullptr;
    const HWND none = nullptr;
    std::string ticked, afterLeft, qtCurrent;
    int dataState = -1, drives = 0;
    HWND chooser = nullptr;
    bool instructionShown = false;
    bool browseOn = false, driveFolded = false;
    // Down, a press a try, until the selected row's text holds `text`.
    auto down_to = [&](const std::string& text) -> Steps::Step {
      return [&, text] {
        if (Selected(shown).find(text) != std::string::npos) return true;
        Press(mirror, shown, Qt::Key_Down);
        return false;
      };
    };
    Steps steps;
    steps.add(Opened(shown, none, kTree));
    steps.add(TabTo(mirror, shown, kTree));
    steps.add(Key(mirror, shown, Qt::Key_Home));
    steps.add(down_to("Computer"));
    steps.add(Key(mirror, shown, Qt::Key_Right));  // unfolds Computer
    steps.add(down_to("(C:)"));
    steps.add(Key(mirror, shown, Qt::Key_Right));  // unfolds C:
    steps.add(Key(mirror, shown, Qt::Key_Right));  // into its first folder
    steps.add(down_to("Data"));
    steps.add(Key(mirror, shown, Qt::Key_Space));
    steps.add([&] {
      CFileTreeCtrl* tree = TreeOf(shown);
      ShellItemRecord* record = nullptr;
      ticked = Selected(shown);
      dataState = tree->GetItemState(tree->GetSelectedItem(), &record);
      browseOn = ::IsWindowEnabled(::GetDlgItem(shown, CBackupFiles::kBrowse)) != FALSE;
      mirror.sync();
      auto* view = qobject_cast<QTreeWidget*>(mirror.widget_for(::GetDlgItem(shown, kTree)));
      if (view && view->currentItem()) qtCurrent = view->currentItem()->text(0).toStdString();
      if (pictures)
        mirror.grab(*platform::ui::FindWindowModel(shown))
            .save(QString::fromStdString(std::string(pictures) + "/migrate-tree-keys-en.png"));
      return true;
    });
    // Browse: the folder dialog shows its instruction inside it, above a
    // tree of the PC's folders; Escape closes it and nothing else.
    steps.add(TabTo(mirror, shown, CBackupFiles::kBrowse));
    steps.add(Key(mirror, shown, Qt::Key_Space));
    steps.add([&] {
      HWND active = ::GetActiveWindow();
      if (!active || active == shown || !platform::ui::PickerFor(active)) return false;
      chooser = active;
      mirror.sync();
      QWidget* top = mirror.top_level_widget(chooser);
      if (!top) return false;
      for (QLabel* label : top->findChildren<QLabel*>())
        if (label->isVisible() && label->text().toStdString() == platform::to_utf8(platform::ui::PickerFor(chooser)->instruction))
          instructionShown = !label->text().isEmpty();
      for (QTreeWidget* folders : top->findChildren<QTreeWidget*>()) drives += folders->topLevelItemCount();
      if (pictures)
        mirror.grab(*platform::ui::FindWindowModel(chooser))
            .save(QString::fromStdString(std::string(pictures) + "/migrate-folder-chooser-en.png"));
      return true;
    });
    steps.add(Key(mirror, chooser, Qt::Key_Escape));
    steps.add([&] { return !platform::ui::PickerFor(chooser) && ::GetActiveWindow() == shown; });
    steps.add(TabTo(mirror, shown, kTree));
    steps.add(Key(mirror, shown, Qt::Key_Left));  // out to C:
    steps.add(Key(mirror, shown, Qt::Key_Left));  // folds C:
    steps.add([&] {
      CFileTreeCtrl* tree = TreeOf(shown);
      afterLeft = Selected(shown);
      driveFolded = !(tree->CTreeCtrl::GetItemState(tree->GetSelectedItem(), TVIS_EXPANDED) & TVIS_EXPANDED);
      page.EndDialog(IDCANCEL);
      return true;
    });
    steps.on_drop([&] { page.EndDialog(IDCANCEL); });
    steps.start();
    page.DoModal();
    platform::ui::set_loop_backend(nullptr);
    MigrationEntryFlag = false;

    EXPECT_TRUE(steps.finished()) << "dropped at step " << steps.dropped_at() << ": " << log.str();
    EXPECT_EQ(ticked, "Data");
    EXPECT_EQ(qtCurrent, "Data") << "the view's current row is not the model's selection";
    EXPECT_EQ(dataState, AllTicked);
    EXPECT_TRUE(browseOn);
    EXPECT_TRUE(instructionShown) << "the folder dialog's instruction is not inside it";
    EXPECT_GE(drives, 3) << "the folder dialog lists no drives";
    EXPECT_NE(afterLeft.find("(C:)"), std::string::npos) << afterLeft;
    EXPECT_TRUE(driveFolded);
  }
}

}  // namespace
