/*
 * Keeps version blocks in a process-wide map keyed by an upper-cased path or bare file name, and
 * serves the three version calls from it. GetFileVersionInfoSizeW and GetFileVersionInfoW copy a
 * registered block out through Lookup, which tries the normalized full path before the file name
 * alone. VerQueryValueW then hands the caller's buffer to FindVersionValue, which walks it node by
 * node with ReadNode and stays inside the root length. BuildVersionBlock assembles the usual tree
 * of fixed info, strings and translations and leaves the byte layout to WriteVersionBlock.
 */
#include "platform/process/version_block.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/little_endian.h"
#include "platform/process/command_line.h"

namespace platform::process {

namespace {

constexpr WORD kBinary = kVersionBinary;
constexpr WORD kText = kVersionText;
// The most path parts FindVersionValue will follow; a longer sub-block fails before any node is
// searched.
constexpr int kMaxDepth = 8;
constexpr size_t kHeaderSize = 6;

// One parsed node, with every offset counted from the block's start. value_length is the stored
// word, in units for text and in bytes otherwise. value_bytes is that size in bytes, cut to the
// node's end. children_start is where the first child may begin.
struct Node {
  size_t start = 0;
  size_t length = 0;
  WORD value_length = 0;
  WORD type = 0;
  std::u16string key;
  size_t value_start = 0;
  size_t value_bytes = 0;
  size_t children_start = 0;
};

// Example: 13 becomes 16 and 16 stays 16, because nodes, values and children sit on 4-byte
// boundaries.
size_t RoundUp4(size_t v) { return (v + 3) & ~size_t{3}; }

// Reads the node at `start` that must end by `limit`.
bool ReadNode(const uint8_t* block, size_t start, size_t limit, Node* node) {
  // Checking start against limit first keeps the unsigned subtraction from wrapping.
  if (start > limit || limit - start < kHeaderSize) return false;
  node->start = start;
  node->length = ReadLe16(block + start);
  node->value_length = ReadLe16(block + start + 2);
  node->type = ReadLe16(block + start + 4);
  // The node must hold its own header and stay inside its parent; every later offset is clamped to
  // its end.
  if (node->length < kHeaderSize || node->length > limit - start) return false;
  const size_t end = start + node->length;
  size_t pos = start + kHeaderSize;
  node->key.clear();
  // The key is NUL-terminated UTF-16. Since length covers the header, pos starts at or before end,
  // and each step needs two bytes left.
  for (;;) {
    if (end - pos < 2) return false;  // key runs past the node
    WORD c = ReadLe16(block + pos);
    pos += 2;
    if (c == 0) break;
    node->key.push_back(static_cast<char16_t>(c));
  }
  // Example: a node at 0 with a three-unit key ends its key at 6+8=14, so the value starts at 16.
  // A text value_length of 5 gives 10 bytes and children from RoundUp4(26)=28. If the node's
  // length were 20, value_bytes would be cut to 4 and children_start to 20, leaving no children.
  pos = RoundUp4(pos);
  node->value_start = std::min(pos, end);
  node->value_bytes = node->type == kText ? size_t{node->value_length} * 2 : node->value_length;
  if (node->value_bytes > end - node->value_start) node->value_bytes = end - node->value_start;
  node->children_start = std::min(RoundUp4(node->value_start + node->value_bytes), end);
  return true;
}

struct Registry {
  std::mutex lock;
  std::map<std::u16string, std::vector<uint8_t>> blocks;  // upper-case path or name
};

// Created once and never deleted, so it stays usable for the whole life of the process.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Copies the block out under the lock, so the caller keeps its bytes even if the entry is later
// replaced or removed. A full-path entry wins over a name-only one for the same file.
bool Lookup(const std::u16string& path, std::vector<uint8_t>* block) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.blocks.find(UpperCase(NormalizePath(path)));
  // Falls back to the bare file name, which lets a name registered without a folder match in any
  // folder.
  if (it == r.blocks.end()) it = r.blocks.find(UpperCase(FileNamePart(path)));
  if (it == r.blocks.end()) return false;
  *block = it->second;
  return true;
}

}  // namespace

// Packs each four-part version into two words, high pair first: {1, 2, 3, 4} gives MS 0x00010002
// and LS 0x00030004. The tree is the root with the fixed info, then StringFileInfo holding one
// table of the given texts in their order, then VarFileInfo holding Translation.
std::vector<uint8_t> BuildVersionBlock(const VersionInfo& info) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = static_cast<DWORD>(info.file_version[0]) << 16 | info.file_version[1];
  fixed.dwFileVersionLS = static_cast<DWORD>(info.file_version[2]) << 16 | info.file_version[3];
  fixed.dwProductVersionMS = static_cast<DWORD>(info.product_version[0]) << 16 | info.product_version[1];
  fixed.dwProductVersionLS = static_cast<DWORD>(info.product_version[2]) << 16 | info.product_version[3];
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileFlags = info.file_flags;
  fixed.dwFileOS = info.file_os;
  fixed.dwFileType = info.file_type;

  VersionBlockNode table{info.string_table, kText, {}, 0, {}};
  for (const auto& [key, text] : info.strings) table.children.push_back(VersionTextNode(key, text));
  VersionBlockNode string_info{u"StringFileInfo", kText, {}, 0, {std::move(table)}};
  // Translation is a flat word list, with the language and then the code page for each pair, so
  // one pair gives two words.
  std::vector<WORD> pairs;
  for (auto [language, code_page] : info.translations) {
    pairs.push_back(language);
    pairs.push_back(code_page);
  }
  VersionBlockNode var_info{u"VarFileInfo", kText, {}, 0, {VersionWordsNode(u"Translation", pairs)}};
  return WriteVersionBlock(VersionRootNode(fixed, {std::move(string_info), std::move(var_info)}));
}

