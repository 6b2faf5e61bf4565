// Drummetworks on the WinPE demo PC: the machine that `simpc demo DIR --winpe`
// makes (WinPE OS facts, an X: drive with the system tools, the install
// folder mounted inside X:), start-up detecting WinPE mode from
// X:\Drummetworks, the compact main dialog with menu 129, the RAID driver
// page loading the demo's package with drvload, and Exit asking before
// wpeutil shuts the system down.
#include <gtest/gtest.h>
#include <QImage>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mainapp/shell/drummet_app.h"
#include "mainapp/shell/main_dialog.h"
#include "resources/menu_commands.h"
#include "platform/core/clock.h"
#include "platform/core/process_exit.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_set.h"
#include "platform/machine/demo.h"
#include "platform/machine/machine.h"
#include "platform/process/shutdown.h"
#include "platform/process/standins.h"
#include "platform/registry/live_registry.h"
#include "platform/storage/mount_manager.h"
#include "platform/storage/volume_api.h"
#include "platform/ui/headless_driver.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/disk/fixture_images.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::machine::HostMount;
using platform::machine::MachineConfig;

// The staged install folder of this build, <build>/stage/Drummetworks; the
// test program lies in <build>/tests/shell.
std::string StageFolder() {
  // Three parent steps lead from the test program to the build folder, for example
  // /b/tests/shell/winpe_test to /b/stage/Drummetworks.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path().parent_path() / "stage" / "Drummetworks").string();
}

// The build's simpc, <build>/bin/simpc.
std::string SimpcPath() {
  // The same three steps as StageFolder, ending in bin/simpc.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path().parent_path() / "bin" / "simpc").string();
}

