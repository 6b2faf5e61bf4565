// The restart and shut-down prompts on the virtual clock, the system exit
// under Windows and WinPE, and enabling one privilege of the process token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mainapp/shell/restart_prompt.h"
#include "mainapp/shell/shutdown_prompt.h"
#include "mainapp/shell/system_exit.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/process/privilege.h"
#include "platform/process/process.h"
#include "platform/process/shutdown.h"
#include "platform/process/standins.h"
#include "platform/ui/headless_driver.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/disk/fixture_images.h"

namespace {

namespace fs = std::filesystem;
using platform::process::ProgramStart;
using platform::process::ShutdownKind;
using platform::process::ShutdownRequest;

// Each test gets a simulated PC whose X: drive holds wpeutil.exe, recorders for every wpeutil
// start and every shutdown request, and a language table with the three restart texts.
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = pc_.folder();
    // The host folder made here becomes X: through the appended [mount X] section, so
    // X:\Windows\System32\wpeutil.exe exists on the simulated machine; append mode keeps what pc_
    // already wrote to machine.ini.
    fs::create_directories(dir + "/driveX/Windows/System32");
    std::ofstream(dir + "/driveX/Windows/System32/wpeutil.exe") << "MZ";
    std::ofstream ini(dir + "/machine.ini", std::ios::app);
    ini << "\n[mount X]\npath = X:\nhost = " << dir << "/driveX\ndrive_type = fixed\n";
    ini.close();
    // The WinPE test expects wpeutil's current folder to be exactly this path.
    pc_.SetIni("os", "system_folder", "X:\\Windows\\System32");
    // Booting comes after the ini edit and SetIni, so the machine starts with the mount and system
    // folder already set.
    pc_.Boot();
    // A start of wpeutil.exe is only recorded and reports exit code 0; TearDown puts the standard
    // programs back.
    platform::process::RegisterProgram(u"wpeutil.exe", [this](const ProgramStart& start) -> DWORD {
      wpeutil_.push_back(start);
      return 0;
    });
    // Shutdowns are recorded, not carried out; TearDown clears the handler again.
    platform::process::SetShutdownHandler([this](const ShutdownRequest& r) { shutdowns_.push_back(r); });
    ShellState.messageCaption = u"Drummetworks";
    // Entries alternate key and text, so six entries make the three lines that languageLineCount
    // states.
    LanguageTable.strings = {u"IDS_Restart", u"Restart to see the new disk?", u"IDS_RestartNow", u"Restart Now",
                             u"IDS_RestartLater", u"Restart Later"};
    LanguageTable.languageLineCount = 3;
    // 7 is neither 0 nor 1, so a test can see whether the prompt wrote restartAccepted at all.
    restartAccepted = 7;
  }
  void TearDown() override {
    platform::process::SetShutdownHandler({});
    platform::process::RegisterStandardPrograms();
  }

  template <class Dialog>
  std::string RunHeadless(platform::ui::Script script, Dialog& dialog, INT_PTR* result = nullptr) {
    auto run = disk_fixture::RunHeadless(script, [&] {
      INT_PTR r = dialog.DoModal();
      if (result) *result = r;
    });
    // An empty string means success; otherwise the failure comes with the driver's log, so the
    // ASSERT message shows what the dialog did.
    return run.failure.empty() ? run.failure : run.failure + "\n" + run.log;
  }

  disk_fixture::SimulatedPc pc_;
  std::vector<ProgramStart> wpeutil_;
  std::vector<ShutdownRequest> shutdowns_;
};

