#include "mainapp/wipe/wipe_random.h"

#include "platform/core/little_endian.h"

void WipeRandom::seed(uint32_t seed) {
  // The library's initialisation: a Lehmer sequence (multiplier 16807,
  // modulus 2^31 - 1, in Schrage's form) fills the table, then 310 results
  // are thrown away.
  int32_t word = static_cast<int32_t>(seed == 0 ? 1 : seed);
  state_[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < kDegree; ++i) {
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state_[i] = static_cast<uint32_t>(word);
  }
  front_ = kSeparation;
  rear_ = 0;
  for (int i = 0; i < 10 * kDegree; ++i) next();
}

void WipeRandom::fill_words(uint8_t* out, uint32_t words) {
  // The table unrolled into a straight line: the value k is the sum of the
  // values k-31 and k-3, computed a block at a time without the ring's index
  // wrapping, then the block's last 31 values become the table again.
  constexpr uint32_t kBlock = 1024;
  uint32_t line[kDegree + kBlock];
  while (words > 0) {
    // The ring in age order: the oldest value (the one front_ replaces next;
    // rear_ is three values from the newest) first, so that
    // line[k] = line[k - 31] + line[k - 3] continues the sequence.
    for (int i = 0; i < kDegree; ++i) line[i] = state_[(front_ + i) % kDegree];
    const uint32_t n = words < kBlock ? words : kBlock;
    for (uint32_t k = kDegree; k < kDegree + n; ++k) line[k] = line[k - kDegree] + line[k - kSeparation];
    for (uint32_t i = 0; i < n; ++i)
      platform::WriteLe16(out + 2 * i, static_cast<uint16_t>((line[kDegree + i] >> 1) & 0x7FFF));
    // The ring keeps the newest 31 values, the oldest at front_.
    for (int i = 0; i < kDegree; ++i) state_[i] = line[n + i];
    front_ = 0;
    rear_ = kDegree - kSeparation;
    out += 2 * n;
    words -= n;
  }
}

WipeRandom& ThreadWipeRandom() {
  thread_local WipeRandom generator = [] {
    WipeRandom g;
    g.seed(1);
    return g;
  }();
  return generator;
}
