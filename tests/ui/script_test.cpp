// The headless driver end to end: a script file drives a small program
// through a message box, a page with controls, a file dialog, time and a
// screenshot; failures name what was open; the command line options.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "fixtures/resource.h"
#include "platform/core/clock.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/storage/mount_manager.h"
#include "platform/ui/controls.h"
#include "platform/ui/device_events.h"
#include "platform/core/process_exit.h"
#include "platform/ui/app_runner.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/pump_guard.h"
#include "platform/ui/run_options.h"
#include "platform/ui/time_source.h"
#include "platform/core/text.h"
#include <atomic>
#include "ui_test_support.h"

using platform::ui::Script;

namespace {

// Record the test pages fill in while the scripted program runs; the test reads its fields only
// after DoModal returns, so each field shows what a handler actually stored.
struct Outcome {
  std::u16string number, filesystem, saved_to;
  bool ticked = false;
  int device_events = 0;
  int timer_ticks = 0;
};

// Settings page writing into an Outcome it holds by reference, so the Outcome must outlive the
// page. OnOK reads the controls and then opens a save dialog before ending, so a script must
// answer that file dialog after clicking OK and before the page closes.
class SettingsPage : public CDialog {
 public:
  explicit SettingsPage(Outcome& o) : CDialog(IDD_CONTROLS), out(o) {}
  Outcome& out;
  CComboBox combo;
  // DDX_Control attaches the combo member to the dialog's combo control; DDX_Text copies the
  // number field into out.number when UpdateData(TRUE) runs in OnOK.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_COMBO, combo);
    DDX_Text(dx, IDC_NUMBER, out.number);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Rows are added in this order, so a script's select by text "NTFS" picks the first row.
    for (const char16_t* fs : {u"NTFS", u"FAT32", u"exFAT"}) combo.AddString(fs);
    // Timer id 3 fires every 100 ms of the session's time; the script's "wait 1000" therefore
    // gives 1000 / 100 = 10 calls to OnTimer, which the end-to-end test checks.
    SetTimer(3, 100, nullptr);
    return TRUE;
  }
  void OnOK() override {
    // When data exchange fails the page stays open and none of the Outcome fields below are
    // written.
    if (!UpdateData(TRUE)) return;
    std::u16string text;
    // Reads the text of the selected row; the script selects a row before it clicks OK, so a
    // selection exists here.
    combo.GetLBText(combo.GetCurSel(), text);
    out.filesystem = text;
    out.ticked = IsDlgButtonChecked(IDC_CHECK) == BST_CHECKED;
    // Default extension "img", initial name "disk", overwrite prompt on. A chosen
    // "C:\Images\backup" comes back with the default extension added, giving the
    // "C:\Images\backup.img" the test expects.
    CFileDialog save(FALSE, u"img", u"disk", OFN_OVERWRITEPROMPT, u"Images|*.img|All files|*.*||", this);
    // Only an accepted dialog sets saved_to; a cancelled one leaves it empty.
    if (save.DoModal() == IDOK) out.saved_to = save.GetPathName();
    // Ends with IDOK directly, which the log records as "closed with 1".
    EndDialog(IDOK);
  }

