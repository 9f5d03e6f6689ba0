#pragma once

// Sending one change block to the practice server's commit endpoint
// ("http://<host>:8080/vireon_live/change/commitBlockAtomic"). The block is tested and written whole
// before any traffic, so a block that would be refused costs no request; the send itself is one PUT
// whose status is reported unjudged: only the practice database tells what landed.
//
// The practice server's interface is plain HTTP and expects its key in "x-api-key": the request goes
// only to the held host, no redirect is followed, and the key is never logged.
//
//   auto put = prepare(target.host, rendered.changes, program_version());   // PreparedPut or a send_* code
//   std::optional<std::uint16_t> status = send(*put, access);

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connections/server_status.hpp"
#include "util/result.hpp"
#include "vireon_change/change_block.hpp"

namespace corvella::forms {

namespace send_code {
inline constexpr std::string_view kMixedClientId = "send_mixed_client_id";
inline constexpr std::string_view kTooManyChanges = "send_too_many_changes";
inline constexpr std::string_view kRequestTooLarge = "send_request_too_large";
inline constexpr std::string_view kBadHost = "send_bad_host";
} // namespace send_code

inline constexpr std::string_view kChangeListType = "application/json; charset=utf-8";
inline constexpr std::chrono::milliseconds kSendLimit{30'000};

// A refusal of the live road: a short static code.
struct LiveCode {
  std::string_view code;
  bool operator==(const LiveCode&) const = default;
};

// One change block ready to be sent; a plain value.
struct PreparedPut {
  std::string url;
  // The first change's client id, untrimmed.
  std::string client_id;
  std::string client_version;
  // The change list: a compact JSON array, one object per change in block order.
  std::string body;
};

// check_block, one client id for all changes, the host, at most 2000 changes and at most 24 MiB of body,
// in this order. `port` is the practice server's (8080; tests point it at a fake).
Result<PreparedPut, LiveCode> prepare(std::string_view host, const std::vector<::vireon::change::Change>& changes,
                                      std::string_view client_version, std::uint16_t port = 8080);

// "Content-Type", "x-api-key" (the access's key), "clientId", "clientVersion", in sending order.
std::vector<std::pair<const char*, std::string>> headers(const PreparedPut& put,
                                                         const connections::PracticeServerAccess& access);

// One PUT of the block within `limit` (the whole request). The status of whatever answer came, or none
// when none came (the block may or may not have arrived).
std::optional<std::uint16_t> send(const PreparedPut& put, const connections::PracticeServerAccess& access,
                                  std::chrono::milliseconds limit = kSendLimit);

} // namespace corvella::forms
