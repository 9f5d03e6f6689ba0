#pragma once

// Who a form write acts as and which practice database it names: the acting user of a live write
// (the configured Kürzel and client id, with the local time of the write), and the target a write
// report names (the configured server and the practice's Kundennummer).

#include <cstdint>
#include <optional>
#include <string>

#include "security/write_guard.hpp"
#include "settings/vireon_config.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "vireon_change/change_block.hpp"

namespace corvella::connector::forms {

inline constexpr std::string_view kNoChangerDeclared = "no_changer_declared";
inline constexpr std::string_view kClientIdNotDeclared = "client_id_not_declared";

struct FormWriteTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string kundennummer;

  // Keys in declaration order.
  static constexpr auto json_fields() {
    using R = FormWriteTarget;
    return record::describe<R>("FormWriteTarget", Wording::Named, record::required("host", &R::host),
                               record::required("port", &R::port), record::required("database", &R::database),
                               record::required("username", &R::username),
                               record::required("kundennummer", &R::kundennummer));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const FormWriteTarget&) const = default;
};

// Why a live write has no acting user.
enum class ActorRefusal {
  NoChangerDeclared,   // "no_changer_declared"
  ClientIdNotDeclared, // "client_id_not_declared"
};
std::string_view to_text(ActorRefusal refusal);

// The acting user of a change block. `time` is the local time of `now_ms` as "%Y-%m-%d %H:%M:%S %z"
// (the Unix epoch's when it cannot be shown).
Result<vireon::change::Actor, ActorRefusal> build_actor(const VireonConfig& config, std::uint64_t now_ms);

// The target of a write, from the outcome of the Kundennummer read: none when the read failed (logged
// as a warning) or the value is blank.
std::optional<FormWriteTarget> acting_target(const VireonConfig& config,
                                             const Result<std::string, KundennummerError>& kundennummer);

} // namespace corvella::connector::forms
