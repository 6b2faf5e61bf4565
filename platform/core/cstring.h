// CString (alias CStringW): the framework's string class as the programs use
// it, holding UTF-16 text.
//
// Out-of-range positions and counts are clamped the way the framework's class
// clamps them, never trusted: Mid(50) of a 10-character string is empty,
// Left(-3) is empty, Delete past the end deletes nothing, GetAt out of range
// gives 0. Narrow text converts to wide text through the ANSI code page.
// Format follows the platform's printf rules (see format.h): %s is wide text
// and %S narrow.
//
// GetBuffer() hands out the characters in place for a callee that reads them
// (or writes over them without changing the length); the string owns them.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/format.h"
#include "platform/core/types.h"

namespace platform {

class CString {
 public:
  CString() = default;
  CString(const char16_t* text);             // null gives an empty string
  CString(const char16_t* text, int length);  // at most length characters; stops at no zero
  CString(const char* text);                 // converted through the ANSI code page
  CString(const char* text, int length);
  explicit CString(char16_t ch, int repeat = 1);
  CString(const std::u16string& text) : s_(text) {}
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(const char16_t* text);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  char16_t GetAt(int index) const;
  void SetAt(int index, char16_t ch);
  char16_t operator[](int index) const { return GetAt(index); }
  const char16_t* GetString() const { return s_.c_str(); }
  operator const char16_t*() const { return s_.c_str(); }
  const std::u16string& str() const { return s_; }

  char16_t* GetBuffer();

  void Append(const char16_t* text);
  void Append(const char16_t* text, int length);
  void AppendChar(char16_t ch) { s_ += ch; }
  CString& operator+=(const CString& text) {
    s_ += text.s_;
    return *this;
  }
  CString& operator+=(const char16_t* text) {
    Append(text);
    return *this;
  }
  CString& operator+=(char16_t ch) {
    s_ += ch;
    return *this;
  }

  // -1, 0 or 1 by code units; CompareNoCase folds case first.
  int Compare(const char16_t* text) const;
  int CompareNoCase(const char16_t* text) const;

  // Positions or -1. A start outside the string finds nothing.
  int Find(char16_t ch, int start = 0) const;
  int Find(const char16_t* text, int start = 0) const;
  int ReverseFind(char16_t ch) const;

  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;
  // The next token after skipping delimiters from start; start moves past the
  // token's delimiter, and becomes -1 (with an empty result) once none is left.
  CString Tokenize(const char16_t* delimiters, int& start) const;

  // These return the new length, or the number of changes for Remove/Replace.
  int Delete(int index, int count = 1);
  int Remove(char16_t ch);
  int Replace(char16_t old_ch, char16_t new_ch);
  int Replace(const char16_t* old_text, const char16_t* new_text);

  CString& MakeUpper();
  CString& MakeLower();
  CString& Trim();
  CString& Trim(char16_t ch);
  CString& TrimLeft();
  CString& TrimLeft(char16_t ch);
  CString& TrimRight();
  CString& TrimRight(char16_t ch);

  template <class... Args>
  void Format(const char16_t* format, const Args&... args) {
    s_ = format ? FormatWide(std::u16string_view(format), args...) : std::u16string();
  }
  template <class... Args>
  void AppendFormat(const char16_t* format, const Args&... args) {
    if (format) s_ += FormatWide(std::u16string_view(format), args...);
  }

  // The forms with one character and the orderings keep `s + u'x'` and `a < b`
  // on the text: without them the conversion to const char16_t* would make
  // them pointer arithmetic and a comparison of addresses.
  friend CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r.s_ += b.s_;
    return r;
  }
  friend CString operator+(const CString& a, const char16_t* b) {
    CString r(a);
    r.Append(b);
    return r;
  }
  friend CString operator+(const char16_t* a, const CString& b) {
    CString r(a);
    r.s_ += b.s_;
    return r;
  }
  friend CString operator+(const CString& a, char16_t b) {
    CString r(a);
    r.s_ += b;
    return r;
  }
  friend CString operator+(char16_t a, const CString& b) {
    CString r(a);
    r.s_ += b.s_;
    return r;
  }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const char16_t* b) { return a.Compare(b) != 0; }
  friend bool operator<(const CString& a, const CString& b) { return a.Compare(b.GetString()) < 0; }
  friend bool operator<(const CString& a, const char16_t* b) { return a.Compare(b) < 0; }
  friend bool operator>(const CString& a, const CString& b) { return a.Compare(b.GetString()) > 0; }
  friend bool operator>(const CString& a, const char16_t* b) { return a.Compare(b) > 0; }
  friend bool operator<=(const CString& a, const CString& b) { return a.Compare(b.GetString()) <= 0; }
  friend bool operator<=(const CString& a, const char16_t* b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const CString& a, const CString& b) { return a.Compare(b.GetString()) >= 0; }
  friend bool operator>=(const CString& a, const char16_t* b) { return a.Compare(b) >= 0; }

 private:
  std::u16string s_;
};

}  // namespace platform

using CString = platform::CString;
using CStringW = platform::CString;
