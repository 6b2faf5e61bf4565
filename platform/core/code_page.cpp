/*
 * Converts between UTF-16 and four byte encodings (pages 1252, 437, 932 and UTF-8), and exposes
 * the conversions through the two Win32-style entry points at the end. Every path first maps
 * CP_ACP, CP_THREAD_ACP and CP_OEMCP to fixed pages through ResolveCodePage. UTF-8 is coded by
 * hand, page 932 is streamed through iconv in chunks, and 1252 and 437 use 256-entry tables built
 * once from iconv. iconv descriptors live in a per-thread cache and are reset before each use,
 * while the built tables are shared by all threads behind a mutex. The entry points check their
 * arguments, convert into a temporary string, and copy out only when the whole result fits.
 */
#include "platform/core/code_page.h"
#include "platform/core/text.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/error.h"

namespace platform {
namespace {

// The machine's pages: a Western machine.
constexpr UINT kAnsiPage = 1252;
constexpr UINT kOemPage = 437;

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kJapaneseDefault = 0x30FB;  // KATAKANA MIDDLE DOT

// Maps a resolved page number to its iconv name. Any other page yields null, which converter, and
// so every iconv-based path, treats as unsupported.
const char* iconv_name(UINT page) {
  switch (page) {
    case 1252: return "CP1252";
    case 932: return "CP932";
    case 437: return "CP437";
    default: return nullptr;
  }
}

// One converter per thread and direction: iconv descriptors carry state and
// must not be shared between threads.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1 instead of throwing, so the object is still
  // constructed and valid() must be checked before get() is used.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Calling iconv with null buffers discards any shift state left by an earlier conversion, so
  // every caller starts from the initial state.
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return cd_;
  }

 private:
  iconv_t cd_;
};

// Returns the calling thread's converter for one page and direction, creating it on first use. The
// key pairs the page with to_utf16, so 932 decoding and encoding get separate descriptors. An
// unknown page leaves the slot empty and is looked up again next time. A failed iconv_open stays
// cached, so later calls return null without retrying.
Converter* converter(UINT page, bool to_utf16) {
  thread_local std::map<std::pair<UINT, bool>, std::unique_ptr<Converter>> cache;
  auto& slot = cache[{page, to_utf16}];
  if (!slot) {
    const char* name = iconv_name(page);
    if (!name) return nullptr;
    slot = to_utf16 ? std::make_unique<Converter>("UTF-16LE", name) : std::make_unique<Converter>(name, "UTF-16LE");
  }
  return slot->valid() ? slot.get() : nullptr;
}

// Single-byte pages as a table both ways, built once from iconv.
struct SingleBytePage {
  std::array<char16_t, 256> to_unicode{};
  std::array<bool, 256> defined{};
  // Reverse map from a UTF-16 unit to its byte. A unit reached from more than one byte keeps the
  // lowest of those bytes, as the fill loop in single_byte_page shows.
  std::unordered_map<char16_t, uint8_t> from_unicode;
};

// Builds or returns the shared table for page 1252 or 437; other pages give null. The mutex covers
// both the lookup and the build, so each table is built once, using the calling thread's
// converter. Each byte is converted on its own, and iconv's result is taken only when it is
// exactly one UTF-16 unit (two output bytes).
const SingleBytePage* single_byte_page(UINT page) {
  static std::mutex mutex;
  static std::map<UINT, std::unique_ptr<SingleBytePage>> pages;
  if (page != 1252 && page != 437) return nullptr;
  std::lock_guard lock(mutex);
  auto& slot = pages[page];
  if (slot) return slot.get();
  Converter* conv = converter(page, true);
  if (!conv) return nullptr;
  auto table = std::make_unique<SingleBytePage>();
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* in_ptr = &in;
    size_t in_left = 1;
    char* out_ptr = out;
    size_t out_left = sizeof(out);
    size_t r = iconv(conv->get(), &in_ptr, &in_left, &out_ptr, &out_left);
    if (r != static_cast<size_t>(-1) && out_ptr - out == 2) {
      table->to_unicode[b] = static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8));
      table->defined[b] = true;
    } else {
      // The holes of 1252 map to the C1 control of the same value.
      table->to_unicode[b] = static_cast<char16_t>(b);
      table->defined[b] = true;
    }
  }
  // Filling from 255 down means each lower byte overwrites the entry of a higher byte with the
  // same unit, so the smallest such byte wins.
  for (int b = 255; b >= 0; --b) table->from_unicode[table->to_unicode[b]] = static_cast<uint8_t>(b);
  slot = std::move(table);
  return slot.get();
}

// Lead and trail byte ranges of page 932. They are used only to decide how many bytes an
// undecodable character covers. For example, 0x82 is a lead byte and 0xA0 a trail byte, while 0x30
// is neither.
bool is_932_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_932_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Appends little-endian byte pairs as UTF-16 units; an odd trailing byte is dropped.
void append_utf16le(std::u16string& out, const char* bytes, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2)
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
}