std::string ReadHostFile(const std::string& path) {
  // Reads the whole host file in binary; a missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole file through the simulated PC's file API; empty when it cannot be read.
std::string ReadMachineFile(const std::u16string& path) {
  // Reads 4096 bytes at a time until ReadFile fails or returns no bytes.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

// Collects the name of every entry matching the pattern; a pattern that matches nothing gives an
// empty set.
std::set<std::u16string> ListFolder(const std::u16string& pattern) {
  std::set<std::u16string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

class WinPEDemoTest : public ::testing::Test {
 protected:
  // One WinPE demo PC for the whole suite, with the build's install folder
  // mounted as drummetworks does it.
  static void SetUpTestSuite() {
    // A creation failure skips the mount through &&; either failure stays in ok_ and error_, and
    // every test's SetUp reports it.
    root_ = test_support::MakeTempFolder("winpe-test");
    machine_ = root_ + "/pc";
    ok_ = platform::machine::CreateWinPEDemoMachine(machine_, &error_) &&
          platform::machine::MountProgramFolder(machine_, "Drummetworks", StageFolder(), &program_folder_, &error_);
  }
  // Removes the demo PC and every case folder the tests made under root_.
  static void TearDownTestSuite() { fs::remove_all(root_); }

  void SetUp() override {
    ASSERT_TRUE(ok_) << error_;
    // Without the staged folder the byte-for-byte and start-up checks would have nothing to
    // compare.
    ASSERT_TRUE(fs::exists(StageFolder() + "/Resources/inf.dll"))
        << "the staged install folder " << StageFolder() << " is missing: build drummetworks_stage";
    // Script waits of seconds then pass on the virtual clock.
    platform::Clock::instance().set_mode(platform::Clock::Mode::Virtual);
    // The mount manager is reset before the machine is opened and rescanned after it, and drivers
    // are released, so each test starts from the machine's own drives rather than from state an
    // earlier test left.
    platform::storage::ResetMountManager();
    std::string error;
    ASSERT_TRUE(platform::machine::OpenMachine(machine_, &error)) << error;
    platform::storage::RescanAll();
    platform::fs::ReleaseAllDrivers();
  }
  // Undoes SetUp and anything a test installed: the shutdown handler, replaced programs, drivers,
  // mounts, the current machine and the live registry.
  void TearDown() override {
    platform::process::SetShutdownHandler(nullptr);
    platform::process::RegisterStandardPrograms();
    platform::fs::ReleaseAllDrivers();
    platform::storage::ResetMountManager();
    platform::machine::SetCurrent(nullptr);
    platform::registry::CloseLiveRegistry();
  }

  static std::string MachineLog() { return ReadHostFile(machine_ + "/machine.log"); }

  // Shared by every test in the suite; SetUpTestSuite fills them once.
  static inline std::string root_, machine_, program_folder_, error_;
  static inline bool ok_ = false;
};

TEST_F(WinPEDemoTest, TheDemoPcRunsWinPEWithTheProgramOnItsXDrive) {
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(platform::machine::ReadMachineConfig(machine_, &config, &error)) << error;
  EXPECT_TRUE(config.os.winpe);
  EXPECT_EQ(config.os.windows_folder, "X:\\Windows");
  EXPECT_EQ(config.os.system_folder, "X:\\Windows\\System32");
  EXPECT_EQ(config.os.temp_folder, "X:\\Windows\\Temp");
  // The streamed message names what the three disks are there for.
  EXPECT_EQ(config.disks.size(), 3u) << "the demo PC's disks, to copy from and to";
  EXPECT_EQ(program_folder_, "X:\\Drummetworks");
  EXPECT_EQ(platform::machine::ProgramFolderOn(config, "Drummetworks"), "X:\\Drummetworks");

  // X: is a RAM disk, while C: stays a fixed disk.
  EXPECT_EQ(GetDriveTypeW(u"X:\\"), DRIVE_RAMDISK);
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED) << "the PC's own system disk is still there";
  // The X: root lists the mounted install folder beside the medium's folders.
  std::set<std::u16string> root = ListFolder(u"X:\\*");
  for (const char16_t* name : {u"Windows", u"Drivers", u"Drummetworks"}) EXPECT_TRUE(root.count(name)) << platform::to_utf8(name);
  // Each tool must exist as a file, not a folder.
  for (const char16_t* tool : {u"drvload.exe", u"wpeutil.exe", u"bcdedit.exe", u"cmd.exe", u"opera.exe"}) {
    DWORD attributes = GetFileAttributesW((u"X:\\Windows\\System32\\" + std::u16string(tool)).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        << platform::to_utf8(tool);
  }
  // The install folder inside X: is the build's staged folder, byte for byte.
  for (const char* file : {"Resources/inf.dll", "Resources/001.dll", "Help/index.htm"}) {
    std::string name = file;
    std::u16string inside = u"X:\\Drummetworks\\" + platform::to_utf16(name);
    // The list uses forward slashes; the machine's paths need backslashes.
    for (char16_t& c : inside)
      if (c == u'/') c = u'\\';
    std::string host = ReadHostFile(StageFolder() + "/" + name);
    // An empty host file would match the empty string that ReadMachineFile returns on failure, so
    // it is refused first.
    ASSERT_FALSE(host.empty()) << name;
    EXPECT_EQ(ReadMachineFile(inside), host) << name;
  }
  // The demo's RAID package holds a [Version] section.
  EXPECT_NE(ReadMachineFile(u"X:\\Drivers\\DemoRaid\\demoraid.inf").find("[Version]"), std::string::npos);
}

TEST_F(WinPEDemoTest, SimpcMakesTheWinPEDemoWithItsOption) {
  ASSERT_TRUE(fs::exists(SimpcPath())) << "build simpc: " << SimpcPath();
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool winpe;
    const char* says;  // in the output
  };
  const std::string dir = root_ + "/simpc-demo";
  // DIR may stand before or after --winpe; the fourth case reuses the first case's folder, and the
  // last three are refused on their arguments.
  const Case cases[] = {
      {{"demo", dir + "-a", "--winpe"}, true, true, "WinPE demo PC created in"},
      {{"demo", "--winpe", dir + "-b"}, true, true, "WinPE demo PC created in"},
      {{"demo", dir + "-c"}, true, false, "demo PC created in"},
      {{"demo", dir + "-a", "--winpe"}, false, true, "already holds a machine"},
      {{"demo", dir + "-d", "--winpe", "--fast"}, false, false, "unknown option \"--fast\""},
      {{"demo", "--winpe"}, false, false, "demo takes DIR and at most one of --winpe and --gpt"},
      {{"demo", dir + "-e", "--winpe", "--gpt"}, false, false, "demo takes --winpe or --gpt, not both"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {SimpcPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string output, error;
    // The case with only "--winpe" has two arguments, so args[2] is read only when it exists.
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    const bool ok = platform::machine::RunHostTool(argv, &output, &error);
    EXPECT_EQ(ok, c.ok) << output << error;
    EXPECT_NE((output + error).find(c.says), std::string::npos) << output << error;
    if (!c.ok) continue;
    // The folder made is whichever of the two arguments is not --winpe.
    const std::string made = c.args[1] == "--winpe" ? c.args[2] : c.args[1];
    std::string shown;
    ASSERT_TRUE(platform::machine::RunHostTool({SimpcPath(), "show", made}, &shown, &error)) << error;
    // simpc show reports "WinPE yes" or "WinPE no", and names winpe-x only for a WinPE machine.
    EXPECT_NE(shown.find(c.winpe ? "WinPE yes" : "WinPE no"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("winpe-x") != std::string::npos, c.winpe) << shown;
  }
  // The case refused for --fast must not have made its folder.
  EXPECT_FALSE(fs::exists(dir + "-d")) << "a refused command makes nothing";
}

TEST_F(WinPEDemoTest, TheProgramFolderMountFollowsTheMachine) {
  struct Case {
    const char* what;
    bool winpe;
    bool x_drive;
    const char* existing_path;  // an earlier [mount drummetworks], or null
    const char* folder;         // where the program lies then; null: refused
  };
  const Case cases[] = {
      {"Windows", false, false, nullptr, "C:\\Program Files\\Drummetworks"},
      {"WinPE", true, true, nullptr, "X:\\Drummetworks"},
      {"WinPE after a Windows run", true, true, "C:\\Program Files\\Drummetworks", "X:\\Drummetworks"},
      {"Windows after a WinPE run", false, true, "X:\\Drummetworks", "C:\\Program Files\\Drummetworks"},
      {"WinPE without its X: drive", true, false, nullptr, nullptr},
  };
  // Each case rebuilds one machine folder from scratch with only the mounts the case lists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root_ + "/mount-case";
    fs::remove_all(dir);
    std::string error;
    ASSERT_TRUE(platform::machine::CreateMachineFolder(dir, &error)) << error;
    MachineConfig config;
    config.os.winpe = c.winpe;
    // The X: drive the WinPE cases need; the last case leaves it out on purpose.
    if (c.x_drive) config.mounts.push_back(HostMount{"x", "X:", "x-drive", false, "ramdisk"});
    // A program-folder mount left on the other drive by an earlier run.
    if (c.existing_path) config.mounts.push_back(HostMount{"drummetworks", c.existing_path, "/elsewhere", false, "fixed"});
    std::ofstream(dir + "/machine.ini", std::ios::trunc) << platform::machine::FormatMachineIni(config);
    // Kept to prove that a refused mount leaves machine.ini byte for byte as it was.
    const std::string before = ReadHostFile(dir + "/machine.ini");

    // Twice: the second call finds the mount in place and changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
      std::string folder;
      bool ok = platform::machine::MountProgramFolder(dir, "Drummetworks", "/stage", &folder, &error);
      // With no X: drive the first pass already fails, so the second pass is skipped.
      if (!c.folder) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("no X: drive"), std::string::npos) << error;
        EXPECT_EQ(ReadHostFile(dir + "/machine.ini"), before) << "a refused mount leaves the file alone";
        break;
      }
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(folder, c.folder);
    }
    if (!c.folder) continue;
    MachineConfig after;
    ASSERT_TRUE(platform::machine::ReadMachineConfig(dir, &after, &error)) << error;
    std::vector<HostMount> programs;
    for (const HostMount& m : after.mounts)
      if (m.name == "drummetworks") programs.push_back(m);
    // Exactly one program mount remains: its path follows the machine's OS and its host stays as
    // it was; for "Windows after a WinPE run" the two mounts stay two, with the path now
    // C:\Program Files\Drummetworks and the host still /elsewhere.
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].path, c.folder);
    EXPECT_EQ(programs[0].host, c.existing_path ? "/elsewhere" : "/stage") << "a mount of the user's keeps its host";
    EXPECT_EQ(after.mounts.size(), config.mounts.size() + (c.existing_path ? 0 : 1));
  }
  std::string folder, error;
  // Empty names and names with a colon, a backslash, or a bracket and line break are each refused,
  // checked against the folder the last case left.
  for (const char* bad : {"", "Drum:met", "a\\b", "x]\n[disk 5"}) {
    EXPECT_FALSE(platform::machine::MountProgramFolder(root_ + "/mount-case", bad, "/stage", &folder, &error)) << bad;
    EXPECT_NE(error.find("not a program folder name"), std::string::npos) << error;
  }
  // A folder with no machine in it is refused, and the error names machine.ini.
  EXPECT_FALSE(platform::machine::MountProgramFolder(root_ + "/no-machine", "Drummetworks", "/stage", &folder, &error));
  EXPECT_NE(error.find("machine.ini"), std::string::npos) << error;
}

