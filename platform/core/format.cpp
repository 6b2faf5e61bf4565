/*
 * Turns a printf-style UTF-16 format and a list of typed arguments into UTF-16 text.
 * FormatWideArgs wraps the list in an ArgSource, which hands out arguments strictly in order and
 * gives nothing for a missing or mismatched one, and runs a Formatter over the format. The
 * Formatter copies plain text as it stands. For each '%' it parses a Spec, and convert then takes
 * any '*' arguments and the value and writes the field into the output buffer. parse only flags a
 * '*' width or precision, and the convert call that follows consumes it. When a conversion cannot
 * be completed, the conversion's own text goes to the output instead.
 */
#include "platform/core/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/core/code_page.h"

namespace platform {
namespace {

// Widths and precisions beyond this are clamped: a hostile format must not
// make us allocate gigabytes.
constexpr int kMaxField = 1 << 16;

// The size prefix as parse reads it; for integer conversions only HH, H, LL and Ptr change the
// width, and every other value means 32 bits.
enum class Size { None, H, HH, L, LL, Ptr, I32, LongDouble, Wide };

// One parsed conversion: width and precision hold -1 when the format gives none, and conv is '?'
// for a non-ASCII conversion character, which convert rejects.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
  Size size = Size::None;
  char conv = 0;
};

// Where conversions take their arguments from: the typed list, read in order.
// A missing argument or one of the wrong kind gives nothing.
class ArgSource {
 public:
  // Text: exactly one of the two pointers is used (both null = null text).
  struct Text {
    const char16_t* wide = nullptr;
    const char* narrow = nullptr;
  };

  // Holds a reference, so the list must outlive the source; next advances the index on every
  // request, even one whose kind then fails, so a mismatched argument is still used up.
  explicit ArgSource(const std::vector<FormatArg>& args) : args_(args) {}
  // A '*' width or precision.
  std::optional<int> star() {
    auto v = integer();
    if (!v) return std::nullopt;
    // Only the low 32 bits count: a width argument of 0x100000005 becomes 5, and 0xFFFFFFFF
    // becomes -1, which take_stars reads as a left-aligned width of 1.
    return static_cast<int>(static_cast<int32_t>(*v));
  }
  // The argument as 64 raw bits; the caller narrows it to the conversion's size.
  std::optional<uint64_t> integer() {
    const FormatArg* a = next();
    if (!a) return std::nullopt;
    switch (a->kind) {
      case FormatArg::Kind::Signed: return static_cast<uint64_t>(a->s);
      case FormatArg::Kind::Unsigned: return a->u;
      case FormatArg::Kind::Pointer: return reinterpret_cast<uintptr_t>(a->pointer);
      // A double given to an integer conversion is truncated toward zero, so 2.9 prints as 2 under
      // %d.
      case FormatArg::Kind::Double: return static_cast<uint64_t>(static_cast<int64_t>(a->d));
      default: return std::nullopt;
    }
  }
  std::optional<long double> floating() {
    const FormatArg* a = next();
    if (!a) return std::nullopt;
    switch (a->kind) {
      case FormatArg::Kind::Double: return static_cast<long double>(a->d);
      case FormatArg::Kind::Signed: return static_cast<long double>(a->s);
      case FormatArg::Kind::Unsigned: return static_cast<long double>(a->u);
      default: return std::nullopt;
    }
  }
  std::optional<Text> text() {
    const FormatArg* a = next();
    if (!a) return std::nullopt;
    Text t;
    switch (a->kind) {
      case FormatArg::Kind::WideText: t.wide = a->wide; return t;
      case FormatArg::Kind::NarrowText: t.narrow = a->narrow; return t;
      case FormatArg::Kind::Pointer:
        if (a->pointer == nullptr) return t;  // a literal null prints as "(null)"
        return std::nullopt;
      case FormatArg::Kind::Signed:
      case FormatArg::Kind::Unsigned:
        if (a->u == 0) return t;  // NULL is an integer zero here
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  std::optional<const void*> pointer() {
    const FormatArg* a = next();
    if (!a) return std::nullopt;
    switch (a->kind) {
      case FormatArg::Kind::Pointer: return a->pointer;
      case FormatArg::Kind::WideText: return static_cast<const void*>(a->wide);
      case FormatArg::Kind::NarrowText: return static_cast<const void*>(a->narrow);
      case FormatArg::Kind::Signed:
      // An integer is read back as an address, so %p of 255 prints 00000000000000FF.
      case FormatArg::Kind::Unsigned: return reinterpret_cast<const void*>(static_cast<uintptr_t>(a->u));
      default: return std::nullopt;
    }
  }

 private:
  const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }
  const std::vector<FormatArg>& args_;
  size_t index_ = 0;
};

// Counts characters up to the terminator, stopping at limit when it is zero or more, so a
// precision cuts text without reading past it; a negative limit means no precision.
size_t bounded_length(const char16_t* s, int limit) {
  size_t n = 0;
  while ((limit < 0 || n < static_cast<size_t>(limit)) && s[n] != 0) ++n;
  return n;
}

// The narrow form counts bytes before decoding, so a precision cuts the encoded text rather than
// the decoded characters.
size_t bounded_length(const char* s, int limit) {
  size_t n = 0;
  while ((limit < 0 || n < static_cast<size_t>(limit)) && s[n] != 0) ++n;
  return n;
}

// Single use: run moves out_ away, so each Formatter formats its format once.
class Formatter {
 public:
  Formatter(std::u16string_view format, ArgSource& args) : format_(format), args_(args) {}

