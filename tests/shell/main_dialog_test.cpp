// The main dialog on a simulated PC, driven by scripts on the virtual clock:
// the pictures' hover and selection, the banner frames, the menu bars and
// their labels in English and Japanese and under WinPE, the command table,
// the ways out under Windows and WinPE, the one-click countdown and the
// remaining-time text.
#include "mainapp/records/clone_settings.h"
#include "mainapp/shell/main_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mainapp/shell/art_ids.h"
#include "mainapp/shell/drummet_app.h"
#include "mainapp/shell/main_commands.h"
#include "mainapp/shell/restart_prompt.h"
#include "platform/core/clock.h"
#include "platform/core/process_exit.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/process/process.h"
#include "platform/process/standins.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_keys.h"
#include "platform/ui/gdi.h"
#include "platform/ui/headless_driver.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/disk/fixture_images.h"
#include "tests/support/text_pattern.h"

namespace {

namespace fs = std::filesystem;
using Look = CDrummetDlg::Look;

// Takes the source tree's root from DRUM_SOURCE_DIR and falls back to the current directory, so
// the language files and the program's sources are found however the tests are launched.
std::string SourceDir() {
  const char* dir = std::getenv("DRUM_SOURCE_DIR");
  return dir ? dir : ".";
}

// "KEY: text" lines of a language fragment.
std::map<std::u16string, std::u16string> ReadFragment(const std::string& path) {
  // Each line is split at its first colon: the key is the part before it and the value is the rest
  // with at most one leading space dropped, so "IDS_X: a: b" gives key IDS_X and value "a: b".
  // Lines without a colon are skipped. Within one file a later line with the same key overwrites
  // the earlier one. A file that cannot be opened just yields an empty map.
  std::map<std::u16string, std::u16string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    out[platform::to_utf16(line.substr(0, colon))] = platform::to_utf16(value);
  }
  return out;
}

// Every fragment of one language, in the build's order (first key wins).
std::map<std::u16string, std::u16string> LanguageTexts(const std::string& code) {
  // The language's main file <code>.txt is read first, then every "<name>.<code>.txt" fragment in
  // sorted path order; emplace never replaces an entry, so across files the first definition of a
  // key is the one kept.
  std::map<std::u16string, std::u16string> all;
  std::vector<std::string> files = {SourceDir() + "/resources/lang/" + code + ".txt"};
  std::vector<std::string> fragments;
  for (const auto& entry : fs::directory_iterator(SourceDir() + "/resources/lang")) {
    std::string name = entry.path().filename().string();
    // For code "001" the suffix ".001.txt" is 8 characters long, so the size test requires a
    // non-empty name before it and a file named only ".001.txt" is not taken as a fragment.
    if (name.size() > 8 && name.ends_with("." + code + ".txt")) fragments.push_back(entry.path().string());
  }
  std::sort(fragments.begin(), fragments.end());
  files.insert(files.end(), fragments.begin(), fragments.end());
  for (const std::string& f : files)
    for (auto& [k, v] : ReadFragment(f)) all.emplace(k, v);
  return all;
}

void LoadLanguage(const std::string& code) {
  // Clears the global table and then fills strings with keys and values alternately, in the map's
  // sorted key order, so 2n entries give languageLineCount n.
  LanguageTable = LanguageTableRecord{};
  for (auto& [k, v] : LanguageTexts(code)) {
    LanguageTable.strings.push_back(k.c_str());
    LanguageTable.strings.push_back(v.c_str());
  }
  LanguageTable.languageLineCount = static_cast<int>(LanguageTable.strings.size() / 2);
}

// Goes through the program's own lookup, so expectations compare against whatever the loaded
// language files hold rather than against literal text.
std::u16string Text(const char16_t* key) { return LookupString(key).GetString(); }

// Ends the dialog on Enter, so that a script can leave the main dialog and
// the test can look at what it showed last.
class TestDialog : public CDrummetDlg {
 public:
  // The key that ends a test's run (Enter unless a test needs Enter itself).
  UINT end_key = VK_RETURN;
  // Runs before the dialog's own key handling, so end_key ends the run even when CDrummetDlg would
  // act on that key; every other message is passed on unchanged.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN && msg->wParam == end_key) {
      OnOK();
      return TRUE;
    }
    return CDrummetDlg::PreTranslateMessage(msg);
  }
  void OnOK() override {
    // The snapshot is taken here, before EndDialog, so that the test can read the dialog's last
    // state from these fields after DoModal has returned.
    selected = selected_picture();
    for (int id : {1002, 1003, 1004, 1005, 1006, 1007}) looks[id] = look(id);
    banner = banner_frame();
    description = GetDlgItemText(kDescription).GetString();
    caption = GetWindowText().GetString();
    time_text = GetDlgItemText(kTimeText).GetString();
    time_visible = GetDlgItem(kTimeText)->IsWindowVisible();
    // Only the first two top-level positions are read; each pop-up's command items are recorded by
    // command ID, and the bar's own labels are recorded in order.
    HMENU bar = ::GetMenu(GetSafeHwnd());
    if (bar) {
      CMenu* menu = CMenu::FromHandle(bar);
      for (int pos = 0; pos < 2; ++pos) {
        std::u16string label;
        menu->GetMenuString(static_cast<UINT>(pos), label, MF_BYPOSITION);
        bar_labels.push_back(label);
        CMenu* popup = menu->GetSubMenu(pos);
        for (int i = 0; popup && i < popup->GetMenuItemCount(); ++i) {
          UINT id = popup->GetMenuItemID(i);
          // GetMenuItemID gives 0 for a separator and -1 for an item that opens a submenu; neither
          // is a command, so neither is recorded.
          if (id == 0 || id == static_cast<UINT>(-1)) continue;
          std::u16string text;
          popup->GetMenuString(id, text, MF_BYCOMMAND);
          items[id] = text;
        }
      }
    }
    // Ending with IDOK is what gives run.result == IDOK; a run that ends any other way never
    // reaches this, which leaves selected at -1.
    EndDialog(IDOK);
  }
  int selected = -1;
  std::map<int, Look> looks;
  int banner = 0;
  std::u16string description, caption, time_text;
  bool time_visible = false;
  std::vector<std::u16string> bar_labels;
  std::map<UINT, std::u16string> items;
};

