/*
 * Checks CStringW against tables of expected results. Substring, search and edit calls clamp
 * out-of-range positions and counts, and Replace and Tokenize report counts and ends. Buffer
 * access, construction, comparison and Format behave as each row lists. Every row pairs a label
 * with a computed value and an expected one, so a failure names the row. Both sides are compared
 * as UTF-8 so that failures print readable text.
 */
#include "platform/core/cstring.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/text.h"

namespace {

// Converts to UTF-8 so that EXPECT_EQ failures print text rather than raw char16_t codes.
std::string u8(const CStringW& s) { return platform::to_utf8(s.GetString()); }

// One row holds a label printed on failure, the string the call under test produced, and the text
// it should equal.
struct Case {
  const char* what;
  CStringW got;
  const char16_t* expect;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(u8(c.got), platform::to_utf8(c.expect)) << c.what;
}

TEST(CStringTest, SubstringsClampOutOfRangeArguments) {
  const CStringW s(u"0123456789");
  // A negative count gives an empty result, while a negative start is taken as 0 without
  // shortening the count. So Mid(-2, 4) starts at 0 and keeps 4 characters, giving "0123". Mid(5,
  // INT32_MAX) must not overflow when start and count are added; it yields the 5 remaining
  // characters.
  check({
      {"Left", s.Left(3), u"012"},
      {"Left zero", s.Left(0), u""},
      {"Left negative", s.Left(-3), u""},
      {"Left too long", s.Left(50), u"0123456789"},
      {"Right", s.Right(3), u"789"},
      {"Right negative", s.Right(-1), u""},
      {"Right too long", s.Right(11), u"0123456789"},
      {"Mid rest", s.Mid(7), u"789"},
      {"Mid at end", s.Mid(10), u""},
      {"Mid past end", s.Mid(50), u""},
      {"Mid negative start", s.Mid(-5), u"0123456789"},
      {"Mid count", s.Mid(2, 3), u"234"},
      {"Mid count past end", s.Mid(8, 10), u"89"},
      {"Mid negative count", s.Mid(2, -1), u""},
      {"Mid negative start and count", s.Mid(-2, 4), u"0123"},
      {"Mid huge", s.Mid(INT32_MAX, INT32_MAX), u""},
      {"Mid start near overflow", s.Mid(5, INT32_MAX), u"56789"},
  });
  EXPECT_EQ(s.GetAt(3), u'3');
  EXPECT_EQ(s[9], u'9');
  // Reading at an index out of range, such as 10 or -1, returns 0 instead of failing.
  EXPECT_EQ(s.GetAt(10), 0);
  EXPECT_EQ(s.GetAt(-1), 0);
}

TEST(CStringTest, SearchesAndTheirLimits) {
  const CStringW s(u"C:\\dir\\file.txt");
  // Unlike Mid, Find does not clamp a negative start: it returns -1, as it does for a start past
  // the end or a null pattern. An empty pattern matches at the start itself, so Find(u"", 4) is 4.
  // A character search from its own position finds that position.
  struct Search {
    const char* what;
    int got;
    int expect;
  } cases[] = {
      {"Find char", s.Find(u'\\'), 2},
      {"Find char from", s.Find(u'\\', 3), 6},
      {"Find char from its own position", s.Find(u'\\', 6), 6},
      {"Find char missing", s.Find(u'?'), -1},
      {"Find char start past end", s.Find(u'C', 100), -1},
      {"Find char negative start", s.Find(u'C', -1), -1},
      {"Find text", s.Find(u"file"), 7},
      {"Find text from", s.Find(u"\\", 7), -1},
      {"Find empty text", s.Find(u"", 4), 4},
      {"Find text start at end", s.Find(u"t", 15), -1},
      {"Find null text", s.Find(static_cast<const char16_t*>(nullptr)), -1},
      {"ReverseFind", s.ReverseFind(u'\\'), 6},
      {"ReverseFind first char", s.ReverseFind(u'C'), 0},
      {"ReverseFind missing", s.ReverseFind(u'/'), -1},
      {"ReverseFind in empty", CStringW().ReverseFind(u'a'), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
}

TEST(CStringTest, ReplaceGrowsShrinksAndCounts) {
  // Each row holds the source text, pattern, replacement, expected count and expected result.
  // Matches are taken left to right without overlap, so "aaaa" with "aa" makes 2 matches and gives
  // "bb". An empty or null replacement removes the match, and an empty pattern replaces nothing.
  struct ReplaceCase {
    const char16_t* text;
    const char16_t* from;
    const char16_t* to;
    int count;
    const char16_t* expect;
  } cases[] = {
      {u"a-b-c", u"-", u"--", 2, u"a--b--c"},        // grows
      {u"a--b--c", u"--", u"-", 2, u"a-b-c"},        // shrinks
      {u"aaaa", u"aa", u"b", 2, u"bb"},              // no overlapping matches
      {u"abc", u"b", u"", 1, u"ac"},                 // removes
      {u"abc", u"b", nullptr, 1, u"ac"},             // null replacement removes
      {u"abc", u"x", u"y", 0, u"abc"},
      {u"abc", u"", u"y", 0, u"abc"},                // empty pattern changes nothing
      {u"%IPATH%\\x %IPATH%", u"%IPATH%", u"C:\\kit", 2, u"C:\\kit\\x C:\\kit"},
      {u"", u"a", u"b", 0, u""},
  };
  for (const auto& c : cases) {
    CStringW s(c.text);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count) << platform::to_utf8(c.text);
    EXPECT_EQ(u8(s), platform::to_utf8(c.expect)) << platform::to_utf8(c.text);
  }
  CStringW chars(u"a.b.c");
  EXPECT_EQ(chars.Replace(u'.', u'\\'), 2);
  EXPECT_EQ(chars, u"a\\b\\c");
  // Replacing with text taken from the string itself.
  CStringW self(u"xyx");
  // The replacement points into the very buffer being rewritten, so it has to be read before the
  // string changes. Each "x" in "xyx" becomes "xyx", giving "xyx" + "y" + "xyx" = "xyxyxyx".
  EXPECT_EQ(self.Replace(u"x", self.GetString()), 2);
  EXPECT_EQ(self, u"xyxyxyx");
}

TEST(CStringTest, TokenizeWalksTokensAndEnds) {
  // Tokenize skips runs of delimiters, so empty tokens never appear. Once no token is left, it
  // returns an empty token and sets pos to -1.
  struct TokenCase {
    const char16_t* text;
    const char16_t* delimiters;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"a,b,,c", u",", {u"a", u"b", u"c"}},
      {u",,lead and trail,,", u",", {u"lead and trail"}},
      {u"one two\tthree", u" \t", {u"one", u"two", u"three"}},
      {u"", u",", {}},
      {u",,,", u",", {}},
      {u"whole", u"", {u"whole"}},  // no delimiters: one token, then the end
  };
  for (const auto& c : cases) {
    CStringW s(c.text);
    std::vector<std::u16string> got;
    int pos = 0;
    // The guard caps the loop at 20 calls, so a Tokenize that never sets pos to -1 fails the test
    // instead of hanging.
    for (int guard = 0; guard < 20; ++guard) {
      CStringW token = s.Tokenize(c.delimiters, pos);
      if (pos == -1) {
        EXPECT_TRUE(token.IsEmpty());
        break;
      }
      got.push_back(token.GetString());
    }
    EXPECT_EQ(pos, -1) << platform::to_utf8(c.text);
    EXPECT_EQ(got, c.tokens) << platform::to_utf8(c.text);
  }
  // A negative starting position ends at once, with an empty token and pos set to -1.
  int bad = -5;
  EXPECT_TRUE(CStringW(u"abc").Tokenize(u",", bad).IsEmpty());
  EXPECT_EQ(bad, -1);
}

TEST(CStringTest, EditingClampsPositions) {
  // Each row records what the edit returned beside the edited text. For the Trim and case calls,
  // the lambda supplies the length or 0 itself.
  struct EditCase {
    const char* what;
    int result;
    int expect_result;
    CStringW text;
    const char16_t* expect;
  };
  std::vector<EditCase> cases;
  auto run = [&](const char* what, const char16_t* start, auto edit, int expect_result, const char16_t* expect) {
    CStringW s(start);
    int r = edit(s);
    cases.push_back({what, r, expect_result, s, expect});
  };
  // Delete returns the new length. A count past the end removes the rest, and a start past the end
  // or a negative count removes nothing. A negative start is taken as 0, so Delete(-3, 1) removes
  // "a".
  run("Delete one", u"abcdef", [](CStringW& s) { return s.Delete(2); }, 5, u"abdef");
  run("Delete run", u"abcdef", [](CStringW& s) { return s.Delete(1, 3); }, 3, u"aef");
  run("Delete past end", u"abcdef", [](CStringW& s) { return s.Delete(4, 100); }, 4, u"abcd");
  run("Delete start past end", u"abc", [](CStringW& s) { return s.Delete(10, 2); }, 3, u"abc");
  run("Delete negative count", u"abc", [](CStringW& s) { return s.Delete(0, -2); }, 3, u"abc");
  run("Delete negative start", u"abc", [](CStringW& s) { return s.Delete(-3, 1); }, 2, u"bc");
  run("Remove", u"a b c ", [](CStringW& s) { return s.Remove(u' '); }, 3, u"abc");
  // Trim with no argument strips spaces, tabs, carriage returns and line feeds from the ends. With
  // a character argument it strips runs of that character only.
  run("Trim", u" \t x y \r\n", [](CStringW& s) { s.Trim(); return s.GetLength(); }, 3, u"x y");
  run("TrimLeft char", u"00120", [](CStringW& s) { s.TrimLeft(u'0'); return s.GetLength(); }, 3, u"120");
  run("TrimRight char", u"C:\\dir\\\\", [](CStringW& s) { s.TrimRight(u'\\'); return s.GetLength(); }, 6, u"C:\\dir");
  run("Trim char", u"__x_y__", [](CStringW& s) { s.Trim(u'_'); return s.GetLength(); }, 3, u"x_y");
  run("TrimLeft", u" \t x ", [](CStringW& s) { s.TrimLeft(); return s.GetLength(); }, 2, u"x ");
  run("TrimRight", u" x \r\n", [](CStringW& s) { s.TrimRight(); return s.GetLength(); }, 2, u" x");
  run("Trim all", u"    ", [](CStringW& s) { s.Trim(); return s.GetLength(); }, 0, u"");
  // Case mapping covers non-ASCII letters: é and ω change, while ß is left as it is.
  run("MakeUpper", u"straße é ω", [](CStringW& s) { s.MakeUpper(); return 0; }, 0, u"STRAßE É Ω");
  run("MakeLower", u"ÀB Ω", [](CStringW& s) { s.MakeLower(); return 0; }, 0, u"àb ω");
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, c.expect_result) << c.what;
    EXPECT_EQ(u8(c.text), platform::to_utf8(c.expect)) << c.what;
  }
}