// Each part names a child of the node found for the part before it; children are searched in order
// with EqualsNoCase, and the first match wins. The length comes back in bytes for an empty path or
// a binary node, and otherwise in UTF-16 units: a text value_length of 5 gives 10 bytes and a
// length of 5.
bool FindVersionValue(const uint8_t* block, size_t size, std::u16string_view sub_block, const uint8_t** value,
                      UINT* length) {
  if (!block) return false;
  Node node;
  if (!ReadNode(block, 0, size, &node)) return false;
  // Split "\StringFileInfo\040904b0\FileVersion" into its parts.
  std::vector<std::u16string> parts;
  // Empty parts are dropped, so leading, doubled or trailing backslashes change nothing, and a
  // lone backslash names the root.
  size_t i = 0;
  while (i < sub_block.size()) {
    size_t slash = sub_block.find(u'\\', i);
    if (slash == std::u16string_view::npos) slash = sub_block.size();
    if (slash > i) parts.emplace_back(sub_block.substr(i, slash - i));
    i = slash + 1;
  }
  if (parts.size() > kMaxDepth) return false;
  for (const auto& part : parts) {
    size_t end = node.start + node.length;
    size_t pos = node.children_start;
    bool found = false;
    Node child;
    // Each child starts past the previous one, so the walk ends within the node.
    while (pos < end && end - pos >= kHeaderSize) {
      if (!ReadNode(block, pos, end, &child)) return false;
      if (EqualsNoCase(child.key, part)) {
        found = true;
        break;
      }
      pos = RoundUp4(pos + child.length);
    }
    if (!found) return false;
    node = child;
  }
  // Values under StringFileInfo are texts: callers read `length` units. One
  // typed binary comes from a damaged block and would be read at twice its size.
  if (parts.size() == 3 && EqualsNoCase(parts[0], u"StringFileInfo") && node.type != kText) return false;
  *value = block + node.value_start;
  *length = parts.empty() || node.type == kBinary ? static_cast<UINT>(node.value_bytes)
                                                  : static_cast<UINT>(node.value_bytes / 2);
  return true;
}

// A name holding a backslash is normalized as a path, and any other name is stored as a bare file
// name. Upper-casing the key lets Lookup's upper-cased queries match it. Registering the same key
// again replaces the block.
void RegisterVersionBlock(const std::u16string& path_or_name, std::vector<uint8_t> block) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  std::u16string key = path_or_name.find(u'\\') == std::u16string::npos ? path_or_name : NormalizePath(path_or_name);
  r.blocks[UpperCase(key)] = std::move(block);
}

void UnregisterVersionBlock(const std::u16string& path_or_name) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  std::u16string key = path_or_name.find(u'\\') == std::u16string::npos ? path_or_name : NormalizePath(path_or_name);
  r.blocks.erase(UpperCase(key));
}

}  // namespace platform::process

using platform::fail;
using namespace platform::process;

// *handle is zeroed before any check. The size is the whole registered block, and ERROR_SUCCESS is
// set explicitly on success.
DWORD GetFileVersionInfoSizeW(LPCWSTR file_name, LPDWORD handle) {
  if (handle) *handle = 0;
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<uint8_t> block;
  if (!Lookup(file_name, &block)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR file_name, DWORD, DWORD length, LPVOID data) {
  if (!file_name || !data) return fail(ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> block;
  if (!Lookup(file_name, &block)) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  // The root header must fit so that VerQueryValueW can read its length word.
  if (length < kHeaderSize) return fail(ERROR_INSUFFICIENT_BUFFER);
  // A short buffer gets the first length bytes: a 300-byte block copied into 200 bytes ends up
  // with a root length of 200.
  size_t n = std::min<size_t>(length, block.size());
  std::memcpy(data, block.data(), n);
  if (n < block.size()) {
    // A cut block says how much it holds, so readers stay inside the buffer.
    platform::WriteLe16(static_cast<uint8_t*>(data), static_cast<uint16_t>(n));
  }
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, UINT* length) {
  if (!block || !sub_block || !buffer || !length) return fail(ERROR_INVALID_PARAMETER);
  const auto* bytes = static_cast<const uint8_t*>(block);
  size_t size = platform::ReadLe16(bytes);
  const uint8_t* value = nullptr;
  UINT n = 0;
  // On success the returned pointer aims into the caller's own block, not a copy, so it lives only
  // as long as that buffer. On failure both outputs are cleared before the error is set.
  if (!FindVersionValue(bytes, size, sub_block, &value, &n)) {
    *buffer = nullptr;
    *length = 0;
    return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  *buffer = const_cast<uint8_t*>(value);
  *length = n;
  return TRUE;
}
