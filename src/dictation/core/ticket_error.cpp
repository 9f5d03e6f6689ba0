/*
 * Gives a failed call two text forms, a short identifier and a diagnostic name with its detail in
 * parentheses, and reads the quota reason that feeds both. Which of the fields counts depends on
 * the case.
 */
#include "dictation/core/ticket_error.hpp"

#include <array>

namespace corvella::dictation {

namespace {

// Positions match QuotaKind, so "paused" at 3 becomes Paused. Unknown has a name but no text here,
// as it stands for whatever the list lacks.
constexpr std::array<std::string_view, 5> kQuotaTexts{"user_day", "org_month", "budget", "paused", "in_flight"};
constexpr std::array<std::string_view, 6> kQuotaNames{"UserDay", "OrgMonth", "Budget", "Paused", "InFlight", "Unknown"};

} // namespace

std::string_view quota_kind_name(QuotaKind kind) {
  return kQuotaNames[static_cast<std::size_t>(kind)];
}

Result<QuotaKind, JsonError> read_quota_kind(const Json& value) {
  if (!value.is_string()) return fail(serde::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kQuotaTexts.size(); ++i)
    if (text == kQuotaTexts[i]) return static_cast<QuotaKind>(i);
  // An unlisted text is a success, so a new quota reason does not make the whole answer
  // unreadable. The comparison is exact: "Paused" ends up here too.
  return QuotaKind::Unknown;
}

std::string_view TicketError::kind() const {
  switch (which) {
    case Case::Invalid:
      return "invalid";
    case Case::Unauthorized:
      return "signed_out";
    case Case::FeatureUnavailable:
      return "unavailable";
    case Case::Quota:
      switch (quota) {
        case QuotaKind::UserDay:
          return "quota_user_day";
        case QuotaKind::OrgMonth:
          return "quota_org_month";
        case QuotaKind::Budget:
          return "quota_budget";
        case QuotaKind::Paused:
          return "paused";
        case QuotaKind::InFlight:
          return "in_flight";
        case QuotaKind::Unknown:
          return "quota";
      }
      // Reached only if `quota` holds a number outside its enumerators.
      return "quota";
    case Case::Server:
    // Both share one identifier; name() still tells them apart as "Server(503)" and "Unreadable".
    case Case::Unreadable:
      return "server";
    case Case::Offline:
      return "offline";
    case Case::NoAnswer:
      return "no_answer";
  }
  return "server";
}

std::string TicketError::name() const {
  static constexpr std::array<std::string_view, 8> names{
      "Invalid", "Unauthorized", "FeatureUnavailable", "Quota", "Server", "Unreadable", "Offline", "NoAnswer"};
  std::string out(names[static_cast<std::size_t>(which)]);
  if (which == Case::Quota) out += "(" + std::string(quota_kind_name(quota)) + ")";
  if (which == Case::Server) out += "(" + std::to_string(status) + ")";
  return out;
}

} // namespace corvella::dictation