TEST_F(WinPEDemoTest, StartUpFromXRunsInWinPEModeAndLeavesThroughTheShutDownQuestion) {
  // The system going down takes the program with it: here it ends the
  // program's message loop.
  std::mutex mutex;
  std::vector<platform::process::ShutdownRequest> requests;
  platform::process::SetShutdownHandler([&](const platform::process::ShutdownRequest& request) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request);
    }
    PostMessageW(ShellState.MainDialogHandle, WM_QUIT, 0, 0);
  });
  CDrummetApp app;
  app.SetProgramPath(u"X:\\Drummetworks\\Drummetworks.exe");
  app.SetCommandLine(u"X:\\Drummetworks\\Drummetworks.exe");
  platform::ui::Script script;
  // Menu 129 has Driver Installation: page 218 browses (1143) to the demo's package and installs
  // it (1145); Exit is answered No once, the dialog stays after 2 s, and then Yes.
  script.expect_dialog(102)
      .expect_visible(1183)
      .expect_visible(1195)
      // Driver Installation is in menu 129 only.
      .menu(static_cast<int>(shell::kCmdDriverInstallation))
      .expect_dialog(218)
      .click(1143)
      .choose("X:\\Drivers\\DemoRaid\\demoraid.inf")
      .expect_enabled(1145)
      .click(1145)
      .answer("ok")
      .expect_dialog(102)
      .menu(static_cast<int>(shell::kCmdExit))
      .answer("no")
      .wait(2000)
      .expect_dialog(102)
      .menu(static_cast<int>(shell::kCmdExit))
      .answer("yes");
  BOOL result = TRUE;
  auto run = disk_fixture::RunHeadless(script, [&] { result = app.InitInstance(); });
  ASSERT_FALSE(run.exited) << "the program ended with code " << run.exit_code << "\n" << run.log;
  ASSERT_EQ(run.failure, "") << run.log;
  // InitInstance gives FALSE once the main dialog has ended.
  EXPECT_FALSE(result);
  EXPECT_TRUE(ShellState.winPEMode);
  EXPECT_EQ(ShellState.programFolder, u"X:\\Drummetworks");
  EXPECT_EQ(ShellState.languageName, u"English") << "from the staged settings record";
  EXPECT_EQ(ShellState.textFontHeight, 18);

  // The question was asked twice, and only Yes shut the system down, through
  // wpeutil started from X:\Windows\System32.
  const std::string question = platform::to_utf8(LookupString(u"IDS_EXITSYSTEM").GetString());
  ASSERT_FALSE(question.empty());
  // The comparison with the key makes sure a real text was read from the staged language file.
  ASSERT_NE(question, "IDS_EXITSYSTEM") << "the staged language file was read";
  size_t asked = 0;
  const std::string text = run.log;
  // The log is searched for the question's first 24 bytes; each search restarts one byte past the
  // last hit.
  for (size_t at = text.find(question.substr(0, 24)); at != std::string::npos; at = text.find(question.substr(0, 24), at + 1))
    ++asked;
  EXPECT_EQ(asked, 2u) << text;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source, "wpeutil");
    EXPECT_EQ(requests[0].kind, platform::process::ShutdownKind::Shutdown);
  }
  // Lines written before the system went down (the stand-in's own start and
  // end lines may follow later, from its thread).
  const std::string machine_log = MachineLog();
  // The program= and arguments= fields show each backslash doubled, while the drvload "loaded"
  // line shows single backslashes; setres runs at 1024 by 768 with 32 bits.
  for (const char* line : {"program=\"X:\\\\Drummetworks\\\\setres.exe\" arguments=\"h1024 v768 b32\"",
                           "arguments=\"X:\\\\Drivers\\\\DemoRaid\\\\demoraid.inf\" folder=\"X:\\\\Windows\\\\System32\"",
                           "loaded \"X:\\Drivers\\DemoRaid\\demoraid.inf\"",
                           "file=\"wpeutil.exe\" parameters=\"shutdown\" folder=\"X:\\\\Windows\\\\System32\"",
                           "shutdown: source=wpeutil kind=shutdown"})
    EXPECT_NE(machine_log.find(line), std::string::npos) << line << "\n" << machine_log;
  // The log never names ZvqThunk under WinPE.
  EXPECT_EQ(machine_log.find("ZvqThunk"), std::string::npos) << "no shadow-copy companion under WinPE";
}

