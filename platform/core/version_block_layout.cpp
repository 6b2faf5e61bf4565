/*
 * Serialises a tree of VersionBlockNode values depth-first into one byte vector. The constructor
 * helpers fill each node's value bytes and value_length, and AppendNode writes the header, key,
 * value and children, patching each node's length word once its children are written. Every
 * multi-byte field goes through WriteLe16 or WriteLe32, so the output is little-endian on any
 * host.
 */
#include "platform/core/version_block_layout.h"

#include "platform/core/little_endian.h"

namespace platform {

namespace {

void AppendWord(std::vector<uint8_t>& out, WORD value) {
  out.resize(out.size() + 2);
  WriteLe16(out.data() + out.size() - 2, value);
}

void AppendDword(std::vector<uint8_t>& out, DWORD value) {
  out.resize(out.size() + 4);
  WriteLe32(out.data() + out.size() - 4, value);
}

void Align4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// Appends `node` at the next 4-byte boundary; false when it outgrew its length word.
bool AppendNode(std::vector<uint8_t>& out, const VersionBlockNode& node) {
  Align4(out);
  const size_t start = out.size();
  // This is a zero placeholder: the length covers the children, so it is known only after the
  // recursion and is written at start.
  AppendWord(out, 0);  // length, fixed below
  AppendWord(out, node.value_length);
  AppendWord(out, node.type);
  for (char16_t c : node.key) AppendWord(out, c);
  AppendWord(out, 0);
  Align4(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  // When a child outgrows its length word, the whole block fails at once, and WriteVersionBlock
  // returns an empty vector.
  for (const auto& child : node.children)
    if (!AppendNode(out, child)) return false;
  const size_t length = out.size() - start;
  // The padding a child's own Align4 adds before it counts toward this node's length. Padding
  // before this node does not.
  if (length > 0xFFFF) return false;
  WriteLe16(out.data() + start, static_cast<WORD>(length));
  return true;
}

}  // namespace

VersionBlockNode VersionTextNode(std::u16string key, std::u16string_view text) {
  VersionBlockNode node{std::move(key), kVersionText, {}, 0, {}};
  for (char16_t c : text) AppendWord(node.value, c);
  AppendWord(node.value, 0);
  // A text too long for its word outgrows its node's length word too, and the block is refused.
  node.value_length = static_cast<WORD>(text.size() + 1);
  return node;
}

VersionBlockNode VersionWordsNode(std::u16string key, const std::vector<WORD>& words) {
  VersionBlockNode node{std::move(key), kVersionBinary, {}, 0, {}};
  for (WORD w : words) AppendWord(node.value, w);
  // For words {0x0409, 0x04B0} this gives 4, because binary lengths count bytes, not words.
  node.value_length = static_cast<WORD>(node.value.size());
  return node;
}

VersionBlockNode VersionRootNode(const VS_FIXEDFILEINFO& fixed, std::vector<VersionBlockNode> children) {
  VersionBlockNode root{u"VS_VERSION_INFO", kVersionBinary, {}, 0, std::move(children)};
  for (DWORD field : {fixed.dwSignature, fixed.dwStrucVersion, fixed.dwFileVersionMS, fixed.dwFileVersionLS,
                      fixed.dwProductVersionMS, fixed.dwProductVersionLS, fixed.dwFileFlagsMask, fixed.dwFileFlags,
                      fixed.dwFileOS, fixed.dwFileType, fixed.dwFileSubtype, fixed.dwFileDateMS, fixed.dwFileDateLS})
    AppendDword(root.value, field);
  // Thirteen DWORDs give 52 bytes, which is the 0x34 of VS_FIXEDFILEINFO.
  root.value_length = static_cast<WORD>(root.value.size());
  return root;
}

std::vector<uint8_t> WriteVersionBlock(const VersionBlockNode& root) {
  std::vector<uint8_t> out;
  if (!AppendNode(out, root)) return {};
  return out;
}

}  // namespace platform