// Filled from RunHeadless: result is DoModal's return value, and exited with exit_code is set when
// the run ended through a trapped process exit.
struct DialogRun {
  std::string failure;
  INT_PTR result = 0;
  bool exited = false;
  int exit_code = -1;
  std::string log;
};

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every start of wpeutil.exe records its argument text and reports exit code 0; the lock
    // guards wpeutil_ because the test reads it through Wpeutil() while it polls for the call.
    platform::process::RegisterProgram(u"wpeutil.exe", [this](const platform::process::ProgramStart& start) -> DWORD {
      std::lock_guard<std::mutex> lock(mutex_);
      wpeutil_.push_back(platform::to_utf8(start.arguments));
      return 0;
    });
  }
  void TearDown() override {
    // Registers the standard programs again, so that the wpeutil recorder set up by this fixture
    // does not carry into other tests.
    platform::process::RegisterStandardPrograms();
  }

  void Boot(bool winpe, const std::string& language) {
    const std::string dir = pc_->folder();
    std::ofstream ini(dir + "/machine.ini", std::ios::app);
    // Drives C and X get the same layout, a Prog/Resources folder and a System32 wpeutil.exe
    // holding "MZ", and both are mounted as fixed drives; the system_folder setting below decides
    // which drive acts as the system drive.
    for (char letter : std::string("CX")) {
      const std::string host = dir + "/drive" + letter;
      fs::create_directories(host + "/Prog/Resources");
      fs::create_directories(host + "/Windows/System32");
      std::ofstream(host + "/Windows/System32/wpeutil.exe") << "MZ";
      ini << "\n[mount " << letter << "]\npath = " << letter << ":\nhost = " << host << "\ndrive_type = fixed\n";
    }
    ini.close();
    // WinPE is modelled by a system folder on X: together with the program folder X:\Prog;
    // ShellState is filled directly, as the program's own start would otherwise fill it.
    pc_->SetIni("os", "system_folder", winpe ? "X:\\Windows\\System32" : "C:\\Windows\\System32");
    pc_->Boot();
    platform::fs::ReleaseAllDrivers();
    ShellState.programFolder = winpe ? u"X:\\Prog" : u"C:\\Prog";
    ShellState.winPEMode = winpe;
    ShellState.languageName = platform::to_utf16(language);
    // English loads the "001" files, and every other language loads "081"; Japanese is the only
    // other language these tests use.
    LoadLanguage(language == "English" ? "001" : "081");
  }

  DialogRun RunDialog(TestDialog& dialog, const platform::ui::Script& script) {
    DialogRun out;
    // The script drives the headless session while DoModal runs; the outcome is then copied field
    // by field into the DialogRun.
    auto run = disk_fixture::RunHeadless(script, [&] { out.result = dialog.DoModal(); });
    out.failure = run.failure;
    out.exited = run.exited;
    out.exit_code = run.exit_code;
    out.log = run.log;
    return out;
  }

  std::vector<std::string> Wpeutil() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wpeutil_;
  }

  // A new machine for each case of a table.
  void Fresh() {
    // Runs TearDown and SetUp again, so wpeutil is re-registered, and swaps in a new machine, so
    // the cases of a table share no drives, ini lines or machine log.
    TearDown();
    SetUp();
    pc_ = std::make_unique<disk_fixture::SimulatedPc>();
  }

  // Held through a pointer so that Fresh can replace the whole machine between cases.
  std::unique_ptr<disk_fixture::SimulatedPc> pc_ = std::make_unique<disk_fixture::SimulatedPc>();
  std::mutex mutex_;
  std::vector<std::string> wpeutil_;
};

TEST_F(MainDialogTest, StartsWithOneClickSelectedAndTheWindowsMenu) {
  Boot(false, "English");
  // Any value other than -1 would do here; the last expectation checks that the dialog's start
  // reset it to -1.
  CloneSettings.checkedRow = 2;  // left over from an earlier session
  TestDialog dialog;
  platform::ui::Script script;
  // Waits for dialog 102, checks that control 1183 is hidden under Windows, then presses Enter,
  // which TestDialog turns into the end of the run.
  script.expect_dialog(102).expect_hidden(1183).key("enter");
  DialogRun run = RunDialog(dialog, script);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.result, IDOK);
  // Index 4 goes with control 1006, just as 1 goes with 1002, 2 with 1003 and 6 with 1007 in the
  // other cases.
  EXPECT_EQ(dialog.selected, 4);
  EXPECT_EQ(dialog.looks[1006], Look::Selected);
  for (int id : {1002, 1003, 1004, 1007}) EXPECT_EQ(dialog.looks[id], Look::Normal) << id;
  EXPECT_EQ(dialog.banner, 262) << "the One Click group's third frame";
  EXPECT_EQ(dialog.description, Text(u"IDS_OneClickDesc"));
  EXPECT_NE(dialog.description.find(u"One Click Copy"), std::u16string::npos);
  EXPECT_EQ(dialog.caption, u"Drummetworks");
  EXPECT_EQ(ShellState.messageCaption, u"Drummetworks");
  EXPECT_EQ(ShellState.textFontHeight, 15);
  EXPECT_FALSE(dialog.time_visible);
  // Menu 216: the installer of the USB tool, no driver installation.
  EXPECT_EQ(dialog.bar_labels, (std::vector<std::u16string>{u"&Actions", u"&Help"}));
  EXPECT_TRUE(dialog.items.count(shell::kCmdUsbToolInstaller));
  EXPECT_FALSE(dialog.items.count(shell::kCmdDriverInstallation));
  // image_id gives the resource used for a picture in a given look; these two values pin down the
  // English picture set.
  EXPECT_EQ(dialog.image_id(1006, Look::Normal), 222u);
  EXPECT_EQ(dialog.image_id(1007, Look::Hover), 299u);
  EXPECT_EQ(CloneSettings.checkedRow, -1);
}

