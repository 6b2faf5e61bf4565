// The program version read from a version block built by the platform's
// block writer, the About box, and the RAID driver page with drvload.exe on
// a simulated WinPE drive.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mainapp/shell/about_dialog.h"
#include "mainapp/shell/install_driver_page.h"
#include "mainapp/shell/program_version.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/process/standins.h"
#include "platform/process/version_block.h"
#include "platform/ui/controls.h"
#include "platform/ui/cwnd.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "platform/ui/headless_driver.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/disk/fixture_images.h"

namespace {

namespace fs = std::filesystem;
using platform::process::BuildVersionBlock;
using platform::process::VersionInfo;

// Builds a version block that holds only the given key/value strings, using the platform's block
// writer, so ExtractFileVersion is tested against the byte layout that writer produces.
std::vector<uint8_t> Block(std::vector<std::pair<std::u16string, std::u16string>> strings) {
  VersionInfo info;
  info.strings = std::move(strings);
  return BuildVersionBlock(info);
}

// Converts a CString to UTF-8 so that results compare directly with the narrow literals in the
// cases.
std::string Text(const CString& s) { return platform::to_utf8(s.GetString()); }

TEST(ProgramVersion, FileVersionValueComesOutWithPoints) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    const char* version;
  } cases[] = {
      {"comma and blank", {{u"CompanyName", u"Corvelware"}, {u"FileVersion", u"1, 0, 0, 1"}}, "1.0.0.1"},
      {"already with points", {{u"FileVersion", u"2.5.0.7"}, {u"ProductName", u"Drummetworks"}}, "2.5.0.7"},
      {"mixed", {{u"FileVersion", u"3, 1.4, 15"}}, "3.1.4.15"},
      {"commas without blanks stay", {{u"FileVersion", u"3,1,4"}}, "3,1,4"},
      {"at most 19 characters", {{u"FileVersion", u"1234567890123456789012345"}}, "1234567890123456789"},
      {"no FileVersion at all", {{u"CompanyName", u"Corvelware"}, {u"ProductName", u"Drummetworks"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block = Block(c.strings);
    // A block that failed to build would also give an empty text, so this check keeps the last
    // case from passing for the wrong reason.
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(Text(ExtractFileVersion(block.data(), block.size())), c.version);
  }
}

TEST(ProgramVersion, AScanNeverLeavesTheBlock) {
  std::vector<uint8_t> block = Block({{u"FileVersion", u"1, 0, 0, 1"}});
  // Find where the key's text lies; cut the block inside the key, inside the
  // value, and at odd sizes: each copy is exactly as long as the cut, so a
  // read past it is caught by the sanitizers and by the values checked here.
  std::u16string key = u"FileVersion";
  std::string bytes(block.begin(), block.end());
  std::string keyBytes(reinterpret_cast<const char*>(key.data()), key.size() * 2);
  // The key is searched for as raw UTF-16 bytes in host byte order, two bytes per character, which
  // is how the block stores its text.
  const size_t at = bytes.find(keyBytes);
  ASSERT_NE(at, std::string::npos);
  // The value's text is taken to begin four bytes past the end of the key's characters in this
  // writer's layout: with the key at byte 40, its 22 bytes end at 62 and valueAt is 66.
  const size_t valueAt = at + keyBytes.size() + 4;
  // The cuts are: nothing, one byte, three characters into the key (at + 6), right after the key,
  // one byte before the value, exactly at the value, and three bytes into the value.
  for (size_t cut : {size_t{0}, size_t{1}, at + 6, at + keyBytes.size(), valueAt - 1, valueAt, valueAt + 3}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string got = Text(ExtractFileVersion(part.data(), part.size()));
    // A cut that ends before the key is complete leaves nothing to match, so the text must be
    // empty. Cuts between the key and the value are only required not to read past the copy.
    if (cut <= at + keyBytes.size() - 1) {
      EXPECT_EQ(got, "");
    }
    // Three bytes into "1, 0, 0, 1" hold the whole first UTF-16 character "1" and half of the
    // comma, so only "1" can be returned.
    if (cut == valueAt + 3) {
      EXPECT_EQ(got, "1");
    }
  }
  // A null pointer gives an empty text even when the size claims 100 bytes.
  EXPECT_TRUE(ExtractFileVersion(nullptr, 100).IsEmpty());
}

class ShellPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellState.messageCaption = u"Drummetworks";
    ShellState.titleFontHeight = 15;
    ShellState.textFontHeight = 13;
    // Keys and texts alternate, so these 22 entries make the 11 lines counted below.
    LanguageTable.strings = {u"IDS_AboutHeading", u"About the program", u"IDS_About1", u"Drummetworks Disk Copy Version .",
                             u"IDS_About2", u"Second line", u"IDS_InstallDrvCAP", u"Install RAID Driver",
                             u"IDS_InstallDrvH1", u"Load a driver", u"IDS_InstallDrvDesc", u"Choose the file",
                             u"IDS_Browse", u"Browse...", u"IDS_InstallDrv", u"Install", u"IDS_Cancel", u"Cancel",
                             u"IDS_RAIDDriverLoadSuccess", u"Loaded.", u"IDS_RAIDDriverLoadFail", u"Not loaded."};
    LanguageTable.languageLineCount = 11;
  }
  void TearDown() override {
    platform::process::UnregisterVersionBlock(u"Drummet.exe");
    platform::process::RegisterStandardPrograms();
  }
  template <class Dialog>
  std::string RunHeadless(platform::ui::Script script, Dialog& dialog, std::string* log_text = nullptr) {
    auto run = disk_fixture::RunHeadless(script, [&] { dialog.DoModal(); });
    if (log_text) *log_text = run.log;
    return run.failure.empty() ? run.failure : run.failure + "\n" + run.log;
  }
  disk_fixture::SimulatedPc pc_;
};

