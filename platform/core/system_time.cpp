/*
 * Converts between FILETIME ticks, SYSTEMTIME fields and 64-bit Unix seconds through one day count
 * from 1970-01-01, which DaysFromCivil and CivilFromDays compute for the proleptic Gregorian
 * calendar. FILETIME conversions shift that count by DaysFromCivil(1601, 1, 1), which is -134774,
 * so tick 0 is 1601-01-01 00:00. The current time comes only from Clock::instance(), and local
 * time only adds its fixed bias.
 */
#include "platform/core/system_time.h"

#include <cerrno>

#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace platform {
namespace {

// Division rounded toward minus infinity: floor_div(-7, 2) first gets -3, then -4 because a
// remainder exists and the signs differ. The calendar maths relies on this for dates before 1970
// and before year 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The result takes the sign of b: floor_mod(-1, 12) is 11.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The largest FILETIME the platform converts (2^63 - 1 ticks, in 30828).
constexpr uint64_t kMaxFiletime = 0x7FFFFFFFFFFFFFFFULL;

uint64_t join(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME split(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// FILETIME ticks to SYSTEMTIME fields; ticks must be below 2^63.
SYSTEMTIME to_system_time(uint64_t ticks) {
  // Work from 1601 so every value is non-negative.
  uint64_t total_ms = ticks / 10000;
  // Whole days and time of day are split before the date is worked out, so ms_of_day stays below
  // 86400000 and the hour is 0..23.
  uint64_t ms_of_day = total_ms % 86400000ULL;
  int64_t days_since_1601 = static_cast<int64_t>(total_ms / 86400000ULL);
  int64_t days = days_since_1601 + DaysFromCivil(1601, 1, 1);  // now counted from 1970
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wDayOfWeek = static_cast<WORD>(DayOfWeekFromDays(days));
  st.wHour = static_cast<WORD>(ms_of_day / 3600000);
  st.wMinute = static_cast<WORD>(ms_of_day / 60000 % 60);
  st.wSecond = static_cast<WORD>(ms_of_day / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(ms_of_day % 1000);
  return st;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Normalise the month into 1..12 first.
  year += floor_div(month - 1, 12);
  // Month 13 becomes January of year + 1 and month 0 December of year - 1, because year was
  // already shifted by floor_div(month - 1, 12).
  month = floor_mod(month - 1, 12) + 1;
  // Count from March so that the leap day ends the year.
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = floor_div(y, 400);
  int64_t year_of_era = y - era * 400;                                   // 0..399
  int64_t month_from_march = month > 2 ? month - 3 : month + 9;          // 0..11
  int64_t day_of_year = (153 * month_from_march + 2) / 5;                // first day of the month, 0..334
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: era 4, year_of_era 369,
  // day_of_year 306, day_of_era 135080, and 4 * 146097 + 135080 - 719468 = 0. The day is added
  // unchecked, so day 0 is the day before the 1st.
  return era * 146097 + day_of_era - 719468 + (day - 1);
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t day_of_era = z - era * 146097;                                                    // 0..146096
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // 0..399
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // 0..365
  int64_t mp = (5 * day_of_year + 2) / 153;                                                 // 0..11
  int d = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February of the next civil year,
  // and the year gets 1 added for them.
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = year_of_era + era * 400 + (m <= 2 ? 1 : 0);
  *month = m;
  *day = d;
}

int DayOfWeekFromDays(int64_t days) { return static_cast<int>(floor_mod(days + 4, 7)); }  // 1970-01-01 was a Thursday

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

int64_t LocalOffsetSeconds() { return -static_cast<int64_t>(Clock::instance().time_zone_bias_minutes()) * 60; }

int64_t time_now() {
  uint64_t ft = Clock::instance().now_filetime();
  if (ft >= kFiletimeOfUnixEpoch) return static_cast<int64_t>((ft - kFiletimeOfUnixEpoch) / kFiletimeTicksPerSecond);
  // Before 1970 the seconds are rounded down, not toward zero: one tick before the epoch gives -1.
  return -static_cast<int64_t>((kFiletimeOfUnixEpoch - ft + kFiletimeTicksPerSecond - 1) / kFiletimeTicksPerSecond);
}

CalendarTime SplitTime(int64_t seconds, bool local) {
  if (local) seconds += LocalOffsetSeconds();
  // floor_div keeps rest within 0..86399 for negative seconds: -1 gives day -1 and rest 86399,
  // which is 1969-12-31 23:59:59 with day_of_year 364.
  int64_t days = floor_div(seconds, 86400);
  int64_t rest = seconds - days * 86400;
  CalendarTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.day_of_week = DayOfWeekFromDays(days);
  t.day_of_year = static_cast<int>(days - DaysFromCivil(t.year, 1, 1));
  return t;
}

}  // namespace platform

void GetSystemTimeAsFileTime(LPFILETIME out) {
  if (!out) return;
  *out = platform::split(platform::Clock::instance().now_filetime());
}

BOOL FileTimeToSystemTime(const FILETIME* in, LPSYSTEMTIME out) {
  if (!in || !out) return platform::fail(ERROR_INVALID_PARAMETER);
  uint64_t ticks = platform::join(*in);
  // Values above 2^63 - 1 are refused here, so to_system_time's precondition holds.
  if (ticks > platform::kMaxFiletime) return platform::fail(ERROR_INVALID_PARAMETER);
  *out = platform::to_system_time(ticks);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* in, LPFILETIME out) {
  if (!in || !out) return platform::fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME& st = *in;
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > platform::DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return platform::fail(ERROR_INVALID_PARAMETER);
  // The range check keeps the year at 1601 or later, so days is never negative and the cast to
  // unsigned keeps its value.
  int64_t days = platform::DaysFromCivil(st.wYear, st.wMonth, st.wDay) - platform::DaysFromCivil(1601, 1, 1);
  uint64_t ms = static_cast<uint64_t>(days) * 86400000ULL + st.wHour * 3600000ULL + st.wMinute * 60000ULL +
                st.wSecond * 1000ULL + st.wMilliseconds;
  *out = platform::split(ms * 10000ULL);
  return TRUE;
}

__time64_t _time64(__time64_t* out) {
  __time64_t now = platform::time_now();
  if (out) *out = now;
  return now;
}