// The main dialog whose run Enter ends (the focused task picture would
// otherwise take it and start its task).
class EnterEndsDialog : public CDrummetDlg {
 public:
  // Enter is taken before the base class translates it and goes to OnOK, which LayoutDialog
  // overrides to record the layout.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
      OnOK();
      return TRUE;
    }
    return CDrummetDlg::PreTranslateMessage(msg);
  }
};

// Records the dialog's geometry before and after its initialisation.
class LayoutDialog : public EnterEndsDialog {
 public:
  // The window's top-left and the client origin are taken before the base initialisation moves
  // anything; the offset is the left frame's width in x and the caption plus top frame in y.
  BOOL OnInitDialog() override {
    GetWindowRect(&initial_window);
    POINT origin{0, 0};
    ClientToScreen(&origin);
    client_offset = {origin.x - initial_window.left, origin.y - initial_window.top};
    return CDrummetDlg::OnInitDialog();
  }
  // Each control's rectangle is stored in client coordinates, with the strip's visibility and
  // bitmap, before the dialog ends.
  void OnOK() override {
    GetWindowRect(&final_window);
    for (int id : {1183, 1193, 1173, 1194, 1006, 1002, 1007, 1003, 1004, 1195, 1072, 1001}) {
      RECT r{};
      GetDlgItem(id)->GetWindowRect(&r);
      ScreenToClient(&r);
      controls[id] = r;
    }
    strip_visible = GetDlgItem(1195)->IsWindowVisible() != FALSE;
    strip_picture = static_cast<CStatic*>(GetDlgItem(1195))->GetBitmap() != nullptr;
    EndDialog(IDOK);
  }
  RECT initial_window{}, final_window{};
  POINT client_offset{};
  std::map<int, RECT> controls;
  bool strip_visible = false;
  bool strip_picture = false;  // the strip shows its bitmap
};

