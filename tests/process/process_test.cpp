/*
 * Tests process starts, shell starts and system facts against a machine folder. RegisterProgram
 * ties a file name to a function that runs as that program's body on its own thread, and its
 * return value becomes the exit code. A file added with add_file but never registered cannot
 * start, and SystemTool programs are found without a file in the machine. The fixture's Start
 * calls CreateProcessW the way the suite's runners do. Starts and refusals are checked through
 * pc.log_starting. Waits and Sleep use the virtual clock, so long timeouts cost no real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/core/clock.h"
#include "platform/process/process.h"
#include "platform/process/sync.h"
#include "platform/process/system_info.h"
#include "process/fake_pc.h"

using namespace platform::process;
using process_test::FakePc;

namespace {

class Processes : public ::testing::Test {
 protected:
  // C:\Tools is on the path, so a bare "exit7" is found by search and gets its extension.
  void SetUp() override {
    pc.add_folder(u"C:\\Tools");
    pc.set_path(u"C:\\Windows\\System32;C:\\Windows;C:\\Tools");
    pc.add_folder(u"C:\\Users\\User");
    pc.add_file(u"C:\\Tools\\exit7.exe");
    pc.add_file(u"C:\\Tools\\echo.exe");
    pc.add_file(u"C:\\Tools\\forever.exe");
    pc.add_file(u"C:\\Tools\\unknown.exe");
    RegisterProgram(u"exit7.exe", [](const ProgramStart&) -> DWORD { return 7; });
    // The lambda captures this, so every test waits for the program to end before it reads seen or
    // seen_line. The exit code is the argument count, so three arguments give 3.
    RegisterProgram(u"echo.exe", [this](const ProgramStart& start) -> DWORD {
      seen_line = GetCommandLineW();
      seen = start;
      return static_cast<DWORD>(start.argv.size());
    });
    // A program that never ends on its own: it waits for an event nobody sets.
    RegisterProgram(u"forever.exe", [](const ProgramStart&) -> DWORD {
      // The event is never set, so only a termination ends this program.
      HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      WaitForSingleObject(never, INFINITE);
      return 0;
    });
    // systool.exe gets no add_file, so it is reachable only through its SystemTool placement.
    RegisterProgram(u"systool.exe", [](const ProgramStart&) -> DWORD { return 3; }, ProgramPlacement::SystemTool);
  }
  void TearDown() override {
    // Unregistering by name keeps these programs from leaking into later tests, which share the
    // registry.
    for (auto name : {u"exit7.exe", u"echo.exe", u"forever.exe", u"systool.exe"}) UnregisterProgram(name);
  }

  // Starts like the suite's runners do: application name, " " + arguments.
  BOOL Start(const char16_t* application, std::u16string line, PROCESS_INFORMATION* pi, const char16_t* folder = nullptr,
             DWORD flags = 0) {
    STARTUPINFOW si{};
    // cb is set to the structure size, as CreateProcessW expects.
    si.cb = sizeof(si);
    return CreateProcessW(application, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          folder, &si, pi);
  }

  FakePc pc;
  ProgramStart seen;
  std::u16string seen_line;
};

TEST_F(Processes, ExitCodeAfterTheProgramEnds) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(nullptr, u"exit7", &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  // The main thread ends with the process, so a zero-timeout wait on it succeeds. Its exit code is
  // also 7.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(pi.hThread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_NE(pi.dwProcessId, GetCurrentProcessId());
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, StandInSeesItsOwnCommandLineAndFolder) {
  PROCESS_INFORMATION pi{};
  std::u16string line = u" h1024 v768 \"b 32\"";
  // The trailing space in the application name is dropped, as image_path shows below. The leading
  // space of the line is dropped from arguments, and the quoted "b 32" stays one argv entry.
  ASSERT_TRUE(Start(u"C:\\Tools\\echo.exe ", line, &pi, u"C:\\Tools", CREATE_NO_WINDOW));
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(seen_line, line);  // GetCommandLineW inside the program
  EXPECT_EQ(seen.arguments, u"h1024 v768 \"b 32\"");
  EXPECT_EQ(seen.argv, (std::vector<std::u16string>{u"h1024", u"v768", u"b 32"}));
  EXPECT_EQ(seen.current_folder, u"C:\\Tools");
  EXPECT_EQ(seen.image_path, u"C:\\Tools\\echo.exe");
  EXPECT_NE(GetCommandLineW(), seen_line);  // the caller keeps its own
  auto starts = pc.log_starting("process start");
  ASSERT_EQ(starts.size(), 1u);
  // The log escapes backslashes and quotes, so each path separator appears doubled in the expected
  // text.
  EXPECT_NE(starts[0].find("program=\"C:\\\\Tools\\\\echo.exe\""), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find("arguments=\"h1024 v768 \\\"b 32\\\"\""), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find("folder=\"C:\\\\Tools\""), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find("show=10"), std::string::npos) << starts[0];
  // "no-window" appears because CREATE_NO_WINDOW was passed.
  EXPECT_NE(starts[0].find("no-window"), std::string::npos) << starts[0];
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, FailedStartsReportThePlatformErrors) {
  struct Case {
    const char16_t* application;
    std::u16string line;
    const char16_t* folder;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, u"missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {u"X:\\windows\\system32\\drvload.exe ", u" a.inf", nullptr, ERROR_FILE_NOT_FOUND},
      {u"C:\\Tools\\exit7.exe", u" x", u"X:\\Windows\\System32", ERROR_DIRECTORY},
      {nullptr, u"unknown.exe", nullptr, ERROR_BAD_EXE_FORMAT},  // a file, but no program behind it
      {nullptr, u"", nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    PROCESS_INFORMATION pi{};
    // hProcess is preset to a non-null value and the error is cleared, so the test proves a
    // refused start clears the handle and sets its own error.
    pi.hProcess = reinterpret_cast<HANDLE>(1);
    SetLastError(0);
    EXPECT_FALSE(Start(c.application, c.line, &pi, c.folder)) << platform::to_utf8(c.line);
    EXPECT_EQ(GetLastError(), c.error) << platform::to_utf8(c.line);
    EXPECT_EQ(pi.hProcess, nullptr);
  }
  auto failed = pc.log_starting("process start failed");
  EXPECT_EQ(failed.size(), 4u);  // every refused start with a program named is logged
}

TEST_F(Processes, SystemToolsLiveInTheSystemFolderWhileItExists) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(nullptr, u"systool /x", &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 3u);
  EXPECT_FALSE(Start(u"X:\\Windows\\System32\\systool.exe", u"", &pi));  // no X: drive here
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The poll loop of the suite's runners: read the exit code, sleep 100 ms,
// count, then wait up to 4 s; here the program never ends.
TEST_F(Processes, BoundedWaitsOnAProgramThatNeverEndsRunOnTheVirtualClock) {
  PROCESS_INFORMATION pi{};
  // Each pass sleeps 100 ms, and the fifty passes with polls up to 50 each wait 4000 ms. The 51st
  // pass breaks after its sleep, which gives 51 × 100 + 50 × 4000 = 205100 ms on the virtual
  // clock.
  ASSERT_TRUE(Start(nullptr, u"forever", &pi));
  auto& clock = platform::Clock::instance();
  const uint64_t start_ms = clock.now_ms();
  const auto real_start = std::chrono::steady_clock::now();
  int polls = 0;
  DWORD code = 0;
  for (;;) {
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    Sleep(100);
    if (code != STILL_ACTIVE || ++polls > 50) break;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 4000), WAIT_TIMEOUT);
  }
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(clock.now_ms() - start_ms, 51u * 100 + 50u * 4000);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(20));

  // The code passed to TerminateProcess becomes the exit code.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 0x55));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0x55u);
  // The program's own wait unwound: its thread ends too.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  // Terminating a process that has already ended fails.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, ProgramThatEndsAtOnceIsSeenAtTheNextPoll) {
  PROCESS_INFORMATION pi{};
  // A line of one blank is not empty, so Start passes it rather than null.
  ASSERT_TRUE(Start(u"C:\\Tools\\exit7.exe", u" ", &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, ShellStartsGiveAProcessHandleAndExitCode) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // With SEE_MASK_NOCLOSEPROCESS the call returns a process handle, which the test must close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;
  info.lpVerb = u"open";
  info.lpFile = u"exit7.exe";
  info.lpParameters = u"/q";
  info.lpDirectory = u"C:\\Tools";
  info.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExW(&info));
  // An hInstApp above 32 signals success, and 32 or below is an error code.
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  // This holds only when the exit code is 7.
  EXPECT_EQ(code + 0xF000, 0xF007u);
  CloseHandle(info.hProcess);

  // Without the mask no handle is given back.
  info.fMask = 0;
  // hProcess is preset so the test shows that a start without the mask sets it to null.
  info.hProcess = reinterpret_cast<HANDLE>(1);
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);

  info.lpFile = u"nowhere.exe";
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_FNF);

  // A size other than the structure's is refused before any start.
  info.cbSize = 12;
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Processes, ShellOpensDocumentsWithTheirProgram) {
  pc.add_file(u"C:\\Tools\\Help\\index.htm");
  pc.add_file(u"C:\\Tools\\BCDMAKE.cmd");
  // The counter is atomic because the registered program runs on another thread.
  std::atomic<int> browser_runs{0};
  std::u16string browser_args, cmd_args;
  // Both programs capture locals by reference, so the test waits on every returned handle before
  // it reads them.
  RegisterProgram(u"iexplore.exe", [&](const ProgramStart& s) -> DWORD {
    browser_args = s.arguments;
    ++browser_runs;
    return 0;
  }, ProgramPlacement::SystemTool);
  RegisterProgram(u"cmd.exe", [&](const ProgramStart& s) -> DWORD {
    cmd_args = s.arguments;
    return 0;
  }, ProgramPlacement::SystemTool);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"C:\\Tools\\Help\\index.htm";
  info.nShow = SW_HIDE;
  ASSERT_TRUE(ShellExecuteExW(&info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  EXPECT_EQ(browser_runs.load(), 1);
  // The document's full path reaches the program registered for it as its whole argument string.
  EXPECT_EQ(browser_args, u"C:\\Tools\\Help\\index.htm");

  info.lpFile = u"BCDMAKE.cmd";
  info.lpDirectory = u"C:\\Tools";
  ASSERT_TRUE(ShellExecuteExW(&info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  // The .cmd file is resolved against lpDirectory and handed to cmd.exe after "/C".
  EXPECT_EQ(cmd_args, u"/C C:\\Tools\\BCDMAKE.cmd");

  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"C:\\Tools\\Help\\missing.htm", nullptr,
                                                    nullptr, SW_HIDE)),
            32);
  // The file exists, but no program is registered for the "print" verb.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"print", u"C:\\Tools\\Help\\index.htm", nullptr,
                                                    nullptr, SW_HIDE)),
            SE_ERR_NOASSOC);
  UnregisterProgram(u"iexplore.exe");
  UnregisterProgram(u"cmd.exe");
}

TEST_F(Processes, OpenProcessFindsRunningProgramsById) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(nullptr, u"forever", &pi));
  // OpenProcess gives a second handle to the same running program, so ending it through one handle
  // shows on the other.
  HANDLE again = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pi.dwProcessId);
  ASSERT_NE(again, nullptr);
  // This id belongs to no running program, so the call fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Ending it through the opened handle ends the program that was started.
  ASSERT_TRUE(TerminateProcess(again, 0x31));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0x31u);
  for (HANDLE h : {again, pi.hProcess, pi.hThread}) CloseHandle(h);
}

TEST(SystemInfo, VersionRecordSizesAndFacts) {
  FakePc pc;
  OsFacts xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  xp.service_pack = u"Service Pack 3";
  xp.service_pack_major = 3;
  xp.wow64 = true;
  // set_os installs these facts for the machine, and GetVersionExW and IsWow64Process report them.
  pc.set_os(xp);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExW(&v));
  // The assertion holds only for major version 5.
  EXPECT_EQ(v.dwMajorVersion + 1, 6u);
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(std::u16string(v.szCSDVersion), u"Service Pack 3");
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof(ex);
  // The extended structure's size is accepted too, and it adds the service-pack numbers.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 3);
  // Each of these sizes matches neither structure and is refused with ERROR_INSUFFICIENT_BUFFER.
  for (DWORD bad : {0u, 275u, 280u, 1000u}) {
    v.dwOSVersionInfoSize = bad;
    EXPECT_FALSE(GetVersionExW(&v));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  BOOL wow = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_TRUE(wow);
  // A handle that names no process makes the call fail.
  EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(0x12345), &wow));
}

TEST(SystemInfo, ComStartUpAndExecutionState) {
  // COM state is per thread, so a fresh thread starts uninitialized. A second call with the same
  // model gives S_FALSE, and a different model gives RPC_E_CHANGED_MODE.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  }).join();
  uint64_t before = ExecutionStateRequests();
  // Each accepted request raises ExecutionStateRequests by one.
  EXPECT_NE(SetThreadExecutionState(ES_SYSTEM_REQUIRED), 0u);
  EXPECT_EQ(ExecutionStateRequests(), before + 1);
  // This value is refused, and the call returns 0.
  EXPECT_EQ(SetThreadExecutionState(0x100), 0u);
}

}  // namespace