TEST_F(MainDialogTest, MenusAreRelabelledInEachLanguageAndUnderWinPE) {
  struct Case {
    bool winpe;
    const char* language;
    UINT present, absent;
  };
  using namespace shell;
  // Each case names one command that has to be on the menu and one that must not be: under Windows
  // it is the USB tool's installer, under WinPE driver installation.
  const Case cases[] = {{false, "English", kCmdUsbToolInstaller, kCmdDriverInstallation},
                        {false, "Japanese", kCmdUsbToolInstaller, kCmdDriverInstallation},
                        {true, "English", kCmdDriverInstallation, kCmdUsbToolInstaller},
                        {true, "Japanese", kCmdDriverInstallation, kCmdUsbToolInstaller}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.winpe ? " WinPE" : " Windows"));
    Fresh();
    Boot(c.winpe, c.language);
    TestDialog dialog;
    platform::ui::Script script;
    // Opening a pop-up relabels its items; the Help command has no side
    // effect worth stopping for.
    script.expect_dialog(102).menu(static_cast<int>(shell::kCmdHelp)).key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;
    // The bar's labels are taken from the loaded language's ID_POPUP and ID_POPUPNAME1 entries,
    // and the Japanese case additionally checks one label literally.
    EXPECT_EQ(dialog.bar_labels, (std::vector<std::u16string>{Text(u"ID_POPUP"), Text(u"ID_POPUPNAME1")}));
    EXPECT_TRUE(dialog.items.count(c.present));
    EXPECT_FALSE(dialog.items.count(c.absent));
    EXPECT_EQ(dialog.items[shell::kCmdHelp], Text(u"ID_HELP_DRUMMETHELP"));
    EXPECT_EQ(dialog.items[shell::kCmdAbout], Text(u"ID_HELP_ABOUTDRUMMET"));
    if (std::string(c.language) == "Japanese") {
      EXPECT_EQ(dialog.bar_labels[0], u"操作(&A)");
      // 289 differs from the 222 that the English case gets for the same picture and look.
      EXPECT_EQ(dialog.image_id(1006, Look::Normal), 289u) << "the other language's pictures";
    } else {
      EXPECT_EQ(dialog.bar_labels[0], u"&Actions");
    }
    // The remaining-time text shows only under WinPE, and the text font height is 18 there instead
    // of 15.
    EXPECT_EQ(dialog.time_visible, c.winpe);
    EXPECT_EQ(ShellState.textFontHeight, c.winpe ? 18 : 15);
  }
}

TEST_F(MainDialogTest, PicturesHoverAndSelect) {
  struct Case {
    const char* what;
    std::function<void(platform::ui::Script&)> steps;
    int selected;
    std::map<int, Look> looks;
    int banner;
    const char16_t* description;
  };
  // Each case gives script steps and then what must hold once Enter ends the dialog: the selected
  // index, the looks of some pictures, the banner frame and the description's language key.
  // Hovering never changes the selection, and moving to control 1173 takes the hover off every
  // picture.
  const std::vector<Case> cases = {
      {"hover one picture", [](platform::ui::Script& s) { s.move(1002); }, 4,
       {{1002, Look::Hover}, {1006, Look::Selected}, {1007, Look::Normal}}, 262, u"IDS_OneClickDesc"},
      {"hover moves to another picture", [](platform::ui::Script& s) { s.move(1002).move(1007); }, 4,
       {{1002, Look::Normal}, {1007, Look::Hover}, {1006, Look::Selected}}, 262, u"IDS_OneClickDesc"},
      {"off all pictures", [](platform::ui::Script& s) { s.move(1002).move(1173); }, 4,
       {{1002, Look::Normal}, {1006, Look::Selected}}, 262, u"IDS_OneClickDesc"},
      {"click selects and animates", [](platform::ui::Script& s) { s.click(1003); }, 2,
       {{1003, Look::Selected}, {1006, Look::Normal}}, 256, u"IDS_DeleteDiskDesc"},
      {"click on the selected one changes nothing", [](platform::ui::Script& s) { s.click(1006); }, 4,
       {{1006, Look::Selected}}, 262, u"IDS_OneClickDesc"},
      {"files picture", [](platform::ui::Script& s) { s.click(1004).click(1007); }, 6,
       {{1007, Look::Selected}, {1004, Look::Normal}}, 306, u"IDS_FileFolderDesc"},
      {"escape is ignored", [](platform::ui::Script& s) { s.key("escape").click(1002); }, 1,
       {{1002, Look::Selected}}, 253, u"IDS_DuplicateDiskDesc"},
  };
  // A fresh machine for each case means every case starts again with One Click selected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Boot(false, "English");
    TestDialog dialog;
    platform::ui::Script script;
    script.expect_dialog(102);
    c.steps(script);
    script.key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_EQ(run.result, IDOK);
    EXPECT_EQ(dialog.selected, c.selected);
    for (auto& [id, look] : c.looks) EXPECT_EQ(static_cast<int>(dialog.looks[id]), static_cast<int>(look)) << id;
    EXPECT_EQ(dialog.banner, c.banner);
    EXPECT_EQ(dialog.description, Text(c.description));
  }
}

TEST_F(MainDialogTest, ExitUnderWindowsEndsTheProcess) {
  Boot(false, "English");
  TestDialog dialog;
  platform::ui::Script script;
  // No Enter is scripted: under Windows Exit ends the process, the trap reports that as exited
  // with code 0, and OnOK never runs.
  script.expect_dialog(102).menu(static_cast<int>(shell::kCmdExit));
  DialogRun run = RunDialog(dialog, script);
  EXPECT_TRUE(run.exited) << run.failure << run.log;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dialog.selected, -1) << "the dialog was not ended the ordinary way";
}

