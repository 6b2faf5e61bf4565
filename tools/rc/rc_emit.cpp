// The compiled forms of a parsed script: the version block, the string
// table blocks and the C++ source that holds every resource.
#include "tools/rc/rc_compiler.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "platform/core/version_block_layout.h"

namespace rc {

namespace {

// A parsed node as the block stores it: a text value, binary words, or a
// block of children (an empty VALUE is an empty text).
platform::VersionBlockNode BlockNode(const VersionNode& node) {
  // Converts one parsed node, and recursively its children, into the layout writer's node type,
  // keeping the child order.
  platform::VersionBlockNode out;
  if (node.is_text) {
    out = platform::VersionTextNode(node.key, node.text);
  } else {
    out = platform::VersionWordsNode(node.key, node.words);
    // A non-text node with neither words nor children comes from an empty VALUE, so it is retyped
    // as text and stored as an empty string rather than as a zero-length binary value.
    if (node.children.empty() && node.words.empty()) out.type = platform::kVersionText;
  }
  for (const auto& child : node.children) out.children.push_back(BlockNode(child));
  return out;
}

// Writes s as a C++ u"..." literal: quote and backslash are escaped, printable ASCII goes through
// as is, and every other code unit becomes a four-digit hex escape.
void emit_string(std::ostringstream& o, const std::u16string& s) {
  o << "u\"";
  for (char16_t c : s) {
    if (c == u'"' || c == u'\\') o << '\\' << static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F) o << static_cast<char>(c);
    else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      // Surrogate halves cannot be written as \u escapes; use their code units.
      if (c >= 0xD800 && c <= 0xDFFF) std::snprintf(buf, sizeof buf, "\\x%04X\"u\"", static_cast<unsigned>(c));
      o << buf;
    }
  }
  o << "\"";
}

}  // namespace

// Decodes by the lead byte's top bits: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
// 11110xxx four. The lead's low bits then take six bits from each continuation byte, so C3 A9
// gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string Utf16FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    // A sequence cut off by the end of the input yields one U+FFFD and ends the decoding.
    if (i + n > s.size()) { out += u'\uFFFD'; break; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    // On a bad continuation byte only the lead is skipped, so the following bytes are read again
    // as leads; a stray continuation byte there also becomes U+FFFD.
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += n;
    // Code points above the BMP become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::vector<uint8_t> EncodeVersionBlock(const FixedVersion& f, const std::vector<VersionNode>& children) {
  // The fixed part is filled field by field from f, with the signature and structure version the
  // format requires; the layout writer adds the rest of the root's bytes.
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = f.file_ms;
  fixed.dwFileVersionLS = f.file_ls;
  fixed.dwProductVersionMS = f.product_ms;
  fixed.dwProductVersionLS = f.product_ls;
  fixed.dwFileFlagsMask = f.flags_mask;
  fixed.dwFileFlags = f.flags;
  fixed.dwFileOS = f.os;
  fixed.dwFileType = f.type;
  fixed.dwFileSubtype = f.subtype;
  std::vector<platform::VersionBlockNode> nodes;
  for (const auto& child : children) nodes.push_back(BlockNode(child));
  return platform::WriteVersionBlock(platform::VersionRootNode(fixed, std::move(nodes)));
}

