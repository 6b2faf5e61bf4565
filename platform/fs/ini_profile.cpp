/*
 * Reads and writes profile (INI) files in the manner of the Win32 private-profile calls. Each call
 * reads the whole file, decodes it by its byte-order mark or as UTF-8 with a Latin-1 fallback, and
 * walks the text line by line through read_line. Lookups keep views into the decoded text and copy
 * out only the answer. WritePrivateProfileStringW instead copies every line, rebuilds the file and
 * writes it back in the encoding it was read in. Answers reach caller buffers through copy_text or
 * copy_list, which NUL-terminate within any nonzero size.
 */
#include "platform/fs/ini_profile.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/path_name.h"
#include "platform/fs/shell_folders.h"

namespace {

using platform::fs::EqualNoCase;

constexpr size_t kMaxIniBytes = 16 << 20;  // larger files are not profiles

enum class Encoding { Utf16, Utf8Bom, Plain };

// A name with no backslash, slash or colon, such as app.ini, is taken as a file in the folder
// SpecialFolder(CSIDL_WINDOWS) gives; any other name is used as given.
std::u16string full_name(LPCWSTR file) {
  std::u16string name(file);
  if (name.find_first_of(u"\\/:") == std::u16string::npos) return platform::fs::SpecialFolder(CSIDL_WINDOWS) + u"\\" + name;
  return name;
}

// Returns false only when the file cannot be opened; end of file or a read error ends the loop and
// keeps the bytes gathered. Appending stops once kMaxIniBytes is reached, so the last 64 KiB chunk
// can carry it past that.
bool read_all(const std::u16string& name, std::vector<uint8_t>* bytes) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  uint8_t buf[65536];
  DWORD done = 0;
  while (ReadFile(h, buf, sizeof buf, &done, nullptr) && done && bytes->size() < kMaxIniBytes)
    bytes->insert(bytes->end(), buf, buf + done);
  CloseHandle(h);
  return true;
}