TEST_F(MainDialogTest, ExitUnderWinPEAsksAndShutsDownOnYes) {
  Boot(true, "English");
  {
    TestDialog dialog;
    platform::ui::Script script;
    // Under WinPE, Exit asks first; answering "no" keeps the dialog open, and the log has to
    // contain the first 20 bytes of the prompt's UTF-8 text.
    script.expect_dialog(102).menu(static_cast<int>(shell::kCmdExit)).answer("no").key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_FALSE(run.exited);
    EXPECT_NE(run.log.find(platform::to_utf8(Text(u"IDS_EXITSYSTEM")).substr(0, 20)), std::string::npos) << run.log;
  }
  // Waits a second before checking that no wpeutil call followed the refusal.
  Sleep(1000);
  EXPECT_TRUE(Wpeutil().empty());
  {
    TestDialog dialog;
    platform::ui::Script script;
    script.expect_dialog(102).menu(static_cast<int>(shell::kCmdExit)).answer("yes").key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_FALSE(run.exited) << "the program waits for the system to go down";
  }
  // Polls up to 50 times at 100 ms intervals for the shutdown call, then requires exactly one
  // wpeutil call whose arguments contain "shutdown".
  for (int i = 0; i < 50 && Wpeutil().empty(); ++i) Sleep(100);
  ASSERT_EQ(Wpeutil().size(), 1u);
  EXPECT_NE(Wpeutil()[0].find("shutdown"), std::string::npos) << Wpeutil()[0];
}

// A row ticked in an earlier session is gone when the main dialog starts
// (its own and, through the start entry, a tool's), and Exit forgets the
// wizard's tick even when the user stays under WinPE.
int start_entry_runs = 0;
// These counters sit at namespace scope so that the capture-less command handlers registered below
// can write to them.
int row_seen_by_command = 0;

TEST_F(MainDialogTest, StartAndExitForgetTheTickedRows) {
  Boot(true, "English");
  // Replaces the handlers of the start entry and of Diagnose for this test; the start entry has to
  // run exactly once when the dialog opens.
  shell::RegisterMainCommand({shell::kCmdMainDialogStart, "test: start", [](CDrummetDlg&) { ++start_entry_runs; }});
  // The Diagnose handler records the row as it stands after the start (expected -1) and then ticks
  // row 4, which the refused Exit that follows must clear again.
  shell::RegisterMainCommand({shell::kCmdDiagnose, "test: tick a row", [](CDrummetDlg&) {
                                row_seen_by_command = CloneSettings.checkedRow;
                                CloneSettings.checkedRow = 4;
                              }});
  // Row 7 stands for a tick left over from an earlier session.
  CloneSettings.checkedRow = 7;
  start_entry_runs = 0;
  row_seen_by_command = 0;
  TestDialog dialog;
  platform::ui::Script script;
  script.expect_dialog(102)
      .menu(static_cast<int>(shell::kCmdDiagnose))
      .menu(static_cast<int>(shell::kCmdExit))
      .answer("no")
      .key("enter");
  DialogRun run = RunDialog(dialog, script);
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(start_entry_runs, 1);
  EXPECT_EQ(row_seen_by_command, -1) << "the start kept the earlier session's tick";
  EXPECT_EQ(CloneSettings.checkedRow, -1) << "Exit kept the tick";
  // Leaves do-nothing handlers registered, so later tests never add to these counters.
  shell::RegisterMainCommand({shell::kCmdMainDialogStart, "test: nothing", [](CDrummetDlg&) {}});
  shell::RegisterMainCommand({shell::kCmdDiagnose, "test: nothing", [](CDrummetDlg&) {}});
}

// The task pictures by keyboard alone: the first has the focus as the
// window opens, the arrows step through them in reading order (each shows
// as the chosen one, as a click shows it), Tab moves on to the next, and
// Enter or Space starts the focused picture's task as a double click does.
std::vector<UINT> tasks_started;

TEST_F(MainDialogTest, TaskPicturesTakeTheKeyboard) {
  Boot(false, "English");
  tasks_started.clear();
  shell::RegisterMainCommand({shell::kCmdDuplicatePicture, "test: duplicate",
                              [](CDrummetDlg&) { tasks_started.push_back(shell::kCmdDuplicatePicture); }});
  shell::RegisterMainCommand({shell::kCmdDeletePicture, "test: delete",
                              [](CDrummetDlg&) { tasks_started.push_back(shell::kCmdDeletePicture); }});
  TestDialog dialog;
  // F1 ends this run because Enter and Space are keys under test here: they start the focused
  // picture's task.
  dialog.end_key = VK_F1;
  platform::ui::Script script;
  script.expect_dialog(102)
      .key("right")   // One Click -> Duplicate
      .key("right")   // -> Files/Folders Migration
      .key("left")    // -> Duplicate
      .key("enter")   // starts Duplicate Disk/Partition
      .key("tab")     // -> Files/Folders Migration
      .key("down")    // -> Delete
      .key("space")   // starts Delete Disk/Partition
      .key("f1");
  DialogRun run = RunDialog(dialog, script);
  // The recording handlers are swapped out before the assertions, so an ASSERT that fails cannot
  // leave them registered.
  shell::RegisterMainCommand({shell::kCmdDuplicatePicture, "test: nothing", [](CDrummetDlg&) {}});
  shell::RegisterMainCommand({shell::kCmdDeletePicture, "test: nothing", [](CDrummetDlg&) {}});
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(tasks_started, (std::vector<UINT>{shell::kCmdDuplicatePicture, shell::kCmdDeletePicture}));
  // After Tab to Files/Folders Migration and Down, Delete is both focused and selected, index 2,
  // shown by control 1003.
  EXPECT_EQ(dialog.selected, 2) << "Delete is the chosen picture";
  EXPECT_EQ(dialog.looks[1003], Look::Selected);
  for (int id : {1002, 1004, 1006, 1007}) EXPECT_EQ(dialog.looks[id], Look::Normal) << id;
  EXPECT_EQ(dialog.description, Text(u"IDS_DeleteDiskDesc"));
}

