/*
 * Tests the exit trap and hooks that turn ExitProcess and platform::Exit into a thrown
 * platform::ProcessExit carrying the exit code. A death test shows that without a trap the process
 * really ends. It also covers GUID parsing and creation. Hooks and interceptors are swapped in
 * through setters that return the previous one, and each test puts that one back before it ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/process_exit.h"
#include "platform/core/text.h"

namespace {

TEST(ExitTest, TrapTurnsExitIntoAnException) {
  {
    // While the trap is alive, ExitProcess throws ProcessExit instead of ending the process, so
    // the catch sees code 3.
    platform::ScopedExitTrap trap;
    try {
      ExitProcess(3);
      ADD_FAILURE() << "ExitProcess returned";
    } catch (const platform::ProcessExit& e) {
      EXPECT_EQ(e.code, 3);
    }
    try {
      platform::Exit(0);
    } catch (const platform::ProcessExit& e) {
      EXPECT_EQ(e.code, 0);
    }
  }
  // Traps nest: the inner one is undone on leaving its scope.
  platform::ScopedExitTrap outer;
  int seen = -1;
  // The custom hook replaces the trap's behaviour: it records the code and throws code + 100, so
  // Exit(5) arrives as 105.
  auto previous = platform::SetExitHook([&](int code) {
    seen = code;
    throw platform::ProcessExit{code + 100};
  });
  try {
    platform::Exit(5);
  } catch (const platform::ProcessExit& e) {
    EXPECT_EQ(e.code, 105);
  }
  EXPECT_EQ(seen, 5);
  platform::SetExitHook(previous);
  // Once the previous hook is restored, the trap's own hook throws ProcessExit again.
  EXPECT_THROW(platform::Exit(1), platform::ProcessExit);
}

// Without a trap the process really ends with the code, after flushing.
TEST(ExitDeathTest, DefaultHookEndsTheProcess) {
  // EXPECT_EXIT runs the block in a child process. Matching the stderr text shows that output
  // written before ExitProcess reaches the parent.
  EXPECT_EXIT(
      {
        std::fputs("flushed before exit", stderr);
        ExitProcess(7);
      },
      ::testing::ExitedWithCode(7), "flushed before exit");
}

TEST(GuidTest, ParsesTheTextForm) {
  const GUID esp = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
  // Braces are optional but must come as a pair, and hex digits may be in either case. A misplaced
  // dash, a non-hex digit or a short group is refused.
  struct Case {
    const char16_t* text;
    bool ok;
  } cases[] = {
      {u"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}", true},
      {u"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", true},
      {u"{c12a7328-f81f-11d2-ba4b-00a0c93ec93b}", true},
      {u"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B", false},
      {u"C12A7328-F81F-11D2-BA4B-00A0C93EC93B}", false},
      {u"{C12A7328F81F-11D2-BA4B-00A0C93EC93B0}", false},
      {u"{C12A7328-F81F-11D2-BA4B-00A0C93EC93G}", false},
      {u"{C12A7328-F81F-11D2-BA4B-00A0C93EC93}", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    GUID g = GUID_NULL;
    EXPECT_EQ(platform::ParseGuid(c.text, &g), c.ok) << platform::to_utf8(c.text);
    // After a failed parse, g is expected to still equal GUID_NULL.
    if (c.ok) EXPECT_TRUE(IsEqualGUID(g, esp)) << platform::to_utf8(c.text);
    else EXPECT_EQ(g, GUID_NULL);
  }
}

TEST(GuidTest, NewGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  // Uniqueness is checked on the raw 16 bytes of each GUID, and all 200 must differ.
  for (int i = 0; i < 200; ++i) {
    GUID g;
    EXPECT_EQ(CoCreateGuid(&g), S_OK);
    // The version sits in the top four bits of Data3, and the variant in the top two bits of
    // Data4[0], which must be binary 10.
    EXPECT_EQ(g.Data3 >> 12, 4);           // version 4
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);    // RFC 4122 variant
    seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof(g)));
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

}  // namespace

namespace {

struct ThreadOnlyExit {
  int code;
};

TEST(ExitTest, InterceptorEndsOnlyItsThreadBeforeTheHook) {
  platform::ScopedExitTrap trap;
  // The interceptor runs before the hook. Throwing from it escapes ExitProcess directly, while
  // returning lets the trap's hook throw ProcessExit as usual.
  auto previous = platform::SetExitInterceptor([](int code) {
    if (code == 42) throw ThreadOnlyExit{code};  // a stand-in program on its own thread
  });
  EXPECT_THROW(ExitProcess(42), ThreadOnlyExit);
  // Any other caller exits the usual way.
  EXPECT_THROW(ExitProcess(1), platform::ProcessExit);
  platform::SetExitInterceptor(previous);
}

}  // namespace
