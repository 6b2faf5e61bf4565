/*
 * Holds the rows of the offered methods and of the internal codes, and the lookups on them.
 * WipeMethodOf and MapDeleteMethod turn a 0-based page index into its row or code, falling back to
 * the first row. WipeCodeRow finds a row by internal code in either table. The GetAlgo* texts go
 * through MethodText, which takes 1-based numbers. A pass list is a fixed array whose unset
 * entries default to kNoPass, which ends the list.
 */
#include "mainapp/wipe/wipe_methods.h"

#include <iterator>

#include "program_support/language_table.h"

const uint8_t GutmannPatternTable[kGutmannTableSize] = {0x55, 0xAA, 1,    2,    3,    0x00, 0x11, 0x22, 0x33,
                                                        0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                                        0xDD, 0xEE, 0xFF, 1,    2,    3,    4,    5,    6};

// The rows are in the method page's order. Each row lists fewer than kMostWipeMethodPasses passes,
// so the default entries after them end the list.
const WipeMethod kWipeMethods[] = {
    {kWipeZero, u"IDS_algoname1", u"IDS_algosmalldesc1", u"IDS_algodesc1", {{0, u"IDS_Writing0x00"}}},
    {kWipeRandom, u"IDS_algoname2", u"IDS_algosmalldesc2", u"IDS_algodesc2", {{kPassRandom, u"IDS_Writingrandom"}}},
    {kWipeRandomRandomZero, u"IDS_algoname3", u"IDS_algosmalldesc3", u"IDS_algodesc3",
     {{kPassRandom, u"IDS_Writingrandom"}, {kPassRandom, u"IDS_Writingrandom"}, {0, u"IDS_Writing0x00"}}},
    {kWipeDod, u"IDS_algoname4", u"IDS_algosmalldesc4", u"IDS_algodesc4",
     {{0, u"IDS_Writing0x00"},
      {255, u"IDS_Writing0xff"},
      {kPassRandom, u"IDS_Writingrandom"},
      {kPassVerify, u"IDS_Verifying"}}},
};
// The count follows the array, so one more row also widens the page's list and the range checks.
const int kWipeMethodCount = static_cast<int>(std::size(kWipeMethods));

namespace {

// The internal codes no offered method maps to: no texts, no pass labels
// (except Gutmann's own sequence).
const WipeMethod kInternalCodes[] = {
    {kWipeSparseThird, nullptr, nullptr, nullptr, {{kPassSparseThird}}},
    {kWipeSparseSecond, nullptr, nullptr, nullptr, {{kPassSparseSecond}}},
    {kWipeRandomThenZero, nullptr, nullptr, nullptr, {{kPassRandom}, {0}}},
    {kWipeSeries7fff, nullptr, nullptr, nullptr,
     {{1}, {0x7FFFFFFF}, {kPassUnchanged, nullptr, true}, {kPassVerify}}},
    {kWipeSeries27ff, nullptr, nullptr, nullptr,
     {{1}, {0x27FFFFFF}, {kPassUnchanged, nullptr, true}, {kPassVerify}}},
    {kWipeZeroOnesTwice, nullptr, nullptr, nullptr, {{0}, {255}, {0}, {255}}},
    {kWipeDodWithWord, nullptr, nullptr, nullptr, {{0}, {255}, {kPassRandom}, {770}}},
    {kWipeSevenPasses, nullptr, nullptr, nullptr, {{0}, {255}, {0}, {255}, {0}, {255}, {170}}},
    {kWipeGutmann, nullptr, nullptr, nullptr, {}, GutmannPasses::Labelled},
    {kWipeDodAndGutmann, nullptr, nullptr, nullptr, {{0}, {255}, {kPassRandom}, {kPassVerify}},
     GutmannPasses::Unlabelled},
};

}  // namespace

// Counts the passes before the first kNoPass, up to the array's 8. The DoD row gives 4.
int WipeMethod::listedPasses() const {
  int n = 0;
  while (n < kMostWipeMethodPasses && passes[n].fill != kNoPass) ++n;
  return n;
}

const WipeMethod& WipeMethodOf(int32_t method) {
  // Any index outside the rows gives row 0. -1 and 4 both give kWipeZero.
  return kWipeMethods[method >= 0 && method < kWipeMethodCount ? method : 0];
}

// For example, method 2 gives kWipeRandomRandomZero, 9.
int32_t MapDeleteMethod(int32_t method) { return WipeMethodOf(method).code; }

const WipeMethod* WipeCodeRow(int32_t code) {
  // The two tables share no code, so the order of the searches does not change the result.
  for (const WipeMethod& row : kWipeMethods)
    if (row.code == code) return &row;
  for (const WipeMethod& row : kInternalCodes)
    if (row.code == code) return &row;
  // A code in neither table, such as 0 or 15, gives null.
  return nullptr;
}

namespace {

// The member pointer chooses which of the row's three keys is looked up.
CString MethodText(int32_t n, LPCWSTR WipeMethod::*key) {
  // Both 0 and kWipeMethodCount + 1 fall outside the range and give an empty text.
  if (n < 1 || n > kWipeMethodCount) return CString();
  return LookupString(kWipeMethods[n - 1].*key);
}

}  // namespace

CString GetAlgoName(int32_t n) { return MethodText(n, &WipeMethod::nameKey); }
CString GetAlgoSmallDesc(int32_t n) { return MethodText(n, &WipeMethod::summaryKey); }
CString GetAlgoDesc(int32_t n) { return MethodText(n, &WipeMethod::descriptionKey); }