TEST_F(MainDialogTest, RemainingTimeUnderWinPE) {
  Boot(true, "English");
  // 10:20:00 UTC; the text is refreshed once a second.
  platform::Clock::instance().set_wall_clock(platform::Clock::kDefaultWallClock + (10ULL * 3600 + 20 * 60) * 10000000ULL);
  TestDialog dialog;
  platform::ui::Script script;
  script.expect_visible(1183).wait(2000).key("enter");
  DialogRun run = RunDialog(dialog, script);
  ASSERT_EQ(run.failure, "") << run.log;
  // The hours and minutes are fixed exactly, while the seconds are allowed from 00 to 29, since
  // the exact second depends on when the refresh ran within the two-second wait.
  EXPECT_TRUE(test_support::WholeMatch(platform::to_utf8(dialog.time_text), "Time left: 71:39:[0-2][0-9]"))
      << platform::to_utf8(dialog.time_text);
  // Puts the wall clock back to its default so that later tests start from the same time.
  platform::Clock::instance().set_wall_clock(platform::Clock::kDefaultWallClock);
}

TEST_F(MainDialogTest, OneClickCountdownFromTheCommandLine) {
  struct Case {
    const char* command_line;
    bool answer_cancel;
    bool prompt;
    uint8_t accepted;
  };
  const Case cases[] = {
      {"/b oneclick", false, true, 1},  // the prompt counts 20 s down and accepts by itself
      {"/B ONECLICK", true, true, 0},   // refused
      {"/B", false, false, 0},          // no countdown at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    Fresh();
    Boot(false, "English");
    // The command line is set directly, skipping the application's start, so that only the
    // dialog's handling of it is under test.
    ShellState.commandLine = platform::to_utf16(c.command_line).c_str();
    TestDialog dialog;
    platform::ui::Script script;
    if (c.prompt) {
      // The prompt's button 2 reads Cancel and button 1 Start Now; clicking 2 refuses, while
      // waiting 21 s lets the 20 s countdown run out.
      script.expect_dialog(static_cast<int>(CRestart::IDD)).expect_text(2, "Cancel").expect_text(1, "Start Now");
      if (c.answer_cancel) script.click(2);
      else script.wait(21000);
      script.expect_dialog(102);
    } else {
      script.wait(3000);
    }
    script.key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_EQ(run.log.find("dialog 207") != std::string::npos || run.log.find("207") != std::string::npos, c.prompt)
        << run.log;
    // restartAccepted is 1 only when the countdown ran out by itself; in every case the fixed-text
    // mode is restored and oneClickAutoMode is cleared.
    EXPECT_EQ(restartAccepted, c.accepted);
    EXPECT_EQ(restartPromptFixedTexts, 1) << "fixed-text mode is back after the countdown";
    EXPECT_FALSE(ShellState.oneClickAutoMode);
  }
}

TEST_F(MainDialogTest, CommandTableOpensTheBuiltToolsAndIgnoresTheOthers) {
  struct Case {
    bool winpe;
    UINT command;
    int opens;  // dialog the command opens, 0 for none
  };
  // opens gives the dialog a command must open: 100 for About and 218 for driver installation,
  // with 0 where the command has no entry in the table.
  const Case cases[] = {
      {false, shell::kCmdAbout, 100},
      {true, shell::kCmdAbout, 100},
      {true, shell::kCmdDriverInstallation, 218},
      // Tools of later parts: no entry yet, nothing opens.
      {false, shell::kCmdOneClick, 0},
      {false, shell::kCmdDuplicate, 0},
      {false, shell::kCmdFilesMigration, 0},
      {false, shell::kCmdDelete, 0},
      {false, shell::kCmdScan, 0},
      {false, shell::kCmdUsbToolInstaller, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + (c.winpe ? " WinPE" : " Windows"));
    Fresh();
    Boot(c.winpe, "English");
    TestDialog dialog;
    platform::ui::Script script;
    script.expect_dialog(102).menu(static_cast<int>(c.command));
    // About is closed with OK and the driver dialog with Cancel; both leave the main dialog open.
    if (c.opens) script.expect_dialog(c.opens).click(c.opens == 100 ? IDOK : IDCANCEL);
    script.expect_dialog(102).key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_EQ(run.result, IDOK);
    // The trailing space keeps "dialog 100" from matching a longer ID such as "dialog 1002"; for
    // opens == 0 the string "dialog 0 " must then be absent.
    bool opened = run.log.find("dialog " + std::to_string(c.opens) + " ") != std::string::npos;
    EXPECT_EQ(opened, c.opens != 0) << run.log;
    // A command has an entry in the table exactly when it opens a dialog.
    EXPECT_EQ(shell::FindMainCommand(c.command) != nullptr, c.opens != 0);
  }
}

