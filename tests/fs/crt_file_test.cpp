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

// A stream that only reads takes the file in pieces: what it gives is the
// file's bytes whatever the sizes asked for, a CR LF or a lone CR split by a
// piece's end included.
TEST_F(CrtFile, ReadingInPiecesGivesTheFileAsItIs) {
  std::string bytes;
  for (int i = 0; bytes.size() < 10000; ++i) bytes += static_cast<char>('a' + i % 26);
  bytes[4095] = '\r';  // CR LF across the first piece's end
  bytes[4096] = '\n';
  bytes[8191] = '\r';  // a lone CR at the second's
  bytes[9000] = '\r';  // a CR LF inside a piece
  bytes[9001] = '\n';
  CFILE* f = _wfopen(u"C:\\pieces.dat", u"wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);

  // Binary: pieces of 3 bytes, then one larger than a piece, then the rest.
  f = _wfopen(u"C:\\pieces.dat", u"rb");
  std::string read(bytes.size(), '\0');
  size_t at = 0;
  for (; at < 3000; at += 3) ASSERT_EQ(fread(&read[at], 3, 1, f), 1u);
  ASSERT_EQ(fread(&read[at], 1, 5000, f), 5000u);
  at += 5000;
  EXPECT_EQ(fread(&read[at], 1, 5000, f), bytes.size() - at) << "the end comes short";
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(ferror(f));
  fclose(f);

  // Text: line by line, CR LF read as LF wherever it falls.
  std::string expected = bytes;
  for (size_t crlf; (crlf = expected.find("\r\n")) != std::string::npos;) expected.erase(crlf, 1);
  f = _wfopen(u"C:\\pieces.dat", u"r");
  std::string text;
  char line[700];
  while (fgets(line, sizeof line, f)) text += line;
  EXPECT_EQ(text, expected);
  EXPECT_FALSE(ferror(f));
  fclose(f);

  // A stream that also writes reads where its writes left it.
  f = _wfopen(u"C:\\pieces.dat", u"r+b");
  ASSERT_EQ(fwrite("XY", 1, 2, f), 2u);
  char next[2];
  ASSERT_EQ(fread(next, 1, 2, f), 2u);
  EXPECT_EQ(std::string(next, 2), bytes.substr(2, 2));
  fclose(f);
  EXPECT_EQ(RawBytes(u"C:\\pieces.dat"), "XY" + bytes.substr(2));
}

}  // namespace
