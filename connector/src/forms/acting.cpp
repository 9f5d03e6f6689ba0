/*
 * Combines the settings with the clock for the acting user, and with the Kundennummer read for the
 * target. A missing setting is returned as a refusal, while a missing Kundennummer only leaves the
 * write without a target.
 */
#include "forms/acting.hpp"

#include <ctime>
#include <limits>

#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace corvella::connector::forms {

namespace {

std::string local_time_text(std::uint64_t now_ms) {
  std::tm local{};
  const auto seconds = static_cast<std::time_t>(now_ms / 1000);
  // Tested on the unsigned seconds, since the cast above may already have changed a value too
  // large for time_t. localtime_r gives null when the year does not fit in tm.
  if (now_ms / 1000 > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()) ||
      localtime_r(&seconds, &local) == nullptr) {
    const std::time_t epoch = 0;
    localtime_r(&epoch, &local);
  }
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(buffer, length);
}

} // namespace

std::string_view to_text(ActorRefusal refusal) {
  return refusal == ActorRefusal::NoChangerDeclared ? kNoChangerDeclared : kClientIdNotDeclared;
}

Result<vireon::change::Actor, ActorRefusal> build_actor(const VireonConfig& config, std::uint64_t now_ms) {
  // With both settings absent, the Kürzel is the one reported.
  if (!config.user_kuerzel) return fail(ActorRefusal::NoChangerDeclared);
  if (!config.client_id) return fail(ActorRefusal::ClientIdNotDeclared);
  return vireon::change::Actor{*config.user_kuerzel, *config.client_id, local_time_text(now_ms)};
}

std::optional<vireon::change::WriteTarget> acting_target(const VireonConfig& config,
                                                         const Result<std::string, KundennummerError>& kundennummer) {
  if (!kundennummer) {
    spdlog::warn("[FORMS] could not read the practice identity, so this write names no target: {}",
                 kundennummer.error().text());
    return std::nullopt;
  }
  // Trimming serves only this test; the target carries the number as it was read.
  if (trim_unicode(*kundennummer).empty()) return std::nullopt;
  return vireon::change::WriteTarget{config.host, config.port, config.database, config.username, *kundennummer};
}

} // namespace corvella::connector::forms