 protected:
  // Counts every timer message regardless of its id; only the one timer set in OnInitDialog
  // exists.
  void OnTimer(UINT_PTR) { ++out.timer_ticks; }
  DECLARE_MESSAGE_MAP()
};
// Routes WM_TIMER to OnTimer; without this entry timer_ticks stays at zero.
BEGIN_MESSAGE_MAP(SettingsPage, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class FrontPage : public CDialog {
 public:
  // Front page of the end-to-end run; shares the Outcome with the settings page it opens.
  explicit FrontPage(Outcome& o) : CDialog(IDD_MAIN), out(o) {}
  Outcome& out;

 protected:
  // Runs when the label is clicked. Any answer but Yes returns at once; Yes opens the settings
  // page as a modal dialog nested inside this page's own modal loop, so the front page only
  // continues after the settings page ends.
  void OnLabel() {
    if (AfxMessageBox(u"Change the settings?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    SettingsPage page(out);
    page.DoModal();
  }
  // Counts arrivals only; other device events are accepted but not counted, so one "device arrive"
  // step gives device_events == 1.
  BOOL OnDeviceChange(UINT event, DWORD_PTR) {
    if (event == DBT_DEVICEARRIVAL) ++out.device_events;
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
// Wires the label's click notification to OnLabel and WM_DEVICECHANGE to OnDeviceChange.
BEGIN_MESSAGE_MAP(FrontPage, CDialog)
  ON_STN_CLICKED(IDC_LABEL, &FrontPage::OnLabel)
  ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

std::filesystem::path temp_dir() {
  // The process id in the name keeps test processes running side by side from sharing a folder;
  // tests that use it remove it themselves when done.
  auto dir = std::filesystem::temp_directory_path() / ("drum_script_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs a whole session from a script file: message box, nested page with controls, virtual time,
// screenshot, save dialog, device event, then Escape closes the front page.
TEST(ScriptFile, RunsAProgramEndToEnd) {
  auto dir = temp_dir();
  auto script_path = dir / "run.script";
  // The steps follow the program's order: every step that acts must come while the window it acts
  // on is open, and "expect dialog 100" after "choose" checks that control returned to the front
  // page once the settings page and its save dialog ended.
  std::ofstream(script_path) << R"(# Settings through the front page
expect dialog 100
expect text 1101 "Welcome"
click 1101
answer yes
expect dialog 110
type 1050 "123"
expect text 1050 "123"
tick 1062
expect checked 1062
select 1040 "NTFS"
expect text 1040 "NTFS"
wait 1000
screenshot settings.png
click 1
choose "C:\Images\backup"
expect dialog 100
device arrive 1
wait 10
key escape
)";
  Script script;
  auto parsed = script.load(script_path.string());
  // Parsing must succeed before anything runs; on failure the error names the file and line.
  ASSERT_TRUE(parsed.ok) << parsed.error;
  Outcome out;
  std::ostringstream log;
  platform::ui::DriverOptions options;
  // The trace goes to an in-memory stream so the test can search it for each dialog and box
  // afterwards.
  options.log = &log;
  // The script's relative screenshot name "settings.png" lands in this folder, where the test
  // opens it.
  options.screenshots_dir = dir.string();
  options.real_grace_ms = 0;
  std::string failure;
  INT_PTR result = 0;
  {
    // The session exists only for this block; the finished check runs inside it, before the
    // session is destroyed.
    platform::ui::HeadlessSession session(script, options);
    // A failing step surfaces as a ScriptFailure thrown out of DoModal; catching it keeps the
    // message for the assertion below instead of aborting the test.
    try {
      FrontPage front(out);
      result = front.DoModal();
    } catch (const platform::ui::ScriptFailure& f) {
      failure = f.what();
    }
    // finished() reports that every step of the script was consumed, not just that the dialog
    // returned.
    EXPECT_TRUE(session.driver().finished());
  }
  ASSERT_EQ(failure, "");
  // The closing Escape ends the front page with IDCANCEL (2), matching the "closed with 2" log
  // line.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(out.number, u"123");
  EXPECT_EQ(out.filesystem, u"NTFS");
  EXPECT_TRUE(out.ticked);
  EXPECT_EQ(out.saved_to, u"C:\\Images\\backup.img");  // the default extension was added
  EXPECT_EQ(out.device_events, 1);
  // Ten ticks come from 1000 ms of virtual time at one tick per 100 ms, with no real waiting.
  EXPECT_EQ(out.timer_ticks, 10);  // 1 s of virtual time at 100 ms
  // The log holds every dialog and message box with the answer.
  std::string text = log.str();
  // Each expected line must appear somewhere in the trace; "answered 6" is IDYES and "closed with
  // 1" is IDOK.
  for (const char* line : {"dialog 100 \"Main\" opened", "message box \"Tests\": \"Change the settings?\" [yes,no]",
                           "answer yes", "message box answered 6", "dialog 110 \"Controls\" opened",
                           "file dialog \"Save As\" opened", "dialog 110 \"Controls\" closed with 1",
                           "dialog 100 \"Main\" closed with 2"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The screenshot has the page's window size and shows the ticked box.
  QImage shot((dir / "settings.png").string().c_str());
  // A null image means the screenshot file was not written or could not be read.
  ASSERT_FALSE(shot.isNull());
  // The expected width works out to 300 * 6 / 4 + 6 = 456 pixels.
  EXPECT_EQ(shot.width(), 300 * 6 / 4 + 6);
  std::filesystem::remove_all(dir);
}

// The application object the message box captions come from.
CWinApp* test_app() {
  // Function-local static: built on the first call and kept for the rest of the process.
  static CWinApp app(u"Tests");
  return &app;
}
// The comma expression calls test_app during static initialization, so the application object
// exists before any test in this file runs.
const bool app_made = (test_app(), true);

// The label click opens a question box, but the next step clicks another control instead of
// answering; the driver fails and quotes the box's caption and text.
TEST(ScriptFailures, UnexpectedMessageBoxFailsWithItsText) {
  Outcome out;
  FrontPage front(out);
  Script s;
  s.expect_dialog(IDD_MAIN).click(IDC_LABEL).click(IDC_NEXT);
  auto run = ui_test::RunScripted(s, [&] { front.DoModal(); });
  EXPECT_NE(run.failure.find("unexpected message box \"Tests\": \"Change the settings?\""), std::string::npos)
      << run.failure;
}

// A box shows the picture of its kind left of its text: a question a blue
// disc, an error a red one, a warning a yellow triangle; a plain box none.
TEST(MessageBoxes, ShowThePictureOfTheirKind) {
  // Its own folder, so these screenshots never mix with the other tests' files.
  const auto dir = std::filesystem::temp_directory_path() / ("drum-box-icons-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Counts the pixels of the whole image for which the colour test returns true.
  auto pixels = [](const QImage& image, auto test) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += test(image.pixel(x, y));
    return n;
  };
  // Colour tests with fixed channel thresholds; a pixel may match at most one of them only if the
  // thresholds exclude each other, which these do for red and blue.
  auto blue = [](QRgb p) { return qBlue(p) > 150 && qRed(p) < 80 && qGreen(p) < 140; };
  auto red = [](QRgb p) { return qRed(p) > 170 && qGreen(p) < 80 && qBlue(p) < 80; };
  auto yellow = [](QRgb p) { return qRed(p) > 220 && qGreen(p) > 170 && qBlue(p) < 80; };
  const struct {
    UINT type;
    int blue, red, yellow;  // at least this many (0: none at all)
  } cases[] = {{MB_OK, 0, 0, 0},
               {MB_YESNO | MB_ICONQUESTION, 300, 0, 0},
               {MB_OK | MB_ICONERROR, 0, 300, 0},
               {MB_OK | MB_ICONWARNING, 0, 0, 200},
               {MB_OK | MB_ICONINFORMATION, 300, 0, 0}};
  // The plain box (the first case) gives the counts its caption and
  // buttons already hold; a picture adds its own colour to those.
  int index = 0;
  int base_blue = 0, base_red = 0, base_yellow = 0;
  // Each case shows one box, screenshots it and counts the three colours; the first case only
  // records the baseline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string file = (dir / ("box" + std::to_string(index) + ".png")).string();
    Script s;
    // MB_TYPEMASK keeps just the button set, so any Yes/No box, with or without an icon flag, is
    // answered "yes" and every other box "ok".
    s.screenshot(file).answer((c.type & MB_TYPEMASK) == MB_YESNO ? "yes" : "ok");
    // MessageBoxW blocks until the script's answer step closes the box; the screenshot step runs
    // while it is open.
    auto run = ui_test::RunScripted(s, [&] { MessageBoxW(nullptr, u"Go on?", u"Tests", c.type); });
    ASSERT_EQ(run.failure, "");
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull());
    const int b = pixels(shot, blue), r = pixels(shot, red), y = pixels(shot, yellow);
    // Post-increment: the first pass sees 0, stores the baseline and skips the comparison.
    if (index++ == 0) {
      base_blue = b, base_red = r, base_yellow = y;
      continue;
    }
    // Compares against the plain box's counts. A wanted count needs at least that many extra
    // pixels, e.g. the question box needs base_blue + 300 blue pixels; a zero allows at most 10
    // extra as tolerance.
    auto expect = [](int count, int base, int wanted, const char* colour) {
      if (wanted) EXPECT_GE(count - base, wanted) << colour;
      else EXPECT_LE(count - base, 10) << colour;
    };
    expect(b, base_blue, c.blue, "blue");
    expect(r, base_red, c.red, "red");
    expect(y, base_yellow, c.yellow, "yellow");
  }
  std::filesystem::remove_all(dir);
}

// The script expects a dialog the program never opens; the driver gives up after the 5000 ms
// budget and names what was open at that point.
TEST(ScriptFailures, DialogThatNeverComesFailsAfterTheBudget) {
  Outcome out;
  FrontPage front(out);
  Script s;
  s.expect_dialog(IDD_MAIN).expect_dialog(999);
  uint64_t spent = 0;
  auto run = ui_test::RunScripted(
      s,
      [&] {
        // Time is read from the session's time source, the same clock the budget is counted on.
        uint64_t start = platform::ui::time_source().now_ms();
        try {
          front.DoModal();
        } catch (...) {
          // Records the time spent and rethrows, so RunScripted still sees the failure and builds
          // run.failure from it.
          spent = platform::ui::time_source().now_ms() - start;
          throw;
        }
      },
      5000);
  EXPECT_NE(run.failure.find("dialog 999 did not open; open: dialog 100 \"Main\""), std::string::npos) << run.failure;
  EXPECT_NE(run.failure.find("waited 5000 ms"), std::string::npos) << run.failure;
  // Exactly 5000 ms: the wait spent precisely the budget on the session's clock.
  EXPECT_EQ(spent, 5000u);
}

// Each script waits for the controls page and then tries one action that cannot be done there;
// each failure message must name the reason.
TEST(ScriptFailures, ActionsOnUnusableControlsFail) {
  struct Case {
    Script script;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({Script().expect_dialog(IDD_CONTROLS).click(1092), "control 1092 of dialog 110 \"Controls\" is disabled"});
  cases.push_back({Script().expect_dialog(IDD_CONTROLS).click(1091), "is hidden"});
  cases.push_back({Script().expect_dialog(IDD_CONTROLS).tick(IDC_LIST, 5), "list 1027 has no row 5"});
  cases.push_back({Script().expect_dialog(IDD_CONTROLS).answer("yes"), "no message box to answer"});
  cases.push_back({Script().expect_dialog(IDD_CONTROLS).menu(4242), "has no menu item 4242"});
  // A fresh page for each case, run with a 1000 ms budget.
  for (auto& c : cases) {
    CDialog page(IDD_CONTROLS);
    auto run = ui_test::RunScripted(c.script, [&] { page.DoModal(); }, 1000);
    EXPECT_NE(run.failure.find(c.reason), std::string::npos) << run.failure;
  }
}

// The key verb holds Ctrl, Shift or both for a named key, as a person's
// editing keys do: Ctrl+Shift+Left selects the word before the caret,
// Shift+Home stretches a selection to the start, typing replaces it.
TEST(ScriptSteps, KeysHoldCtrlAndShiftTogether) {
  // The number field starts as "4096" with the caret after it. For "left", "shift+home": the caret
  // moves before the 6, the selection stretches to the start over "409", typing "2" replaces it,
  // giving "26".
  struct Case {
    std::vector<std::string> keys;
    const char* typed;
    const char* text;
  };
  // Last case: ctrl+left goes to the start, delete removes the 4 ("096"), ctrl+end goes to the
  // end, backspace removes the 6, leaving "09".
  const Case cases[] = {
      {{"ctrl+shift+left"}, "7", "7"},
      {{"ctrl+home", "shift+ctrl+right"}, "5", "5"},
      {{"left", "shift+home"}, "2", "26"},
      {{"ctrl+left", "delete", "ctrl+end", "backspace"}, "", "09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front());
    Script script;
    script.expect_dialog(IDD_CONTROLS).type(IDC_NUMBER, "4096");
    for (const std::string& k : c.keys) script.key(k);
    // An empty typed text adds no type step, so the keys alone decide the result.
    if (*c.typed) script.type(IDC_NUMBER, c.typed);
    // The final Cancel click closes the page so the script ends with nothing waiting.
    script.expect_text(IDC_NUMBER, c.text).click(IDCANCEL);
    CDialog page(IDD_CONTROLS);
    auto run = ui_test::RunScripted(script, [&] { page.DoModal(); }, 1000);
    EXPECT_EQ(run.failure, "");
  }
}

// The script ends right after the page opens; with nothing left to answer it, the failure says
// which dialog waits for input.
TEST(ScriptFailures, EndOfScriptWhileADialogWaits) {
  CDialog page(IDD_PAGE3);
  auto run = ui_test::RunScripted(Script().expect_dialog(IDD_PAGE3), [&] { page.DoModal(); });
  EXPECT_NE(run.failure.find("the script ended while dialog 103 \"Page three\" waits for input"), std::string::npos)
      << run.failure;
}

TEST(ScriptParsing, ErrorsNameFileLineAndProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"click\n", "s.txt:1: 'click' takes 1 to 4 arguments, got 0"},
      {"\n\njump 5\n", "s.txt:3: unknown verb 'jump'"},
      {"expect colour 5\n", "s.txt:1: unknown expectation 'colour'"},
      {"expect text 5\n", "s.txt:1: 'expect text' needs an id and a quoted text"},
      {"type 5 \"open\n", "s.txt:1: unterminated quoted text"},
      {"key insert\n", "s.txt:1: unknown key 'insert' (enter, escape, space, tab, f1, left, right, up, down, home, end, "
                        "pageup, pagedown, backspace, delete, menu, any of these after shift+, ctrl+ or both, ctrl+a, "
                        "a letter, alt+letter)"},
      {"key ctrl+b\n", "s.txt:1: unknown key 'ctrl+b' (enter, escape, space, tab, f1, left, right, up, down, home, end, "
                        "pageup, pagedown, backspace, delete, menu, any of these after shift+, ctrl+ or both, ctrl+a, "
                        "a letter, alt+letter)"},
      {"answer maybe\n", "s.txt:1: unknown answer 'maybe'"},
      {"wait soon\n", "s.txt:1: 'soon' is not a time in milliseconds"},
      {"device plug 1\n", "s.txt:1: 'device' takes arrive or remove"},
      {"click OK\n", "s.txt:1: 'OK' is not a number"},
      {"expect progress 5\n", "s.txt:1: 'expect progress' needs an id and a percentage from 0 to 100"},
      {"expect progress 5 140\n", "s.txt:1: 'expect progress' needs an id and a percentage from 0 to 100"},
      {"expect rows 5\n", "s.txt:1: 'expect rows' needs an id and a row count"},
      {"expect rows 5 -1\n", "s.txt:1: 'expect rows' needs an id and a row count"},
  };
  for (const auto& c : cases) {
    Script s;
    // parse takes text and a name used only in the messages; nothing is read from disk.
    auto r = s.parse(c.text, "s.txt");
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error);
  }
  Script good;
  // Comment and blank lines make no steps, an escaped quote inside quotes becomes a plain quote,
  // and a comment after the quoted text is dropped, leaving two steps.
  auto r = good.parse("# comment\n\nexpect text 12 \"a \\\"b\\\"\"  # trailing\nwait 0x10\n", "g.txt");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(good.steps.size(), 2u);
  EXPECT_EQ(good.steps[0].args[2], "a \"b\"");
  // The step keeps its line in the source text (3), counting the comment and blank line before it.
  EXPECT_EQ(good.steps[0].line, 3);
  // The wait argument is stored as written, "0x10", not as a converted number.
  EXPECT_EQ(good.steps[1].args[0], "0x10");
  Script missing;
  EXPECT_FALSE(missing.load("/nonexistent/run.script").ok);
}

// A folder given as the script is "not a file", never an empty script.
TEST(ScriptParsing, AFolderIsNotAScript) {
  const std::string folder = ::testing::TempDir() + "/a-folder-script";
  std::filesystem::create_directories(folder);
  platform::ui::Script script;
  const auto loaded = script.load(folder);
  EXPECT_FALSE(loaded.ok);
  EXPECT_NE(loaded.error.find("not a file"), std::string::npos) << loaded.error;
  const auto missing = script.load(folder + "/missing.script");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;
}

// Options before "--" belong to the runner; anything it does not know that does not start with
// "--" goes to the program in order, as "/B" and "ONECLICK" do here.
TEST(RunOptionsParsing, Table) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    platform::ui::UiMode mode;
    std::string script, log, shots, error;
    std::vector<std::string> rest;
  };
  using platform::ui::UiMode;
  const Case cases[] = {
      {{"prog"}, true, UiMode::Auto, "", "", "", "", {}},
      {{"prog", "--ui", "headless", "--script", "s.txt", "--log", "l.txt", "/B", "ONECLICK"},
       true, UiMode::Headless, "s.txt", "l.txt", "", "", {"/B", "ONECLICK"}},
      {{"prog", "--screenshots", "shots", "--ui", "view"}, true, UiMode::View, "", "", "shots", "", {}},
      {{"prog", "--ui", "qt"}, true, UiMode::View, "", "", "", "", {}},
      {{"prog", "--ui", "sideways"}, false, UiMode::Auto, "", "", "", "--ui takes headless, qt (or view) or auto, not 'sideways'", {}},
      {{"prog", "--script"}, false, UiMode::Auto, "", "", "", "--script needs a value", {}},
      // After "--" everything is the program's, options and all, as it stands.
      {{"prog", "--ui", "headless", "--", "/B", "ONECLICK", "--ui", "x"}, true, UiMode::Headless, "", "", "", "",
       {"/B", "ONECLICK", "--ui", "x"}},
      {{"prog", "--"}, true, UiMode::Auto, "", "", "", "", {}},
      {{"prog", "--frobnicate"}, false, UiMode::Auto, "", "", "", "unknown option --frobnicate (program arguments go after --)", {}},
      {{"prog", "--ui", "qt", "--script", "s.txt"}, false, UiMode::Auto, "", "", "", "--script runs headless and cannot go with --ui qt", {}},
  };
  // For a failing parse only ok and the error are compared; the other fields are not checked.
  for (const auto& c : cases) {
    auto r = platform::ui::ParseRunOptions(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    if (!r.ok) continue;
    EXPECT_EQ(r.options.mode, c.mode);
    EXPECT_EQ(r.options.script_path, c.script);
    EXPECT_EQ(r.options.log_path, c.log);
    EXPECT_EQ(r.options.screenshots_dir, c.shots);
    EXPECT_EQ(r.options.program_args, c.rest);
  }
  // Help is recognized after other options too, and sets help alongside ok.
  for (const char* help : {"--help", "-h"}) {
    const char* argv[] = {"prog", "--ui", "headless", help};
    auto r = platform::ui::ParseRunOptions(4, argv);
    EXPECT_TRUE(r.ok && r.help) << help;
  }
  // A script path alone, with the mode left at its default, makes the effective mode headless.
  platform::ui::RunOptions scripted;
  scripted.script_path = "x";
  EXPECT_EQ(scripted.effective_mode(), UiMode::Headless);
}

}  // namespace

namespace {

// One queued device change must reach each top-level window once. Each listener records the event
// and the unit mask from the volume record in lParam, or 0xFFFFFFFF when lParam is null.
TEST(DeviceChanges, StorageEventsReachEveryTopLevelWindow) {
  struct Listener : CWnd {
    std::vector<std::pair<UINT, DWORD>> seen;  // event, unit mask
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_DEVICECHANGE) {
        auto* record = reinterpret_cast<const platform::storage::DEV_BROADCAST_VOLUME*>(l);
        seen.emplace_back(static_cast<UINT>(w), record ? record->dbcv_unitmask : 0xFFFFFFFF);
        return TRUE;
      }
      return CWnd::WindowProc(m, w, l);
    }
  } a, b;
  ASSERT_TRUE(a.CreateEx(0, u"", u"a", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
  ASSERT_TRUE(b.CreateEx(0, u"", u"b", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
  // Unit masks 1u << 4 and 1u << 5 tell the two events apart in the records.
  platform::ui::QueueDeviceChange(DBT_DEVICEARRIVAL, platform::storage::DBT_DEVTYP_VOLUME, 1u << 4);
  platform::ui::QueueDeviceChange(DBT_DEVICEREMOVECOMPLETE, platform::storage::DBT_DEVTYP_VOLUME, 1u << 5);
  ui_test::PumpMessages();
  std::vector<std::pair<UINT, DWORD>> want = {{DBT_DEVICEARRIVAL, 1u << 4}, {DBT_DEVICEREMOVECOMPLETE, 1u << 5}};
  EXPECT_EQ(a.seen, want);
  EXPECT_EQ(b.seen, want);
  // A second pump must deliver nothing more: each queued event is sent once, not on every pump.
  ui_test::PumpMessages();
  EXPECT_EQ(a.seen.size(), 2u);  // each event once
  a.DestroyWindow();
  b.DestroyWindow();
}

// A program that only waits in its message loop still hears of a disk
// unplugged with simpc detach: its loop looks for disk changes once a
// second of its own clock (virtual here, so only when that clock moves).
TEST(DeviceChanges, AnIdleLoopHearsOfAnUnpluggedDiskOnItsClock) {
  // Builds a machine folder with one removable disk of 1 << 20 = 1048576 bytes, opens it with a
  // fresh mount manager and connects device notifications before any window listens.
  auto dir = temp_dir() / "idle-pc";
  std::string error;
  ASSERT_TRUE(platform::machine::CreateMachineFolder(dir.string(), &error)) << error;
  platform::machine::DiskConfig stick;
  stick.number = 1;
  stick.size = 1 << 20;
  stick.removable = true;
  ASSERT_TRUE(platform::machine::AddDiskToMachine(dir.string(), stick, &error)) << error;
  platform::storage::ResetMountManager();
  ASSERT_TRUE(platform::machine::OpenMachine(dir.string(), &error)) << error;
  platform::storage::EnsureMounted();
  platform::ui::ConnectDeviceNotifications();
  struct Listener : CWnd {
    std::vector<UINT> seen;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_DEVICECHANGE) seen.push_back(static_cast<UINT>(w));
      // Device changes are taken here with TRUE; every other message goes to the base window
      // procedure.
      return m == WM_DEVICECHANGE ? TRUE : CWnd::WindowProc(m, w, l);
    }
  } window;
  ASSERT_TRUE(window.CreateEx(0, u"", u"idle", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
  // The first pump plus clear drops anything creating the window or mounting produced, so only the
  // detach counts below.
  ui_test::PumpMessages();
  window.seen.clear();

  // Detaching changes the disk's state but sends nothing by itself: the loop only looks when its
  // clock has moved by a full poll interval.
  ASSERT_TRUE(platform::machine::SetDiskAttached(dir.string(), 1, false, &error)) << error;
  ui_test::PumpMessages();
  EXPECT_TRUE(window.seen.empty()) << "no look before a second has passed";
  // Moving the virtual clock by exactly one poll interval makes the next pump look and broadcast
  // the removal.
  platform::Clock::instance().advance(platform::ui::kDevicePollMs);
  ui_test::PumpMessages();
  EXPECT_EQ(window.seen, std::vector<UINT>{DBT_DEVICEREMOVECOMPLETE});

  // Tear down in reverse: window, notifications, mount manager, current machine, then the folder.
  window.DestroyWindow();
  platform::ui::DisconnectDeviceNotifications();
  platform::storage::ResetMountManager();
  platform::machine::SetCurrent(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Application whose InitInstance shows page three modally and ends with exit code 7 and FALSE, so
// a run that reaches the end reports 7.
class OneDialogApp : public CWinApp {
 public:
  OneDialogApp() : CWinApp(u"Runner") {}
  BOOL InitInstance() override {
    CDialog dlg(IDD_PAGE3);
    // The main window points at the dialog only while it exists and is cleared before the dialog
    // goes out of scope.
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    exit_code_ = 7;
    return FALSE;
  }
};

// RunWithOptions maps each script's outcome to an exit status: the program's own code when the
// script completes, one status for a script that does not parse, another for a step that fails or
// is never reached.
TEST(AppRunner, ExitStatusesForGoodBadAndFailingScripts) {
  auto dir = temp_dir();
  // Writes a script into the temp folder and returns its full path.
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  struct Case {
    std::string script;
    int status;
    const char* log_holds;
  };
  const Case cases[] = {
      {write("ok.script", "expect dialog 103\nkey enter\n"), 7, "dialog 103 \"Page three\" closed with 1"},
      {write("bad.script", "expect dialog\n"), platform::ui::kExitBadScript, ""},
      {write("fail.script", "expect dialog 103\nclick 4711\n"), platform::ui::kExitScriptFailed,
       "script failed: line 2: click 4711: no control 4711 in dialog 103"},
      // The program ends on its own before the script is done: a failure
      // naming the step that was never reached.
      {write("short.script", "expect dialog 103\nkey enter\nexpect dialog 104\n"), platform::ui::kExitScriptFailed,
       "script failed: the program ended before line 3: expect dialog 104"},
  };
  for (const auto& c : cases) {
    platform::ui::RunOptions options;
    options.mode = platform::ui::UiMode::Headless;
    options.script_path = c.script;
    options.log_path = (dir / "run.log").string();
    // The log file is removed before each run so its text comes only from this case.
    std::filesystem::remove(options.log_path);
    OneDialogApp app;
    EXPECT_EQ(platform::ui::RunWithOptions(app, options), c.status) << c.script;
    std::ifstream log(options.log_path);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.log_holds), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

// A headless run keeps nothing it was not asked for: without --log no trace
// reaches the terminal, without --screenshots the script's pictures are not
// taken (nothing lands in the folder it runs in), and a failure still says
// why. With neither a script nor a display, the message says what to do
// rather than blaming a script nobody gave.
TEST(AppRunner, UnaskedTraceAndPicturesAreNotKeptAndAMissingScriptIsNamed) {
  // The working directory moves to the temp folder so a relative screenshot would land there and
  // be caught; it is restored at the end.
  auto dir = temp_dir();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ofstream("pictured.script") << "expect dialog 103\nscreenshot page.png\nkey enter\n";
  std::ofstream("failing.script") << "expect dialog 103\nclick 4711\n";
  struct Case {
    const char* script;  // "": none
    int status;
    const char* told;    // on standard error; "": nothing
  };
  const Case cases[] = {
      {"pictured.script", 7, ""},
      {"failing.script", platform::ui::kExitScriptFailed, "script failed: line 2: click 4711: no control 4711"},
      {"", platform::ui::kExitScriptFailed,
       "no display and no script: dialog 103 \"Page three\" waits for input, and nothing can answer it. Run the "
       "program where a display is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    platform::ui::RunOptions options;
    options.mode = platform::ui::UiMode::Headless;
    options.script_path = c.script;
    OneDialogApp app;
    // Standard error is captured around the run; with no log path, only failure messages may
    // appear there.
    testing::internal::CaptureStderr();
    const int status = platform::ui::RunWithOptions(app, options);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    if (*c.told) {
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    } else {
      EXPECT_EQ(told, "");
    }
    // "opened" only appears in trace lines, so finding it means the trace was written to the
    // terminal.
    EXPECT_EQ(told.find("opened"), std::string::npos) << "the trace reached the terminal: " << told;
    // Without a screenshots folder the script's screenshot step writes nothing, even into the
    // working directory.
    EXPECT_FALSE(std::filesystem::exists("page.png")) << "a picture nobody asked for";
  }
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

// `--ui qt` needs somewhere to show windows: without a display it is refused
// with the reason, unless the Qt platform to draw on is named.
TEST(RunOptions, TheViewWithoutADisplayIsRefused) {
  // DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are saved first and put back after the cases,
  // whether they were set or not.
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? v : "", v != nullptr});
  }
  // Prepends a program name and returns the parsed options, ignoring whether parsing succeeded.
  auto view = [](std::vector<const char*> args) {
    args.insert(args.begin(), "program");
    return platform::ui::ParseRunOptions(static_cast<int>(args.size()), args.data()).options;
  };
  struct Case {
    const char* display;   // null: unset
    const char* platform;  // QT_QPA_PLATFORM, null: unset
    std::vector<const char*> args;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, nullptr, {"--ui", "qt"}, true},     {":0", nullptr, {"--ui", "qt"}, false},
      {nullptr, "offscreen", {"--ui", "qt"}, false}, {nullptr, nullptr, {"--ui", "headless"}, false},
      {nullptr, nullptr, {}, false},
  };
  // WAYLAND_DISPLAY is unset every time, so only DISPLAY and QT_QPA_PLATFORM vary. A named Qt
  // platform lifts the refusal even without a display; headless and default modes are never
  // refused.
  for (const Case& c : cases) {
    unsetenv("WAYLAND_DISPLAY");
    if (c.display) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
    if (c.platform) setenv("QT_QPA_PLATFORM", c.platform, 1); else unsetenv("QT_QPA_PLATFORM");
    const std::string why = platform::ui::ViewUnavailableReason(view(c.args));
    EXPECT_EQ(!why.empty(), c.refused) << why;
    if (c.refused) {
      EXPECT_NE(why.find("needs a display"), std::string::npos) << why;
    }
  }
  for (const Saved& s : saved)
    if (s.set) setenv(s.name, s.value.c_str(), 1); else unsetenv(s.name);
}

// A program that leaves through ExitProcess with its script unfinished
// fails too, and the screenshot folder is made when missing.
TEST(AppRunner, ExitBeforeTheScriptEndsFailsAndPicturesFolderIsMade) {
  // Application that calls ExitProcess(0) after its dialog, leaving the script's last step
  // unreached.
  class ExitingApp : public CWinApp {
   public:
    ExitingApp() : CWinApp(u"Exiting") {}
    BOOL InitInstance() override {
      CDialog dlg(IDD_PAGE3);
      m_pMainWnd = &dlg;
      dlg.DoModal();
      m_pMainWnd = nullptr;
      ExitProcess(0);
    }
  };
  auto dir = temp_dir();
  // Two missing folder levels; the run must create both before the screenshot step.
  const std::string shots = (dir / "new" / "pictures").string();
  std::ofstream(dir / "run.script") << "expect dialog 103\nscreenshot page.png\nkey enter\nexpect dialog 104\n";
  platform::ui::RunOptions options;
  options.mode = platform::ui::UiMode::Headless;
  options.script_path = (dir / "run.script").string();
  options.log_path = (dir / "run.log").string();
  options.screenshots_dir = shots;
  // With the trap in place ExitProcess throws ProcessExit instead of ending the test process; the
  // catch below reads the code the runner exits with.
  platform::ScopedExitTrap trap;
  ExitingApp app;
  int status = -1;
  try {
    platform::ui::RunWithOptions(app, options);
  } catch (const platform::ProcessExit& exit) {
    status = exit.code;
  }
  EXPECT_EQ(status, platform::ui::kExitScriptFailed);
  EXPECT_TRUE(std::filesystem::exists(shots + "/page.png"));
  std::ifstream log(options.log_path);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("the program ended before line 4: expect dialog 104"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

}  // namespace

// The item list of the folder dialog belongs to the shell namespace; this
// test stands in for it.
struct ITEMIDLIST {
  // Path the seam's item lists carry; the browse callbacks read it back from lParam.
  std::u16string path;
};

namespace {

// Installs a shell seam for its own lifetime: exists decides which paths count as existing, and
// every item list made is owned by this object, so returned pointers stay valid until it is
// destroyed. The lambda captures this, so the scope must stay where it was built.
struct ShellSeamScope {
  std::vector<std::unique_ptr<ITEMIDLIST>> made;
  explicit ShellSeamScope(std::function<bool(const std::u16string&)> exists) {
    platform::ui::ShellSeam seam;
    seam.exists = std::move(exists);
    seam.make_item_list = [this](const std::u16string& path) {
      made.push_back(std::make_unique<ITEMIDLIST>(ITEMIDLIST{path}));
      return made.back().get();
    };
    platform::ui::set_shell_seam(seam);
  }
  // Installs an empty seam on the way out so later tests do not see this one's callbacks.
  ~ShellSeamScope() { platform::ui::set_shell_seam({}); }
};

struct BrowseLog {
  std::vector<std::string> calls;
};

// Browse callback: on start it records "init" and selects "C:\Start" by path (TRUE means lParam is
// a path); on each selection change it records the path and enables OK only for paths starting
// with "D:".
int CALLBACK_browse(HWND hwnd, UINT message, LPARAM l, LPARAM data) {
  auto* log = reinterpret_cast<BrowseLog*>(data);
  if (message == BFFM_INITIALIZED) {
    log->calls.push_back("init");
    SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(u"C:\\Start"));
  } else if (message == BFFM_SELCHANGED) {
    auto* item = reinterpret_cast<ITEMIDLIST*>(l);
    std::string path = platform::to_utf8(item ? item->path : u"?");
    log->calls.push_back("changed " + path);
    // Only folders on D: may be picked.
    SendMessageW(hwnd, BFFM_ENABLEOK, 0, path.rfind("D:", 0) == 0);
  }
  return 0;
}

// The first choice is refused because OK stays disabled, the second accepted; the result carries
// the full path and the display name buffer gets its last component.
TEST(ShellDialogs, FolderBrowserCallbackRefusesThenAccepts) {
  ShellSeamScope seam([](const std::u16string&) { return true; });
  BrowseLog log;
  WCHAR name[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.pszDisplayName = name;
  info.lpszTitle = u"Pick a folder";
  info.lpfn = &CALLBACK_browse;
  info.lParam = reinterpret_cast<LPARAM>(&log);
  PIDLIST_ABSOLUTE result = nullptr;
  std::u16string selection_at_start;
  Script s;
  s.choose("C:\\Windows").choose("D:\\Backups");
  auto run = ui_test::RunScripted(s, [&] { result = SHBrowseForFolderW(&info); });
  ASSERT_EQ(run.failure, "");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->path, u"D:\\Backups");
  EXPECT_EQ(std::u16string(name), u"Backups");
  // The log has no change for "C:\Start": only the script's two choices are reported as selection
  // changes.
  std::vector<std::string> want = {"init", "changed C:\\Windows", "changed D:\\Backups"};
  EXPECT_EQ(log.calls, want);
}

struct StatusLog {
  std::vector<std::string> shown;
};

// Sets the status line to the selected path and records the picker's status with "shown" or "kept"
// depending on whether the picker shows its status line.
int CALLBACK_status(HWND hwnd, UINT message, LPARAM l, LPARAM data) {
  if (message != BFFM_SELCHANGED) return 0;
  auto* item = reinterpret_cast<ITEMIDLIST*>(l);
  SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(item ? item->path.c_str() : u""));
  const platform::ui::PickerState* picker = platform::ui::PickerFor(hwnd);
  auto* log = reinterpret_cast<StatusLog*>(data);
  if (picker) log->shown.push_back(platform::to_utf8(picker->status) + (picker->shows_status ? " shown" : " kept"));
  return 0;
}

TEST(ShellDialogs, FolderBrowserStatusLineFollowsTheStatusFlag) {
  ShellSeamScope seam([](const std::u16string&) { return true; });
  // With BIF_STATUSTEXT the status text is shown; without it the text is stored but not shown.
  for (const UINT flags : {BIF_STATUSTEXT | BIF_DONTGOBELOWDOMAIN | BIF_RETURNONLYFSDIRS, BIF_RETURNONLYFSDIRS}) {
    StatusLog log;
    BROWSEINFOW info{};
    info.ulFlags = flags;
    info.lpfn = &CALLBACK_status;
    info.lParam = reinterpret_cast<LPARAM>(&log);
    Script s;
    s.choose("D:\\Work");
    PIDLIST_ABSOLUTE result = nullptr;
    auto run = ui_test::RunScripted(s, [&] { result = SHBrowseForFolderW(&info); });
    ASSERT_EQ(run.failure, "");
    ASSERT_NE(result, nullptr);
    const std::string want = (flags & BIF_STATUSTEXT) ? "D:\\Work shown" : "D:\\Work kept";
    EXPECT_EQ(log.shown, std::vector<std::string>{want}) << flags;
  }
}

// Only "C:\old.img" exists. Choosing "C:\old" gets the default extension, hits the existing file
// and prompts; "no" returns to the dialog, the second choice and "yes" accept it, giving two
// prompts.
TEST(ShellDialogs, SaveDialogAsksBeforeReplacing) {
  ShellSeamScope seam([](const std::u16string& p) { return p == u"C:\\old.img"; });
  CFileDialog save(FALSE, u"img", nullptr, OFN_OVERWRITEPROMPT, u"Images|*.img||");
  // "Images|*.img||" parses into a single filter whose second part is the pattern.
  ASSERT_EQ(save.filters().size(), 1u);
  EXPECT_EQ(save.filters()[0].second, u"*.img");
  Script s;
  s.choose("C:\\old").answer("no").choose("C:\\old").answer("yes");
  INT_PTR r = 0;
  auto run = ui_test::RunScripted(s, [&] { r = save.DoModal(); });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(save.GetPathName(), u"C:\\old.img");
  int prompts = 0;
  for (const auto& l : run.log) prompts += l.find("already exists") != std::string::npos;
  EXPECT_EQ(prompts, 2);
}

// Nothing exists: the chosen file is refused with a box answered "ok", then "cancel" ends the
// dialog with IDCANCEL and no path.
TEST(ShellDialogs, CancelledPickersReturnNothing) {
  ShellSeamScope seam([](const std::u16string&) { return false; });
  CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, u"All|*.*||");
  INT_PTR r = 0;
  auto run = ui_test::RunScripted(Script().choose("C:\\missing.txt").answer("ok").answer("cancel"),
                                  [&] { r = open.DoModal(); });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(r, IDCANCEL);  // the missing file was refused, then the dialog cancelled
  EXPECT_EQ(open.GetPathName(), u"");
}

// A user-interface thread with its own queue, reached by thread id.
class Worker : public CWinThread {
 public:
  // Atomic because the worker thread adds to it and the test thread reads it after Join.
  std::atomic<int> got{0};
  // Consumes WM_APP + 5 messages, adding their wParam; once the total reaches 3 the thread's loop
  // is told to quit, which lets Join return.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_APP + 5) {
      got += static_cast<int>(msg->wParam);
      if (got >= 3) PostQuitMessage(0);
      return TRUE;
    }
    return FALSE;
  }
};

TEST(Threads, PostThreadMessageReachesAUserInterfaceThread) {
  platform::ui::set_time_source(nullptr);
  Worker worker;
  ASSERT_TRUE(worker.CreateThread());
  ASSERT_NE(platform::ui::UiThreadById(worker.m_nThreadID), nullptr);
  // wParam 1 and 2 add to 3, the total that ends the worker's loop.
  EXPECT_TRUE(PostThreadMessageW(worker.m_nThreadID, WM_APP + 5, 1, 0));
  EXPECT_TRUE(PostThreadMessageW(worker.m_nThreadID, WM_APP + 5, 2, 0));
  worker.Join();
  EXPECT_EQ(worker.got.load(), 3);
  // An id with no user-interface thread behind it fails.
  EXPECT_FALSE(PostThreadMessageW(999999, WM_APP, 0, 0));
}

DWORD fake_thread_id() { return 4242; }

TEST(Threads, QueuesTakeTheProcessLayersThreadIds) {
  // The id source is replaced only while the thread is created; the worker keeps 4242 after it is
  // restored.
  platform::ui::set_thread_id_source(&fake_thread_id);
  Worker worker;
  ASSERT_TRUE(worker.CreateThread());
  platform::ui::set_thread_id_source(nullptr);
  EXPECT_EQ(worker.m_nThreadID, 4242u);
  EXPECT_TRUE(PostThreadMessageW(4242, WM_APP + 5, 3, 0));
  worker.Join();
  EXPECT_EQ(worker.got.load(), 3);
}

TEST(Cursors, SetCursorReturnsThePreviousOne) {
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  EXPECT_NE(arrow, wait);
  SetCursor(arrow);
  // Each SetCursor returns the cursor it replaced: arrow, then wait.
  EXPECT_EQ(SetCursor(wait), arrow);
  EXPECT_EQ(SetCursor(hand), wait);
  EXPECT_EQ(GetCursor(), hand);
}

class HoverPage : public CDialog {
 public:
  HoverPage() : CDialog(IDD_MAIN) {}
  std::vector<std::string> seen;
  CStatic label;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_LABEL, label); }
};

// The label records moves and leaves; on each move it asks for a leave notice. Moving over the
// label and then over another control must give one move and then one leave.
TEST(Mouse, MoveAndLeaveWithTrackMouseEvent) {
  struct Tracked : CStatic {
    std::vector<std::string>* seen;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_MOUSEMOVE) {
        seen->push_back("move");
        TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, m_hWnd, 0};
        TrackMouseEvent(&t);
      } else if (m == WM_MOUSELEAVE) {
        seen->push_back("leave");
      }
      return CStatic::WindowProc(m, w, l);
    }
  };
  std::vector<std::string> seen;
  Tracked label;
  label.seen = &seen;
  CDialog page(IDD_MAIN);
  Script s;
  s.expect_dialog(IDD_MAIN).move(IDC_LABEL).move(IDC_NEXT).key("escape");
  auto run = ui_test::RunScripted(s, [&] {
    struct Page : CDialog {
      Tracked* t;
      Page(Tracked* x) : CDialog(IDD_MAIN), t(x) {}
      BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Subclassing happens after the base OnInitDialog, once the dialog's controls exist.
        t->SubclassDlgItem(IDC_LABEL, this);
        return TRUE;
      }
    } p(&label);
    p.DoModal();
  });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"move", "leave"}));
}

}  // namespace

