#include "platform/core/wide_text.h"

#include <locale.h>
#include <wctype.h>

namespace {

// Unicode case mapping comes from the C library's UTF-8 locale, which every
// glibc has built in; without it only ASCII and Latin-1 are mapped.
locale_t unicode_locale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char16_t map_case(char16_t c, bool upper) {
  if (c < 0x80) {
    if (upper && c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    return c;
  }
  if (is_surrogate(c)) return c;
  if (locale_t l = unicode_locale()) {
    wint_t mapped = upper ? towupper_l(c, l) : towlower_l(c, l);
    return mapped <= 0xFFFF && !is_surrogate(static_cast<char16_t>(mapped)) ? static_cast<char16_t>(mapped) : c;
  }
  // Latin-1 letters without the locale (0xD7 and 0xF7 are signs, 0xDF and 0xFF have no one-unit partner).
  if (upper && c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (!upper && c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

char16_t towupper(char16_t c) { return map_case(c, true); }
char16_t towlower(char16_t c) { return map_case(c, false); }