  std::u16string run() {
    size_t i = 0;
    while (i < format_.size()) {
      char16_t c = format_[i];
      if (c != u'%') {
        out_ += c;
        ++i;
        continue;
      }
      size_t start = i++;
      // A doubled percent sign writes one '%' and takes no argument.
      if (i < format_.size() && format_[i] == u'%') {
        out_ += u'%';
        ++i;
        continue;
      }
      Spec spec;
      if (!parse(i, spec)) {
        // A format cut off in the middle of a conversion: keep its text.
        out_.append(format_.substr(start));
        break;
      }
      // i now stands just past the conversion character, so the copied text is the whole
      // conversion, e.g. "%-5d" when its argument is text.
      if (!convert(spec)) out_.append(format_.substr(start, i - start));
    }
    return std::move(out_);
  }

 private:
  bool at(size_t i, char c) const { return i < format_.size() && format_[i] == char16_t(c); }

  // Reads flags, width, precision, size and the conversion character.
  // Returns false when the format ends first.
  bool parse(size_t& i, Spec& spec) {
    for (; i < format_.size(); ++i) {
      char16_t c = format_[i];
      if (c == u'-') spec.left = true;
      else if (c == u'+') spec.plus = true;
      else if (c == u' ') spec.space = true;
      else if (c == u'#') spec.alt = true;
      else if (c == u'0') spec.zero = true;
      else break;
    }
    // A '*' only sets a flag here; its argument is taken in convert, before the value, in the
    // order C takes them.
    if (at(i, '*')) {
      ++i;
      pending_star_width_ = true;
    } else {
      spec.width = read_number(i);
    }
    if (at(i, '.')) {
      ++i;
      if (at(i, '*')) {
        ++i;
        pending_star_precision_ = true;
      } else {
        // A '.' with no digits means precision 0, so "%.s" prints no text.
        spec.precision = std::max(read_number(i), 0);
      }
    }
    if (at(i, 'h')) {
      ++i;
      spec.size = Size::H;
      if (at(i, 'h')) {
        ++i;
        spec.size = Size::HH;
      }
    } else if (at(i, 'l')) {
      ++i;
      spec.size = Size::L;
      if (at(i, 'l')) {
        ++i;
        spec.size = Size::LL;
      }
    } else if (at(i, 'I')) {
      ++i;
      if (at(i, '6') && at(i + 1, '4')) {
        i += 2;
        spec.size = Size::LL;
      } else if (at(i, '3') && at(i + 1, '2')) {
        i += 2;
        spec.size = Size::I32;
      } else {
        spec.size = Size::Ptr;
      }
    } else if (at(i, 'j')) {
      ++i;
      spec.size = Size::LL;
    } else if (at(i, 'z') || at(i, 't')) {
      ++i;
      spec.size = Size::Ptr;
    } else if (at(i, 'L')) {
      ++i;
      spec.size = Size::LongDouble;
    } else if (at(i, 'w')) {
      ++i;
      spec.size = Size::Wide;
    }
    // The format ended after flags, width or size, e.g. "abc%5l"; run then copies that tail as it
    // stands.
    if (i >= format_.size()) return false;
    char16_t conv = format_[i++];
    // A non-ASCII conversion character maps to '?', which no case of convert accepts.
    spec.conv = conv < 0x80 ? static_cast<char>(conv) : '?';
    return true;
  }

  int read_number(size_t& i) {
    if (i >= format_.size() || format_[i] < u'0' || format_[i] > u'9') return -1;
    int64_t v = 0;
    while (i < format_.size() && format_[i] >= u'0' && format_[i] <= u'9') {
      // Each step clamps to kMaxField, so "%99999999d" gets width 65536 and the accumulator never
      // overflows.
      v = std::min<int64_t>(v * 10 + (format_[i] - u'0'), kMaxField);
      ++i;
    }
    return static_cast<int>(v);
  }

