#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/process/sync.h"
#include "platform/process/thread.h"
#include "process/fake_pc.h"

using process_test::FakePc;

namespace {

DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

TEST(Threads, ExitCodesAndWaits) {
  platform::Clock::instance().reset();
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t{42}), 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Threads, TerminateStopsAThreadAtItsNextWait) {
  platform::Clock::instance().reset();
  static std::atomic<bool> after_wait{false};
  static HANDLE never;
  never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    WaitForSingleObject(never, INFINITE);
    after_wait = true;
    return 0;
  }, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 500), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateThread(t, 77));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 77u);
  // Give the unwound thread a moment of real time, then check it never went on.
  SetEvent(never);
  for (int i = 0; i < 50 && !after_wait; ++i) usleep(1000);
  EXPECT_FALSE(after_wait.load());
  CloseHandle(t);
  CloseHandle(never);
}

TEST(Events, AutoAndManualReset) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // taken by the first wait
  SetEvent(automatic);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x7777)));
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(Events, ThreadSignalsAWaiter) {
  platform::Clock::instance().reset();
  static HANDLE go, done;
  go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    if (WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) return 1;
    SetEvent(done);
    return 0;
  }, nullptr, 0, nullptr);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : {go, done, t}) CloseHandle(h);
}

TEST(Mutexes, OwnershipIsPerThreadAndRecursive) {
  FakePc pc;
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner may take it again
  static HANDLE shared;
  shared = m;
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    return WaitForSingleObject(shared, 0) == WAIT_TIMEOUT ? 1 : 0;
  }, nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(t);
  CloseHandle(m);
}

TEST(Mutexes, NamedMutexSecondCreateInOneProcess) {
  FakePc pc;
  const char16_t* name = u"Local\\{B5436CCA-6E9F-4428-B6D3-D4574B80AC03}";
  HANDLE first = CreateMutexW(nullptr, FALSE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, FALSE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  for (HANDLE h : {first, second}) CloseHandle(h);
  // All handles closed: the name is free again.
  HANDLE again = CreateMutexW(nullptr, FALSE, name);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

// Runs the helper that creates the named mutex in a separate host process and
// prints "first" or "exists"; it keeps the mutex until its stdin closes.
struct Helper {
  pid_t pid = 0;
  int to_child = -1;
  int from_child = -1;
  std::string answer;
};

Helper StartHelper(const std::filesystem::path& machine) {
  Helper h;
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = PROCESS_MUTEX_HELPER;
  std::string dir = machine.string();
  char* argv[] = {exe.data(), dir.data(), nullptr};
  EXPECT_EQ(posix_spawn(&h.pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  h.to_child = in[1];
  h.from_child = out[0];
  char buffer[64] = {};
  ssize_t n = read(h.from_child, buffer, sizeof(buffer) - 1);
  if (n > 0) h.answer.assign(buffer, static_cast<size_t>(n));
  while (!h.answer.empty() && (h.answer.back() == '\n' || h.answer.back() == '\r')) h.answer.pop_back();
  return h;
}

void Finish(Helper& h, bool crash) {
  if (crash) kill(h.pid, SIGKILL);
  close(h.to_child);
  int status = 0;
  waitpid(h.pid, &status, 0);
  close(h.from_child);
}

TEST(Mutexes, SecondInstanceRefusedAcrossRealProcessesUntilEveryHolderIsGone) {
  FakePc pc;
  Helper first = StartHelper(pc.folder());
  EXPECT_EQ(first.answer, "first");
  Helper second = StartHelper(pc.folder());
  EXPECT_EQ(second.answer, "exists");
  // This process, too, sees the name taken.
  HANDLE here = CreateMutexW(nullptr, FALSE, u"Local\\{371A4C21-B578-4180-8FF1-99EFB86CF281}");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(here);
  Finish(first, true);  // killed: its lock goes with it, but the second still has the name open
  Helper third = StartHelper(pc.folder());
  EXPECT_EQ(third.answer, "exists");
  Finish(third, false);
  Finish(second, false);
  Helper fourth = StartHelper(pc.folder());
  EXPECT_EQ(fourth.answer, "first");
  Finish(fourth, false);
  // Another machine folder is another PC: the name is free there.
  FakePc other;
  Helper elsewhere = StartHelper(other.folder());
  EXPECT_EQ(elsewhere.answer, "first");
  Finish(elsewhere, false);
}

TEST(CriticalSections, ProtectACounterAcrossThreads) {
  static CRITICAL_SECTION section;
  static long counter;
  counter = 0;
  InitializeCriticalSection(&section);
  HANDLE threads[4];
  for (auto& t : threads)
    t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);  // recursive entry by the owner
        ++counter;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
      return 0;
    }, nullptr, 0, nullptr);
  for (HANDLE t : threads) EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter, 40000);
  for (HANDLE t : threads) CloseHandle(t);
  DeleteCriticalSection(&section);

}