// Streams the input through iconv into a 1 KiB buffer and appends each chunk as it is filled. A
// return other than -1 means all input was consumed. E2BIG only means the buffer is full, so the
// loop drains it and goes on. Any other error stops at the offending byte: strict mode turns it
// into failure, and lenient mode replaces it with U+30FB.
bool decode_932(std::string_view in, std::u16string& out, bool strict) {
  Converter* conv = converter(932, true);
  if (!conv) return false;
  iconv_t cd = conv->get();
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    append_utf16le(out, buffer, static_cast<size_t>(out_ptr - buffer));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An undefined or cut-off character: one default character for the lead
    // byte and, when it is a well-formed pair, its trail byte too.
    if (strict) return false;
    out += kJapaneseDefault;
    size_t skip = 1;
    // Example: 0x81 followed by 0x20 is not a well-formed pair, because 0x20 is below 0x40. Only
    // 0x81 is skipped, and the space then decodes normally.
    if (in_left >= 2 && is_932_lead(static_cast<uint8_t>(in_ptr[0])) && is_932_trail(static_cast<uint8_t>(in_ptr[1])))
      skip = 2;
    in_ptr += skip;
    in_left -= skip;
    // Resetting after the skip keeps a half-read character from carrying its state into the rest
    // of the input.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Serializes the UTF-16 input as UTF-16LE bytes for iconv, then runs the same chunked loop as
// decode_932. A character iconv cannot convert appends the fallback bytes and sets *used_default.
// There is no strict parameter, so encoding to page 932 returns false only when no converter is
// available.
bool encode_932(std::u16string_view in, std::string& out, std::string_view fallback, bool* used_default) {
  Converter* conv = converter(932, false);
  if (!conv) return false;
  iconv_t cd = conv->get();
  std::string bytes;
  bytes.reserve(in.size() * 2);
  for (char16_t c : in) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  char* in_ptr = bytes.data();
  size_t in_left = bytes.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, static_cast<size_t>(out_ptr - buffer));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += fallback;
    if (used_default) *used_default = true;
    // Skip one UTF-16 unit, or a whole surrogate pair.
    size_t skip = 2;
    if (in_left >= 4) {
      char16_t hi = static_cast<char16_t>(static_cast<uint8_t>(in_ptr[0]) | (static_cast<uint8_t>(in_ptr[1]) << 8));
      char16_t lo = static_cast<char16_t>(static_cast<uint8_t>(in_ptr[2]) | (static_cast<uint8_t>(in_ptr[3]) << 8));
      if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) skip = 4;
    }
    // min keeps the skip from passing the end when the unconvertible unit is the last one.
    skip = std::min(skip, in_left);
    in_ptr += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

// Decodes UTF-8 by hand. The lead byte gives the payload bits and the count of continuation bytes,
// and each continuation byte adds six bits. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
// 0xE9. Lenient mode emits one U+FFFD per bad character and keeps going.
bool DecodeUtf8(std::string_view in, std::u16string& out, bool strict) {
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    char32_t c;
    size_t extra;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      if (strict) return false;
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= extra; ++k) {
      if (i + k >= in.size() || (static_cast<uint8_t>(in[i + k]) & 0xC0) != 0x80) break;
      c = (c << 6) | (static_cast<uint8_t>(in[i + k]) & 0x3F);
    }
    // kMinFor is indexed by the continuation count and rejects over-long forms. C0 80 decodes to
    // 0, which is below the 0x80 a two-byte form needs, so both bytes become one U+FFFD.
    static constexpr char32_t kMinFor[] = {0, 0x80, 0x800, 0x10000};
    if (k <= extra || c < kMinFor[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      if (strict) return false;
      out += kReplacement;
      // A truncated sequence is one bad character; an over-long or out-of-range one too.
      i += (k <= extra) ? k : extra + 1;
      continue;
    }
    i += extra + 1;
    // Code points above the BMP become a surrogate pair. For 0x1F600, subtracting 0x10000 leaves
    // 0xF600, which gives 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return true;
}

// Joins valid surrogate pairs into one code point before choosing the one- to four-byte form. A
// lone surrogate fails in strict mode; otherwise it becomes U+FFFD, written as EF BF BD. Example:
// D83D DE00 becomes 0x1F600 and is written as F0 9F 98 80.
bool EncodeUtf8(std::u16string_view in, std::string& out, bool strict) {
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      c = kReplacement;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}


UINT ResolveCodePage(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_THREAD_ACP: return kAnsiPage;
    case CP_OEMCP: return kOemPage;
    default: return code_page;
  }
}

// True only for the four pages the converters handle, checked after CP_ACP and the other aliases
// are resolved.
bool IsSupportedCodePage(UINT code_page) {
  UINT page = ResolveCodePage(code_page);
  return page == 1252 || page == 932 || page == 437 || page == CP_UTF8;
}

