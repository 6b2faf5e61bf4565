// The overwrite methods of the secure deletion, one row each: the language
// keys of its name and of its short and long description, its passes (what
// each writes and the key of its pass text) and the engine's internal code
// for it. The method page lists the offered rows in this order, the overwrite
// engine runs the chosen row's passes, and the progress page and the report
// name it. A new offered method is one more row (and its texts in the
// language files).
//
// The engine also knows internal codes that no offered method maps to (the
// sparse, series, seven-pass and Gutmann sequences); they are rows of their
// own, without texts, reached only through RunWipeCode.
#pragma once

#include <cstdint>

#include "platform/core/cstring.h"
#include "platform/core/types.h"

// The engine's internal method codes. The four offered methods use 3, 4, 9
// and 10 (MapDeleteMethod); no offered method reaches the others.
enum WipeCode : int32_t {
  kWipeSparseThird = 1,
  kWipeSparseSecond = 2,
  kWipeZero = 3,
  kWipeRandom = 4,
  kWipeRandomThenZero = 5,
  kWipeSeries7fff = 6,
  kWipeSeries27ff = 7,
  kWipeZeroOnesTwice = 8,
  kWipeRandomRandomZero = 9,
  kWipeDod = 10,
  kWipeDodWithWord = 11,
  kWipeSevenPasses = 12,
  kWipeGutmann = 13,
  kWipeDodAndGutmann = 14,
};

// What a pass writes: 0..255 that byte value, 256 fresh random data for
// every chunk, 257 fresh random data written and read back twice (the data
// read is not compared), 258 the verifying pass (reads the target back and
// compares it with what the last writing pass wrote), 259 the buffer
// unchanged, 260/261 zeros in every third/second sector only, 512..538 an
// entry of GutmannPatternTable; any other value that value as repeated
// 32-bit little-endian words (codes of 512 and up beyond the table too).
enum PassCode : int32_t {
  kPassRandom = 256,
  kPassRandomReadBack = 257,
  kPassVerify = 258,
  kPassUnchanged = 259,
  kPassSparseThird = 260,
  kPassSparseSecond = 261,
  kPassTableFirst = 512,
};

// One byte per fixed pass of Gutmann's 35-pass method (its passes 5 to 31):
// 1 to 6 stand for the six three-byte patterns, every other entry is a byte.
constexpr int kGutmannTableSize = 27;
extern const uint8_t GutmannPatternTable[kGutmannTableSize];

// The end of a row's pass list.
constexpr int32_t kNoPass = -1;

// One pass: its fill code and the key of its pass text (none for the
// internal codes). `randomFillFirst`: the whole buffer takes random data
// once before the pass (for a pass that writes the buffer unchanged).
struct WipeMethodPass {
  int32_t fill = kNoPass;
  LPCWSTR labelKey = nullptr;
  bool randomFillFirst = false;
};

constexpr int kMostWipeMethodPasses = 8;

// Gutmann's 35 passes after a row's listed ones: four random, the 27 table
// patterns, four random; with pass texts or without.
enum class GutmannPasses { None, Labelled, Unlabelled };

struct WipeMethod {
  WipeCode code;
  // Null for the internal codes, which no page shows.
  LPCWSTR nameKey;
  LPCWSTR summaryKey;
  LPCWSTR descriptionKey;
  // The passes in order; the list ends at the first of fill kNoPass.
  WipeMethodPass passes[kMostWipeMethodPasses];
  GutmannPasses gutmann = GutmannPasses::None;

  int listedPasses() const;
  // Every pass, Gutmann's included: a labelled method of more than one pass
  // numbers its pass texts ("  Pass n").
  int passCount() const { return listedPasses() + (gutmann == GutmannPasses::None ? 0 : 35); }
};

// The offered methods in the order of the method page: row i is method i of
// SelectedWipeMethod and has the number i + 1 in the texts below.
extern const WipeMethod kWipeMethods[];
extern const int kWipeMethodCount;

// The row of `method` (0-based); any other value gives the first row.
const WipeMethod& WipeMethodOf(int32_t method);
// The internal code of `method`: 0 gives 3, 1 gives 4, 2 gives 9, 3 gives
// 10, any other value 3.
int32_t MapDeleteMethod(int32_t method);
// The row of an internal code (an offered method's row or one of the
// internal rows); null for a value outside 1..14.
const WipeMethod* WipeCodeRow(int32_t code);

// For n = 1 to kWipeMethodCount the looked-up name, short description and
// long description of method n - 1; empty for any other n.
CString GetAlgoName(int32_t n);
CString GetAlgoSmallDesc(int32_t n);
CString GetAlgoDesc(int32_t n);
