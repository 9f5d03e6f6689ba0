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
#include "util/result.hpp"
#include "vireon_change/change_block.hpp"
#include "vireon_change/write_target.hpp"

namespace corvella::connector::forms {

inline constexpr std::string_view kNoChangerDeclared = "no_changer_declared";
inline constexpr std::string_view kClientIdNotDeclared = "client_id_not_declared";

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
std::optional<vireon::change::WriteTarget> acting_target(const VireonConfig& config,
                                                         const Result<std::string, KundennummerError>& kundennummer);

} // namespace corvella::connector::forms
