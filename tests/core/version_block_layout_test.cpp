// The version block writer against a reading of the layout written here from
// the format: node header, key, padding, value, padding, children, each node
// on a 4-byte boundary and its length covering exactly what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/version_block_layout.h"

using namespace platform;

namespace {

struct Decoded {
  std::u16string key;
  unsigned type = 0;
  unsigned value_length = 0;
  std::vector<uint8_t> value;
  std::vector<Decoded> children;
};

unsigned Word(const std::vector<uint8_t>& b, size_t at) { return b.at(at) + 256u * b.at(at + 1); }

size_t Up4(size_t v) { return (v + 3) / 4 * 4; }

void ExpectZeros(const std::vector<uint8_t>& b, size_t from, size_t to, const char* what) {
  for (size_t i = from; i < to; ++i) EXPECT_EQ(b.at(i), 0) << what << " padding at " << i;
}

// Decodes the node at `at`, which must end by `limit`.
Decoded Decode(const std::vector<uint8_t>& b, size_t at, size_t limit) {
  Decoded d;
  EXPECT_EQ(at % 4, 0u) << "node at " << at;
  const size_t length = Word(b, at);
  EXPECT_LE(at + length, limit) << "node at " << at;
  d.value_length = Word(b, at + 2);
  d.type = Word(b, at + 4);
  size_t pos = at + 6;
  while (Word(b, pos) != 0) {
    d.key.push_back(static_cast<char16_t>(Word(b, pos)));
    pos += 2;
  }
  pos += 2;
  ExpectZeros(b, pos, Up4(pos), "key");
  pos = Up4(pos);
  const size_t value_bytes = d.type == kVersionText ? d.value_length * 2u : d.value_length;
  d.value.assign(b.begin() + pos, b.begin() + pos + value_bytes);
  pos += value_bytes;
  const size_t end = at + length;
  while (pos < end) {
    ExpectZeros(b, pos, Up4(pos), "value or child");
    pos = Up4(pos);
    d.children.push_back(Decode(b, pos, end));
    pos += Word(b, pos);
  }
  EXPECT_EQ(pos, end) << "node at " << at << " ends inside its last child";
  return d;
}

void ExpectSame(const Decoded& got, const VersionBlockNode& want) {
  EXPECT_EQ(got.key, want.key);
  EXPECT_EQ(got.type, want.type) << "node " << std::string(want.key.begin(), want.key.end());
  EXPECT_EQ(got.value_length, want.value_length);
  EXPECT_EQ(got.value, want.value);
  ASSERT_EQ(got.children.size(), want.children.size());
  for (size_t i = 0; i < want.children.size(); ++i) ExpectSame(got.children[i], want.children[i]);
}

TEST(VersionBlockLayout, EveryNodeReadsBackAtItsBoundary) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwFileVersionMS = 0x00020005;
  fixed.dwFileVersionLS = 0x00000011;
  fixed.dwFileSubtype = 7;
  // Keys and texts of odd and even lengths, so every kind of padding occurs;
  // the last child of a table ends off a 4-byte boundary.
  VersionBlockNode table{u"040904b0", kVersionBinary, {}, 0, {}};
  table.children = {VersionTextNode(u"CompanyName", u"Corvelware"), VersionTextNode(u"FileDescription", u"x"),
                    VersionTextNode(u"Comments", u""), VersionTextNode(u"FileVersion", u"2, 5, 0, 17")};
  VersionBlockNode string_info{u"StringFileInfo", kVersionBinary, {}, 0, {table}};
  VersionBlockNode var_info{u"VarFileInfo", kVersionBinary, {}, 0,
                            {VersionWordsNode(u"Translation", {0x0409, 0x04B0, 0x0411, 0x03A4})}};
  VersionBlockNode empty_value{u"Empty", kVersionText, {}, 0, {}};
  const VersionBlockNode root = VersionRootNode(fixed, {string_info, var_info, empty_value});

  const std::vector<uint8_t> b = WriteVersionBlock(root);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(Word(b, 0), b.size()) << "the root covers the whole block";
  const Decoded d = Decode(b, 0, b.size());
  ExpectSame(d, root);
  ASSERT_EQ(d.value.size(), sizeof(VS_FIXEDFILEINFO));
  auto dword = [&](size_t field) { return Word(d.value, field * 4) + 65536u * Word(d.value, field * 4 + 2); };
  EXPECT_EQ(dword(0), VS_FFI_SIGNATURE);
  EXPECT_EQ(dword(2), 0x00020005u);
  EXPECT_EQ(dword(3), 0x00000011u);
  EXPECT_EQ(dword(10), 7u);
  // A text value is its units and a terminator; the length counts units.
  const Decoded& version = d.children[0].children[0].children[3];
  EXPECT_EQ(version.value_length, 12u);
  EXPECT_EQ(Word(version.value, 22), 0u);
}

TEST(VersionBlockLayout, BlocksPastALengthWordAreRefused) {
  VS_FIXEDFILEINFO fixed{};
  struct Case {
    const char* name;
    size_t text_units;  // of one text value
    size_t texts;       // how many of them under one block
    bool written;
  };
  const Case cases[] = {
      {"one text near the limit", 32000, 1, true},
      {"one text past its node's length word", 40000, 1, false},
      {"a block whose children together pass it", 20000, 2, false},
  };
  for (const auto& c : cases) {
    VersionBlockNode block{u"StringFileInfo", kVersionText, {}, 0, {}};
    for (size_t i = 0; i < c.texts; ++i) block.children.push_back(VersionTextNode(u"T", std::u16string(c.text_units, u'a')));
    const auto b = WriteVersionBlock(VersionRootNode(fixed, {block}));
    EXPECT_EQ(!b.empty(), c.written) << c.name;
  }
}

}  // namespace