// Checks only the byte pattern: a lead byte 110xxxxx, 1110xxxx or 11110xxx needs one, two or three
// 10xxxxxx bytes after it, and any other lead byte (extra 9) fails. C3 A9 passes; a lone C3 at the
// end fails.
bool valid_utf8(const std::vector<uint8_t>& b, size_t from) {
  for (size_t i = from; i < b.size();) {
    uint8_t c = b[i];
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // For a single byte the added 1 makes the bound unreachable; for longer ones it fails when the
    // continuation bytes would run past the end.
    if (extra == 9 || i + extra >= b.size() + (extra ? 0 : 1)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The encoding found is returned through enc so the writer can keep it.
std::u16string decode(const std::vector<uint8_t>& b, Encoding* enc) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    *enc = Encoding::Utf16;
    std::u16string out;
    out.reserve(b.size() / 2);
    // Little-endian pairs after the FF FE mark; an odd trailing byte is dropped.
    for (size_t i = 2; i + 1 < b.size(); i += 2) out += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    return out;
  }
  size_t from = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
  *enc = from ? Encoding::Utf8Bom : Encoding::Plain;
  // Anything that is not valid UTF-8 maps each byte to the code unit of the same value, so byte E9
  // becomes U+00E9.
  if (valid_utf8(b, from)) return platform::to_utf16(std::string(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()));
  std::u16string out(b.size() - from, u'\0');  // Latin-1
  for (size_t i = from; i < b.size(); ++i) out[i - from] = static_cast<char16_t>(b[i]);
  return out;
}

std::u16string_view trim(std::u16string_view s) {
  size_t a = s.find_first_not_of(u" \t\r");
  if (a == std::u16string_view::npos) return {};
  size_t z = s.find_last_not_of(u" \t\r");
  return s.substr(a, z - a + 1);
}

// One line of a profile, as views into its text: a lookup reads the lines
// where they stand, copying only the value it answers with.
struct LineView {
  std::u16string_view text;  // without its line break
  bool is_section = false;
  bool is_key = false;
  std::u16string_view name;   // section or key name
  std::u16string_view value;  // for keys
};

// A trimmed line starting with '[' is a section named up to the first ']', or to the end without
// one. Any other non-blank line not starting with ';' is a key: name before the first '=', value
// after it, or the whole line as name with no '='. For example, `  Size = "10 px"` gives name Size
// and value 10 px.
LineView read_line(std::u16string_view text) {
  LineView l;
  // Lines are split on '\n' alone, so a CRLF file leaves a '\r' to remove here.
  if (!text.empty() && text.back() == u'\r') text.remove_suffix(1);
  l.text = text;
  std::u16string_view t = trim(text);
  if (!t.empty() && t[0] == u'[') {
    size_t close = t.find(u']');
    l.is_section = true;
    l.name = trim(t.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
  } else if (!t.empty() && t[0] != u';') {
    size_t eq = t.find(u'=');
    l.is_key = true;
    l.name = trim(t.substr(0, eq));
    std::u16string_view v = eq == std::u16string_view::npos ? std::u16string_view() : trim(t.substr(eq + 1));
    // One pair of matching double or single quotes is stripped; a lone quote stays.
    if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    l.value = v;
  }
  return l;
}

// Calls `each` with every line of `text` until it returns false.
template <class Each>
void for_each_line(std::u16string_view text, Each each) {
  size_t pos = 0;
  // Running while pos <= size makes text ending in '\n' yield a final empty line, and empty text
  // one empty line.
  while (pos <= text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == std::u16string_view::npos) end = text.size();
    if (!each(read_line(text.substr(pos, end - pos)))) return;
    if (end == text.size()) break;
    pos = end + 1;
  }
}

struct Line {
  std::u16string text;
  bool is_section = false;
  std::u16string name;   // section or key name
  std::u16string value;  // for keys
  bool is_key = false;
};

// Owning copies, because the writer edits lines after the decoded temporary is gone.
std::vector<Line> parse(const std::u16string& text) {
  std::vector<Line> lines;
  for_each_line(text, [&](const LineView& v) {
    lines.push_back(Line{std::u16string(v.text), v.is_section, std::u16string(v.name), std::u16string(v.value),
                         v.is_key});
    return true;
  });
  return lines;
}

// Copies a NUL-separated list with its final double NUL, as the platform truncates it.
DWORD copy_list(const std::vector<std::u16string>& items, LPWSTR buffer, DWORD size) {
  // A null buffer or zero size writes nothing; a one-unit buffer gets a single NUL.
  if (!buffer || size == 0) return 0;
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  DWORD used = 0;
  for (auto& item : items) {
    for (char16_t c : item) {
      // Two units are held back for the closing NULs. With size 6 and items ab and cd the buffer
      // holds a, b, NUL, c, NUL, NUL and 4 (size - 2) is returned.
      if (used + 2 >= size) {
        buffer[used] = 0;
        buffer[used + 1] = 0;
        return size - 2;
      }
      buffer[used++] = c;
    }
    if (used + 2 >= size) {
      buffer[used] = 0;
      buffer[used + 1] = 0;
      return size - 2;
    }
    buffer[used++] = 0;
  }
  // Each item's own NUL plus this one form the double NUL; an empty list gets this NUL alone.
  buffer[used] = 0;
  return used;
}

DWORD copy_text(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // At most size - 1 units, leaving room for the NUL; the count returned excludes it.
  DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
  if (n) std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR file) {
  std::u16string fallback = default_value ? default_value : u"";
  while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
  std::vector<uint8_t> bytes;
  Encoding enc;
  // A missing file answers as an absent key: the default for a single key, an empty list when
  // section or key is null.
  if (!file || !read_all(full_name(file), &bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return section && key ? copy_text(fallback, buffer, size) : copy_list({}, buffer, size);
  }
  const std::u16string text = decode(bytes, &enc);
  // A null section lists every section name in file order, duplicates included; key is ignored.
  if (!section) {
    std::vector<std::u16string> names;
    for_each_line(text, [&](const LineView& l) {
      if (l.is_section) names.emplace_back(l.name);
      return true;
    });
    return copy_list(names, buffer, size);
  }
  bool inside = false;
  std::vector<std::u16string> keys;
  bool found = false;
  std::u16string_view value;
  // Every header with the asked name, compared without regard to case, reopens the section, so
  // repeated sections all contribute keys, and returning false stops the walk at the first match.
  for_each_line(text, [&](const LineView& l) {
    if (l.is_section) {
      inside = EqualNoCase(l.name, section);
      return true;
    }
    if (!inside || !l.is_key) return true;
    if (!key) {
      keys.emplace_back(l.name);
    } else if (EqualNoCase(l.name, key)) {
      found = true;
      value = l.value;
      return false;
    }
    return true;
  });
  if (found) {
    SetLastError(ERROR_SUCCESS);
    return copy_text(value, buffer, size);
  }
  // A null key returns the section's key names.
  if (!key) return copy_list(keys, buffer, size);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return copy_text(fallback, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file) {
  WCHAR buf[64];
  // Passed as the default, so an answer equal to it means the key is absent and default_value
  // applies.
  const char16_t kMissing[] = u"\x01missing";
  DWORD n = GetPrivateProfileStringW(section, key, kMissing, buf, 64, file);
  std::u16string text(buf, n);
  if (text == kMissing) return static_cast<UINT>(default_value);
  size_t i = 0;
  bool negative = false;
  // A minus sign makes the result 0 below, whatever digits follow.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  uint64_t value = 0;
  // A 0x or 0X prefix switches to hexadecimal: 0x1F gives 31.
  bool hex = i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X');
  if (hex) i += 2;
  size_t start = i;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    int digit = c >= u'0' && c <= u'9' ? c - u'0' : hex && c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : hex && c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    // Parsing stops at the first non-digit, so 12abc gives 12.
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Saturates: 4294967296 gives 4294967295.
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
  }
  // No digits, as in abc or 0x, give 0, not the default.
  if (i == start || negative) return 0;
  return static_cast<UINT>(value);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  // A null key removes the whole section; a null value removes the key.
  if (!section || !file) return platform::fail(ERROR_INVALID_PARAMETER);
  std::u16string name = full_name(file);
  std::vector<uint8_t> bytes;
  Encoding enc = Encoding::Plain;
  bool existed = read_all(name, &bytes);
  // An unopenable file counts as empty; enc stays Plain, so a new file is written as UTF-8 without
  // a mark.
  auto lines = existed ? parse(decode(bytes, &enc)) : std::vector<Line>{};
  // Drops the empty line for_each_line reports after a final line break, which would otherwise add
  // a blank line on every rewrite.
  if (!lines.empty() && lines.back().text.empty()) lines.pop_back();
  std::vector<std::u16string> out;
  bool inside = false, section_seen = false, done = false;
  size_t section_end = 0;  // where a new key goes: after the section's last non-blank line
  for (auto& l : lines) {
    if (l.is_section) {
      inside = EqualNoCase(l.name, section);
      if (inside) section_seen = true;
      if (inside && !key) continue;  // the whole section goes
    } else if (inside && !key) {
      continue;
    } else if (inside && l.is_key && EqualNoCase(l.name, key)) {
      if (value && !done) out.push_back(l.name + u"=" + value);
      done = true;
      continue;
    }
    out.push_back(l.text);
    // Updated in each matching section, so a new key follows the last non-blank line of the last
    // one: for [A], x=1, a blank line, [B] it goes at index 2, before the blank.
    if (inside && !trim(l.text).empty()) section_end = out.size();
  }
  if (key && value && !done) {
    if (section_seen) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(section_end), std::u16string(key) + u"=" + value);
    } else {
      out.push_back(u"[" + std::u16string(section) + u"]");
      out.push_back(std::u16string(key) + u"=" + value);
    }
  }
  std::u16string text;
  // Every line, the last included, ends in CRLF.
  for (auto& l : out) text += l + u"\r\n";
  std::vector<uint8_t> data;
  // A file decoded as Latin-1 is written back as UTF-8.
  if (enc == Encoding::Utf16) {
    data = {0xFF, 0xFE};
    for (char16_t c : text) {
      data.push_back(static_cast<uint8_t>(c & 0xFF));
      data.push_back(static_cast<uint8_t>(c >> 8));
    }
  } else {
    if (enc == Encoding::Utf8Bom) data = {0xEF, 0xBB, 0xBF};
    std::string utf8 = platform::to_utf8(text);
    data.insert(data.end(), utf8.begin(), utf8.end());
  }
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  // An empty result with no mark writes a zero-length file.
  BOOL ok = data.empty() || WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  DWORD e = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  return e ? platform::fail(e) : TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters) {
  // A null root stays null; otherwise the ANSI text goes through platform::to_utf16.
  std::u16string wide = root ? platform::to_utf16(root) : std::u16string();
  return GetDiskFreeSpaceW(root ? wide.c_str() : nullptr, sectors_per_cluster, bytes_per_sector, free_clusters,
                           total_clusters);
}
