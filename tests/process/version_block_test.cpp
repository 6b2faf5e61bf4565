/*
 * Checks the version-resource builder and the emulated version calls. BuildVersionBlock lays a
 * VersionInfo out as nested nodes. Each node is a length word, a value-length word and a type
 * word, then a zero-ended UTF-16 key padded to four bytes. RegisterVersionBlock ties a block to a
 * program path, after which GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW serve
 * it, while FindVersionValue walks a block by backslash path. The raw-scan helpers read the block
 * without its node structure, so the layout must keep values at the unit offsets they expect.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/little_endian.h"
#include "platform/process/version_block.h"

using namespace platform::process;

namespace {

// Reads units from unit index `unit` until a zero unit or until fewer than two bytes remain, so a
// text without terminator stops at the buffer end.
std::u16string TextAt(const std::vector<uint8_t>& b, size_t unit) {
  std::u16string out;
  for (size_t at = unit * 2; at + 1 < b.size(); at += 2) {
    char16_t c = platform::ReadLe16(&b[at]);
    if (!c) break;
    out.push_back(c);
  }
  return out;
}

// The programs' own readers scan the raw block: (a) texts one after another,
// the value two units after the end of the text holding the key; (b) the unit
// where the key starts, the value a fixed count of units after it.
std::u16string ScanConsecutiveTexts(const std::vector<uint8_t>& b, std::u16string_view key) {
  size_t units = b.size() / 2;
  size_t start = 0;
  while (start < units) {
    size_t end = start;
    while (end < units && platform::ReadLe16(&b[end * 2]) != 0) ++end;
    std::u16string text = TextAt(b, start);
    // end is the terminator's unit. For the small block's key at unit 79 (byte 158), end is 90,
    // and end + 2 = 92 is byte 184, where "1, 2" starts after the terminator and one padding unit.
    if (text.find(key) != std::u16string::npos) return TextAt(b, end + 2);
    // Each zero unit, padding included, yields an empty text, so runs of zeros are stepped through
    // one unit at a time.
    start = end + 1;
  }
  return u"<none>";
}

std::u16string ScanKeyStart(const std::vector<uint8_t>& b, std::u16string_view key, size_t offset) {
  size_t units = b.size() / 2;
  // The bound keeps the whole key inside the buffer. A match at any unit counts, even inside a
  // value, and the first one wins.
  for (size_t i = 0; i + key.size() <= units; ++i) {
    bool match = true;
    for (size_t k = 0; k < key.size() && match; ++k) match = platform::ReadLe16(&b[(i + k) * 2]) == key[k];
    if (match) return TextAt(b, i + offset);
  }
  return u"<none>";
}

VersionInfo Sample() {
  VersionInfo info;
  // These pack into VS_FIXEDFILEINFO as MS = 3 << 16 | 1 and LS = 0 << 16 | 7, the values checked
  // below.
  info.file_version[0] = 3;
  info.file_version[1] = 1;
  info.file_version[2] = 0;
  info.file_version[3] = 7;
  info.strings = {{u"CompanyName", u"Corvelware"},
                  {u"FileDescription", u"Drummetworks disk tools"},
                  {u"FileVersion", u"3, 1, 0, 7"},
                  {u"ProductName", u"Drummetworks"},
                  {u"LegalCopyright", u"(c) 2026"}};
  return info;
}

TEST(VersionBlock, SmallBlockHasTheFixedLayout) {
  VersionInfo info;
  info.strings = {{u"FileVersion", u"1, 2"}};
  auto b = BuildVersionBlock(info);
  // 264 bytes is a 6-byte root header, 32 for "VS_VERSION_INFO" and terminator, 2 padding, 52
  // fixed info (ending at 92), 102 StringFileInfo, 2 padding, then 68 VarFileInfo.
  ASSERT_EQ(b.size(), 264u);
  EXPECT_EQ(platform::ReadLe16(&b[0]), 264);  // root length
  EXPECT_EQ(platform::ReadLe16(&b[2]), 52);   // fixed info size
  EXPECT_EQ(TextAt(b, 3), u"VS_VERSION_INFO");
  uint32_t signature;
  std::memcpy(&signature, b.data() + 40, 4);
  EXPECT_EQ(signature, VS_FFI_SIGNATURE);
  // StringFileInfo ends with its last text (the padding after it belongs to no node).
  EXPECT_EQ(platform::ReadLe16(&b[92]), 102);                     // StringFileInfo length
  EXPECT_EQ(TextAt(b, 98 / 2), u"StringFileInfo");
  EXPECT_EQ(TextAt(b, 134 / 2), u"040904b0");
  // 152 = 128 (table start) + 6 (header) + 18 ("040904b0" and terminator). The node's 42 bytes are
  // a 6-byte header, a 24-byte key, 2 padding and a 10-byte value.
  EXPECT_EQ(platform::ReadLe16(&b[152]), 42);                     // the FileVersion node
  EXPECT_EQ(platform::ReadLe16(&b[154]), 5);                      // value length in units, terminator included
  EXPECT_EQ(platform::ReadLe16(&b[156]), 1);                      // text
  EXPECT_EQ(TextAt(b, 158 / 2), u"FileVersion");
  EXPECT_EQ(TextAt(b, 184 / 2), u"1, 2");
  // 196 is the four-aligned offset after StringFileInfo ends at 194.
  EXPECT_EQ(platform::ReadLe16(&b[196]), 68);                     // VarFileInfo
  EXPECT_EQ(TextAt(b, 234 / 2), u"Translation");
  // Language and code page as two words, matching the table key "040904b0".
  EXPECT_EQ(platform::ReadLe16(&b[260]), 0x0409);
  EXPECT_EQ(platform::ReadLe16(&b[262]), 0x04B0);
}

TEST(VersionBlock, RawScansOfTheProgramsFindTheirValues) {
  auto b = BuildVersionBlock(Sample());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(ScanConsecutiveTexts(b, u"FileVersion"), u"3, 1, 0, 7");
  // The offset is the key, its terminator and padding in units. FileVersion's 12 units start 6
  // bytes into a four-aligned node, end at byte 30, pad to 32, which is 13 units past the key
  // start. FileDescription gives 17 the same way.
  EXPECT_EQ(ScanKeyStart(b, u"FileVersion", 13), u"3, 1, 0, 7");
  EXPECT_EQ(ScanKeyStart(b, u"ProductName", 13), u"Drummetworks");
  EXPECT_EQ(ScanKeyStart(b, u"FileDescription", 17), u"Drummetworks disk tools");
}

TEST(VersionBlock, PlatformCallsReadARegisteredProgram) {
  RegisterVersionBlock(u"C:\\Program Files\\Drum\\Drum.exe", BuildVersionBlock(Sample()));
  DWORD handle = 99;
  // Differing case and a ".." still reach the registration. The handle is preset to 99 so the call
  // must write 0.
  DWORD size = GetFileVersionInfoSizeW(u"C:\\Program Files\\Drum\\..\\Drum\\DRUM.EXE", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  // The buffer is twice the reported size and pre-filled with 0xCC.
  std::vector<uint8_t> buffer(size * 2, 0xCC);
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\Program Files\\Drum\\Drum.exe", 0, size * 2, buffer.data()));

  struct Case {
    const char16_t* path;
    bool found;
    std::u16string text;
  };
  // Table and key names match without regard to case. An unknown key, language table or top node
  // fails.
  const Case cases[] = {
      {u"\\StringFileInfo\\040904b0\\FileVersion", true, u"3, 1, 0, 7"},
      {u"\\StringFileInfo\\040904B0\\productname", true, u"Drummetworks"},
      {u"\\StringFileInfo\\040904b0\\LegalCopyright", true, u"(c) 2026"},
      {u"\\StringFileInfo\\040904b0\\Comments", false, u""},
      {u"\\StringFileInfo\\041104b0\\FileVersion", false, u""},
      {u"\\Nothing", false, u""},
  };
  for (const auto& c : cases) {
    LPVOID value = nullptr;
    UINT length = 0;
    BOOL ok = VerQueryValueW(buffer.data(), c.path, &value, &length);
    EXPECT_EQ(ok != FALSE, c.found);
    if (c.found && ok) {
      // Text lengths count UTF-16 units including the terminator.
      EXPECT_EQ(length, c.text.size() + 1);
      EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), c.text);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
  }
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(buffer.data(), u"\\", &value, &length));
  // The root path returns the fixed info itself, its length in bytes.
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof(fixed));
  EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00030001u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00000007u);
  ASSERT_TRUE(VerQueryValueW(buffer.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // Translation is binary, so its length counts bytes: two words.
  EXPECT_EQ(length, 4u);

  // Any folder, by file name only.
  RegisterVersionBlock(u"Pellimor.exe", BuildVersionBlock(Sample()));
  // Registered by bare file name, the block answers for that name in any folder and case, and a
  // null handle pointer is accepted.
  EXPECT_GT(GetFileVersionInfoSizeW(u"D:\\x\\pellimor.exe", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Windows\\notepad.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  UnregisterVersionBlock(u"Pellimor.exe");
  UnregisterVersionBlock(u"C:\\Program Files\\Drum\\Drum.exe");
}

TEST(VersionBlock, ShortBufferGetsACutBlockThatStaysInBounds) {
  RegisterVersionBlock(u"cut.exe", BuildVersionBlock(Sample()));
  std::vector<uint8_t> small(120);
  ASSERT_TRUE(GetFileVersionInfoW(u"cut.exe", 0, static_cast<DWORD>(small.size()), small.data()));
  // The copy is cut to the buffer and its root length rewritten to 120. StringFileInfo at 92
  // claims 102 bytes, but only 28 remain, so the query below fails.
  EXPECT_EQ(platform::ReadLe16(&small[0]), 120);
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(small.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  UnregisterVersionBlock(u"cut.exe");
}

// Damaged blocks: each is cut or patched so a length or key points outside.
TEST(VersionBlock, DamagedBlocksAreRefusedNotOverread) {
  const auto good = BuildVersionBlock(Sample());
  struct Damage {
    const char* name;
    size_t at;
    WORD value;
    bool refused;
  };
  // Offsets as in SmallBlockHasTheFixedLayout's block up to StringFileInfo.
  const Damage cases[] = {
      {"root longer than the buffer", 0, 0xFFFF, true},
      {"root shorter than its header", 0, 4, true},
      {"child longer than its parent", 92, 0xF000, true},
      {"child of length zero", 92, 0, true},
      {"text value longer than its node", 0, 0, false},  // patched below
  };
  for (const auto& d : cases) {
    auto bad = good;
    if (d.refused) {
      // Writes the word little-endian. Offset 0 is the root length and 92 is StringFileInfo's
      // length, placed as in the small block because the part before them is the same.
      bad[d.at] = static_cast<uint8_t>(d.value & 0xFF);
      bad[d.at + 1] = static_cast<uint8_t>(d.value >> 8);
    }
    const uint8_t* value = nullptr;
    UINT length = 0;
    if (!d.refused) {
      // The FileVersion node's value length claims far more than the node holds.
      size_t key = 0;
      // Keeps the last match. 0 means none, since offset 0 holds the root length, never a key.
      for (size_t i = 0; i + 22 <= bad.size(); i += 2)
        if (std::memcmp(bad.data() + i, u"FileVersion", 22) == 0) key = i;
      ASSERT_NE(key, 0u);
      // key - 6 is the node length, key - 4 the value length and key - 2 the type. 0x7FFF units
      // lie far beyond the node.
      bad[key - 4] = 0xFF;
      bad[key - 3] = 0x7F;
    }
    bool found = FindVersionValue(bad.data(), bad.size(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length);
    EXPECT_EQ(found, !d.refused) << d.name;
    if (found) {  // cut to what the node holds
      // The returned value must stay inside the buffer and, cut to the node, stay under 40 units.
      EXPECT_LE(value + length * 2, bad.data() + bad.size()) << d.name;
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value), 10), u"3, 1, 0, 7") << d.name;
      EXPECT_LT(length, 40u) << d.name;
    }
  }
  // A StringFileInfo entry typed binary would have its byte count read as
  // text units, twice the bytes it holds.
  {
    auto bad = good;
    size_t key = 0;
    for (size_t i = 0; i + 22 <= bad.size(); i += 2)
      if (std::memcmp(bad.data() + i, u"FileVersion", 22) == 0) key = i;
    ASSERT_NE(key, 0u);
    // Clears the type word's low byte, turning text (1) into binary (0).
    bad[key - 2] = 0;
    const uint8_t* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(FindVersionValue(bad.data(), bad.size(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  }
  // A key without terminator running to the end of the buffer.
  std::vector<uint8_t> endless = {0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0};
  const uint8_t* value = nullptr;
  UINT length = 0;
  // 16 bytes: length 16, value length 0, type 1, then "ABCDE" with no zero unit, so the key read
  // must stop at the buffer end.
  EXPECT_FALSE(FindVersionValue(endless.data(), endless.size(), u"\\X", &value, &length));
  // Three bytes cannot hold the six-byte header, so even the root query fails.
  EXPECT_FALSE(FindVersionValue(endless.data(), 3, u"\\", &value, &length));
}

}  // namespace
