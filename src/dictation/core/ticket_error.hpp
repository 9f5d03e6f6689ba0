#pragma once

// Why the web platform refused or never answered a ticket, relay-pass or release call: the value the
// controller hands to the indicator and the task logs.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::dictation {

// Which quota refused a ticket; every unfamiliar text reads as Unknown.
enum class QuotaKind { UserDay, OrgMonth, Budget, Paused, InFlight, Unknown };

std::string_view quota_kind_name(QuotaKind kind);
// Any text (unfamiliar ones as Unknown); a value that is no text is refused.
Result<QuotaKind, JsonError> read_quota_kind(const Json& value);

// Why a ticket, relay-pass or release call failed.
struct TicketError {
  enum class Case { Invalid, Unauthorized, FeatureUnavailable, Quota, Server, Unreadable, Offline, NoAnswer };
  Case which = Case::Invalid;
  QuotaKind quota = QuotaKind::Unknown; // Quota only
  std::uint16_t status = 0;             // Server only

  static TicketError of(Case which) { return {which, QuotaKind::Unknown, 0}; }
  static TicketError quota_of(QuotaKind kind) { return {Case::Quota, kind, 0}; }
  static TicketError server(std::uint16_t status) { return {Case::Server, QuotaKind::Unknown, status}; }

  // The short identifier the task logs and the indicator shows: "invalid", "signed_out", "unavailable",
  // "quota_user_day", "quota_org_month", "quota_budget", "paused", "in_flight", "quota", "server",
  // "offline", "no_answer".
  std::string_view kind() const;
  // The diagnostic form: "Quota(OrgMonth)", "Server(503)", "NoAnswer".
  std::string name() const;

  bool operator==(const TicketError&) const = default;
};

} // namespace corvella::dictation
