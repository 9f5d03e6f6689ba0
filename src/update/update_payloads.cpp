/*
 * Writes the update payloads as JSON from the field lists their structs declare, and renders a
 * publication time as text by calendar arithmetic alone, without a locale or a time zone database.
 */
#include "update/update_payloads.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

namespace corvella::update {

OrderedJson to_ordered_json(const UpdateAvailablePayload& payload) {
  return record::write(payload);
}

OrderedJson to_ordered_json(const UpdateProgressPayload& payload) {
  return record::write(payload);
}

std::string render_release_date(const OffsetTime& time) {
  using namespace std::chrono;
  const SystemTime local = time.utc + time.offset;
  const auto day_start = floor<days>(local);
  const year_month_day date{day_start};
  const hh_mm_ss<nanoseconds> clock{local - day_start};

  // Padding to nine digits keeps the place value: 50 ms gives "050000000", trimmed to "05", while
  // a whole second stops at "0".
  std::string fraction = fmt::format("{:09d}", clock.subseconds().count());
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();

  const long offset_minutes = static_cast<long>(time.offset.count());
  // The sign is printed apart from the magnitude: -90 minutes gives "-01:30:00", where dividing
  // the negative number would put a minus on both parts.
  const long offset_abs = std::labs(offset_minutes);
  return fmt::format("{:04d}-{:02d}-{:02d} {}:{:02d}:{:02d}.{} {}{:02d}:{:02d}:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction, offset_minutes < 0 ? '-' : '+',
                     offset_abs / 60, offset_abs % 60);
}

} // namespace corvella::update