// out is cleared first, so after a false return from the UTF-8 or 932 path it may hold a partial
// result. Single-byte pages map byte by byte through the table and cannot fail on content, so
// strict has no effect on them.
bool DecodeBytes(UINT code_page, std::string_view bytes, std::u16string& out, bool strict) {
  UINT page = ResolveCodePage(code_page);
  out.clear();
  if (page == CP_UTF8) return DecodeUtf8(bytes, out, strict);
  if (page == 932) return decode_932(bytes, out, strict);
  const SingleBytePage* table = single_byte_page(page);
  if (!table) return false;
  out.reserve(bytes.size());
  for (char b : bytes) out += table->to_unicode[static_cast<uint8_t>(b)];
  return true;
}

bool EncodeText(UINT code_page, std::u16string_view text, std::string& out, const char* default_char,
                bool* used_default, bool strict) {
  UINT page = ResolveCodePage(code_page);
  out.clear();
  if (used_default) *used_default = false;
  if (page == CP_UTF8) return EncodeUtf8(text, out, strict);
  // The fallback is '?' unless default_char supplies a first byte. On page 932, a lead byte also
  // takes the byte after it, giving a two-byte default. A default that starts with a lead byte but
  // ends there stays one byte.
  std::string fallback = "?";
  if (default_char && default_char[0] != '\0') {
    fallback.assign(1, default_char[0]);
    if (page == 932 && is_932_lead(static_cast<uint8_t>(default_char[0])) && default_char[1] != '\0')
      fallback += default_char[1];
  }
  // For 1252 and 437, a unit missing from the reverse table gets the fallback. strict is not
  // consulted, so these pages fail only when no table can be built.
  if (page == 932) return encode_932(text, out, fallback, used_default);
  const SingleBytePage* table = single_byte_page(page);
  if (!table) return false;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto it = table->from_unicode.find(text[i]);
    if (it != table->from_unicode.end()) {
      out += static_cast<char>(it->second);
      continue;
    }
    out += fallback;
    if (used_default) *used_default = true;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;  // one default character for the whole pair
  }
  return true;
}

// Any failure, including an unsupported page, gives an empty string instead of partial output.
std::u16string Decode(UINT code_page, std::string_view bytes) {
  std::u16string out;
  if (!DecodeBytes(code_page, bytes, out)) out.clear();
  return out;
}

}  // namespace platform

namespace {

// The checks both conversions make first: a text with a length (-1: up to
// its terminator), an output buffer wherever one is counted and never the
// text itself, and a code page this platform converts. False, with the last
// error set, when one fails.
bool conversion_arguments_ok(UINT code_page, const void* text, int text_units, const void* out, int out_units) {
  if (!text || text_units == 0 || text_units < -1 || out_units < 0 || (out_units > 0 && !out) || (out && out == text) ||
      !platform::IsSupportedCodePage(code_page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

// Flags other than MB_ERR_INVALID_CHARS are rejected only for UTF-8; for other pages only that bit
// is read. With text_bytes of -1 the terminating zero is part of the input, so the count returned
// includes it.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_bytes, LPWSTR out, int out_chars) {
  if (!conversion_arguments_ok(code_page, text, text_bytes, out, out_chars)) return 0;
  UINT page = platform::ResolveCodePage(code_page);
  if (page == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = text_bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(text_bytes);
  std::u16string wide;
  if (!platform::DecodeBytes(page, std::string_view(text, length), wide, (flags & MB_ERR_INVALID_CHARS) != 0)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (wide.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(wide.size());
  // out_chars of 0 is the size query: the conversion runs in full but nothing is written.
  if (out_chars == 0) return needed;
  if (needed > out_chars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  return needed;
}

// UTF-8 refuses default_char, used_default and any flag except WC_ERR_INVALID_CHARS; other pages
// refuse that flag. *used_default is written only when the result fits or the call is a size
// query, and it is written before the copy.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int text_chars, LPSTR out, int out_bytes,
                        LPCSTR default_char, LPBOOL used_default) {
  if (!conversion_arguments_ok(code_page, text, text_chars, out, out_bytes)) return 0;
  UINT page = platform::ResolveCodePage(code_page);
  if (page == CP_UTF8) {
    // UTF-8 can hold every character: a default character makes no sense.
    if (default_char || used_default) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  } else if (flags & WC_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // A length of -1 counts the terminating zero unit, so the output then ends with a zero byte.
  size_t length = 0;
  if (text_chars == -1) {
    while (text[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(text_chars);
  }
  std::string bytes;
  bool defaulted = false;
  if (!platform::EncodeText(page, std::u16string_view(text, length), bytes, default_char, &defaulted,
                            (flags & WC_ERR_INVALID_CHARS) != 0)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(bytes.size());
  if (out_bytes != 0 && needed > out_bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (used_default) *used_default = defaulted ? TRUE : FALSE;
  if (out_bytes == 0) return needed;
  std::memcpy(out, bytes.data(), bytes.size());
  return needed;
}
