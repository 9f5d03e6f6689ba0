#pragma once

// What the relay session shares with the rest of the engine: how a session ended, and the one rule for
// the relay's address, which the session and the health check both apply before the relay's token is
// sent anywhere.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvella::dictation {

// How a relay session ended; `payload` is the HTTP status of `Refused` and the close code of
// `Unexpected`, 0 for the others.
struct RelayEnd {
  enum class Kind : std::uint16_t {
    Normal = 0,
    GrantedTimeReached = 1,
    TicketRefused = 2,
    ProtocolError = 3,
    Idle = 4,
    VendorFailed = 5,
    DatabaseUnavailable = 6,
    Refused = 7,
    NoAnswer = 8,
    Dropped = 9,
    Unexpected = 10,
  };
  Kind kind = Kind::Normal;
  std::uint16_t payload = 0;

  // Only these let the final text be typed.
  bool is_normal() const { return kind == Kind::Normal || kind == Kind::GrantedTimeReached; }
  // The name log lines print: "Normal", "Refused(503)", "Unexpected(4999)".
  std::string name() const;

  bool operator==(const RelayEnd&) const = default;
};

// Whether the relay may be reached at this address: "wss" to any host, "ws" only to this machine
// (localhost, 127.0.0.0/8, ::1), nothing else. A relay pass whose address fails this rule is not used:
// its token is not sent, neither to the relay nor to its health endpoint.
bool relay_url_is_allowed(std::string_view relay_url);

} // namespace corvella::dictation