  // Takes the '*' width and precision arguments, which come before the value.
  bool take_stars(Spec& spec) {
    // The flags are cleared before any argument is read, so a failed read cannot leave them set
    // for the next conversion.
    const bool star_width = pending_star_width_;
    const bool star_precision = pending_star_precision_;
    pending_star_width_ = pending_star_precision_ = false;
    if (star_width) {
      auto w = args_.star();
      if (!w) return false;
      if (*w < 0) {
        spec.left = true;
        // Negating INT32_MIN would overflow int, so it maps straight to the largest width; -7
        // gives a left-aligned width of 7.
        spec.width = *w == INT32_MIN ? kMaxField : std::min(-*w, kMaxField);
      } else {
        spec.width = std::min(*w, kMaxField);
      }
    }
    if (star_precision) {
      auto p = args_.star();
      if (!p) return false;
      // A negative '*' precision counts as none, as in C.
      spec.precision = *p < 0 ? -1 : std::min(*p, kMaxField);
    }
    return true;
  }

  bool convert(Spec& spec) {
    if (!take_stars(spec)) return false;
    switch (spec.conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': return convert_integer(spec);
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': return convert_float(spec);
      case 'c':
      case 'C': return convert_char(spec);
      case 's':
      case 'S': return convert_text(spec);
      case 'p': return convert_pointer(spec);
      case 'n': {
        // Writing through a caller's pointer is refused, as the platform does;
        // the argument is still used up.
        auto p = args_.pointer();
        // True when an argument was there, so %n writes nothing at all; with no argument left, its
        // text stays in the output.
        return p.has_value();
      }
      default: return false;
    }
  }

  // Whether a %c conversion means a wide character.
  bool wants_wide(const Spec& spec) const {
    // l and w force wide and h and hh force narrow; with no such prefix %c is wide and %C narrow.
    if (spec.size == Size::L || spec.size == Size::Wide) return true;
    if (spec.size == Size::H || spec.size == Size::HH) return false;
    return spec.conv != 'C';
  }

  void put_ascii(std::string_view s) {
    for (char c : s) out_ += static_cast<char16_t>(static_cast<unsigned char>(c));
  }

  void pad(int count, char16_t fill) {
    if (count > 0) out_.append(static_cast<size_t>(count), fill);
  }

  // Puts body with the field's width: spaces left or right, or zeros when
  // the '0' flag asks for them (the platform zero-fills text fields too).
  void put_field(const std::u16string& body, const Spec& spec) {
    // The body size is clamped before the cast to int so a huge text cannot wrap the count; a body
    // wider than the width gets no padding, since pad ignores counts below one.
    int fill = spec.width - static_cast<int>(std::min<size_t>(body.size(), kMaxField));
    if (spec.left) {
      out_ += body;
      pad(fill, u' ');
    } else {
      pad(fill, spec.zero ? u'0' : u' ');
      out_ += body;
    }
  }