// F1 in a dialog asks for help; no page handles the help command, so it goes
// on to the application object, whose help opens the pages beside the
// program exactly as the Help menu command does. Without the application
// object's route nothing opens.
std::string ReadWhole(const std::string& path) {
  // Reads the whole file; it is only used to add the machine log to a failure message.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MainDialogTest, F1OnAPageOpensTheHelpAsTheHelpCommandDoes) {
  struct Case {
    bool winpe;
    bool with_app;     // the program's application object exists
    bool by_menu;      // the Help command instead of F1
    int page;          // the dialog F1 is pressed on: 102 itself, or one opened from it
    const char* opens; // the shell line that must be logged, or null for none
  };
  // The log writes backslashes doubled: under Windows the help page itself is opened, while under
  // WinPE opera.exe is started with the page as its parameter.
  const char* const kWindowsHelp = "shell: open file=\"C:\\\\Prog\\\\Help\\\\index.htm\" parameters=\"\"";
  const char* const kWinPEHelp = "shell: open file=\"opera.exe\" parameters=\"X:\\\\Prog\\\\Help\\\\index.htm\"";
  // The last case has no application object, so F1 on About must not open anything.
  const Case cases[] = {
      {false, true, true, 102, kWindowsHelp},  {false, true, false, 102, kWindowsHelp},
      {false, true, false, 100, kWindowsHelp}, {true, true, true, 102, kWinPEHelp},
      {true, true, false, 218, kWinPEHelp},    {false, false, false, 100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.winpe ? "WinPE" : "Windows") << (c.with_app ? "" : ", no application")
                                    << (c.by_menu ? ", menu" : ", F1") << " on " << c.page);
    Fresh();
    Boot(c.winpe, "English");
    // The application object exists only in with_app cases and is destroyed right after the run,
    // so it cannot outlive its case.
    std::unique_ptr<CDrummetApp> app = c.with_app ? std::make_unique<CDrummetApp>() : nullptr;
    TestDialog dialog;
    platform::ui::Script script;
    script.expect_dialog(102);
    if (c.by_menu) {
      script.menu(static_cast<int>(shell::kCmdHelp));
    } else if (c.page == 102) {
      script.key("f1");
    } else {
      // Opens page 100 or 218 from the menu, presses F1 on it, checks that the page is still
      // showing, and closes it before returning to 102.
      script.menu(static_cast<int>(c.page == 100 ? shell::kCmdAbout : shell::kCmdDriverInstallation))
          .expect_dialog(c.page)
          .key("f1")
          .expect_dialog(c.page)
          .click(c.page == 100 ? IDOK : IDCANCEL);
    }
    script.expect_dialog(102).key("enter");
    DialogRun run = RunDialog(dialog, script);
    app.reset();
    ASSERT_EQ(run.failure, "") << run.log;
    // Keeps the part of every machine-log line that starts at "shell: open"; rfind(c.opens, 0) ==
    // 0 below checks that this part begins with the expected line.
    std::ifstream in(pc_->folder() + "/machine.log");
    std::vector<std::string> opened;
    for (std::string line; std::getline(in, line);)
      if (line.find("shell: open") != std::string::npos) opened.push_back(line.substr(line.find("shell: open")));
    if (!c.opens) {
      EXPECT_TRUE(opened.empty()) << opened.front();
      continue;
    }
    ASSERT_EQ(opened.size(), 1u) << run.log << ReadWhole(pc_->folder() + "/machine.log");
    EXPECT_EQ(opened[0].rfind(c.opens, 0), 0u) << opened[0];
  }
}

// What the menu's owner gives an item with the callback bitmap: its size,
// and its picture drawn into a item rectangle that does not start at 0,0.
struct DrawnMenuItem {
  // Filled from WM_MEASUREITEM, which the owner answers by setting itemWidth and itemHeight.
  UINT width = 0, height = 0;
  // Count over the icon's fully opaque pixels, depending on whether the drawn pixel has exactly
  // the icon's colour.
  int opaque_matches = 0, opaque_mismatches = 0;
  int clear_painted = 0;    // transparent icon pixels that did not keep the background
  int outside_painted = 0;  // pixels outside the icon's square that changed
};

// The canvas starts out magenta, so any pixel the drawing touches shows up as a change.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// Puts the item at 7,5 with a size of 24 x 20 inside a 40 x 32 canvas, so a drawing that ignored
// the rectangle's left and top would land on the wrong pixels and be counted.
constexpr RECT kItemRect = {7, 5, 7 + 24, 5 + 20};

DrawnMenuItem MeasureAndDraw(HWND owner, UINT command) {
  DrawnMenuItem out;
  // Asks the owner for the size of a menu item (ODT_MENU) whose itemID is the command.
  MEASUREITEMSTRUCT measure{ODT_MENU, 0, command, 0, 0, 0};
  SendMessageW(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
  out.width = measure.itemWidth;
  out.height = measure.itemHeight;

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(dc, 40, 32);
  HGDIOBJ old = SelectObject(dc, canvas);
  CDC::FromHandle(dc)->FillSolidRect(0, 0, 40, 32, kMagenta);
  // Asks for the whole item to be drawn into the canvas DC at kItemRect; no item window is passed.
  DRAWITEMSTRUCT draw{ODT_MENU, 0, command, ODA_DRAWENTIRE, 0, nullptr, dc, kItemRect, 0};
  SendMessageW(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
  // The icon as the resource holds it, at the menu's 16 x 16.
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(command), IMAGE_ICON, 16, 16, 0));
  const QImage* image = icon ? platform::ui::IconImage(icon) : nullptr;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 40; ++x) {
      const COLORREF got = GetPixel(dc, x, y);
      const int ix = x - kItemRect.left, iy = y - kItemRect.top;
      // Pixels outside the 16 x 16 square at the item's top-left corner, or all pixels when there
      // is no icon, have to stay magenta.
      if (!image || ix < 0 || iy < 0 || ix >= 16 || iy >= 16) {
        if (got != kMagenta) ++out.outside_painted;
        continue;
      }
      const QRgb want = image->pixel(ix, iy);
      // Fully opaque icon pixels must match exactly and fully clear ones must stay magenta; partly
      // transparent pixels are not checked at all.
      if (qAlpha(want) == 255) {
        (got == RGB(qRed(want), qGreen(want), qBlue(want)) ? out.opaque_matches : out.opaque_mismatches)++;
      } else if (qAlpha(want) == 0 && got != kMagenta) {
        ++out.clear_painted;
      }
    }
  }
  // The canvas is selected out again before it is deleted, as GDI does not let a bitmap be deleted
  // while it is still selected into a DC.
  if (icon) DestroyIcon(icon);
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  return out;
}

