/*
 * Implements CString over a std::u16string member and converts narrow input through the ANSI page
 * with Decode. Out-of-range int positions become clamped offsets or -1 instead of errors:
 * clamp_position confines positions to [0, size], so negative counts act as zero. Search results
 * are reported as int. Tokenize keeps its position in the caller's int between calls.
 */
#include "platform/core/cstring.h"

#include <algorithm>
#include <limits>

#include "platform/core/code_page.h"
#include "platform/core/wide_text.h"

namespace platform {
namespace {

// Counts units up to the first zero or limit, whichever comes first. Append(text, length) relies
// on this so a short text is never read past its terminator.
size_t bounded_length_of(const char16_t* s, size_t limit) {
  if (!s) return 0;
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

char16_t fold_upper(char16_t c) { return towupper(c); }
char16_t fold_lower(char16_t c) { return towlower(c); }

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool is_space(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

bool contains(const char16_t* set, char16_t c) {
  if (!set) return false;
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

// Compares unit by unit, lowercasing first when fold is set. When one string is a prefix of the
// other, the shorter ranks first, so "ab" against "abc" gives -1. The result is always -1, 0 or 1.
int compare_units(std::u16string_view a, std::u16string_view b, bool fold) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = fold ? fold_lower(a[i]) : a[i];
    char16_t y = fold ? fold_lower(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

void change_case(std::u16string& s, bool upper) {
  for (char16_t& c : s) c = upper ? fold_upper(c) : fold_lower(c);
}

// Clamps an int position to [0, size].
size_t clamp_position(int position, size_t size) {
  if (position <= 0) return 0;
  return std::min(static_cast<size_t>(position), size);
}

}  // namespace

// A null pointer gives an empty string; otherwise the text is copied up to its terminator.
CString::CString(const char16_t* text) : s_(text ? text : std::u16string()) {}

// Copies exactly length units, zeros included; a zero or negative length gives an empty string.
CString::CString(const char16_t* text, int length) {
  if (text && length > 0) s_.assign(text, static_cast<size_t>(length));
}

CString::CString(const char* text) {
  if (text) s_ = Decode(CP_ACP, std::string_view(text));
}

CString::CString(const char* text, int length) {
  if (!text || length <= 0) return;
  s_ = Decode(CP_ACP, std::string_view(text, static_cast<size_t>(length)));
}

CString::CString(char16_t ch, int repeat) {
  if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(const char16_t* text) {
  if (text)
    s_ = text;  // handles text pointing into our own buffer
  else
    s_.clear();
  return *this;
}

char16_t CString::GetAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= s_.size()) return 0;
  return s_[static_cast<size_t>(index)];
}

void CString::SetAt(int index, char16_t ch) {
  if (index < 0 || static_cast<size_t>(index) >= s_.size()) return;
  s_[static_cast<size_t>(index)] = ch;
}

char16_t* CString::GetBuffer() {
  return s_.data();
}

void CString::Append(const char16_t* text) {
  if (text) s_.append(text);
}

void CString::Append(const char16_t* text, int length) {
  if (text && length > 0) s_.append(text, bounded_length_of(text, static_cast<size_t>(length)));
}

int CString::Compare(const char16_t* text) const {
  return compare_units(s_, text ? std::u16string_view(text) : std::u16string_view(), false);
}

int CString::CompareNoCase(const char16_t* text) const {
  return compare_units(s_, text ? std::u16string_view(text) : std::u16string_view(), true);
}

// A start equal to the length finds nothing here. The text form below accepts that start, so an
// empty needle is found at the end.
int CString::Find(char16_t ch, int start) const {
  if (start < 0 || static_cast<size_t>(start) >= s_.size()) return -1;
  size_t at = s_.find(ch, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char16_t* text, int start) const {
  if (!text || start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
  size_t at = s_.find(text, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char16_t ch) const {
  size_t at = s_.rfind(ch);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
  return CString(std::u16string(s_, 0, clamp_position(count, s_.size())));
}

CString CString::Mid(int first) const {
  return CString(std::u16string(s_, clamp_position(first, s_.size())));
}

CString CString::Mid(int first, int count) const {
  size_t from = clamp_position(first, s_.size());
  // n is clamped against what remains after from, so Mid(8, 5) of a 10-unit string yields the last
  // 2 units.
  size_t n = clamp_position(count, s_.size() - from);
  return CString(std::u16string(s_, from, n));
}

CString CString::Right(int count) const {
  size_t n = clamp_position(count, s_.size());
  // Takes the last n units: Right(3) of "abcdef" starts at offset 3 and gives "def".
  return CString(std::u16string(s_, s_.size() - n));
}

// Example with "a,,b" and ",": start 0 yields "a" and sets start to 2. The next call skips the
// comma at 2, yields "b" and sets start to 5. The third call sees 5 past the end and returns empty
// with start -1. The new start is capped at INT_MAX.
CString CString::Tokenize(const char16_t* delimiters, int& start) const {
  if (start < 0 || static_cast<size_t>(start) >= s_.size()) {
    start = -1;
    return CString();
  }
  size_t from = static_cast<size_t>(start);
  if (!delimiters || !*delimiters) {
    // No delimiters: the rest is one token. The position moves to the end so
    // that the next call reports the end instead of returning it again.
    start = static_cast<int>(s_.size());
    return CString(std::u16string(s_, from));
  }
  while (from < s_.size() && contains(delimiters, s_[from])) ++from;
  if (from >= s_.size()) {
    start = -1;
    return CString();
  }
  size_t to = from;
  while (to < s_.size() && !contains(delimiters, s_[to])) ++to;
  start = static_cast<int>(std::min<size_t>(to + 1, static_cast<size_t>(std::numeric_limits<int>::max())));
  return CString(std::u16string(s_, from, to - from));
}

// Returns the remaining length, not the number of units removed.
int CString::Delete(int index, int count) {
  size_t from = clamp_position(index, s_.size());
  size_t n = clamp_position(count, s_.size() - from);
  s_.erase(from, n);
  return GetLength();
}

int CString::Remove(char16_t ch) {
  size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Replace(char16_t old_ch, char16_t new_ch) {
  int count = 0;
  for (char16_t& c : s_)
    if (c == old_ch) {
      c = new_ch;
      ++count;
    }
  return count;
}

// Replaces non-overlapping matches from left to right into a new string, and swaps it in only when
// something matched. "aaa" with "aa" replaced by "b" gives "ba" and a count of 1. An empty or null
// old_text changes nothing; a null new_text deletes the matches.
int CString::Replace(const char16_t* old_text, const char16_t* new_text) {
  if (!old_text || !*old_text) return 0;
  std::u16string from(old_text);
  std::u16string to(new_text ? new_text : std::u16string());
  std::u16string result;
  int count = 0;
  size_t pos = 0;
  for (;;) {
    size_t at = s_.find(from, pos);
    if (at == std::u16string::npos) break;
    result.append(s_, pos, at - pos);
    result += to;
    pos = at + from.size();
    ++count;
  }
  if (count == 0) return 0;
  result.append(s_, pos, std::u16string::npos);
  s_.swap(result);
  return count;
}

CString& CString::MakeUpper() {
  change_case(s_, true);
  return *this;
}

CString& CString::MakeLower() {
  change_case(s_, false);
  return *this;
}

// Trims the right end first; trimming in either order gives the same string.
CString& CString::Trim() {
  return TrimRight().TrimLeft();
}
CString& CString::Trim(char16_t ch) {
  return TrimRight(ch).TrimLeft(ch);
}

CString& CString::TrimLeft() {
  size_t n = 0;
  while (n < s_.size() && is_space(s_[n])) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimLeft(char16_t ch) {
  size_t n = 0;
  while (n < s_.size() && s_[n] == ch) ++n;
  s_.erase(0, n);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && is_space(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}
CString& CString::TrimRight(char16_t ch) {
  size_t n = s_.size();
  while (n > 0 && s_[n - 1] == ch) --n;
  s_.resize(n);
  return *this;
}

}  // namespace platform
