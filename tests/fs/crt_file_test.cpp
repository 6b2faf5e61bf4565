// The C runtime's streams on a simulated NTFS volume.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/volume_fixture.h"
#include "platform/fs/crt_file.h"
#include "platform/fs/file_api.h"

using fstest::SimulatedDisk;

namespace {

std::string RawBytes(const std::u16string& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD done = 0;
  while (ReadFile(h, buf, sizeof buf, &done, nullptr) && done) out.append(buf, done);
  CloseHandle(h);
  return out;
}

class CrtFile : public ::testing::Test {
 protected:
  CrtFile() : disk({{u'C', 40ull << 20, "NTFS", ""}}) {}
  SimulatedDisk disk;
};

TEST_F(CrtFile, ModesAsATable) {
  struct Step {
    const char16_t* mode;
    const char* write;      // written with fwrite (null: nothing)
    const char* expected;   // raw bytes of the file afterwards
  } steps[] = {
      {u"wb", "one\ntwo", "one\ntwo"},
      {u"ab+", "+three", "one\ntwo+three"},
      {u"r+b", "ONE", "ONE\ntwo+three"},  // writes from the start
      {u"ab+", "!", "ONE\ntwo+three!"},
      {u"w", "a\nb\n", "a\r\nb\r\n"},   // text mode writes CR LF
      {u"wb+", "", ""},
  };
  for (auto& s : steps) {
    CFILE* f = _wfopen(u"C:\\stream.dat", s.mode);
    ASSERT_NE(f, nullptr);
    size_t n = std::strlen(s.write);
    EXPECT_EQ(fwrite(s.write, 1, n, f), n);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(RawBytes(u"C:\\stream.dat"), s.expected);
  }
  EXPECT_EQ(_wfopen(u"C:\\missing.dat", u"rb"), nullptr);
  EXPECT_EQ(_wfopen(u"C:\\stream.dat", u"q"), nullptr);
  EXPECT_EQ(_wfopen(u"C:\\stream.dat", u"w, ccs=UTF-8"), nullptr);  // no encoded streams
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A read-only stream refuses writes and says so.
  CFILE* f = _wfopen(u"C:\\stream.dat", u"rb");
  EXPECT_EQ(fwrite("x", 1, 1, f), 0u);
  EXPECT_TRUE(ferror(f));
  fclose(f);
}

TEST_F(CrtFile, TextReadingAndFormattedWriting) {
  CFILE* f = _wfopen(u"C:\\lines.txt", u"wb");
  fwrite("first\r\nsecond\r\nlone\rcr\r\n", 1, 24, f);
  fclose(f);
  f = _wfopen(u"C:\\lines.txt", u"rt");
  char line[64];
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "first\n");
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "second\n");
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "lone\rcr\n") << "a lone CR stays";
  EXPECT_EQ(fgets(line, sizeof line, f), nullptr);
  EXPECT_FALSE(ferror(f));
  fclose(f);

  // fprintf: narrow and wide strings, widths and flags, written as UTF-8 text.
  f = _wfopen(u"C:\\printed.txt", u"w");
  ASSERT_NE(f, nullptr);
  EXPECT_GT(fprintf(f, "%s=%d [%5u|%-3x] %S %%\n", "disk", -7, 42u, 255u, u"C:\u00e9"), 0);
  fclose(f);
  EXPECT_EQ(RawBytes(u"C:\\printed.txt"), "disk=-7 [   42|ff ] C:\xC3\xA9 %\r\n");
}

}  // namespace