struct MenuItemLook {
  std::u16string text;
  UINT type = 0;
  HBITMAP bitmap = nullptr;
  DrawnMenuItem drawn;
};

// Records, when Enter ends the dialog, every pop-up's style and each item's
// type, bitmap, text, measured size and drawn picture.
class MenuIconDialog : public TestDialog {
 public:
  // Walks every pop-up on the bar, not only the first two, and records each pop-up's style, or
  // 0xFFFFFFFF when GetMenuInfo fails.
  void OnOK() override {
    HMENU bar = ::GetMenu(GetSafeHwnd());
    for (int pos = 0; bar && pos < ::GetMenuItemCount(bar); ++pos) {
      HMENU popup = ::GetSubMenu(bar, pos);
      MENUINFO info{};
      info.cbSize = sizeof info;
      info.fMask = MIM_STYLE;
      styles.push_back(GetMenuInfo(popup, &info) ? info.dwStyle : 0xFFFFFFFF);
      mnemonics.emplace_back();
      for (int i = 0; i < ::GetMenuItemCount(popup); ++i) {
        MENUITEMINFOW item{};
        char16_t text[128] = {};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID | MIIM_FTYPE | MIIM_BITMAP | MIIM_STRING;
        item.dwTypeData = text;
        item.cch = 128;
        // Items are read by position into a 128-character buffer; any item whose information
        // cannot be read is skipped.
        if (!GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &item)) continue;
        if (item.fType & MFT_SEPARATOR) {
          // Counts separators that carry a bitmap; the test expects none.
          separator_bitmaps += item.hbmpItem != nullptr;
          continue;
        }
        MenuItemLook& look = items[item.wID];
        look.text = text;
        // The letters a to z are turned into upper case by subtracting 32, so that "x" and "X"
        // collide in the duplicate check.
        if (char16_t m = platform::ui::MnemonicOf(text)) mnemonics.back().push_back(static_cast<char16_t>(m >= u'a' && m <= u'z' ? m - 32 : m));
        look.type = item.fType;
        look.bitmap = item.hbmpItem;
        look.drawn = MeasureAndDraw(GetSafeHwnd(), item.wID);
      }
    }
    // A command without an icon: the default size and nothing drawn.
    no_icon = MeasureAndDraw(GetSafeHwnd(), 1171);
    TestDialog::OnOK();
  }
  std::vector<DWORD> styles;
  std::vector<std::u16string> mnemonics;  // per pop-up, upper case
  std::map<UINT, MenuItemLook> items;
  int separator_bitmaps = 0;
  DrawnMenuItem no_icon;
};