// The About box also sets the WinPE flag: from what the system says, never
// from the drive the program file is on.
TEST_F(ShellPageTest, AboutBoxShowsTheVersionAndOnlyOkClosesIt) {
  // Each program path is tried both under WinPE and not, so the flag can only come from the
  // simulated system's setting and not from the drive letter.
  struct Case {
    const char* path;
    bool winpe;
  } cases[] = {{"X:\\Drummetworks\\Drummet.exe", true},
               {"C:\\Program Files\\Drummetworks\\Drummet.exe", false},
               {"X:\\Drummetworks\\Drummet.exe", false},
               {"C:\\Program Files\\Drummetworks\\Drummet.exe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.winpe ? " under WinPE" : " under Windows"));
    // The os/winpe setting is written before Boot so the booted PC reports it.
    pc_.SetIni("os", "winpe", c.winpe ? "yes" : "no");
    pc_.Boot();
    // The version block the simulated system serves for the program file, from which the About box
    // fills programVersion.
    platform::process::RegisterVersionBlock(u"Drummet.exe", Block({{u"FileVersion", u"1, 0, 0, 1"}}));
    CWinApp app(u"Drummet");
    app.SetProgramPath(platform::to_utf16(c.path));
    // The flag starts at the opposite of the expected value, so the check after the dialog passes
    // only if the About box wrote it.
    ShellState.winPEMode = !c.winpe;
    platform::ui::Script script;
    // Escape must not close the box: after a 500 ms wait dialog 100 is still expected, and only
    // the click on OK (id 1) ends it.
    script.expect_dialog(100)
        .expect_text(1002, "Drummetworks Disk Copy Version  1.0.0.1")
        .expect_text(1013, "Second line")
        .expect_text(1, "&OK")
        .key("escape")
        .wait(500)
        .expect_dialog(100)
        .click(1);
    CAboutDlg dialog;
    std::string log;
    ASSERT_EQ(RunHeadless(script, dialog, &log), "");
    EXPECT_NE(log.find("dialog 100 \"About the program\" opened"), std::string::npos) << log;
    EXPECT_EQ(ShellState.winPEMode, c.winpe);
    EXPECT_EQ(Text(programVersion), "1.0.0.1");
  }
}

// Builds a fixed X: drive from host folders, with drvload.exe in its system folder and two driver
// files differing only in the case of their extension.
TEST_F(ShellPageTest, DriverPageEnablesInstallForALowerCaseInfAndLoadsItWithDrvload) {
  const std::string dir = pc_.folder();
  fs::create_directories(dir + "/driveX/windows/system32");
  fs::create_directories(dir + "/driveX/drivers");
  std::ofstream(dir + "/driveX/windows/system32/drvload.exe") << "MZ";
  std::ofstream(dir + "/driveX/drivers/raid.inf") << "[Version]\r\n";
  std::ofstream(dir + "/driveX/drivers/raid2.INF") << "[Version]\r\n";
  pc_.AppendIni("\n[mount X]\npath = X:\nhost = " + dir + "/driveX\ndrive_type = fixed\n");
  pc_.Boot();
  std::mutex mutex;
  std::vector<std::string> loads;
  platform::process::RegisterProgram(u"drvload.exe", [&](const platform::process::ProgramStart& start) -> DWORD {
    std::lock_guard<std::mutex> lock(mutex);
    loads.push_back(platform::to_utf8(start.command_line) + "|" + platform::to_utf8(start.current_folder));
    return 0;
  });
  platform::ui::Script script;
  // Install (1145) stays disabled for the upper-case .INF and is enabled only by raid.inf.
  // Cancelling the file dialog clears the path box but leaves Install enabled, so the last choice
  // must be made again before clicking Install.
  script.expect_dialog(218)
      .expect_text(1003, "Install RAID Driver")
      .expect_text(1004, "Load a driver")
      .expect_text(1051, "Choose the file")
      .expect_disabled(1145)
      .click(1143)
      .choose("X:\\drivers\\raid2.INF")
      .expect_text(1144, "X:\\drivers\\raid2.INF")
      .expect_disabled(1145)
      .click(1143)
      .choose("X:\\drivers\\raid.inf")
      .expect_text(1144, "X:\\drivers\\raid.inf")
      .expect_enabled(1145)
      .click(1143)
      .answer("cancel")
      .expect_text(1144, "")
      .expect_enabled(1145)
      .click(1143)
      .choose("X:\\drivers\\raid.inf")
      .click(1145)
      .answer("ok");
  CInstallDriver dialog;
  std::string log;
  ASSERT_EQ(RunHeadless(script, dialog, &log), "");
  EXPECT_NE(log.find("\"Drummetworks\": \"Loaded.\""), std::string::npos) << log;
  // After a successful load the page has closed itself, so it no longer has a window.
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  EXPECT_EQ(Text(driverInfName), "raid.inf");
  std::lock_guard<std::mutex> lock(mutex);
  // Only the final click on Install started drvload, so exactly one start is recorded.
  ASSERT_EQ(loads.size(), 1u);
  // The command line ends with the chosen path, and drvload runs in X:\Windows\System32 even
  // though the host folder is named in lower case.
  EXPECT_NE(loads[0].find(" X:\\drivers\\raid.inf|X:\\Windows\\System32"), std::string::npos) << loads[0];
}

// KEY -> text of a language's sources (the base file, then its fragments).
std::vector<std::u16string> LanguageTexts(const std::string& code) {
  // Without DRUM_SOURCE_DIR the list is empty, and the caller's size check then fails.
  const char* source = std::getenv("DRUM_SOURCE_DIR");
  std::vector<std::u16string> out;
  if (!source) return out;
  for (const auto& entry : fs::directory_iterator(fs::path(source) / "resources/lang")) {
    const std::string name = entry.path().filename().string();
    // Takes the file named "<code>.txt" and every file ending in ".<code>.txt"; all other files
    // are skipped.
    if (name != code + ".txt" && !name.ends_with("." + code + ".txt")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // Each line is split at its first ": ", so "IDS_Browse: Browse..." gives the key
      // "IDS_Browse" and the text "Browse...". Lines without that separator, or starting with it,
      // are ignored.
      const size_t colon = line.find(": ");
      if (colon == std::string::npos || colon == 0) continue;
      out.push_back(platform::to_utf16(line.substr(0, colon)));
      out.push_back(platform::to_utf16(line.substr(colon + 2)));
    }
  }
  return out;
}

// The page's header lines and buttons are wide enough for their texts in
// both languages, in the fonts they are shown in.
TEST_F(ShellPageTest, DriverPageTextsFitTheirControlsInBothLanguages) {
  for (const char* code : {"001", "081"}) {
    SCOPED_TRACE(code);
    LanguageTable = LanguageTableRecord{};
    for (const auto& s : LanguageTexts(code)) LanguageTable.strings.push_back(CString(s));
    // At least 40 entries, that is 20 key/text pairs, shows that the language files were found and
    // read.
    ASSERT_GE(LanguageTable.strings.size(), 40u);
    // Each line contributes one key and one text, so the line count is half the entries.
    LanguageTable.languageLineCount = static_cast<int>(LanguageTable.strings.size() / 2);
    CInstallDriver dialog;
    // Create builds the page modelessly, without a script, so its controls can be measured
    // directly.
    ASSERT_TRUE(dialog.Create(218, nullptr));
    for (int id : {1003, 1004, 1143, 1145, 2}) {
      platform::ui::Window* w = platform::ui::FindWindowModel(::GetDlgItem(dialog.m_hWnd, id));
      ASSERT_NE(w, nullptr) << id;
      std::u16string text;
      // An ampersand only marks a mnemonic and is not drawn, so it is left out of the measured
      // text.
      for (size_t i = 0; i < w->text.size(); ++i)
        if (w->text[i] != u'&') text += w->text[i];
      QFont font = platform::ui::QtFontFor(w->font);
      // A rich edit header draws in its default format's weight, so the font is made bold when
      // that format is bold.
      if (auto* rich = dynamic_cast<platform::ui::RichEditModel*>(w->control.get())) font.setBold(rich->default_format.bold);
      const int needed = QFontMetrics(font).horizontalAdvance(QString::fromStdU16String(text));
      // The room is the control's client width, less 8 pixels for a button and 4 for any other
      // control.
      const int room = w->client_rect().right - (w->kind == platform::ui::WindowKind::Button ? 8 : 4);
      EXPECT_FALSE(text.empty()) << id;
      EXPECT_LE(needed, room) << id << " \"" << platform::to_utf8(text) << "\"";
    }
    dialog.DestroyWindow();
  }
}

// Only C: is mounted, with no system folder holding drvload.exe. The load fails with "Not
// loaded.", the page stays open after the box is answered, and Cancel (id 2) closes it.
TEST_F(ShellPageTest, DriverPageWithoutWinPeDriveReportsTheFailureAndStaysOpen) {
  const std::string dir = pc_.folder();
  fs::create_directories(dir + "/driveC/drivers");
  std::ofstream(dir + "/driveC/drivers/raid.inf") << "[Version]\r\n";
  pc_.AppendIni("\n[mount C]\npath = C:\nhost = " + dir + "/driveC\ndrive_type = fixed\n");
  pc_.Boot();
  platform::ui::Script script;
  script.expect_dialog(218)
      .click(1143)
      .choose("C:\\drivers\\raid.inf")
      .click(1145)
      .answer("ok")
      .expect_dialog(218)
      .click(2);
  CInstallDriver dialog;
  std::string log;
  ASSERT_EQ(RunHeadless(script, dialog, &log), "");
  EXPECT_NE(log.find("\"Drummetworks\": \"Not loaded.\""), std::string::npos) << log;
}

}  // namespace