TEST_F(WinPEDemoTest, TheMainDialogIsCompactUnderWinPE) {
  LayoutDialog windows, winpe;
  for (LayoutDialog* dialog : {&windows, &winpe}) {
    const bool pe = dialog == &winpe;
    // Reset before each run, so the Windows run's state cannot leak into the WinPE run.
    ShellState = ShellStateRecord{};
    ShellState.winPEMode = pe;
    ShellState.programFolder = pe ? u"X:\\Drummetworks" : u"C:\\Program Files\\Drummetworks";
    platform::ui::Script script;
    script.expect_dialog(102).key("enter");
    std::ostringstream log;
    platform::ui::DriverOptions options;
    options.log = &log;
    std::string failure;
    {
      platform::ui::HeadlessSession session(script, options);
      // With the trap, an exit from the program arrives as ProcessExit and is reported as a
      // failure instead of ending the test program.
      platform::ScopedExitTrap trap;
      try {
        dialog->DoModal();
      } catch (const platform::ui::ScriptFailure& e) {
        failure = e.what();
      } catch (const platform::ProcessExit& e) {
        failure = "ended with " + std::to_string(e.code);
      }
    }
    ASSERT_EQ(failure, "") << log.str();
  }
  const POINT frame = winpe.client_offset;  // left frame; caption and top frame
  ASSERT_GT(frame.x, 0);
  ASSERT_GT(frame.y, 10);
  struct Shift {
    int control, up;
  };
  // Adding the frame offset keeps each control where it lay relative to the window's outer corner;
  // it then rises by up pixels, so with a frame of 8 by 31 a control at (10, 100) moves to (18,
  // 67) for an up of 64.
  const Shift shifts[] = {{1183, 2},  {1193, 28}, {1173, 26}, {1194, 32}, {1006, 64},
                          {1002, 64}, {1007, 64}, {1003, 64}, {1004, 64}, {1195, 80}};
  for (const Shift& s : shifts) {
    SCOPED_TRACE(s.control);
    const RECT& was = windows.controls[s.control];
    const RECT& now = winpe.controls[s.control];
    EXPECT_EQ(now.left, was.left + frame.x);
    EXPECT_EQ(now.top, was.top + frame.y - s.up);
    EXPECT_EQ(now.right - now.left, was.right - was.left);
    EXPECT_EQ(now.bottom - now.top, was.bottom - was.top);
  }
  // These two controls keep their client position in both modes.
  for (int unmoved : {1072, 1001}) {
    EXPECT_EQ(winpe.controls[unmoved].left, windows.controls[unmoved].left) << unmoved;
    EXPECT_EQ(winpe.controls[unmoved].top, windows.controls[unmoved].top) << unmoved;
  }
  // The window loses the left frame's width and the caption, the top frame
  // and 32 pixels of height; Windows keeps the resource's size.
  const RECT& a = windows.final_window;
  const RECT& b = winpe.final_window;
  // Under Windows the window keeps the size it had before initialisation.
  EXPECT_EQ(a.right - a.left, windows.initial_window.right - windows.initial_window.left);
  EXPECT_EQ(a.bottom - a.top, windows.initial_window.bottom - windows.initial_window.top);
  EXPECT_EQ(b.right - b.left, (a.right - a.left) - frame.x);
  EXPECT_EQ(b.bottom - b.top, (a.bottom - a.top) - frame.y - 32);
  // The pictures still lie inside the smaller window.
  for (int picture : {1006, 1002, 1007, 1003, 1004})
    EXPECT_LE(winpe.controls[picture].bottom + winpe.client_offset.y, b.bottom - b.top) << picture;
  EXPECT_TRUE(winpe.strip_visible) << "placing the strip shows it";
  EXPECT_TRUE(winpe.strip_picture) << "the strip shows bitmap 274";
  // Under Windows the strip stays hidden.
  EXPECT_FALSE(windows.strip_visible);
}

}  // namespace