TEST_F(MainDialogTest, OpenedMenusDrawTheirCommandIconsThroughTheCallbackBitmap) {
  struct Case {
    bool winpe;
    const char* language;
    std::vector<UINT> commands;  // every command of the menu's two pop-ups
  };
  using namespace shell;
  const Case cases[] = {
      {false,
       "English",
       {kCmdOneClick, kCmdDuplicate, kCmdFilesMigration, kCmdDelete, kCmdScan, kCmdPartitionManager, kCmdViewer,
        kCmdDiagnose, kCmdUsbToolInstaller, kCmdPellimorResources, kCmdExit, kCmdHelp, kCmdAbout}},
      {true,
       "Japanese",
       {kCmdOneClick, kCmdDuplicate, kCmdFilesMigration, kCmdDelete, kCmdScan, kCmdPartitionManager, kCmdViewer,
        kCmdDiagnose, kCmdDriverInstallation, kCmdPellimorResources, kCmdExit, kCmdHelp, kCmdAbout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winpe ? "WinPE" : "Windows");
    Fresh();
    Boot(c.winpe, c.language);
    MenuIconDialog dialog;
    platform::ui::Script script;
    // Each pop-up opens once through a command of its own that leaves the
    // dialog as it was: the USB tool's installer has no package here, Exit
    // under WinPE is refused, Help only starts a browser.
    script.expect_dialog(102);
    if (c.winpe) script.menu(static_cast<int>(shell::kCmdExit)).answer("no");
    else script.menu(static_cast<int>(shell::kCmdUsbToolInstaller));
    script.menu(static_cast<int>(shell::kCmdHelp)).expect_dialog(102).key("enter");
    DialogRun run = RunDialog(dialog, script);
    ASSERT_EQ(run.failure, "") << run.log;

    EXPECT_EQ(dialog.styles, (std::vector<DWORD>{0x14000000, 0x14000000})) << "check-or-bitmap and auto-dismiss";
    // A letter picks one item of its pop-up, never two.
    for (const std::u16string& letters : dialog.mnemonics) {
      // After sorting, any letter shared by two items of the same pop-up ends up adjacent, which
      // adjacent_find reports.
      std::u16string sorted = letters;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
          << "mnemonics of a pop-up: " << platform::to_utf8(letters);
    }
    EXPECT_EQ(dialog.separator_bitmaps, 0);
    std::vector<UINT> seen;
    for (auto& [id, look] : dialog.items) seen.push_back(id);
    std::vector<UINT> wanted = c.commands;
    std::sort(wanted.begin(), wanted.end());
    // The std::map hands back its IDs in ascending order, so the wanted list is sorted too and the
    // comparison catches both missing and extra items.
    EXPECT_EQ(seen, wanted);
    for (UINT id : c.commands) {
      SCOPED_TRACE(id);
      const MenuItemLook& look = dialog.items[id];
      // Every command is drawn by its owner through the callback bitmap, while its label stays a
      // string.
      EXPECT_EQ(look.bitmap, HBMMENU_CALLBACK);
      EXPECT_EQ(look.type, MFT_STRING) << "the label stays text beside the picture";
      EXPECT_FALSE(look.text.empty());
      EXPECT_EQ(look.drawn.width, 16u);
      EXPECT_EQ(look.drawn.height, 16u);
      EXPECT_GE(look.drawn.opaque_matches, 24) << "the icon's solid pixels at the item's top-left";
      EXPECT_EQ(look.drawn.opaque_mismatches, 0);
      EXPECT_EQ(look.drawn.clear_painted, 0) << "the menu shows through the icon's clear pixels";
      EXPECT_EQ(look.drawn.outside_painted, 0);
    }
    // Labels are the language's even with the picture beside them.
    EXPECT_EQ(dialog.items[shell::kCmdAbout].text, Text(u"ID_HELP_ABOUTDRUMMET"));
    EXPECT_EQ(dialog.items[shell::kCmdExit].text, Text(u"ID_ACTIONS_EXIT"));
    EXPECT_EQ(dialog.no_icon.width, 16u);
    EXPECT_EQ(dialog.no_icon.height, 16u);
    EXPECT_EQ(dialog.no_icon.outside_painted, 0) << "a command without an icon draws nothing";
  }
}

// Takes, when Enter ends the dialog, for each of the given controls the
// pixels its text changes: a picture of the dialog as it is and one with
// the control's text taken away.
class TextPixelsDialog : public TestDialog {
 public:
  // colours counts the changed pixels by their RGB value, and changed counts all of them.
  struct TextPixels {
    std::map<QRgb, int> colours;  // colour of the pixels the text changed, and how many
    int changed = 0;
  };
  void OnOK() override {
    // Without a window model nothing is recorded, and the test then sees zero changed pixels for
    // every control.
    platform::ui::Window* w = platform::ui::FindWindowModel(GetSafeHwnd());
    if (w) {
      const QImage with_text = platform::ui::RenderWindow(*w);
      // For each control the window is rendered with its text, rendered again with the text
      // cleared, and the text is put back before the next control, so that later renders show the
      // original dialog.
      for (int id : {kHeading, kSubHeading, kDescription}) {
        CString text = GetDlgItemText(id);
        SetDlgItemText(id, u"");
        const QImage without = platform::ui::RenderWindow(*w);
        SetDlgItemText(id, text);
        RECT window, control;
        ::GetWindowRect(GetSafeHwnd(), &window);
        HWND item = ::GetDlgItem(GetSafeHwnd(), id);
        ::GetClientRect(item, &control);
        POINT origin{0, 0};
        ::ClientToScreen(item, &origin);
        TextPixels& out = pixels[id];
        for (int y = 0; y < control.bottom; ++y)
          for (int x = 0; x < control.right; ++x) {
            // Maps the control's client pixel into the rendered image, taking the image's origin
            // to be the window's top-left corner; pixels outside the image are skipped.
            const int px = origin.x - window.left + x, py = origin.y - window.top + y;
            if (!with_text.valid(px, py)) continue;
            // The mask drops the alpha byte, so pixels are compared and counted by their RGB value
            // only.
            const QRgb shown = with_text.pixel(px, py) & 0xFFFFFF;
            if (shown == (without.pixel(px, py) & 0xFFFFFF)) continue;
            ++out.changed;
            ++out.colours[shown];
          }
      }
    }
    TestDialog::OnOK();
  }
  std::map<int, TextPixels> pixels;
};

TEST_F(MainDialogTest, HeadingsAndDescriptionTakeTheirColoursFromTheDialog) {
  Boot(false, "English");
  TextPixelsDialog dialog;
  platform::ui::Script script;
  script.expect_dialog(102).key("enter");
  DialogRun run = RunDialog(dialog, script);
  ASSERT_EQ(run.failure, "") << run.log;
  // The rich edits draw their text in the colour the dialog gives in
  // OnCtlColor (no antialiasing: every changed pixel is the text's).
  const struct {
    int id;
    QRgb colour;
    const char* what;
  } cases[] = {
      {CDrummetDlg::kHeading, 0xFFFFFF, "the heading in white"},
      {CDrummetDlg::kSubHeading, 0x00599B, "the sub-heading in blue"},
      {CDrummetDlg::kDescription, 0xFFFFFF, "the description in white"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& got = dialog.pixels[c.id];
    EXPECT_GE(got.changed, 20) << "the text shows";
    EXPECT_EQ(got.colours.size(), 1u);
    // Every changed pixel has to be one colour, the expected one, and at least 20 have to change.
    EXPECT_EQ(got.colours.count(c.colour) ? got.colours.at(c.colour) : 0, got.changed);
  }
}

TEST(MainDialogTexts, EveryKeyOfTheMainDialogIsInBothLanguages) {
  std::set<std::string> keys;
  // IDS?_ matches keys beginning with both ID_ and IDS_; group 1 is the key without its u"..."
  // quotes, so u"ID_HELP_ABOUTDRUMMET" gives ID_HELP_ABOUTDRUMMET.
  const std::string literal("u\"(IDS?_[A-Za-z0-9_]+)\"");
  for (const char* file : {"/mainapp/shell/main_dialog.cpp", "/mainapp/shell/main_commands.cpp",
                           "/mainapp/shell/drummet_app.cpp"}) {
    std::ifstream in(SourceDir() + file);
    // drummet_app.cpp may be absent and is then skipped; the other two source files have to open.
    if (!in && std::string(file).find("drummet_app") != std::string::npos) continue;
    ASSERT_TRUE(in) << file;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const test_support::PatternMatch& hit : test_support::SearchAll(text, literal)) keys.insert(hit[1]);
  }
  // Requiring at least 25 keys catches a search that found almost nothing, which would otherwise
  // make the loop below pass emptily.
  EXPECT_GE(keys.size(), 25u);
  for (const char* code : {"001", "081"}) {
    auto texts = LanguageTexts(code);
    for (const std::string& key : keys) {
      auto found = texts.find(platform::to_utf16(key));
      // Each key has to be present with a non-empty text in both the "001" and the "081" language
      // files.
      EXPECT_TRUE(found != texts.end() && !found->second.empty()) << key << " missing from " << code;
    }
  }
}

}  // namespace
