#include "mainapp/wipe/wipe_methods.h"

#include <iterator>

#include "program_support/language_table.h"

const WipeMethodRow kWipeMethods[] = {
    {u"IDS_algoname1", u"IDS_algosmalldesc1", u"IDS_algodesc1", {{0, u"IDS_Writing0x00"}}, false},
    {u"IDS_algoname2", u"IDS_algosmalldesc2", u"IDS_algodesc2", {{kPassRandom, u"IDS_Writingrandom"}}, false},
    {u"IDS_algoname3", u"IDS_algosmalldesc3", u"IDS_algodesc3",
     {{kPassRandom, u"IDS_Writingrandom"}, {kPassRandom, u"IDS_Writingrandom"}, {0, u"IDS_Writing0x00"}}, false},
    {u"IDS_algoname4", u"IDS_algosmalldesc4", u"IDS_algodesc4",
     {{0, u"IDS_Writing0x00"}, {255, u"IDS_Writing0xff"}, {kPassRandom, u"IDS_Writingrandom"}}, true},
};
const int kWipeMethodCount = static_cast<int>(std::size(kWipeMethods));

int WipeMethodRow::writingPasses() const {
  int n = 0;
  while (n < kMostWipeMethodPasses && passes[n].labelKey != nullptr) ++n;
  return n;
}

const WipeMethodRow& WipeMethodOf(int32_t method) {
  return kWipeMethods[method >= 0 && method < kWipeMethodCount ? method : 0];
}

namespace {

CString MethodText(int32_t n, LPCWSTR WipeMethodRow::*key) {
  if (n < 1 || n > kWipeMethodCount) return CString();
  return LookupString(kWipeMethods[n - 1].*key);
}

}  // namespace

CString GetAlgoName(int32_t n) { return MethodText(n, &WipeMethodRow::nameKey); }
CString GetAlgoSmallDesc(int32_t n) { return MethodText(n, &WipeMethodRow::summaryKey); }
CString GetAlgoDesc(int32_t n) { return MethodText(n, &WipeMethodRow::descriptionKey); }
