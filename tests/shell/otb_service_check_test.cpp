// The one-touch-boot service check on a simulated PC: the registry values it
// reads, a stand-in service program that registers its process id, the runs
// it makes and the failure message, timed on the virtual clock.
#include "mainapp/shell/otb_service_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/process/process.h"
#include "platform/process/standins.h"
#include "platform/registry/registry.h"
#include "platform/ui/headless_driver.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/disk/fixture_images.h"

namespace {

namespace fs = std::filesystem;
using platform::process::ProgramStart;

constexpr const char16_t* kServicePath = u"C:\\Program Files\\Corvelware\\ZvqServ.exe";

// Creates the key under HKEY_LOCAL_MACHINE when it is missing and stores the text as REG_SZ. The
// byte count includes the terminating null, so "4242" is stored as (4 + 1) * 2 = 10 bytes. A
// failed ASSERT_EQ here ends only this helper, not the calling test.
void SetValue(const char16_t* key, const char16_t* name, const std::u16string& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

// Does nothing when the key cannot be opened, so a test can clear a value that was never set.
void DeleteValue(const char16_t* key, const char16_t* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS) return;
  RegDeleteValueW(handle, name);
  RegCloseKey(handle);
}

// How the stand-in service behaves.
enum class Service {
  Registers,        // the pending run keeps the start pending; the real start registers its id
  NeverRegisters,   // the real start runs but registers no id
  RegistersNoProcess,  // the real start registers an id no process has
  ClearsPending,    // the pending run removes the start command
};

class OtbServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executable file and the [mount C] section must both exist before Boot, so that
    // kServicePath resolves to a file under the host driveC folder.
    const std::string dir = pc_.folder();
    fs::create_directories(dir + "/driveC/Program Files/Corvelware");
    std::ofstream(dir + "/driveC/Program Files/Corvelware/ZvqServ.exe") << "MZ";
    pc_.AppendIni("\n[mount C]\npath = C:\nhost = " + dir + "/driveC\ndrive_type = fixed\n");
    pc_.Boot();
    // Handles every start of ZvqServ.exe. A start with CREATE_NO_WINDOW counts as the pending run;
    // any other start is recorded with its show value, and Runs() later reads that list under the
    // same mutex.
    platform::process::RegisterProgram(u"ZvqServ.exe", [this](const ProgramStart& start) -> DWORD {
      const bool pendingRun = (start.creation_flags & CREATE_NO_WINDOW) != 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_.push_back(pendingRun ? "pending" : "service show=" + std::to_string(start.show));
      }
      if (pendingRun) {
        // Removing the start command during the pending run makes the check find it gone, and it
        // then shows the failure message without a second start.
        if (behaviour_ == Service::ClearsPending) DeleteValue(kOtbRunOnceKey, kOtbStartValue);
        return 0;
      }
      // The service registers the id of a process that stays alive: this
      // test program's own.
      if (behaviour_ == Service::Registers)
        SetValue(kOtbServiceKey, kOtbServiceValue, platform::to_utf16(std::to_string(hostPid_)));
      if (behaviour_ == Service::RegistersNoProcess) SetValue(kOtbServiceKey, kOtbServiceValue, u"64999");
      return 0;
    });
    // Gives IDS_OTB_FAIL the exact text that FailuresShowTheMessage searches for in the log.
    LanguageTable.strings = {u"IDS_OTB_FAIL", u"The service could not be started."};
    LanguageTable.languageLineCount = 1;
  }
  void TearDown() override {
    // Resets the program table, which drops the handler that captures this fixture before the
    // fixture is destroyed.
    platform::process::RegisterStandardPrograms();
  }

  // Runs the check; `boxes` message boxes are answered.
  std::string Run(int boxes, std::string* log_text, uint64_t* elapsed) {
    // Each scripted "ok" answers one message box. Elapsed time comes from the virtual clock, so
    // tests can compare it exactly, for example against 500 ms.
    platform::ui::Script script;
    for (int i = 0; i < boxes; ++i) script.answer("ok");
    const uint64_t start = platform::Clock::instance().now_ms();
    auto run = disk_fixture::RunHeadless(script, [] { CheckOneTouchBootService(); });
    *elapsed = platform::Clock::instance().now_ms() - start;
    *log_text = run.log;
    // Empty when the headless run finished without a failure.
    return run.failure;
  }
  std::vector<std::string> Runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }

  disk_fixture::SimulatedPc pc_;
  std::mutex mutex_;
  std::vector<std::string> runs_;
  // Atomic because the handler reads it while a test changes it between cases.
  std::atomic<Service> behaviour_{Service::Registers};
  // The id of this test process, which stays alive for the whole test, so a registered id always
  // names a live process.
  DWORD hostPid_ = GetCurrentProcessId();
};