namespace {

// A handler run by a script step opens a message box; the next step answers it.
class AskOnSelect : public CDialog {
 public:
  // Controls page with a handler that opens a message box while a script step's selection is being
  // handled.
  AskOnSelect() : CDialog(IDD_CONTROLS) {}
  CComboBox combo;
  int answer = 0;
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, IDC_COMBO, combo); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Row 0 is FAT32 and row 1 NTFS, matching the test in OnSelect.
    combo.AddString(u"FAT32");
    combo.AddString(u"NTFS");
    return TRUE;
  }

 protected:
  // Runs on the combo's selection change, so the box opens inside the select step; the next step
  // answers it and the answer is kept.
  void OnSelect() { answer = AfxMessageBox(u"Format as " + std::u16string(combo.GetCurSel() == 1 ? u"NTFS" : u"FAT32") + u"?", MB_OKCANCEL); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(AskOnSelect, CDialog)
  ON_CBN_SELCHANGE(IDC_COMBO, &AskOnSelect::OnSelect)
END_MESSAGE_MAP()

TEST(ScriptSteps, AHandlerRunByAStepMayOpenAMessageBox) {
  AskOnSelect page;
  // select_text picks the NTFS row, the handler's box is answered "ok" and Escape closes the page.
  auto run = ui_test::RunScripted(Script().expect_dialog(IDD_CONTROLS).select_text(IDC_COMBO, "NTFS").answer("ok").key("escape"),
                                  [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(page.answer, IDOK);
  bool logged = false;
  for (const auto& l : run.log) logged = logged || l.find("\"Format as NTFS?\"") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A long operation on the page's own thread that moves a progress bar and
// pumps messages between its steps, as a copy does; Cancel stops it.
class LongOperation : public CDialog {
 public:
  // Long operation run inside the Next click handler: it sets the bar's range, pumps between steps
  // and stops early when Cancel sets the flag.
  LongOperation() : CDialog(IDD_PAGE2) {}
  // The bar's range runs from 0 to kSteps, so 40% is position 400.
  static constexpr int kSteps = 1000;
  int stoppedAt = -1;

 protected:
  void OnNext() {
    running_ = true;
    CWnd* bar = GetDlgItem(IDC_PROGRESS);
    bar->SendMessage(PBM_SETRANGE32, 0, kSteps);
    // An earlier stage that leaves the bar full before the operation starts
    // it again from the bottom.
    bar->SendMessage(PBM_SETPOS, kSteps, 0);
    // Five pumps while the bar still shows full give a waiting progress expectation a chance to
    // see the full bar, which must not count.
    for (int k = 0; k < 5; ++k) Pump();
    int i = 0;
    for (; i < kSteps && !cancelled_; ++i) {
      bar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(i + 1), 0);
      Pump();
    }
    // i is the number of steps done when the loop ended, 1000 if never cancelled.
    stoppedAt = i;
    running_ = false;
    EndDialog(IDOK);
  }
  // While the operation runs, Cancel only sets the flag the loop checks; otherwise it closes the
  // page.
  void OnCancel() override {
    if (running_) cancelled_ = true;
    else CDialog::OnCancel();
  }
  // One message of the page, as a copy's pump serves them.
  void Pump() {
    // Serves at most one message per call; IsDialogMessageW handles the page's dialog keys, other
    // messages are dispatched.
    MSG msg;
    if (PeekMessageW(&msg, m_hWnd, 0, 0, PM_REMOVE) && !IsDialogMessageW(m_hWnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DECLARE_MESSAGE_MAP()

 private:
  bool running_ = false, cancelled_ = false;
};
BEGIN_MESSAGE_MAP(LongOperation, CDialog)
  ON_BN_CLICKED(IDC_NEXT, &LongOperation::OnNext)
END_MESSAGE_MAP()

// "expect progress" holds once the bar passes its share, also from the pump
// inside a long operation, so the Cancel after it stops the operation there
// and not at its start or end; a bar left full by the stage before does not
// count; a bar that never gets there fails the script after the budget.
TEST(ScriptSteps, ProgressExpectationLetsCancelLandMidOperation) {
  // The Cancel click is posted once the bar reaches the share and is served by a following pump,
  // so the operation stops within three steps of it; for 40%, between 400 and 403.
  for (int percent : {0, 40, 75}) {
    SCOPED_TRACE(percent);
    LongOperation page;
    auto run = ui_test::RunScripted(
        Script().expect_dialog(IDD_PAGE2).click(IDC_NEXT).expect_progress(IDC_PROGRESS, percent).click(IDCANCEL),
        [&] { page.DoModal(); });
    ASSERT_EQ(run.failure, "");
    // The click is posted when the bar holds and served by the next pump.
    EXPECT_GE(page.stoppedAt, LongOperation::kSteps * percent / 100);
    EXPECT_LE(page.stoppedAt, LongOperation::kSteps * percent / 100 + 3);
  }
  // A page whose bar never moves fails the expectation after the 1000 ms budget.
  CDialog idle(IDD_PAGE2);
  auto run = ui_test::RunScripted(Script().expect_dialog(IDD_PAGE2).expect_progress(IDC_PROGRESS, 10).click(IDCANCEL),
                                  [&] { idle.DoModal(); }, 1000);
  EXPECT_NE(run.failure.find("expected progress, but it stands at 0%"), std::string::npos) << run.failure;
}

// A long operation that holds something others wait for across its pumps
// (as the tree copy holds its group of file calls) and lets it go only when
// a pump would let anything act.
class HoldingOperation : public CDialog {
 public:
  // Long operation that holds something across its pumps and lets it go through BeforeActing
  // callbacks, counting each release.
  HoldingOperation() : CDialog(IDD_PAGE2) {}
  static constexpr int kSteps = 400;
  int letGo = 0;            // times it was let go
  bool heldAtCancel = true; // whether it was held when Cancel was served
  bool heldInBox = true;    // whether it was held while a message box waited
  bool ask = false;         // asks a question half-way

 protected:
  void OnNext() {
    running_ = true;
    CWnd* bar = GetDlgItem(IDC_PROGRESS);
    bar->SendMessage(PBM_SETRANGE32, 0, kSteps);
    // held_ is set again at every step, so each pump that releases it counts once in letGo.
    for (int i = 0; i < kSteps && !cancelled_; ++i) {
      held_ = true;
      bar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(i + 1), 0);
      // Half-way (step 200) it asks a question; the guard releases the hold if the box's loop
      // acts, and heldInBox records whether it was still held after the box returns.
      if (ask && i == kSteps / 2) {
        platform::ui::BeforeActing guard([&] { held_ = false; });
        AfxMessageBox(u"Go on?", MB_OK);
        heldInBox = held_;
      }
      Pump();
    }
    running_ = false;
    EndDialog(IDOK);
  }
  void OnCancel() override {
    // Cancel records whether the hold was still on when it was served, then stops the loop.
    if (!running_) return CDialog::OnCancel();
    heldAtCancel = held_;
    cancelled_ = true;
  }
  // Unlike LongOperation, this pump drains every waiting message. The guard's callback counts a
  // release only if something was held.
  void Pump() {
    platform::ui::BeforeActing guard([&] {
      if (held_) ++letGo;
      held_ = false;
    });
    MSG msg;
    while (PeekMessageW(&msg, m_hWnd, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(m_hWnd, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
  }
  DECLARE_MESSAGE_MAP()

 private:
  bool running_ = false, cancelled_ = false;
  bool held_ = false;
};
BEGIN_MESSAGE_MAP(HoldingOperation, CDialog)
  ON_BN_CLICKED(IDC_NEXT, &HoldingOperation::OnNext)
END_MESSAGE_MAP()

// Pumps whose script step only looks (a progress expectation, or an answer
// for a box not open yet) run nothing: what the operation holds stays held
// across them. The pump that serves the Cancel click, and a message box's
// loop that waits, let it go first.
TEST(ScriptSteps, WhatAnOperationHoldsIsLetGoOnlyBeforeSomethingActs) {
  {
    // Only the pump serving the Cancel click should release; pumps that only check progress keep
    // the hold, so letGo stays between 1 and 3.
    HoldingOperation page;
    auto run = ui_test::RunScripted(
        Script().expect_dialog(IDD_PAGE2).click(IDC_NEXT).expect_progress(IDC_PROGRESS, 50).click(IDCANCEL),
        [&] { page.DoModal(); });
    ASSERT_EQ(run.failure, "");
    EXPECT_FALSE(page.heldAtCancel) << "the Cancel click was served while the operation held on";
    EXPECT_GE(page.letGo, 1);
    EXPECT_LE(page.letGo, 3) << "pumps with nothing to do let go";
  }
  {
    // With the question asked, the waiting message box releases the hold, and pumps where the
    // answer waits for a box not yet open do not.
    HoldingOperation page;
    page.ask = true;
    auto run = ui_test::RunScripted(Script().expect_dialog(IDD_PAGE2).click(IDC_NEXT).answer("ok"),
                                    [&] { page.DoModal(); });
    ASSERT_EQ(run.failure, "");
    EXPECT_FALSE(page.heldInBox) << "held while the message box waited for its answer";
    EXPECT_LE(page.letGo, 3) << "an answer waiting for its box let go at every pump";
  }
}

}  // namespace

namespace {

// Keys close boxes with the button they stand for: Enter takes the default button, which
// MB_DEFBUTTON2 or 3 moves, Escape takes Cancel, or OK in an OK-only box.
TEST(MessageBoxes, KeysAnswerCodesAndDefaultButtons) {
  struct Case {
    UINT type;
    const char* key;
    int want;
  };
  const Case cases[] = {
      {MB_YESNO, "enter", IDYES},
      {MB_YESNO | MB_DEFBUTTON2, "enter", IDNO},
      {MB_OKCANCEL, "escape", IDCANCEL},
      {MB_OK, "escape", IDOK},                   // an OK-only box closes with OK
      {MB_RETRYCANCEL | MB_ICONERROR, "enter", IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "enter", IDIGNORE},
      {MB_YESNOCANCEL | MB_TASKMODAL, "escape", IDCANCEL},
      // A button's letter, alone or with Alt, answers with that button.
      {MB_YESNO | MB_DEFBUTTON2, "y", IDYES},
      {MB_YESNO, "alt+n", IDNO},
      {MB_ABORTRETRYIGNORE, "i", IDIGNORE},
  };
  // Each case shows a box, sends one key and checks the return code.
  for (const auto& c : cases) {
    int answer = 0;
    auto run = ui_test::RunScripted(Script().key(c.key),
                                    [&] { answer = MessageBoxW(nullptr, u"Sure?", u"Question", c.type); });
    EXPECT_EQ(run.failure, "") << c.type;
    EXPECT_EQ(answer, c.want) << c.type << " " << c.key;
  }
  // Escape in a Yes/No box does nothing: the script ends with it open.
  auto run = ui_test::RunScripted(Script().key("escape"), [&] { MessageBoxW(nullptr, u"Sure?", u"Q", MB_YESNO); });
  // Escape in a Yes/No box has no button to press, so the box stays open and the script ends with
  // it waiting.
  EXPECT_NE(run.failure.find("message box \"Q\" waits for input"), std::string::npos) << run.failure;
}

// A name typed relative to the dialog's folder is joined to it, its "."
// and ".." steps taken (never above the drive); a root-relative name goes on
// the folder's drive; full, drive-relative and network paths stand as typed,
// as does any name when the dialog shows no folder.
TEST(ShellDialogs, TypedNamesResolveAgainstTheFolder) {
  // Relative names are joined to the folder and "." and ".." resolved. "..\..\..\x.iso" climbs two
  // levels to the drive root, and the third ".." stops there, giving "C:\x.iso". A trailing
  // backslash stays.
  const std::u16string folder = u"C:\\Program Files\\Pellimor";
  struct Case {
    std::u16string folder, typed, want;
  } cases[] = {
      {folder, u"win.iso", u"C:\\Program Files\\Pellimor\\win.iso"},
      {folder, u"images\\win.iso", u"C:\\Program Files\\Pellimor\\images\\win.iso"},
      {folder, u"./images/win.iso", u"C:\\Program Files\\Pellimor\\images\\win.iso"},
      {folder, u"..\\other\\x.iso", u"C:\\Program Files\\other\\x.iso"},
      {folder, u"..\\..\\..\\x.iso", u"C:\\x.iso"},
      {folder, u"\\x.iso", u"C:\\x.iso"},
      {folder, u"images\\", u"C:\\Program Files\\Pellimor\\images\\"},
      {folder, u"D:\\full.iso", u"D:\\full.iso"},
      {folder, u"D:rel.iso", u"D:rel.iso"},
      {folder, u"\\\\server\\share\\x.iso", u"\\\\server\\share\\x.iso"},
      {u"I:\\", u"test.iso", u"I:\\test.iso"},
      {u"", u"images\\win.iso", u"images\\win.iso"},
  };
  // Full, drive-relative and network paths stand as typed, as does any name when the folder is
  // empty.
  for (const Case& c : cases)
    EXPECT_EQ(platform::ui::ResolveInFolder(c.folder, c.typed), c.want) << platform::to_utf8(c.typed);
}

TEST(ShellDialogs, BareNamesLandInTheInitialFolder) {
  // No file exists, so no overwrite prompt comes. The bare name joins the initial folder and gets
  // the default extension: "D:\Logs\report.txt".
  ShellSeamScope seam([](const std::u16string&) { return false; });
  CFileDialog save(FALSE, u"txt", nullptr, OFN_OVERWRITEPROMPT, u"Text|*.txt||");
  save.m_ofn.lpstrInitialDir = u"D:\\Logs";
  auto run = ui_test::RunScripted(Script().choose("report"), [&] { save.DoModal(); });
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(save.GetPathName(), u"D:\\Logs\\report.txt");
}

}  // namespace
