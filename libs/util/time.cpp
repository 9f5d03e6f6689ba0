/*
 * Turns nanosecond UTC time points into RFC 3339 text and back. Both writers split the time into
 * calendar fields, share the text up to the seconds and differ in the fraction. One parser does
 * all the reading: fixed positions first, then fraction, offset and calendar check; the variant
 * without an offset calls it and keeps the UTC moment.
 */
#include "util/time.hpp"

#include <cstdio>

namespace corvella {

namespace {

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanos;
};

Parts split(SystemTime time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch becomes 1969-12-31 23:59:59.999999999.
  auto days = floor<std::chrono::days>(time);
  year_month_day ymd{days};
  auto in_day = time - days;
  auto h = duration_cast<hours>(in_day);
  auto m = duration_cast<minutes>(in_day - h);
  auto s = duration_cast<seconds>(in_day - h - m);
  auto ns = duration_cast<nanoseconds>(in_day - h - m - s);
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(h.count()),
          static_cast<unsigned>(m.count()),
          static_cast<unsigned>(s.count()),
          ns.count()};
}

std::string date_time(const Parts& p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buffer;
}

// Checks the length itself, so a short text fails cleanly; after a failure `out` may hold a
// partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

} // namespace

std::string rfc3339_utc(SystemTime time) {
  Parts p = split(time);
  std::string out = date_time(p);
  char fraction[32];
  // The shortest fraction that loses nothing wins: 120,000,000 ns gives .120 and 123,456,000 ns
  // gives .123456.
  if (p.nanos == 0) {
  } else if (p.nanos % 1'000'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld", p.nanos / 1'000'000);
    out += fraction;
  } else if (p.nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", p.nanos / 1'000);
    out += fraction;
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", p.nanos);
    out += fraction;
  }
  return out + "Z";
}

std::string rfc3339_utc_millis(SystemTime time) {
  Parts p = split(time);
  char fraction[32];
  // The division truncates, so 999,999,999 ns stays .999 and never carries into the seconds.
  std::snprintf(fraction, sizeof fraction, ".%03lldZ", p.nanos / 1'000'000);
  return date_time(p) + fraction;
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339_with_offset(text);
  if (!parsed) return std::nullopt;
  return parsed->utc;
}

std::optional<OffsetTime> parse_rfc3339_with_offset(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // The length test must stand before the separator checks, which index the text directly.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  long long nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t start = at;
    // Weight of the first fraction digit in nanoseconds: ".12" adds 100,000,000 and 20,000,000.
    // After nine digits it reaches 0, so further digits are accepted without effect.
    long long scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om)) {
      return std::nullopt;
    }
    // The sign covers hours and minutes alike: "-05:30" gives -330. Subtracting the offset below
    // yields UTC, so 20:00+02:00 becomes 18:00.
    offset_minutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Refuses days such as February 30 before the conversion. Second 60 is admitted for leap seconds
  // and rolls over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  SystemTime t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
  return OffsetTime{t - minutes{offset_minutes}, minutes{offset_minutes}};
}

SystemTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

} // namespace corvella
