/*
 * Works out the remaining-WinPE-time text at each tick, keeping the hour figure and the latest
 * tick time between calls.
 */
#include "mainapp/shell/remaining_time.h"

#include <cstdio>

namespace shell {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;
constexpr int64_t kLead = 30;  // the boundary lies 30 s before the full hour

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Boundaries passed up to and including `t`.
int64_t BoundariesUpTo(int64_t t) { return FloorDiv(t + kLead, kHour); }

}  // namespace

std::string RemainingTimeClock::FormatRemainingTime(int64_t now) {
  int64_t previous = has_last_ ? last_ : now - 1;
  // Boundaries lie at k * 3600 - 30. So 3570 counts 1 and 3569 counts 0, and a tick at 3570 that
  // follows one at 3569 drops the hour once.
  int64_t passed = BoundariesUpTo(now) - BoundariesUpTo(previous);
  if (passed > 0) {
    int64_t hours = static_cast<int64_t>(remaining_hours_) - passed;
    remaining_hours_ = static_cast<int32_t>(hours < 0 ? 0 : hours);
  }
  // last_ never moves back, so a clock set backwards cannot drop the hour again for boundaries
  // already counted.
  if (!has_last_ || now > last_) last_ = now;
  has_last_ = true;

  int64_t time_of_day = now - FloorDiv(now, kDay) * kDay;
  // At 3570 s into the day, u is 3600 and span is 82799, which shows as 59:59.
  int64_t u = time_of_day + kLead;
  int64_t span = kDay - 1 - u;
  if (span < 0) span = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(remaining_hours_),
                static_cast<int>((span / 60) % 60), static_cast<int>(span % 60));
  return text;
}

}  // namespace shell
