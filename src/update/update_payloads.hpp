#pragma once

// The two update events and their payloads. "update-available" describes an offered release (also the
// answer of the manual check); "update-progress" reports the bytes of the release archive received so
// far during a download.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/time.hpp"

namespace corvella::update {

inline constexpr std::string_view kUpdateAvailableEvent = "update-available";
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";

struct UpdateAvailablePayload {
  std::string version;
  std::optional<std::string> body; // release notes
  std::optional<std::string> date; // publication time, see render_release_date

  static constexpr auto json_fields() {
    using R = UpdateAvailablePayload;
    return record::describe<R>("struct UpdateAvailablePayload", Wording::Serde,
                               record::required("version", &R::version), record::nullable("body", &R::body),
                               record::nullable("date", &R::date));
  }
};

struct UpdateProgressPayload {
  std::uint64_t downloaded = 0;       // running total of this download
  std::optional<std::uint64_t> total; // the announced size; absent without a Content-Length

  static constexpr auto json_fields() {
    using R = UpdateProgressPayload;
    return record::describe<R>("struct UpdateProgressPayload", Wording::Serde,
                               record::required("downloaded", &R::downloaded), record::nullable("total", &R::total));
  }
};

// {"version", "body", "date"} in this order; absent values are null.
OrderedJson to_ordered_json(const UpdateAvailablePayload& payload);
// {"downloaded", "total"} in this order.
OrderedJson to_ordered_json(const UpdateProgressPayload& payload);

// The publication time as the front end shows it: the date and time in the offset the manifest gave,
// the hour without a leading zero, the fraction of the second with its significant digits (at least
// one), and the offset with seconds: "2025-03-01 9:30:00.0 +00:00:00".
std::string render_release_date(const OffsetTime& time);

} // namespace corvella::update