// Every %TIME% in the caller's text becomes the seconds left, counting down from 20; after 1000 +
// 18000 + 1000 + 1000 ms, 21 one-second ticks, the prompt accepts by itself.
TEST_F(PromptTest, CallerMessageWithTimeCountsDownAndAcceptsByItself) {
  // Zero means the caller's message and button texts are shown instead of the language table's.
  restartPromptFixedTexts = 0;
  restartPromptText = u"Restarting in %TIME% s (%TIME%)";
  restartOkText = u"Go";
  restartCancelText = u"Stop";
  platform::ui::Script script;
  script.expect_dialog(207)
      .expect_text(1123, "Restarting in 20 s (20)")
      .expect_text(1, "Go")
      .expect_text(2, "Stop")
      .wait(1000)
      .expect_text(1123, "Restarting in 19 s (19)")
      .wait(18000)
      .expect_text(1123, "Restarting in 1 s (1)")
      .wait(1000)
      .expect_text(1123, "Restarting in 0 s (0)")
      .wait(1000);
  CRestart dialog;
  INT_PTR result = 0;
  ASSERT_EQ(RunHeadless(script, dialog, &result), "");
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(restartAccepted, 1);
  EXPECT_EQ(ShellState.OneShotTickCount, 21);
  // The window is gone once DoModal has returned.
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST_F(PromptTest, PromptsWithoutCountdownWaitForTheUser) {
  struct Case {
    const char* what;
    uint8_t fixed;
    const char16_t* message;
    const char* shownMessage;
    const char* okText;
    const char* cancelText;
    const char* action;  // "ok", "cancel", "escape"
    uint8_t accepted;
  } cases[] = {
      {"fixed texts, refused", 1, u"x %TIME% x", "Restart to see the new disk?", "Restart Now", "Restart Later",
       "cancel", 0},
      {"fixed texts, accepted", 1, u"%TIME%", "Restart to see the new disk?", "Restart Now", "Restart Later", "ok", 1},
      {"caller texts without the placeholder", 0, u"Restart when you like", "Restart when you like", "Go", "Stop",
       "ok", 1},
      {"escape refuses", 0, u"Restart when you like", "Restart when you like", "Go", "Stop", "escape", 0},
      {"escape during a countdown", 0, u"%TIME%", "20", "Go", "Stop", "escape", 0},
  };
  // Cases with fixed = 1 show the language table's texts and ignore the caller's, even a message
  // holding %TIME%, so no countdown starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restartPromptFixedTexts = c.fixed;
    restartPromptText = c.message;
    restartOkText = u"Go";
    restartCancelText = u"Stop";
    // Reset per case, so an earlier case's answer cannot pass for this one's.
    restartAccepted = 7;
    platform::ui::Script script;
    script.expect_dialog(207).expect_text(1123, c.shownMessage).expect_text(1, c.okText).expect_text(2,
                                                                                                     c.cancelText);
    // A countdown changes the line within a second; others stay as they are.
    if (std::string(c.shownMessage) != "20") script.wait(30000).expect_text(1123, c.shownMessage);
    // Button 1 is the OK button and 2 the Cancel button; escape refuses like Cancel.
    if (std::string(c.action) == "ok") script.click(1);
    else if (std::string(c.action) == "cancel") script.click(2);
    else script.key("escape");
    CRestart dialog;
    INT_PTR result = 0;
    ASSERT_EQ(RunHeadless(script, dialog, &result), "");
    EXPECT_EQ(result, c.accepted ? IDOK : IDCANCEL);
    EXPECT_EQ(restartAccepted, c.accepted);
  }
}

// Clicking Shut down (1129) asks for the shutdown but the prompt stays open, as the second
// expect_dialog shows; only Close (1128) ends it, with IDCANCEL.
TEST_F(PromptTest, ShutDownButtonEndsTheSystemAndLeavesThePromptOpen) {
  shutdownPromptText = u"The copy is done.";
  shutdownNowText = u"Shut down";
  shutdownLaterText = u"Close";
  platform::ui::Script script;
  script.expect_dialog(208)
      .expect_text(1121, "The copy is done.")
      .expect_text(1129, "Shut down")
      .expect_text(1128, "Close")
      .click(1129)
      .expect_dialog(208)
      .click(1128);
  CShutDown dialog;
  INT_PTR result = 0;
  ASSERT_EQ(RunHeadless(script, dialog, &result), "");
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(shutdowns_.size(), 1u);
  EXPECT_EQ(shutdowns_[0].source, "ExitWindowsEx");
  EXPECT_EQ(shutdowns_[0].kind, ShutdownKind::Shutdown);
  EXPECT_EQ(shutdowns_[0].flags, EWX_SHUTDOWN | EWX_FORCE);
  EXPECT_EQ(shutdowns_[0].reason, 0x80020003u);
}

