#pragma once

// UTC time texts in RFC 3339 form.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "2026-12-17T18:14:48Z", with a fraction of 3, 6 or 9 digits only when the sub-second part is not
// zero ("...48.120Z", "...48.123456Z").
std::string rfc3339_utc(SystemTime time);

// Fixed width: always milliseconds, "2026-12-17T18:14:48.000Z" (24 characters).
std::string rfc3339_utc_millis(SystemTime time);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; 't', 'z' and a space for 'T' are accepted.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// A moment together with the UTC offset it was written in, for texts that show it as it was given.
struct OffsetTime {
  SystemTime utc;
  std::chrono::minutes offset{0}; // "Z" reads as zero
};

// The same forms as parse_rfc3339, keeping the offset.
std::optional<OffsetTime> parse_rfc3339_with_offset(std::string_view text);

SystemTime now_utc();

} // namespace corvella