// The remaining WinPE time lies inside the banner, which the compact layout
// brings above it; as a transparent label it must still show over the
// banner and change as the time runs: pictures of its rectangle taken at
// each tick of the clock timer hold light text pixels and differ.
class TimeTextDialog : public EnterEndsDialog {
 public:
  // The base handles the message first, so each capture shows the label after timer 1224 has
  // updated it.
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    LRESULT result = CDrummetDlg::WindowProc(message, w, l);
    if (message == WM_TIMER && w == 1224) Capture();
    return result;
  }
  // Ends without recording anything; only the timer's pictures matter here.
  void OnOK() override { EndDialog(IDOK); }
  void Capture() {
    // Without a window model nothing is captured, and the count assertion then fails.
    platform::ui::Window* model = platform::ui::FindWindowModel(m_hWnd);
    if (!model) return;
    RECT r{}, window{};
    GetDlgItem(1183)->GetWindowRect(&r);
    GetWindowRect(&window);
    // The label's rectangle in window coordinates, since RenderWindow draws the whole window
    // including its frame.
    const QRect area(r.left - window.left, r.top - window.top, r.right - r.left, r.bottom - r.top);
    pictures.push_back(platform::ui::RenderWindow(*model).copy(area));
  }
  std::vector<QImage> pictures;
};

TEST_F(WinPEDemoTest, TheRemainingTimeShowsOverTheBannerAndChanges) {
  ShellState.winPEMode = true;
  ShellState.programFolder = u"X:\\Drummetworks";
  TimeTextDialog dialog;
  platform::ui::Script script;
  // Three and a half seconds on the virtual clock before Enter ends the dialog.
  script.expect_dialog(102).wait(3500).key("enter");
  std::ostringstream log;
  platform::ui::DriverOptions options;
  options.log = &log;
  std::string failure;
  {
    platform::ui::HeadlessSession session(script, options);
    platform::ScopedExitTrap trap;
    try {
      dialog.DoModal();
    } catch (const platform::ui::ScriptFailure& e) {
      failure = e.what();
    }
  }
  ASSERT_EQ(failure, "") << log.str();
  // At least three ticks must have been captured during the wait.
  ASSERT_GE(dialog.pictures.size(), 3u);
  auto light_pixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // A pixel counts as light when all three channels exceed 200.
        if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) ++count;
      }
    return count;
  };
  const QImage& first = dialog.pictures.front();
  const QImage& last = dialog.pictures.back();
  EXPECT_GT(light_pixels(first), 20) << "the white time text is drawn";
  // The first and last captures must differ, so the text was redrawn as the time ran.
  EXPECT_NE(first, last) << "the text changes from one tick to the next";
}
