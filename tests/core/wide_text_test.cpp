/*
 * Checks that towupper and towlower map letters both ways across Latin, accented, Greek, Cyrillic
 * and fullwidth forms, and leave a digit, an ideograph and a lone surrogate unchanged.
 */
#include "platform/core/wide_text.h"

#include <gtest/gtest.h>

namespace {

TEST(WideTextTest, CaseMapping) {
  struct Pair {
    char16_t lower, upper;
  } pairs[] = {{u'a', u'A'}, {u'z', u'Z'}, {u'é', u'É'}, {u'ω', u'Ω'}, {u'я', u'Я'}, {u'ａ', u'Ａ'}};
  for (auto p : pairs) {
    EXPECT_EQ(towupper(p.lower), p.upper);
    EXPECT_EQ(towlower(p.upper), p.lower);
  }
  EXPECT_EQ(towupper(u'1'), u'1');
  EXPECT_EQ(towupper(u'日'), u'日');
  EXPECT_EQ(towupper(static_cast<char16_t>(0xD800)), 0xD800);
}

}  // namespace
