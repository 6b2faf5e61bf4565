// Seeded random rounds against the host C library, which implements the
// C-standard part of printf independently of our code.
#include <gtest/gtest.h>

#include <cstdarg>
#include <climits>
#include <cwchar>
#include <random>
#include <string>

#include "platform/core/code_page.h"
#include "platform/core/format.h"
#include "platform/core/text.h"

namespace {

std::u16string from_wchar(const std::wstring& w) {
  std::u16string out;
  for (wchar_t c : w) out += static_cast<char16_t>(c);  // the texts here are ASCII
  return out;
}

std::wstring to_wchar(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// Formats with the host vswprintf into a buffer of 1 << 17 wide characters. A negative return,
// whether from an error or from output that does not fit, gives an empty string.
std::wstring host_format(const std::wstring& format, ...) {
  std::wstring out(1 << 17, L'\0');
  va_list args;
  va_start(args, format);
  int n = std::vswprintf(out.data(), out.size(), format.c_str(), args);
  va_end(args);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// A random printf field: flags, width, precision.
std::string random_field(std::mt19937_64& random, bool allow_zero_flag) {
  // Each of the five flags is added with chance 1/4. Then a width and a precision, each from 0 to
  // 24, are each added with chance 1/2. When allow_zero_flag is false, '0' is left out of the
  // flags.
  std::string field = "%";
  const char flags[] = "-+ #0";
  for (int i = 0; i < 5; ++i)
    if (random() % 4 == 0 && (allow_zero_flag || flags[i] != '0')) field += flags[i];
  if (random() % 2) field += std::to_string(random() % 25);
  if (random() % 2) field += "." + std::to_string(random() % 25);
  return field;
}

TEST(OracleTest, IntegerConversionsMatchTheHostPrintf) {
  std::mt19937_64 random(7);
  const int64_t interesting[] = {0, 1, -1, 7, 255, -255, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, 1000000007};
  const char convs[] = "diuxXo";
  for (int round = 0; round < 4000; ++round) {
    std::string field = random_field(random, true);
    char conv = convs[random() % 6];
    // Two rounds in three take a value from the interesting list, and the rest use raw random
    // bits.
    int64_t v = random() % 3 ? interesting[random() % 11] : static_cast<int64_t>(random());
    bool wide64 = random() % 2;
    // The same field is spelled with our I64 prefix and with the host's ll prefix. In 32-bit
    // rounds both sides get the value truncated to int32_t.
    std::string ours_spec = field + (wide64 ? "I64" : "") + conv;
    std::string host_spec = field + (wide64 ? "ll" : "") + conv;
    std::u16string ours;
    std::wstring host;
    if (wide64) {
      ours = platform::FormatWide(platform::to_utf16("<" + ours_spec + ">"), v);
      host = host_format(to_wchar(platform::to_utf16("<" + host_spec + ">")), static_cast<long long>(v));
    } else {
      int32_t v32 = static_cast<int32_t>(v);
      ours = platform::FormatWide(platform::to_utf16("<" + ours_spec + ">"), v32);
      host = host_format(to_wchar(platform::to_utf16("<" + host_spec + ">")), v32);
    }
    ASSERT_EQ(platform::to_utf8(ours), platform::to_utf8(from_wchar(host))) << ours_spec << " of " << v;
  }
}

TEST(OracleTest, FloatAndTextConversionsMatchTheHostPrintf) {
  std::mt19937_64 random(11);
  const double values[] = {0.0, -0.0, 1.5, -2.25, 3.14159265358979, 1e-7, 12345678.9, -1e300, 0.5, 999.9995};
  const char convs[] = "feEgG";
  const char16_t* texts[] = {u"", u"a", u"disk", u"Basic data partition"};
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds compare floating conversions, and even rounds compare text conversions.
    if (round % 2) {
      std::string field = random_field(random, true);
      char conv = convs[random() % 5];
      double v = values[random() % 10];
      std::string spec = "<" + field + conv + ">";
      std::u16string ours = platform::FormatWide(platform::to_utf16(spec), v);
      std::wstring host = host_format(to_wchar(platform::to_utf16(spec)), v);
      ASSERT_EQ(platform::to_utf8(ours), platform::to_utf8(from_wchar(host))) << spec << " of " << v;
    } else {
      // The host's %ls is wide text, as our %s is in a wide call; the '0'
      // flag on text is left out (the platform zero-fills, the host does not).
      std::string field = random_field(random, false);
      const char16_t* text = texts[random() % 4];
      std::u16string ours = platform::FormatWide(platform::to_utf16("<" + field + "s>"), text);
      // The host receives wchar_t text for %ls, built from the same UTF-16 characters.
      std::wstring host = host_format(to_wchar(platform::to_utf16("<" + field + "ls>")), to_wchar(text).c_str());
      ASSERT_EQ(platform::to_utf8(ours), platform::to_utf8(from_wchar(host))) << field << "s";
    }
  }
}

TEST(OracleTest, RandomBytesSurviveEveryCodePage) {
  std::mt19937_64 random(17);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 40, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    for (UINT page : {1252u, 437u}) {
      // Single-byte pages: every byte has a character and comes back.
      std::u16string wide = platform::Decode(page, bytes);
      ASSERT_EQ(wide.size(), bytes.size());
      std::string back;
      ASSERT_TRUE(platform::EncodeText(page, wide, back)) << page;
      ASSERT_EQ(back, bytes) << page;
    }
    for (UINT page : {932u, CP_UTF8}) {
      // Double-byte and UTF-8: what decodes, encodes back to the same text.
      std::u16string wide = platform::Decode(page, bytes);
      // Decoding may merge multibyte sequences, so the test only bounds the length from above.
      ASSERT_LE(wide.size(), bytes.size());
      std::string again;
      ASSERT_TRUE(platform::EncodeText(page, wide, again)) << page;
      // The re-encoded bytes may differ from the random input; only the decoded text has to match.
      ASSERT_EQ(platform::Decode(page, again), wide) << page;
    }
  }
}

}  // namespace
