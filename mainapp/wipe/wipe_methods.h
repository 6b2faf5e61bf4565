// The overwrite methods of the secure deletion, one row each: the language
// keys of its name and of its short and long description, its passes (what
// each writes and the key of its pass text) and whether a verifying pass ends
// it. The method page lists the rows in this order, the overwrite engine runs
// the chosen row's passes, and the progress page and the report name it. A
// new method is one more row (and its texts in the language files).
#pragma once

#include <cstdint>

#include "platform/core/cstring.h"
#include "platform/core/types.h"

// What a pass writes: 0..255 that byte value, 256 fresh random data for
// every chunk, 258 the verifying pass (reads back the last random pass and
// compares); any other value that value as repeated 32-bit little-endian
// words.
enum PassCode : int32_t {
  kPassRandom = 256,
  kPassVerify = 258,
};

// One pass: its fill code and the key of its pass text.
struct WipeMethodPass {
  int32_t fill = 0;
  LPCWSTR labelKey = nullptr;
};

constexpr int kMostWipeMethodPasses = 8;

struct WipeMethodRow {
  LPCWSTR nameKey;
  LPCWSTR summaryKey;
  LPCWSTR descriptionKey;
  // The writing passes in order; the list ends at the first without a key.
  WipeMethodPass passes[kMostWipeMethodPasses];
  // A last pass reads the target back and counts every sector that does not
  // hold what the last random pass wrote ("IDS_Verifying").
  bool verify;

  int writingPasses() const;
  // Every pass, the verifying one included: a method of more than one pass
  // numbers its pass texts ("  Pass n").
  int passCount() const { return writingPasses() + (verify ? 1 : 0); }
};

// The methods in the order of the method page: row i is method i of
// SelectedWipeMethod and has the number i + 1 in the texts below.
extern const WipeMethodRow kWipeMethods[];
extern const int kWipeMethodCount;

// The row of `method` (0-based); any other value gives the first row.
const WipeMethodRow& WipeMethodOf(int32_t method);

// For n = 1 to kWipeMethodCount the looked-up name, short description and
// long description of method n - 1; empty for any other n.
CString GetAlgoName(int32_t n);
CString GetAlgoSmallDesc(int32_t n);
CString GetAlgoDesc(int32_t n);
