/*
 * Tests the time functions that read the Clock singleton: FILETIME and SYSTEMTIME conversion and
 * range checks, the calendar split checked against GNU date, and the current time taken from the
 * clock. It also covers CTime and CTimeSpan fields and Format output. Tests set the clock's wall
 * time and time zone bias and call Sleep, and they expect exact results, so Sleep has to advance
 * the clock. The fixture resets the clock before and after each test so these settings do not leak
 * between tests.
 */
#include "platform/core/system_time.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/ctime.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace {

using platform::Clock;

// Splits a 64-bit tick count into the low and high DWORDs of a FILETIME; value() joins them back.
FILETIME ft(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
uint64_t value(const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
std::string u8(const CStringW& s) { return platform::to_utf8(s.GetString()); }

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::instance().reset(); }
  void TearDown() override { Clock::instance().reset(); }
};

TEST_F(TimeTest, FileTimeAndSystemTimeAgreeOnKnownDates) {
  struct Case {
    uint64_t ticks;
    SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {94405824000000000ULL, {1900, 3, 4, 1, 0, 0, 0, 0}},
      {platform::kFiletimeOfUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {125963012967890000ULL, {2000, 2, 2, 29, 12, 34, 56, 789}},
      {133801631999990000ULL, {2024, 12, 2, 31, 23, 59, 59, 999}},
      {Clock::kDefaultWallClock, {2025, 1, 3, 1, 0, 0, 0, 0}},
  };
  // Each row must convert to the listed fields, weekday included, and then back to the same tick
  // count.
  for (const auto& c : cases) {
    FILETIME in = ft(c.ticks);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&in, &st)) << c.ticks;
    EXPECT_EQ(st.wYear, c.st.wYear) << c.ticks;
    EXPECT_EQ(st.wMonth, c.st.wMonth) << c.ticks;
    EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek) << c.ticks;
    EXPECT_EQ(st.wDay, c.st.wDay) << c.ticks;
    EXPECT_EQ(st.wHour, c.st.wHour) << c.ticks;
    EXPECT_EQ(st.wMinute, c.st.wMinute) << c.ticks;
    EXPECT_EQ(st.wSecond, c.st.wSecond) << c.ticks;
    EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds) << c.ticks;
    FILETIME back{};
    SYSTEMTIME with_wrong_weekday = c.st;
    with_wrong_weekday.wDayOfWeek = 6;  // ignored on the way in
    ASSERT_TRUE(SystemTimeToFileTime(&with_wrong_weekday, &back)) << c.ticks;
    EXPECT_EQ(value(back), c.ticks);
  }
  // The largest convertible value, and the first one that is not.
  FILETIME max = ft(0x7FFFFFFFFFFFFFFFULL);
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&max, &st));
  EXPECT_EQ(st.wYear, 30828);
  EXPECT_EQ(st.wMonth, 9);
  EXPECT_EQ(st.wDay, 14);
  EXPECT_EQ(st.wHour, 2);
  EXPECT_EQ(st.wMinute, 48);
  EXPECT_EQ(st.wSecond, 5);
  EXPECT_EQ(st.wMilliseconds, 477);
  // The first value with the top bit set is refused with ERROR_INVALID_PARAMETER.
  FILETIME too_big = ft(0x8000000000000000ULL);
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&too_big, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TimeTest, SystemTimeFieldsOutOfRangeAreRefused) {
  // The fields run year, month, day of week, day, hour, minute, second, millisecond. A weekday of
  // 0 here does not stop the conversion.
  SYSTEMTIME good = {2023, 6, 0, 15, 10, 20, 30, 400};
  struct Case {
    const char* what;
    SYSTEMTIME st;
  } cases[] = {
      {"year before 1601", {1600, 12, 0, 31, 0, 0, 0, 0}},
      {"year after 30827", {30828, 1, 0, 1, 0, 0, 0, 0}},
      {"month 0", {2023, 0, 0, 1, 0, 0, 0, 0}},
      {"month 13", {2023, 13, 0, 1, 0, 0, 0, 0}},
      {"day 0", {2023, 6, 0, 0, 0, 0, 0, 0}},
      {"June 31", {2023, 6, 0, 31, 0, 0, 0, 0}},
      {"February 29 of a common year", {2023, 2, 0, 29, 0, 0, 0, 0}},
      {"February 29 of 1900", {1900, 2, 0, 29, 0, 0, 0, 0}},
      {"hour 24", {2023, 6, 0, 1, 24, 0, 0, 0}},
      {"minute 60", {2023, 6, 0, 1, 0, 60, 0, 0}},
      {"second 60", {2023, 6, 0, 1, 0, 0, 60, 0}},
      {"millisecond 1000", {2023, 6, 0, 1, 0, 0, 0, 1000}},
  };
  // The output starts at 12345 so that the check after the loop shows refused conversions never
  // write it.
  FILETIME out = ft(12345);
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&c.st, &out)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(value(out), 12345u);  // untouched
  // 2000 is a leap year because it divides by 400, unlike 1900, which is refused above.
  SYSTEMTIME leap = {2000, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &out));
  EXPECT_TRUE(SystemTimeToFileTime(&good, &out));
  // A null pointer on either side fails.
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &out));
  EXPECT_FALSE(FileTimeToSystemTime(&out, nullptr));
}

