#include "platform/core/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/core/cstring.h"
#include "platform/core/text.h"

namespace {

using platform::FormatWide;

std::string u8(const std::u16string& s) { return platform::to_utf8(s); }

struct Case {
  const char* what;
  std::u16string got;
  std::u16string expect;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(u8(c.got), u8(c.expect)) << c.what;
}

TEST(FormatTest, Integers) {
  // Length modifiers truncate. %hd of 70000 keeps 70000 - 65536 = 4464, and %hhd of 200 gives 200
  // - 256 = -56. %d of a 64-bit 0x100000005 reads only the low 32 bits, giving 5. A negative *
  // width means left alignment, and a precision turns off the 0 flag.
  check({
      {"plain", FormatWide(u"%d", 42), u"42"},
      {"negative", FormatWide(u"%d", -42), u"-42"},
      {"%i", FormatWide(u"%i", 7), u"7"},
      {"width", FormatWide(u"[%5d]", 42), u"[   42]"},
      {"left", FormatWide(u"[%-5d]", 42), u"[42   ]"},
      {"zero fill", FormatWide(u"[%05d]", -42), u"[-0042]"},
      {"plus", FormatWide(u"%+d %+d", 5, -5), u"+5 -5"},
      {"space", FormatWide(u"[% d]", 5), u"[ 5]"},
      {"precision", FormatWide(u"[%.3d]", 7), u"[007]"},
      {"width and precision", FormatWide(u"[%8.3d]", -7), u"[    -007]"},
      {"zero flag ignored with precision", FormatWide(u"[%08.3d]", 7), u"[     007]"},
      {"precision zero of zero", FormatWide(u"[%.0d]", 0), u"[]"},
      {"hex", FormatWide(u"%x %X", 255, 255), u"ff FF"},
      {"hex alternate", FormatWide(u"%#x %#X %#x", 255, 255, 0), u"0xff 0XFF 0"},
      {"hex zero padded", FormatWide(u"%08X", 0xBEEF), u"0000BEEF"},
      {"bytes as %.2x", FormatWide(u"%.2x%.2x", 0x0A, 0xFF), u"0aff"},
      {"octal", FormatWide(u"%o %#o", 8, 8), u"10 010"},
      {"unsigned of -1", FormatWide(u"%u", -1), u"4294967295"},
      {"long is 32 bits", FormatWide(u"%ld %lu", 2147483647, 4294967295u), u"2147483647 4294967295"},
      {"error code", FormatWide(u"0x%lX", static_cast<DWORD>(0x80070005)), u"0x80070005"},
      {"I64d", FormatWide(u"%I64d", INT64_MIN), u"-9223372036854775808"},
      {"I64u", FormatWide(u"%I64u", UINT64_MAX), u"18446744073709551615"},
      {"I64x", FormatWide(u"%I64x", 0x123456789ABCDEFULL), u"123456789abcdef"},
      {"lld llu", FormatWide(u"%lld %llu", -3LL, 3ULL), u"-3 3"},
      {"64-bit value read as %d", FormatWide(u"%d", int64_t{0x100000005}), u"5"},
      {"short", FormatWide(u"%hd %hu", 70000, 70000), u"4464 4464"},
      {"char-sized", FormatWide(u"%hhd", 200), u"-56"},
      {"size_t", FormatWide(u"%Iu %zu", size_t{1} << 40, size_t{3}), u"1099511627776 3"},
      {"star width", FormatWide(u"[%*d]", 5, 42), u"[   42]"},
      {"negative star width", FormatWide(u"[%*d]", -5, 42), u"[42   ]"},
      {"star precision", FormatWide(u"[%.*d]", 4, 42), u"[0042]"},
      {"device path", FormatWide(u"\\\\.\\PhysicalDrive%d", 3), u"\\\\.\\PhysicalDrive3"},
      {"percent", FormatWide(u"100%% %d%%", 5), u"100% 5%"},
  });
}

TEST(FormatTest, FloatingPoint) {
  // %g switches to exponent form once the exponent falls below -4, so 0.0001 stays fixed while
  // 1e-5 becomes 1e-05. An int given to %f is converted, giving 3.0.
  check({
      {"default", FormatWide(u"%f", 1.5), u"1.500000"},
      {"size text", FormatWide(u"%4.2f MB", 1.5), u"1.50 MB"},
      {"wider than field", FormatWide(u"%4.2f", 1234.567), u"1234.57"},
      {"rounded", FormatWide(u"%4.2f TB", 1.8194), u"1.82 TB"},
      {"padded", FormatWide(u"[%8.3f]", 3.14159), u"[   3.142]"},
      {"left", FormatWide(u"[%-8.2f]", 3.14159), u"[3.14    ]"},
      {"zero fill", FormatWide(u"[%08.2f]", -3.14159), u"[-0003.14]"},
      {"plus", FormatWide(u"%+.1f", 2.25), u"+2.2"},
      {"exponent", FormatWide(u"%e", 12345.678), u"1.234568e+04"},
      {"exponent upper", FormatWide(u"%.2E", 0.000123), u"1.23E-04"},
      {"general", FormatWide(u"%g %g %G", 0.0001, 1e-5, 1e20), u"0.0001 1e-05 1E+20"},
      {"star precision", FormatWide(u"%.*f", 2, 3.14159), u"3.14"},
      {"float argument", FormatWide(u"%.1f", 2.5f), u"2.5"},
      {"integer given to %f", FormatWide(u"%.1f", 3), u"3.0"},
  });
}

TEST(FormatTest, TextAndCharactersFollowTheWideRules) {
  CStringW name(u"Disk");
  std::string narrow_std = "Stick";
  std::u16string wide_std = u"std";
  // CStringW, std::string and std::u16string arguments are taken directly. Null pointers, NULL and
  // nullptr all print (null), and %p prints 16 zero-padded hex digits.
  check({
      {"%s is wide", FormatWide(u"%s", u"wide"), u"wide"},
      {"%S is narrow", FormatWide(u"%S", "narrow"), u"narrow"},
      {"%ls %ws", FormatWide(u"%ls %ws", u"a", u"b"), u"a b"},
      {"%hs", FormatWide(u"%hs", "c"), u"c"},
      {"field", FormatWide(u"[%-10s][%10s]", u"abc", u"xyz"), u"[abc       ][       xyz]"},
      {"precision cuts", FormatWide(u"[%.2s]", u"abcdef"), u"[ab]"},
      {"narrow precision", FormatWide(u"[%.3S]", "abcdef"), u"[abc]"},
      {"null text", FormatWide(u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
       u"(null)|(null)"},
      {"NULL macro and nullptr", FormatWide(u"%s %s", NULL, nullptr), u"(null) (null)"},
      {"narrow through the ANSI page", FormatWide(u"%S", "caf\xe9 \x80"), u"café €"},
      {"CString and narrow std string", FormatWide(u"%s %S", name, narrow_std), u"Disk Stick"},
      {"std string argument", FormatWide(u"%s", wide_std), u"std"},
      {"%c wide", FormatWide(u"%c%c", u'Z', u'日'), u"Z日"},
      {"%C narrow", FormatWide(u"%C", 'q'), u"q"},
      {"%lc %hc", FormatWide(u"%lc%hc", u'x', 'y'), u"xy"},
      {"drive", FormatWide(u"%c:\\", u'D'), u"D:\\"},
      {"char field", FormatWide(u"[%3c]", u'a'), u"[  a]"},
      {"pointer", FormatWide(u"%p", reinterpret_cast<void*>(0x1234)), u"0000000000001234"},
      {"mixed", FormatWide(u"%s %d %d", u"Attrib", 5, -1), u"Attrib 5 -1"},
  });
}

// A format that does not match its arguments shows the conversion itself:
// no garbage is read and nothing crashes.
TEST(FormatTest, BadFormatsAndArgumentsAreShownNotTrusted) {
  // The value starts at 77 so that the check after the table shows %n stored nothing.
  int untouched = 77;
  // An argument of the wrong type is consumed while its conversion is copied as written. So in
  // "%s|%d" with 5 and 6, %s appears literally and 6 fills %d. An unknown conversion such as %y
  // consumes no argument, so 1 still reaches %d.
  check({
      {"missing argument", FormatWide(u"a%db"), u"a%db"},
      {"missing second", FormatWide(u"%d-%d", 1), u"1-%d"},
      {"text for %d", FormatWide(u"%d", u"x"), u"%d"},
      {"number for %s", FormatWide(u"%s|%d", 5, 6), u"%s|6"},
      {"missing star", FormatWide(u"[%*d]"), u"[%*d]"},
      {"unknown conversion", FormatWide(u"%y%d", 1), u"%y1"},
      {"cut off", FormatWide(u"abc%"), u"abc%"},
      {"cut off in flags", FormatWide(u"abc%-0"), u"abc%-0"},
      {"%n writes nothing", FormatWide(u"%n%d", &untouched, 5), u"5"},
  });
  EXPECT_EQ(untouched, 77);
  // A huge width is clamped rather than allocating gigabytes.
  EXPECT_EQ(FormatWide(u"%999999999d", 1).size(), size_t{1} << 16);
  EXPECT_EQ(FormatWide(u"%.999999999d", 1).size(), size_t{1} << 16);
}

}  // namespace
