/*
 * Parses and creates GUIDs in the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, optionally in braces.
 * ParseGuid checks the length and hyphen positions, then reads each field with read_hex, which
 * uses hex_value to reject any character that is not a hex digit. out is written only when every
 * field parses, and may be null to only test the text. NewGuid fills the fields from 128 random
 * bits and then sets the version and variant bits.
 */
#include "platform/core/guid.h"

#include <random>

namespace platform {
namespace {

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The caller has already checked the length, so text[at + i] stays in range; digits is at most 8,
// so v cannot overflow.
bool read_hex(std::u16string_view text, size_t at, size_t digits, uint64_t* value) {
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hex_value(text[at + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseGuid(std::u16string_view text, GUID* out) {
  // A 38-character text must be the 36-character form in braces; every length other than 36 or 38
  // fails below.
  if (text.size() == 38) {
    if (text.front() != u'{' || text.back() != u'}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-') return false;
  GUID g;
  uint64_t v;
  if (!read_hex(text, 0, 8, &v)) return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!read_hex(text, 9, 4, &v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!read_hex(text, 14, 4, &v)) return false;
  g.Data3 = static_cast<WORD>(v);
  // Offsets of the eight final bytes, skipping the hyphen at 23: the pairs at 19 and 21, then six
  // pairs from 24.
  static constexpr size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!read_hex(text, kByteAt[i], 2, &v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  if (out) *out = g;
  return true;
}

GUID NewGuid() {
  std::random_device rd;
  // Each rd() result is taken as 32 bits, and two of them make each 64-bit half.
  uint64_t hi = (static_cast<uint64_t>(rd()) << 32) | rd();
  uint64_t lo = (static_cast<uint64_t>(rd()) << 32) | rd();
  GUID g;
  g.Data1 = static_cast<DWORD>(hi >> 32);
  g.Data2 = static_cast<WORD>(hi >> 16);
  g.Data3 = static_cast<WORD>((hi & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(lo >> (56 - 8 * i));
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

}  // namespace platform