// GNU date is an independent calendar: random instants over four centuries
// must split into the same fields.
TEST_F(TimeTest, CalendarAgreesWithGnuDate) {
  std::mt19937_64 random(20240229);
  // The fixed instants include 0, -1 and both ends of the 1601 to 9999 range, followed by 300
  // random ones.
  std::vector<int64_t> instants = {0, -1, 951782400, 4102444800, -11644473600, 253402300799};
  std::uniform_int_distribution<int64_t> pick(-11644473600, 253402300799);  // 1601 to 9999
  for (int i = 0; i < 300; ++i) instants.push_back(pick(random));
  std::string dir = testing::TempDir();
  // Putting the pid in the file names keeps concurrent test processes from sharing files.
  std::string stem = dir + "/dates_" + std::to_string(getpid());
  std::string in_path = stem + "_in.txt", out_path = stem + "_out.txt";
  {
    std::ofstream in(in_path);
    for (int64_t t : instants) in << "@" << t << "\n";
  }
  // date reads one "@seconds" line per instant. %w counts Sunday as 0 and %j is 1-based, which is
  // why day_of_year + 1 is compared below.
  std::string cmd = "date -u -f " + in_path + " '+%Y %m %d %H %M %S %w %j' > " + out_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(out_path);
  for (int64_t t : instants) {
    long long y;
    int mo, d, h, mi, s, w, j;
    ASSERT_TRUE(out >> y >> mo >> d >> h >> mi >> s >> w >> j);
    // With false, SplitTime must give the same UTC fields that date -u prints.
    platform::CalendarTime c = platform::SplitTime(t, false);
    EXPECT_EQ(c.year, y) << t;
    EXPECT_EQ(c.month, mo) << t;
    EXPECT_EQ(c.day, d) << t;
    EXPECT_EQ(c.hour, h) << t;
    EXPECT_EQ(c.minute, mi) << t;
    EXPECT_EQ(c.second, s) << t;
    EXPECT_EQ(c.day_of_week, w) << t;
    EXPECT_EQ(c.day_of_year + 1, j) << t;
  }
}

TEST_F(TimeTest, NowComesFromTheClock) {
  auto& clock = Clock::instance();
  // 2025-03-10 08:30:00 UTC
  const uint64_t base = 133860690000000000ULL;
  clock.set_wall_clock(base);
  // Sleep advances the clock by 90 s, so the time read back is exactly base + 90 s.
  Sleep(90000);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(value(now), base + 90ULL * platform::kFiletimeTicksPerSecond);
  // _time64 is the same instant in whole seconds: the ticks past kFiletimeOfUnixEpoch divided by
  // 10,000,000.
  EXPECT_EQ(_time64(nullptr), static_cast<int64_t>((value(now) - platform::kFiletimeOfUnixEpoch) / 10000000));
  __time64_t stored = 0;
  _time64(&stored);
  EXPECT_EQ(stored, platform::time_now());

}