  bool convert_integer(const Spec& spec) {
    auto raw = args_.integer();
    if (!raw) return false;
    const bool is_signed = spec.conv == 'd' || spec.conv == 'i';
    uint64_t bits = *raw;
    bool negative = false;
    uint64_t magnitude = 0;
    int width_bits = 32;
    switch (spec.size) {
      case Size::HH: width_bits = 8; break;
      case Size::H: width_bits = 16; break;
      case Size::LL: width_bits = 64; break;
      case Size::Ptr: width_bits = 64; break;
      default: width_bits = 32; break;
    }
    // Keeps only the bits of the stated size: %hhu of 300 prints 44.
    if (width_bits < 64) bits &= (uint64_t{1} << width_bits) - 1;
    if (is_signed) {
      int64_t value;
      if (width_bits == 64) {
        value = static_cast<int64_t>(bits);
      } else {
        uint64_t sign = uint64_t{1} << (width_bits - 1);
        // Sign extension: for hh and bits 0xFF, (0xFF ^ 0x80) - 0x80 = 0x7F - 0x80 = -1.
        value = static_cast<int64_t>((bits ^ sign)) - static_cast<int64_t>(sign);
      }
      negative = value < 0;
      // Negation in unsigned arithmetic, so INT64_MIN gets magnitude 2^63 without signed overflow.
      magnitude = negative ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
    } else {
      magnitude = bits;
    }

    std::string digits;
    unsigned base = spec.conv == 'o' ? 8 : (spec.conv == 'x' || spec.conv == 'X') ? 16 : 10;
    const char* symbols = spec.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Zero gives no digits here; the precision step below supplies them.
    for (uint64_t v = magnitude; v != 0; v /= base) digits.insert(digits.begin(), symbols[v % base]);
    int precision = spec.precision;
    if (precision < 0) precision = 1;
    // The default precision of 1 makes zero print as "0", while an explicit precision 0 with value
    // 0 prints no digits; %.4x of 0x1F gives 001f.
    if (static_cast<int>(digits.size()) < precision) digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    // Alternate octal adds a single leading zero unless the digits already start with one.
    if (spec.alt && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(digits.begin(), '0');

    std::string prefix;
    if (is_signed) {
      if (negative) prefix = "-";
      else if (spec.plus) prefix = "+";
      else if (spec.space) prefix = " ";
    }
    // The 0x prefix is added only for a nonzero value; sign prefixes apply only to d and i, so %+u
    // shows no plus.
    if (spec.alt && base == 16 && magnitude != 0) prefix += spec.conv == 'X' ? "0X" : "0x";

    int length = static_cast<int>(prefix.size() + digits.size());
    int fill = spec.width - length;
    if (spec.left) {
      put_ascii(prefix);
      put_ascii(digits);
      pad(fill, u' ');
    } else if (spec.zero && spec.precision < 0) {
      put_ascii(prefix);
      pad(fill, u'0');
      put_ascii(digits);
    } else {
      pad(fill, u' ');
      put_ascii(prefix);
      put_ascii(digits);
    }
    return true;
  }

  bool convert_float(const Spec& spec) {
    auto value = args_.floating();
    if (!value) return false;
    // Rebuilds the C conversion from the Spec and lets snprintf do the padding; the 'L' matches
    // the long double value passed.
    std::string c_spec = "%";
    if (spec.left) c_spec += '-';
    if (spec.plus) c_spec += '+';
    if (spec.space) c_spec += ' ';
    if (spec.alt) c_spec += '#';
    if (spec.zero) c_spec += '0';
    if (spec.width >= 0) c_spec += std::to_string(spec.width);
    if (spec.precision >= 0) c_spec += "." + std::to_string(spec.precision);
    c_spec += 'L';
    c_spec += spec.conv;
    // The first call measures; the second writes into a buffer one longer for the terminator,
    // which resize then drops.
    int needed = std::snprintf(nullptr, 0, c_spec.c_str(), *value);
    if (needed < 0) return false;
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), c_spec.c_str(), *value);
    text.resize(static_cast<size_t>(needed));
    put_ascii(text);
    return true;
  }

  bool convert_char(const Spec& spec) {
    auto raw = args_.integer();
    if (!raw) return false;
    std::u16string body;
    if (wants_wide(spec)) {
      // A wide character keeps only the low 16 bits of the argument.
      body += static_cast<char16_t>(*raw & 0xFFFF);
    } else {
      char ch = static_cast<char>(*raw & 0xFF);
      // A zero byte becomes one NUL character directly; any other byte is decoded through the ANSI
      // code page.
      body = ch == 0 ? std::u16string(1, u'\0') : Decode(CP_ACP, std::string_view(&ch, 1));
    }
    put_field(body, spec);
    return true;
  }

  bool convert_text(const Spec& spec) {
    auto text = args_.text();
    if (!text) return false;
    std::u16string body;
    if (text->wide) {
      body.assign(text->wide, bounded_length(text->wide, spec.precision));
    } else if (text->narrow) {
      body = Decode(CP_ACP, std::string_view(text->narrow, bounded_length(text->narrow, spec.precision)));
    } else {
      const char* null_text = "(null)";
      // A precision cuts "(null)" too: %.3s of a null pointer gives "(nu".
      size_t n = spec.precision >= 0 ? std::min<size_t>(6, spec.precision) : 6;
      for (size_t k = 0; k < n; ++k) body += static_cast<char16_t>(null_text[k]);
    }
    put_field(body, spec);
    return true;
  }

  bool convert_pointer(const Spec& spec) {
    auto p = args_.pointer();
    if (!p) return false;
    char digits[32];
    // Sixteen upper-case digits of a 64-bit value fit the buffer with room for the terminator.
    std::snprintf(digits, sizeof(digits), "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(*p)));
    std::u16string body;
    for (const char* d = digits; *d; ++d) body += static_cast<char16_t>(*d);
    Spec field = spec;
    // The '0' flag is dropped so that a width pads %p with spaces only.
    field.zero = false;
    put_field(body, field);
    return true;
  }

  std::u16string_view format_;
  ArgSource& args_;
  std::u16string out_;
  bool pending_star_width_ = false;
  bool pending_star_precision_ = false;
};

}  // namespace

std::u16string FormatWideArgs(std::u16string_view format, const std::vector<FormatArg>& args) {
  ArgSource source(args);
  return Formatter(format, source).run();
}

}  // namespace platform
