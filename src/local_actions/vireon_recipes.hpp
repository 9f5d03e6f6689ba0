#pragma once

// The practice system's recipes: a check of the vireon client and the practice server (runs anywhere),
// and the installation of the vireon client, which targets macOS only and is offered only there. Values
// come from the Vireon tool's settings entry in config.json (the server address) and the clock (a time
// stamp for the run); the provider is available while that entry is enabled and configured.

#include <string>
#include <string_view>
#include <vector>

#include "local_actions/recipe.hpp"

namespace corvella::local_actions {

enum class HostSystem { Linux, MacOS };

// The system this program was built for.
HostSystem this_host_system();

// The Apple Developer Team ID whose signature a downloaded vireon.app must carry before anything of it
// is opened. Empty in this build: no pinned signer is known, so the installation is not offered.
inline constexpr std::string_view kVireonSignerTeamId = "";

// Both recipes as shipped, check first, the installation's signature check pinned to `signer_team_id`.
std::vector<Recipe> vireon_recipes(std::string_view signer_team_id);

class VireonRecipes : public RecipeProvider {
 public:
  explicit VireonRecipes(HostSystem host = this_host_system(), std::string_view signer_team_id = kVireonSignerTeamId);

  std::string integration() const override { return "vireon"; }
  // True when config.json loads and tools."vireon" is both enabled and configured.
  bool is_available() const override;
  // The recipes that can run on this host: the installation only on macOS with a pinned signer.
  const std::vector<Recipe>& recipes() const override { return offered_; }
  // server_ip: the trimmed host of the tool's settings, which must be a host name or an IP address;
  // timestamp: local time as %Y%m%d-%H%M%S.
  AppResult<PlaceholderValues> values_for(std::string_view recipe_id) const override;

 private:
  std::vector<Recipe> offered_;
};

// A host name (letters, digits and hyphens in dot-separated labels, none starting with a hyphen) or an
// IPv4 or IPv6 address, as a command may be handed it without reading it as an option.
bool is_host_name_or_address(std::string_view text);

} // namespace corvella::local_actions
