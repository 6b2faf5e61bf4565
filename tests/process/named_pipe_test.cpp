/*
 * Exercises named pipes end to end: a one-instance message pipe served by an EchoServer thread,
 * clients in the same process, and a server in a separate helper process. The Pipes fixture
 * creates the server end, and Serve starts the echo thread on it. Exchange plays the client: it
 * opens the pipe, waits while the pipe is busy, sends one request and collects the reply across
 * reads that return ERROR_MORE_DATA. TearDown sends "/q" so the thread leaves its loop before the
 * pipe handle is closed. The waits run on the virtual clock, so long timeouts cost no real time.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/core/clock.h"
#include "platform/process/named_pipe.h"
#include "platform/process/sync.h"
#include "platform/process/thread.h"
#include "process/fake_pc.h"

using namespace platform::process;

namespace {

// These two access values are or-ed together to open read-write clients, or used alone for
// read-only opens.
constexpr DWORD kRead = 0x80000000;
constexpr DWORD kWrite = 0x40000000;
// One name is shared by the fixture's server end and every Exchange, so tests that use it must run
// one at a time against their own machine folder.
const std::u16string kName = u"\\\\.\\pipe\\Zvq11shadowpipe";

// Succeeds only when the whole string went out in one write.
bool WriteText(HANDLE pipe, const std::u16string& text) {
  DWORD written = 0;
  // Each char16_t unit is two bytes, so the count is doubled: "/d" is 2 units, so 4 bytes must be
  // written.
  return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size() * 2), &written, nullptr) &&
         written == text.size() * 2;
}

// A one-instance message server: each connection gets one request and one
// reply (the request's text repeated `repeat` times), as the shadow-copy
// companion answers; "/q" ends it.
struct EchoServer {
  static DWORD Run(LPVOID self) {
    auto* s = static_cast<EchoServer*>(self);
    HANDLE pipe = s->pipe;
    for (;;) {
      // ERROR_PIPE_CONNECTED means a client opened the instance before this call, which counts as
      // connected. Any other failure ends the thread with 1.
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
      std::u16string request(1024, u'\0');
      DWORD got = 0;
      // A request must fit in the 2048 bytes allocated above. A longer message makes this read
      // fail and ends the server with 2.
      if (!ReadFile(pipe, request.data(), 2048, &got, nullptr)) return 2;
      // An odd trailing byte is dropped by the halving.
      request.resize(got / 2);
      std::u16string reply;
      for (int i = 0; i < s->repeat; ++i) reply += request;
      // The write result is not checked, so a client that left early does not stop the loop.
      WriteText(pipe, reply);
      // Wait for the client to hang up before serving the next one.
      char dummy;
      DWORD n = 0;
      // This read returns only once the client closes its end or sends more, so the reply is never
      // cut off by the disconnect below.
      ReadFile(pipe, &dummy, 1, &n, nullptr);
      DisconnectNamedPipe(pipe);
      // The test comes after the disconnect, so the quitting client also gets its echo before the
      // thread ends.
      if (request == u"/q") return 0;
    }
  }
  // Set by the fixture's SetUp before Serve hands this struct to the thread.
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // Serve writes this before the thread starts, and the thread only reads it.
  int repeat = 1;
};

// What the shadow-copy client does: open, message mode, one write, read
// until a read succeeds (ERROR_MORE_DATA reads again into the same buffer).
std::u16string Exchange(const std::u16string& request, DWORD buffer_bytes, int* more_data_reads) {
  // The trailing arguments are passed exactly as every other open in these tests passes them.
  HANDLE pipe = OpenPipeClient(kName, kRead | kWrite, 0, 3, 0);
  // Between two clients the server is briefly busy: wait for it as the callers do.
  for (int tries = 0; pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && tries < 5; ++tries) {
    // Each wait can take 20000 ms of virtual time. The loop gives up after five busy retries or a
    // failed wait.
    if (!WaitNamedPipeW(kName.c_str(), 20000)) break;
    pipe = OpenPipeClient(kName, kRead | kWrite, 0, 3, 0);
  }
  // Returns a marker instead of asserting, so a comparison in the caller prints what went wrong.
  if (pipe == INVALID_HANDLE_VALUE) return u"<open failed>";
  DWORD mode = PIPE_READMODE_MESSAGE;
  // Message read mode makes each ReadFile stop at the end of one message and report
  // ERROR_MORE_DATA when the message is bigger than the buffer.
  EXPECT_TRUE(SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr));
  EXPECT_TRUE(WriteText(pipe, request));
  // The vector holds one unit more than the reads use, and every read is bounded by buffer_bytes.
  std::vector<char16_t> buffer(buffer_bytes / 2 + 1, 0);
  std::u16string whole;
  DWORD got = 0;
  *more_data_reads = 0;
  for (;;) {
    BOOL ok = ReadFile(pipe, buffer.data(), buffer_bytes, &got, nullptr);
    // A read that fails with ERROR_MORE_DATA still delivered got bytes, so they are appended
    // before ok is tested.
    whole.append(buffer.data(), got / 2);
    if (ok) break;
    if (GetLastError() != ERROR_MORE_DATA) break;
    // Each partial read fills the buffer exactly. With 600 bytes and a 256-byte buffer, the reads
    // return 256, 256 and then 88, which gives two more-data reads.
    EXPECT_EQ(got, buffer_bytes);
    ++*more_data_reads;
  }
  // Closing the handle ends the server's one-byte read, so it can disconnect and accept the next
  // client.
  CloseHandle(pipe);
  return whole;
}

class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::instance().reset();
    // One instance with 4096-byte buffers, so a second client is busy until the server
    // disconnects.
    server.pipe = CreateNamedPipeW(kName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
    // A failure here aborts the test before Serve or TearDown can use the invalid handle.
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // Only a started thread needs the "/q" request. Waiting on the thread guarantees it has
    // stopped using server before the pipe is closed.
    if (thread) {
      int ignored;
      Exchange(u"/q", 64, &ignored);
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      CloseHandle(thread);
    }
    CloseHandle(server.pipe);
  }
  // The thread gets a pointer to the fixture's server, which stays valid because TearDown joins
  // the thread first.
  void Serve(int repeat) {
    server.repeat = repeat;
    thread = CreateThread(nullptr, 0, &EchoServer::Run, &server, 0, nullptr);
  }
  process_test::FakePc pc;  // a machine folder of its own: no other test process shares its pipes
  EchoServer server;
  HANDLE thread = nullptr;
};

TEST_F(Pipes, RequestsAndRepliesOneMessageEach) {
  Serve(1);
  int more = 0;
  // The 131072-byte buffer is larger than any reply here, so the whole message arrives in one
  // read. The second Exchange may find the pipe busy while the server disconnects, and it waits.
  EXPECT_EQ(Exchange(u"/s \\\\?\\Volume{1234}\\", 131072, &more), u"/s \\\\?\\Volume{1234}\\");
  EXPECT_EQ(more, 0);
  EXPECT_EQ(Exchange(u"/d", 131072, &more), u"/d");
}

TEST_F(Pipes, ReplyLargerThanTheBufferComesInPiecesWithMoreData) {
  Serve(50);  // 50 x "/s D:\" = 300 units = 600 bytes
  int more = 0;
  std::u16string reply = Exchange(u"/s D:\\", 256, &more);
  std::u16string expected;
  for (int i = 0; i < 50; ++i) expected += u"/s D:\\";
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(more, 2);  // 256 + 256 + 88 bytes
}

TEST_F(Pipes, BusyPipeAndTheBoundedWaitOnTheVirtualClock) {
  // No server thread: the one instance is taken by a first client.
  HANDLE first = OpenPipeClient(kName, kRead | kWrite, 0, 3, 0);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenPipeClient(kName, kRead | kWrite, 0, 3, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  EXPECT_FALSE(ConnectNamedPipe(server.pipe, nullptr));  // the client came first
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

  auto& clock = platform::Clock::instance();
  uint64_t before = clock.now_ms();
  auto real_start = std::chrono::steady_clock::now();
  // The instance stays taken, so the wait runs out its full 20000 ms. The virtual clock must
  // advance by exactly that much while real time stays short.
  EXPECT_FALSE(WaitNamedPipeW(kName.c_str(), 20000));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(clock.now_ms() - before, 20000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(10));

  // The first client leaves, the server disconnects and listens again: the wait succeeds.
  CloseHandle(first);
  char byte;
  DWORD n = 0;
  // The server must see the broken pipe before DisconnectNamedPipe frees the instance.
  EXPECT_FALSE(ReadFile(server.pipe, &byte, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_TRUE(DisconnectNamedPipe(server.pipe));
  EXPECT_FALSE(WaitNamedPipeW(kName.c_str(), 1000));  // disconnected, not yet listening
  Serve(1);
  // The new thread's ConnectNamedPipe puts the instance back in the listening state, so this wait
  // succeeds. TearDown's "/q" then stops that thread.
  EXPECT_TRUE(WaitNamedPipeW(kName.c_str(), 20000));
}

TEST(PipeFaults, NoServerAndBadNames) {
  process_test::FakePc pc;
  const std::u16string none = u"\\\\.\\pipe\\NobodyHere";
  // With no instance under the name, both the open and the wait report ERROR_FILE_NOT_FOUND
  // instead of waiting.
  EXPECT_EQ(OpenPipeClient(none, kRead | kWrite, 0, 3, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeW(none.c_str(), 20000));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A name with nothing after the pipe prefix is invalid, as is a prefix outside the pipe
  // namespace.
  EXPECT_EQ(OpenPipeClient(u"\\\\.\\pipe\\", kRead, 0, 3, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CreateNamedPipeW(u"\\\\.\\nopipe\\x", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CreateNamedPipeW(u"\\\\.\\pipe\\x", PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);  // message reads need a message pipe
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PipeFaults, ServerGoneAndWritesToAClosedEnd) {
  process_test::FakePc pc;
  const std::u16string name = u"\\\\.\\pipe\\bytes";
  // The instance limit is 2, so these two server ends succeed and a third is refused as busy.
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 0, 0, 0, nullptr);
  HANDLE second = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 0, 0, 0, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  HANDLE client = OpenPipeClient(name, kRead | kWrite, 0, 3, 0);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_MESSAGE;
  EXPECT_FALSE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));  // a byte pipe
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD n = 0;
  // Byte pipes run writes together.
  ASSERT_TRUE(WriteFile(server, "abc", 3, &n, nullptr));
  ASSERT_TRUE(WriteFile(server, "def", 3, &n, nullptr));
  char text[8] = {};
  // Only 4 of the 6 written bytes are asked for, and they span both writes.
  ASSERT_TRUE(ReadFile(client, text, 4, &n, nullptr));
  EXPECT_EQ(std::string(text, n), "abcd");
  CloseHandle(server);
  ASSERT_TRUE(ReadFile(client, text, 8, &n, nullptr));  // what was sent is still delivered
  EXPECT_EQ(std::string(text, n), "ef");
  EXPECT_FALSE(ReadFile(client, text, 8, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  // Once the server end is closed, a write from the client fails with ERROR_NO_DATA rather than
  // ERROR_BROKEN_PIPE.
  EXPECT_FALSE(WriteFile(client, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  CloseHandle(client);

  // Writing to a server end no client has reached.
  EXPECT_FALSE(WriteFile(second, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  CloseHandle(second);
  EXPECT_EQ(OpenPipeClient(name, kRead, 0, 3, 0), INVALID_HANDLE_VALUE);  // every instance gone
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Reads one line that a helper printed.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TEST(PipeAcrossProcesses, ClientInThisProcessServerInAnother) {
  process_test::FakePc pc;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe, and the child does not keep the read end.
  // Closing the write end in the parent lets ReadLine see end of file once the helper exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The helper gets the machine folder, the pipe name and a count. The reply checked below is 250
  // bytes, fifty times the five-byte request.
  std::string exe = PROCESS_PIPE_HELPER, dir = pc.folder().string(), name = "crossing", count = "50";
  char* argv[] = {exe.data(), dir.data(), name.data(), count.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // Waiting for "ready" ensures the helper's pipe exists before the first open.
  ASSERT_EQ(ReadLine(out[0]), "ready");

  const std::u16string pipe_name = u"\\\\.\\pipe\\crossing";
  HANDLE client = OpenPipeClient(pipe_name, kRead | kWrite, 0, 3, 0);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // The one instance is taken now.
  EXPECT_EQ(OpenPipeClient(pipe_name, kRead | kWrite, 0, 3, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // The instance is held by this client, so the wait in this process times out after 500 ms even
  // though the server is in another process.
  EXPECT_FALSE(WaitNamedPipeW(pipe_name.c_str(), 500));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, "hello", 5, &n, nullptr));
  std::string reply;
  char buffer[64];
  int more = 0;
  for (;;) {
    BOOL ok = ReadFile(client, buffer, sizeof(buffer), &n, nullptr);
    reply.append(buffer, n);
    if (ok) break;
    ASSERT_EQ(GetLastError(), ERROR_MORE_DATA);
    ++more;
  }
  EXPECT_EQ(reply.size(), 250u);
  EXPECT_EQ(reply.substr(0, 10), "hellohello");
  EXPECT_EQ(more, 3);  // 64 + 64 + 64 + 58
  CloseHandle(client);
  // "served" is read only after the client closes, because the helper reports it after serving.
  EXPECT_EQ(ReadLine(out[0]), "served");
  int status = 0;
  // Reaping the helper before the final checks ensures its server end is gone.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);
  // Its server gone, the name is free.
  EXPECT_EQ(OpenPipeClient(pipe_name, kRead | kWrite, 0, 3, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeW(pipe_name.c_str(), 500));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
