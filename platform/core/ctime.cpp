/*
 * Formats calendar times with strftime-style codes and English day and month names, and formats
 * time spans with %D, %H, %M and %S. format_time walks the pattern once. It expands the composite
 * codes %c, %x and %X by formatting a fixed pattern recursively, and copies unknown codes through
 * unchanged. CTime::Format feeds it the local calendar time and the platform's local offset.
 */
#include "platform/core/ctime.h"

#include <algorithm>
#include <cstdlib>

#include "platform/core/format.h"

namespace {

const char16_t* const kDayShort[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kDayLong[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kMonthShort[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kMonthLong[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                      u"July",    u"August",   u"September", u"October", u"November", u"December"};

// A number with at least `digits` digits, or none of its leading zeros with
// the '#' flag.
std::u16string number(int64_t value, int digits, bool no_zeros) {
  // Example: 7 with two digits gives "07", and with the '#' flag gives "7".
  if (no_zeros) return platform::FormatWide(u"%I64d", value);
  return platform::FormatWide(u"%0*I64d", digits, value);
}

// Week of the year, weeks starting on first_day (0 = Sunday, 1 = Monday);
// days before the first such day are in week 0.
int week_of_year(const platform::CalendarTime& t, int first_day) {
  // weekday counts the days since the most recent first_day, and day_of_year is zero-based. If
  // January 1 is a Wednesday and weeks start on Sunday, that day gives (0 + 7 - 3) / 7 = 0, and
  // Sunday January 5 gives (4 + 7 - 0) / 7 = 1.
  int weekday = (t.day_of_week - first_day + 7) % 7;
  return (t.day_of_year + 7 - weekday) / 7;
}

CStringW format_time(const char16_t* format, const platform::CalendarTime& t, int64_t utc_offset_seconds) {
  CStringW out;
  if (!format) return out;
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    const char16_t* start = p;
    bool alt = false;
    // The '#' is consumed before the code, so p then points at '#' and p[1] is the code letter.
    if (p[1] == u'#') {
      alt = true;
      ++p;
    }
    char16_t code = p[1];
    if (code == 0) {
      out += start;  // a trailing '%' (or "%#") stays as it is
      break;
    }
    ++p;
    // Hours 0 and 12 both print as 12 under %I.
    int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    switch (code) {
      case u'a': out += kDayShort[t.day_of_week]; break;
      case u'A': out += kDayLong[t.day_of_week]; break;
      case u'b': out += kMonthShort[t.month - 1]; break;
      case u'B': out += kMonthLong[t.month - 1]; break;
      case u'c':
        if (alt) {
          out += format_time(u"%A, %B %#d, %Y, %H:%M:%S", t, utc_offset_seconds);
        } else {
          out += format_time(u"%m/%d/%y %H:%M:%S", t, utc_offset_seconds);
        }
        break;
      // The '#' flag drops the padding from numeric codes and selects the long form for %c and %x;
      // the other codes ignore it.
      case u'd': out += number(t.day, 2, alt).c_str(); break;
      case u'H': out += number(t.hour, 2, alt).c_str(); break;
      case u'I': out += number(hour12, 2, alt).c_str(); break;
      // %j counts from 1, so a day_of_year of 0 prints as 001.
      case u'j': out += number(t.day_of_year + 1, 3, alt).c_str(); break;
      case u'm': out += number(t.month, 2, alt).c_str(); break;
      case u'M': out += number(t.minute, 2, alt).c_str(); break;
      case u'p': out += t.hour < 12 ? u"AM" : u"PM"; break;
      case u'S': out += number(t.second, 2, alt).c_str(); break;
      case u'U': out += number(week_of_year(t, 0), 2, alt).c_str(); break;
      case u'w': out += number(t.day_of_week, 1, alt).c_str(); break;
      case u'W': out += number(week_of_year(t, 1), 2, alt).c_str(); break;
      case u'x':
        if (alt)
          out += format_time(u"%A, %B %#d, %Y", t, utc_offset_seconds);
        else
          out += format_time(u"%m/%d/%y", t, utc_offset_seconds);
        break;
      case u'X': out += format_time(u"%H:%M:%S", t, utc_offset_seconds); break;
      case u'y': out += number(t.year % 100, 2, alt).c_str(); break;
      case u'Y': out += number(t.year, 4, alt).c_str(); break;
      case u'z':
      case u'Z': {
        // Example: an offset of -18000 seconds is -300 minutes and prints as -0500. %z and %Z both
        // print this numeric form.
        int64_t minutes = utc_offset_seconds / 60;
        out.AppendFormat(u"%c%02d%02d", minutes < 0 ? u'-' : u'+', static_cast<int>(std::llabs(minutes) / 60),
                         static_cast<int>(std::llabs(minutes) % 60));
        break;
      }
      case u'%': out += u'%'; break;
      // p points at the code letter, so an unknown code is copied from '%' through that letter,
      // flag included: "%#q" stays "%#q".
      default: out.Append(start, static_cast<int>(p - start + 1)); break;
    }
  }
  return out;
}

}  // namespace

CStringW CTimeSpan::Format(const char16_t* format) const {
  CStringW out;
  if (!format) return out;
  for (const char16_t* p = format; *p; ++p) {
    // A '%' that is the last character is copied as it is.
    if (*p != u'%' || p[1] == 0) {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      // Days are printed without padding, while hours, minutes and seconds use two digits. Unknown
      // codes are kept with their '%', and a '#' flag is not recognized here.
      case u'D': out.AppendFormat(u"%I64d", GetDays()); break;
      case u'H': out.AppendFormat(u"%02ld", GetHours()); break;
      case u'M': out.AppendFormat(u"%02ld", GetMinutes()); break;
      case u'S': out.AppendFormat(u"%02ld", GetSeconds()); break;
      case u'%': out += u'%'; break;
      default:
        out += u'%';
        out += *p;
        break;
    }
  }
  return out;
}

CTime CTime::GetCurrentTime() { return CTime(platform::time_now()); }

// The calendar fields come from local(), and the zone codes print whatever LocalOffsetSeconds()
// returns.
CStringW CTime::Format(const char16_t* format) const {
  return format_time(format, local(), platform::LocalOffsetSeconds());
}