// The lock file of a named mutex, planted by someone else: a symbolic link
// to a file that does not exist yet (opening through it would make the file
// outside the folder), a symbolic link to an existing file, a hard link, a
// FIFO, or locks/ itself a link to a folder elsewhere. The name is refused
// (no handle, ERROR_ACCESS_DENIED), the machine log names the planted file,
// and nothing outside the machine folder is made or changed. The start-up
// check of the folder names it too.
TEST(Mutexes, APlantedLockFileIsRefusedByName) {
  const char16_t* name = u"Local\\{B5436CCA-6E9F-4428-B6D3-D4574B80AC03}";
  const std::string file = "Local!{B5436CCA-6E9F-4428-B6D3-D4574B80AC03}.lock";
  for (const std::string how : {"dangling-symlink", "symlink", "hardlink", "fifo", "folder-symlink"}) {
    SCOPED_TRACE(how);
    FakePc pc;
    const std::filesystem::path outside = pc.folder().string() + "-outside";
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    const std::filesystem::path locks = pc.folder() / "locks";
    const std::filesystem::path target = outside / "target";
    if (how == "folder-symlink") {
      std::filesystem::create_directory_symlink(outside, locks);
    } else {
      std::filesystem::create_directories(locks);
      if (how != "dangling-symlink") {
        FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("outside", f);
        std::fclose(f);
      }
      const std::filesystem::path planted = locks / file;
      if (how == "hardlink")
        std::filesystem::create_hard_link(target, planted);
      else if (how == "fifo")
        ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
      else
        std::filesystem::create_symlink(target, planted);
    }
    const std::filesystem::path named = how == "folder-symlink" ? locks : locks / file;
    std::string why;
    EXPECT_FALSE(platform::process::CheckNamedObjectFiles(pc.folder(), &why));
    EXPECT_NE(why.find(named.string()), std::string::npos) << why;

    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    if (mutex) CloseHandle(mutex);
    const auto refused = pc.log_starting("mutex refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(named.string()), std::string::npos) << refused[0];
    // Nothing made or changed outside.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(outside)) made.push_back(entry.path().filename());
    if (how == "dangling-symlink" || how == "folder-symlink") {
      EXPECT_TRUE(made.empty()) << made.front();
    } else {
      EXPECT_EQ(made, std::vector<std::string>{"target"});
      FILE* f = std::fopen(target.c_str(), "r");
      char text[16] = {};
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::fread(text, 1, sizeof text, f), 7u);
      std::fclose(f);
      EXPECT_STREQ(text, "outside");
    }
    std::filesystem::remove_all(outside);
  }
  // A folder of lock files of their own passes the check, and the name works.
  FakePc clean;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  ASSERT_NE(mutex, nullptr);
  std::string why;
  EXPECT_TRUE(platform::process::CheckNamedObjectFiles(clean.folder(), &why)) << why;
  CloseHandle(mutex);
}

}  // namespace