TEST(CStringTest, BufferAccess) {
  // The buffer is the string's own characters, terminated, for a callee that
  // reads them or writes over them in place.
  CStringW s(u"c:\\");
  // Writing through p changes s directly with no release call, and the length stays 3.
  char16_t* p = s.GetBuffer();
  EXPECT_EQ(std::u16string(p), u"c:\\");
  p[0] = u'C';
  EXPECT_EQ(s, u"C:\\");
  EXPECT_EQ(s.GetLength(), 3);
  CStringW empty;
  // Even an empty string gives a non-null buffer, holding just the terminator.
  ASSERT_NE(empty.GetBuffer(), nullptr);
  EXPECT_EQ(empty.GetBuffer()[0], 0);
}

TEST(CStringTest, ConstructionConversionAndComparison) {
  EXPECT_TRUE(CStringW(static_cast<const char16_t*>(nullptr)).IsEmpty());
  EXPECT_EQ(CStringW(u"abcdef", 3), u"abc");
  EXPECT_EQ(CStringW(u'-', 4), u"----");
  EXPECT_EQ(CStringW("caf\xe9 \x80"), u"café €");  // narrow text through the ANSI page
  // The byte count limits the conversion: 4 bytes stop before the "!".
  EXPECT_EQ(CStringW("caf\xe9!", 4), u"café");
  EXPECT_TRUE(CStringW(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(CStringW("abc", 0).IsEmpty());

  CStringW a(u"Disk");
  // operator+ accepts a CStringW, a text pointer or a single character, on either side.
  EXPECT_EQ(a + u" " + CStringW(u"1") + u'!', u"Disk 1!");
  EXPECT_EQ(u">" + a, u">Disk");
  a += u'2';
  a += u"3";
  EXPECT_EQ(a, u"Disk23");
  EXPECT_EQ(a.Compare(u"Disk23"), 0);
  EXPECT_LT(a.Compare(u"Disk3"), 0);
  EXPECT_GT(a.Compare(u"Disk"), 0);
  // CompareNoCase folds non-ASCII letters as well, so "É" equals "é".
  EXPECT_EQ(a.CompareNoCase(u"dISK23"), 0);
  EXPECT_EQ(CStringW(u"É").CompareNoCase(u"é"), 0);
  EXPECT_TRUE(CStringW(u"a") < CStringW(u"b"));
  EXPECT_TRUE(a != u"disk23");
  // The implicit conversion to const char16_t* yields the terminated text.
  const char16_t* raw = a;
  EXPECT_EQ(std::u16string(raw), u"Disk23");
  a.SetAt(0, u'd');
  a.SetAt(100, u'?');  // ignored
  EXPECT_EQ(a, u"disk23");
  a.Empty();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.GetString()[0], 0);
}

TEST(CStringTest, FormatAndAppendFormat) {
  CStringW s;
  CStringW model(u"Model X");
  // %s takes a CStringW object directly, %c takes a char16_t, and %% prints one percent sign.
  s.Format(u"%s (%c:) %d%%", model, u'E', 50);
  EXPECT_EQ(s, u"Model X (E:) 50%");
  s.AppendFormat(u" %4.2f GB", 1.5);
  EXPECT_EQ(s, u"Model X (E:) 50% 1.50 GB");
  // Formatting into itself reads the old value first.
  s.Format(u"[%s]", s);
  EXPECT_EQ(s, u"[Model X (E:) 50% 1.50 GB]");
  // A null format leaves the string empty.
  s.Format(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  // In a wide format, %S reads narrow text.
  s.AppendFormat(u"%S-%d", "n", 7);
  EXPECT_EQ(s, u"n-7");
}

}  // namespace