// Actions 0 to 3 each give one forced request of their own kind; 4 and 0xFFFFFFFF give none.
TEST_F(PromptTest, SystemExitUnderWindowsMapsEachActionAndForcesIt) {
  struct Case {
    UINT action;
    std::optional<ShutdownKind> kind;
    UINT flags;
  } cases[] = {
      {0, ShutdownKind::Reboot, EWX_REBOOT | EWX_FORCE},
      {1, ShutdownKind::Shutdown, EWX_SHUTDOWN | EWX_FORCE},
      {2, ShutdownKind::PowerOff, EWX_POWEROFF | EWX_FORCE},
      {3, ShutdownKind::LogOff, EWX_LOGOFF | EWX_FORCE},
      {4, std::nullopt, 0},
      {0xFFFFFFFF, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Cleared per case so each case counts only its own request.
    shutdowns_.clear();
    RestartOrShutdown(c.action);
    if (!c.kind) {
      EXPECT_TRUE(shutdowns_.empty());
      continue;
    }
    ASSERT_EQ(shutdowns_.size(), 1u);
    EXPECT_EQ(shutdowns_[0].kind, *c.kind);
    EXPECT_EQ(shutdowns_[0].flags, c.flags);
    EXPECT_EQ(shutdowns_[0].reason, 0x80020003u);
  }
  // The shutdown privilege is enabled by the end, and wpeutil never runs because winPEMode is off.
  EXPECT_TRUE(platform::process::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(wpeutil_.empty());
}

// Under WinPE the reboot (0) and log-off (3) actions also end in a hidden "wpeutil shutdown"
// started from the system folder, and no ExitWindowsEx request is made.
TEST_F(PromptTest, SystemExitUnderWinPeAsksTheUtilityToShutDownWhateverTheAction) {
  ShellState.winPEMode = true;
  for (UINT action : {0u, 1u, 3u}) {
    SCOPED_TRACE(action);
    wpeutil_.clear();
    RestartOrShutdown(action);
    // The utility runs on its own thread; wait for its start to be recorded.
    for (int i = 0; i < 100 && wpeutil_.empty(); ++i) Sleep(100);
    ASSERT_EQ(wpeutil_.size(), 1u);
    EXPECT_EQ(platform::to_utf8(wpeutil_[0].arguments), "shutdown");
    EXPECT_EQ(platform::to_utf8(wpeutil_[0].current_folder), "X:\\Windows\\System32");
    EXPECT_EQ(wpeutil_[0].show, SW_HIDE);
  }
  EXPECT_TRUE(shutdowns_.empty());
}

TEST_F(PromptTest, EnableTokenPrivilegeEnablesOnlyTheNamedHeldPrivilege) {
  // Precondition: neither privilege is enabled when the test starts.
  ASSERT_FALSE(platform::process::IsPrivilegeEnabled(SE_BACKUP_NAME));
  ASSERT_FALSE(platform::process::IsPrivilegeEnabled(SE_RESTORE_NAME));
  // Names are exact: another case or an unknown name changes nothing.
  EXPECT_TRUE(EnableTokenPrivilege(u"sebackupprivilege"));
  // TRUE is returned even when nothing was enabled, so the return value does not tell whether the
  // name matched.
  EXPECT_TRUE(EnableTokenPrivilege(u"SeNoSuchPrivilege"));
  EXPECT_FALSE(platform::process::IsPrivilegeEnabled(SE_BACKUP_NAME));
  EXPECT_TRUE(EnableTokenPrivilege(SE_BACKUP_NAME));
  EXPECT_TRUE(platform::process::IsPrivilegeEnabled(SE_BACKUP_NAME));
  EXPECT_FALSE(platform::process::IsPrivilegeEnabled(SE_RESTORE_NAME));
  // Enabling a second privilege leaves the first one enabled.
  EXPECT_TRUE(EnableTokenPrivilege(SE_RESTORE_NAME));
  EXPECT_TRUE(platform::process::IsPrivilegeEnabled(SE_BACKUP_NAME));
  EXPECT_TRUE(platform::process::IsPrivilegeEnabled(SE_RESTORE_NAME));
}

}  // namespace