TEST_F(TimeTest, TimeSpanFormatWrapsHoursAtADay) {
  // %H shows hours within a day, so 25 hours shows 01. Each field uses C truncating division, so
  // -30 s gives 00 hours, 00 minutes and -30 seconds. An unknown %Q is copied as written.
  struct Case {
    CTimeSpan span;
    const char16_t* format;
    const char16_t* expect;
  } cases[] = {
      {CTimeSpan(0), u"%H:%M:%S", u"00:00:00"},
      {CTimeSpan(3661), u"%H:%M:%S", u"01:01:01"},
      {CTimeSpan(25 * 3600), u"%H:%M:%S", u"01:00:00"},        // 25 hours
      {CTimeSpan(2, 23, 59, 59), u"%H:%M:%S", u"23:59:59"},
      {CTimeSpan(3, 4, 5, 6), u"%D days %H:%M:%S", u"3 days 04:05:06"},
      {CTimeSpan(86399), u"%M:%S", u"59:59"},
      {CTimeSpan(-30), u"%H:%M:%S", u"00:00:-30"},             // negative parts, C division
      {CTimeSpan(59), u"100%% %S", u"100% 59"},
      {CTimeSpan(59), u"%Q%", u"%Q%"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(c.span.Format(c.format)), platform::to_utf8(c.expect));
  // 1 day 2:03:04 gives total hours 24 + 2 = 26 and total seconds 86400 + 7200 + 180 + 4 = 93784.
  CTimeSpan span(1, 2, 3, 4);
  EXPECT_EQ(span.GetDays(), 1);
  EXPECT_EQ(span.GetHours(), 2);
  EXPECT_EQ(span.GetTotalHours(), 26);
  EXPECT_EQ(span.GetMinutes(), 3);
  EXPECT_EQ(span.GetTotalMinutes(), 26 * 60 + 3);
  EXPECT_EQ(span.GetSeconds(), 4);
  EXPECT_EQ(span.GetTotalSeconds(), 93784);
}

TEST_F(TimeTest, CTimeReadsTheClockAndFormatsLocalTime) {
  auto& clock = Clock::instance();
  clock.set_wall_clock(125963012967890000ULL);  // 2000-02-29 12:34:56.789 UTC, a Tuesday
  // A bias of -540 minutes puts local time 9 hours ahead of UTC, so 12:34 UTC reads as 21:34 and
  // %z shows +0900.
  clock.set_time_zone_bias_minutes(-540);       // Tokyo
  CTime now = CTime::GetCurrentTime();
  // GetTime stays in UTC seconds; only the field getters and Format apply the bias.
  EXPECT_EQ(now.GetTime(), 951827696);
  EXPECT_EQ(now.GetYear(), 2000);
  EXPECT_EQ(now.GetMonth(), 2);
  EXPECT_EQ(now.GetDay(), 29);
  EXPECT_EQ(now.GetHour(), 21);
  EXPECT_EQ(now.GetDayOfWeek(), 3);  // 1 = Sunday
  struct Case {
    const char16_t* format;
    const char16_t* expect;
  } cases[] = {
      {u"%m/%d/%Y %H:%M", u"02/29/2000 21:34"},
      {u"%Y/%m/%d %H:%M:%S", u"2000/02/29 21:34:56"},
      {u"%a %A %b %B", u"Tue Tuesday Feb February"},
      {u"%I %p %j %y %w", u"09 PM 060 00 2"},
      {u"%#m/%#d %#H", u"2/29 21"},
      {u"%x %X", u"02/29/00 21:34:56"},
      {u"%c", u"02/29/00 21:34:56"},
      {u"%#x", u"Tuesday, February 29, 2000"},
      {u"%U %W", u"09 09"},
      {u"%z", u"+0900"},
      {u"%%%q", u"%%q"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(now.Format(c.format)), platform::to_utf8(c.expect)) << platform::to_utf8(c.format);

  // Elapsed time as the programs show it: now minus a start, as a span.
  CTime start = now;
  // Sleeping 26 h 62 s moves the clock on. The span's %H wraps 26 hours to 02, and the 62 s
  // carries into 01:02.
  Sleep(26 * 3600 * 1000 + 62 * 1000);
  CTimeSpan elapsed = CTime::GetCurrentTime() - start;
  EXPECT_EQ(u8(elapsed.Format(u"%H:%M:%S")), "02:01:02");

}

}  // namespace