// Groups ids into blocks of 16: id 35 goes to block 35 / 16 + 1 = 3, slot 35 % 16 = 3. Blocks come
// out in ascending order because the map is ordered, and a block appears only if it holds at least
// one id.
std::vector<Binary> BuildStringBlocks(const std::map<int, std::u16string>& strings) {
  std::map<int, std::vector<const std::u16string*>> blocks;
  for (const auto& [id, text] : strings) {
    auto& slots = blocks[id / 16 + 1];
    // Every block has 16 slots, and a slot left null becomes a zero length with no characters. A
    // block holding only id 35 = "Hi" is therefore 15 * 2 + 2 + 2 * 2 = 36 bytes.
    slots.resize(16, nullptr);
    slots[id % 16] = &text;
  }
  std::vector<Binary> out;
  for (const auto& [block, slots] : blocks) {
    Binary b;
    b.type = kStringResource;
    b.id = block;
    for (const std::u16string* text : slots) {
      const size_t n = text ? text->size() : 0;
      // The length and each character are written low byte first.
      b.data.push_back(static_cast<uint8_t>(n & 0xFF));
      b.data.push_back(static_cast<uint8_t>(n >> 8));
      for (size_t i = 0; i < n; ++i) {
        b.data.push_back(static_cast<uint8_t>((*text)[i] & 0xFF));
        b.data.push_back(static_cast<uint8_t>((*text)[i] >> 8));
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

// After the 8-byte magic, each block is a 6-byte little-endian header of a 16-bit block number and
// a 32-bit byte count, followed by those bytes; a table with no strings yields only the magic.
std::string EmitStringBlockFile(const ResourceFile& f) {
  std::string out = "DRUMSTR1";
  for (const Binary& b : BuildStringBlocks(f.strings)) {
    const size_t n = b.data.size();
    const unsigned char head[6] = {static_cast<unsigned char>(b.id & 0xFF), static_cast<unsigned char>(b.id >> 8 & 0xFF),
                                   static_cast<unsigned char>(n & 0xFF),    static_cast<unsigned char>(n >> 8 & 0xFF),
                                   static_cast<unsigned char>(n >> 16 & 0xFF), static_cast<unsigned char>(n >> 24 & 0xFF)};
    out.append(reinterpret_cast<const char*>(head), 6);
    out.append(reinterpret_cast<const char*>(b.data.data()), n);
  }
  return out;
}

// The source is built in dependency order: each item array comes before the template array that
// points to it, and the table and named table come after every array they name. Then come a
// registrar object whose constructor registers the tables, and finally the accessor.
std::string EmitCpp(const ResourceFile& f, const std::string& name) {
  std::ostringstream o;
  o << "// Made by drum_rc from a resource script; edit the script, not this file.\n";
  o << "#include \"platform/ui/resources.h\"\n\nnamespace {\n\nusing namespace platform::ui;\n\n";
  for (size_t i = 0; i < f.dialogs.size(); ++i) {
    const Dialog& d = f.dialogs[i];
    // Item arrays are named by the dialog's index in f.dialogs, and emit_dialogs uses that same
    // index to refer to them; a dialog without controls gets no array and is written with nullptr
    // and 0.
    if (d.controls.empty()) continue;
    o << "const DialogItemTemplate dialog" << i << "_items[] = {\n";
    for (const Control& c : d.controls) {
      o << "    {";
      emit_string(o, Utf16FromUtf8(c.class_name));
      o << ", ";
      emit_string(o, c.text);
      // std::hex persists on the stream, so std::dec must follow the styles or the next numbers
      // would print in hexadecimal.
      o << ", " << c.id << ", " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << ", 0x" << std::hex
        << c.style << "u, 0x" << c.ex_style << "u" << std::dec << ", " << c.image_id << "},\n";
    }
    o << "};\n";
  }
  // Numbered resources go to the table, named ones to the named table.
  auto part = [](const auto& list, bool named) {
    std::vector<size_t> out;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].name.empty() != named) out.push_back(i);
    return out;
  };
  auto emit_dialogs = [&](const char* array, const std::vector<size_t>& which) {
    if (which.empty()) return;
    o << "const DialogTemplate " << array << "[] = {\n";
    for (size_t i : which) {
      const Dialog& d = f.dialogs[i];
      o << "    {" << d.id << ", ";
      emit_string(o, d.caption);
      o << ", ";
      emit_string(o, d.font_face);
      o << ", " << d.font_points << ", " << d.font_weight << ", " << d.font_italic << ", " << d.x << ", " << d.y
        << ", " << d.cx << ", " << d.cy << ", 0x" << std::hex << d.style << "u, 0x" << d.ex_style << "u"
        << std::dec << ", " << d.menu_id << ", ";
      if (d.controls.empty()) o << "nullptr, 0},\n";
      else o << "dialog" << i << "_items, " << d.controls.size() << "},\n";
    }
    o << "};\n";
  };
  auto emit_menus = [&](const char* array, const std::vector<size_t>& which) {
    if (which.empty()) return;
    o << "const MenuTemplate " << array << "[] = {\n";
    for (size_t i : which) {
      o << "    {" << f.menus[i].id << ", ";
      if (f.menus[i].items.empty()) o << "nullptr, 0},\n";
      else o << "menu" << i << "_items, " << f.menus[i].items.size() << "},\n";
    }
    o << "};\n";
  };
  auto emit_binaries = [&](const char* array, const std::vector<size_t>& which) {
    if (which.empty()) return;
    o << "const BinaryResource " << array << "[] = {\n";
    for (size_t i : which)
      o << "    {" << f.binaries[i].type << ", " << f.binaries[i].id << ", binary" << i << ", "
        << f.binaries[i].data.size() << "},\n";
    o << "};\n";
  };
  // Names are written in the same index order as the named array, so entry k of the names belongs
  // to entry k of that array.
  auto emit_names = [&](const char* array, const auto& list, const std::vector<size_t>& which) {
    if (which.empty()) return;
    o << "const char16_t* const " << array << "[] = {\n";
    for (size_t i : which) {
      o << "    ";
      emit_string(o, list[i].name);
      o << ",\n";
    }
    o << "};\n";
  };
  const auto dialogs = part(f.dialogs, false), named_dialogs = part(f.dialogs, true);
  const auto menus = part(f.menus, false), named_menus = part(f.menus, true);
  emit_dialogs("dialogs", dialogs);
  emit_dialogs("named_dialogs", named_dialogs);
  emit_names("dialog_names", f.dialogs, named_dialogs);
  for (size_t i = 0; i < f.menus.size(); ++i) {
    if (f.menus[i].items.empty()) continue;
    o << "const MenuItemTemplate menu" << i << "_items[] = {\n";
    for (const MenuItem& m : f.menus[i].items) {
      o << "    {" << m.depth << ", ";
      emit_string(o, m.text);
      o << ", " << m.id << ", 0x" << std::hex << m.flags << std::dec << "u},\n";
    }
    o << "};\n";
  }
  emit_menus("menus", menus);
  emit_menus("named_menus", named_menus);
  emit_names("menu_names", f.menus, named_menus);
  for (size_t i = 0; i < f.binaries.size(); ++i) {
    // Every binary gets an array aligned to 4 bytes. One with no data holds a single 0 so the
    // array is not empty, while its table entry still gives the real size of 0.
    o << "alignas(4) const unsigned char binary" << i << "[] = {";
    const auto& data = f.binaries[i].data;
    for (size_t k = 0; k < data.size(); ++k) {
      // Twenty bytes go on each line, each written in decimal.
      if (k % 20 == 0) o << "\n   ";
      o << " " << static_cast<unsigned>(data[k]) << ",";
    }
    if (data.empty()) o << "0";
    o << "\n};\n";
  }
  const auto binaries = part(f.binaries, false), named_binaries = part(f.binaries, true);
  emit_binaries("binaries", binaries);
  emit_binaries("named_binaries", named_binaries);
  emit_names("binary_names", f.binaries, named_binaries);
  // The named table and its registration are emitted only when some resource is named; an empty
  // numbered part is written as nullptr with count 0.
  const bool any_named = !named_dialogs.empty() || !named_menus.empty() || !named_binaries.empty();
  o << "\nconst ResourceTable table{\"" << name << "\", " << (dialogs.empty() ? "nullptr" : "dialogs") << ", "
    << dialogs.size() << ", " << (menus.empty() ? "nullptr" : "menus") << ", " << menus.size() << ", "
    << (binaries.empty() ? "nullptr" : "binaries") << ", " << binaries.size() << "};\n";
  if (any_named) {
    auto slot = [&](const char* array, const char* names, size_t count) {
      if (count == 0) o << "nullptr, nullptr, 0";
      else o << array << ", " << names << ", " << count;
    };
    o << "const NamedResourceTable named_table{\"" << name << "\", ";
    slot("named_dialogs", "dialog_names", named_dialogs.size());
    o << ", ";
    slot("named_menus", "menu_names", named_menus.size());
    o << ", ";
    slot("named_binaries", "binary_names", named_binaries.size());
    o << "};\n";
  }
  // Registration happens when the registrar, a namespace-scope object, is constructed during
  // static initialisation of the generated file.
  o << "\nstruct Registrar {\n  Registrar() {\n    RegisterResourceTable(&table);\n";
  if (any_named) o << "    RegisterNamedResourceTable(&named_table);\n";
  o << "  }\n};\nconst Registrar registrar;\n\n";
  o << "}  // namespace\n\nconst platform::ui::ResourceTable& drum_resources_" << name << "() { return table; }\n";
  return o.str();
}

}  // namespace rc
