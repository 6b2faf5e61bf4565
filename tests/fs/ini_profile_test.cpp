// INI files on a simulated volume.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/volume_fixture.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/ini_profile.h"

using fstest::SimulatedDisk;

namespace {

// Writes the bytes exactly as given, so a test controls the byte-order mark, the line endings and
// embedded NULs.
void Put(const std::u16string& name, const std::string& bytes) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
}

// Reads 4 KiB chunks until ReadFile fails or returns nothing. A file that cannot be opened reads
// as an empty string.
std::string Get(const std::u16string& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string out;
  char buf[4096];
  DWORD done = 0;
  while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &done, nullptr) && done) out.append(buf, done);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return out;
}

class IniProfile : public ::testing::Test {
 protected:
  // Each test gets a fresh 40 MiB NTFS volume on C with the default sector size.
  IniProfile() : disk({{u'C', 40ull << 20, "NTFS", ""}}) {}
  SimulatedDisk disk;
};

TEST_F(IniProfile, ReadsAsThePlatformDoes) {
  Put(u"C:\\setup.ini",
      "; comment\r\n[Setup]\r\n  Path = C:\\Program Files\\App  \r\nQuoted=\"  spaced  \"\r\nCount=42 items\r\n"
      "Hex=0x1F\r\nNeg=-5\r\nWord=abc\r\n[Other]\r\nx=1\r\n");
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* fallback;
    const char16_t* expected;
  } cases[] = {
      {u"setup", u"PATH", u"", u"C:\\Program Files\\App"},
      {u"Setup", u"Quoted", u"", u"  spaced  "},
      {u"Setup", u"missing", u" ", u""},  // a default loses its trailing blanks
      {u"Setup", u"missing", u"dflt  ", u"dflt"},
      {u"Nope", u"Path", u"x", u"x"},
      {u"Other", u"X", u"", u"1"},
  };
  WCHAR buf[256];
  for (auto& c : cases) {
    // n counts the characters copied without the NUL. Comparing both the counted string and the
    // NUL-terminated one proves the terminator is there.
    DWORD n = GetPrivateProfileStringW(c.section, c.key, c.fallback, buf, 256, u"C:\\setup.ini");
    EXPECT_EQ(std::u16string(buf, n), c.expected) << platform::to_utf8(c.key);
    EXPECT_EQ(std::u16string(buf), c.expected);
  }
  // Only leading digits count, so "42 items" gives 42 and 0x1F is read as hex, 31. "-5" and "abc"
  // give 0, and a missing key or missing file gives the default 7.
  EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"Count", 7, u"C:\\setup.ini"), 42u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"Hex", 7, u"C:\\setup.ini"), 31u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"Neg", 7, u"C:\\setup.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"Word", 7, u"C:\\setup.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"None", 7, u"C:\\setup.ini"), 7u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"None", 7, u"C:\\missing.ini"), 7u);
  // Lists of sections and keys, and truncation into a small buffer.
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, u"", buf, 256, u"C:\\setup.ini");
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"Setup\0Other\0", 12));
  // A buffer of 8 holds 7 characters and the NUL, so the value is cut to "C:\Prog" and 7 is
  // returned.
  n = GetPrivateProfileStringW(u"Setup", u"Path", u"", buf, 8, u"C:\\setup.ini");
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Prog");

  // An empty value is found (not the default); the first of two keys wins; a
  // section named again goes on; a section's keys as a list.
  Put(u"C:\\again.ini", "[A]\r\nEmpty=\r\nTwice=first\r\nTwice=second\r\n[B]\r\ny=2\r\n[a]\r\nLate = yes\r\n");
  const Case again[] = {
      {u"A", u"Empty", u"dflt", u""},
      {u"A", u"Twice", u"", u"first"},
      {u"A", u"Late", u"", u"yes"},
      {u"B", u"Late", u"no", u"no"},
  };
  for (auto& c : again) {
    n = GetPrivateProfileStringW(c.section, c.key, c.fallback, buf, 256, u"C:\\again.ini");
    EXPECT_EQ(std::u16string(buf, n), c.expected) << platform::to_utf8(c.key);
  }
  // The key list runs through both blocks of the section in order and keeps the duplicate: 6 + 6 +
  // 6 + 5 = 23 characters.
  n = GetPrivateProfileStringW(u"a", nullptr, u"", buf, 256, u"C:\\again.ini");
  EXPECT_EQ(std::u16string(buf, n), std::u16string(u"Empty\0Twice\0Twice\0Late\0", 23));
}

TEST_F(IniProfile, WritesKeepTheRestOfTheFile) {
  Put(u"C:\\app.ini", "[A]\r\nk=1\r\n\r\n[B]\r\nz=9\r\n");
  // The key keeps its stored spelling "k". The new key goes after the section's last key, ahead of
  // the blank line, the new section goes at the end, and a null key removes B whole, as the
  // expected text shows.
  ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"K", u"2", u"C:\\app.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"new", u"n", u"C:\\app.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"C", u"c", u"3", u"C:\\app.ini"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"B", nullptr, nullptr, u"C:\\app.ini"));
  EXPECT_EQ(Get(u"C:\\app.ini"), "[A]\r\nk=2\r\nnew=n\r\n\r\n[C]\r\nc=3\r\n");
  // UTF-16 files stay UTF-16.
  Put(u"C:\\wide.ini", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0v\0=\0\xE9\0\r\0\n\0", 22));
  WCHAR buf[16];
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"v", u"", buf, 16, u"C:\\wide.ini"), 1u);
  EXPECT_EQ(buf[0], 0xE9);
  // The written character fits only in a wide file, so reading it back as 0x65e5 after the mark
  // stayed shows the file was not converted.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"w", u"\u65e5", u"C:\\wide.ini"));
  std::string raw = Get(u"C:\\wide.ini");
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"w", u"", buf, 16, u"C:\\wide.ini"), 1u);
  EXPECT_EQ(buf[0], 0x65e5);
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  // The ANSI call on the fixture's volume must report 512-byte sectors, the size the disk has when
  // none is given.
  EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &fc, &tc));
  EXPECT_EQ(bps, 512u);
}

}  // namespace