TEST_F(OtbServiceTest, NothingPendingOrAServiceRegisteredRunsNothing) {
  struct Case {
    const char* what;
    const char16_t* serviceId;  // null: value absent
    const char16_t* command;
  } cases[] = {
      {"both values missing", nullptr, nullptr},
      {"both values empty", u"", u""},
      {"a service registered, nothing pending", u"4242", u""},
      {"a start pending while a service is registered", u"4242", kServicePath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both values are cleared first, so nothing is carried over from the previous case.
    DeleteValue(kOtbServiceKey, kOtbServiceValue);
    DeleteValue(kOtbRunOnceKey, kOtbStartValue);
    if (c.serviceId) SetValue(kOtbServiceKey, kOtbServiceValue, c.serviceId);
    if (c.command) SetValue(kOtbRunOnceKey, kOtbStartValue, c.command);
    std::string log;
    uint64_t elapsed = 0;
    ASSERT_EQ(Run(0, &log, &elapsed), "");
    // In every case the check starts nothing and takes exactly 500 ms. That holds even with a
    // start pending, as long as a service id is present, whether or not that id is empty.
    EXPECT_EQ(elapsed, 500u);
    EXPECT_TRUE(Runs().empty());
    EXPECT_EQ(log.find("message box"), std::string::npos) << log;
  }
}

TEST_F(OtbServiceTest, PendingStartIsRunAndTheServiceIsFound) {
  SetValue(kOtbRunOnceKey, kOtbStartValue, kServicePath);
  std::string log;
  uint64_t elapsed = 0;
  ASSERT_EQ(Run(0, &log, &elapsed), "");
  // The pending run comes first, then the real start with show 0.
  const std::vector<std::string> expected = {"pending", "service show=0"};
  EXPECT_EQ(Runs(), expected);
  EXPECT_EQ(log.find("message box"), std::string::npos) << log;
  // A poll, a second of the pending rounds, five seconds, half a second.
  EXPECT_GE(elapsed, 6600u);
  EXPECT_LT(elapsed, 12000u);
}

TEST_F(OtbServiceTest, FailuresShowTheMessage) {
  struct Case {
    const char* what;
    Service behaviour;
    std::vector<std::string> runs;
  } cases[] = {
      {"the service registers no process", Service::NeverRegisters, {"pending", "service show=0"}},
      {"the registered process does not exist", Service::RegistersNoProcess, {"pending", "service show=0"}},
      {"the start command vanishes", Service::ClearsPending, {"pending"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Clearing runs_, setting the behaviour and deleting the service id keep each case
      // independent of the one before it.
      runs_.clear();
    }
    behaviour_ = c.behaviour;
    DeleteValue(kOtbServiceKey, kOtbServiceValue);
    SetValue(kOtbRunOnceKey, kOtbStartValue, kServicePath);
    std::string log;
    uint64_t elapsed = 0;
    // The single answered box is the failure message that the next check looks for.
    ASSERT_EQ(Run(1, &log, &elapsed), "");
    EXPECT_EQ(Runs(), c.runs);
    EXPECT_NE(log.find("\"The service could not be started.\""), std::string::npos) << log;
  }
}

TEST_F(OtbServiceTest, AStartCommandThatCannotBeCreatedShowsNothing) {
  // The handler is registered only for ZvqServ.exe and no file exists at this path, so the start
  // cannot be created. No run is recorded, no message is shown, and the check takes the same 500
  // ms as the cases that have nothing to start.
  SetValue(kOtbRunOnceKey, kOtbStartValue, u"C:\\Program Files\\Corvelware\\Missing.exe");
  std::string log;
  uint64_t elapsed = 0;
  ASSERT_EQ(Run(0, &log, &elapsed), "");
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(log.find("message box"), std::string::npos) << log;
  EXPECT_EQ(elapsed, 500u);
}

}  // namespace
