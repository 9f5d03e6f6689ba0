/*
 * Builds two shell-script recipes for the vireon client, a read-only check and a macOS
 * installation, and supplies the values their placeholders need. The constructor filters the list
 * from vireon_recipes once by host and signer. Later calls to values_for read the configuration
 * and the clock afresh, so the scripts keep their placeholders and the values come separately. The
 * server address passes is_host_name_or_address before it is handed out, because both scripts put
 * it on a command line.
 */
#include "local_actions/vireon_recipes.hpp"

#include <arpa/inet.h>

#include <ctime>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "util/text.hpp"

namespace corvella::local_actions {

namespace {

constexpr std::string_view kCheckId = "vireon_client_check";
constexpr std::string_view kInstallId = "vireon_client_install";
// The first field is the key under which values_for stores the value, and it must match the name
// between the double braces in the scripts.
const Placeholder kServer{"server_ip", "your configured vireon server"};
const Placeholder kTimestamp{"timestamp", "this run"};

// `--` ends ping's options, so the address is never read as one.
constexpr std::string_view kCheckScript = R"(echo "vireon-Prüfung"
echo "Client-Ordner: $HOME/vireon_client"
test -d "$HOME/vireon_client/vireon.app" && echo "vireon.app ist installiert."
test -d "$HOME/vireon_client/vireon.app" || echo "vireon.app wurde nicht gefunden."
echo "Prüfe die Verbindung zum Server {{server_ip}} ..."
ping -c 10 -- "{{server_ip}}")";

// The installation: downloaded over HTTPS only, unpacked into a fresh folder, and its code signature
// checked against the pinned signer before anything of it is moved, opened or started at login. It runs
// without redirections and without code handed to an interpreter (the login item is a launch agent
// written with defaults), so that the script guard can read every line of it.
std::string install_script(std::string_view signer_team_id) {
  // fmt turns each doubled brace into a single one, so {{{{server_ip}}}} leaves here as
  // {{server_ip}}, still a placeholder, and only the lone {} takes the signer. The check script
  // skips fmt and therefore writes its placeholder with two braces. An earlier vireon.app goes to
  // the backup first because mv cannot replace a folder that has content. The "|| true" endings
  // keep set -e from stopping a first installation, where no earlier app exists.
  return fmt::format(
      R"(set -e
SERVER_IP="{{{{server_ip}}}}"
ping -c 1 -- "$SERVER_IP" || {{ echo "server ist nicht erreichbar"; exit 1; }}
DIR="$HOME/vireon_client" && mkdir -p "$DIR"
NEW="$DIR/.download-{{{{timestamp}}}}" && mkdir "$NEW" && cd "$NEW"
curl --proto "=https" --proto-redir "=https" -fSL -O "https://$SERVER_IP:8443/vireon_live/filebyname/serverinternal/vireon.app.tar"
tar -xf "vireon.app.tar" -C "./"
codesign --verify --strict --deep -R='anchor apple generic and certificate leaf[subject.OU] = "{}"' "vireon.app" || {{ echo "Die Signatur von vireon.app ist nicht die erwartete, es wird nichts geöffnet."; exit 1; }}
xattr -d com.apple.quarantine "vireon.app" || true
BACKUP="$HOME/Library/vireon_backup/{{{{timestamp}}}}" && mkdir -p "$BACKUP"
test -d "$DIR/vireon.app" && mv "$DIR/vireon.app" "$BACKUP/" || true
mv "vireon.app" "$DIR/"
mv "vireon.app.tar" "$BACKUP/"
cd "$DIR" && mv "$NEW" "$BACKUP/"
open "$DIR/vireon.app"
AGENT="$HOME/Library/LaunchAgents/vireon.client.login.plist" && mkdir -p "$HOME/Library/LaunchAgents"
defaults write "$AGENT" Label -string "vireon.client.login"
defaults write "$AGENT" ProgramArguments -array "/usr/bin/open" "$DIR/vireon.app"
defaults write "$AGENT" RunAtLoad -bool true
defaults write com.apple.dock persistent-apps -array-add '<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>'"$DIR"'/vireon.app</string><key>_CFURLStringType</key><integer>0</integer></dict></dict></dict>'
killall Dock)",
      signer_team_id);
}

// Reads the configuration on each call and gives every way the address can be unusable its own
// message. It does not look at the enabled flag; is_available does.
AppResult<std::string> server_address() {
  const AppConfig config = TRY(load_config());
  const auto entry = config.tools.find("vireon");
  if (entry == config.tools.end()) {
    return fail(
        AppError::config("No vireon connection is configured, so there is no server to install from. "
                         "Configure it in Settings → Connectors first."));
  }
  if (!entry->second.configured) {
    return fail(
        AppError::config("The vireon connection is not configured yet. Configure it in Settings → Connectors first."));
  }
  const Json& settings = entry->second.settings;
  // Settings that are not an object yield end() here, so the next test handles them like a missing
  // host.
  const auto host = settings.is_object() ? settings.find("host") : settings.end();
  // The order matters: the iterator must be valid before it is dereferenced, and get_ref throws
  // unless the value is a string.
  if (host == settings.end() || !host->is_string() || trim_unicode(host->get_ref<const std::string&>()).empty()) {
    return fail(
        AppError::config("The saved vireon connection has no server address. Re-save it in Settings → "
                         "Connectors."));
  }
  const std::string address(trim_unicode(host->get_ref<const std::string&>()));
  if (!is_host_name_or_address(address)) {
    return fail(
        AppError::config("The saved vireon server address is not a host name or an IP address. Re-save it "
                         "in Settings → Connectors."));
  }
  return address;
}

// Gives 15 characters, for example 20250307-140509, which fit the buffer with their terminator.
// Having no spaces or slashes, the stamp can serve as part of a folder name.
std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

} // namespace

HostSystem this_host_system() {
#ifdef __APPLE__
  return HostSystem::MacOS;
#else
  return HostSystem::Linux;
#endif
}

// The placeholder list of each recipe must agree with the one values_for builds for the same id.
std::vector<Recipe> vireon_recipes(std::string_view signer_team_id) {
  return {
      Recipe{std::string(kCheckId),
             "Check the vireon client and server",
             "Reports whether the vireon client is installed on this computer and whether the practice server answers. "
             "Changes nothing — it only looks. Takes about ten seconds.",
             std::string(kCheckScript),
             {kServer},
             false},
      Recipe{std::string(kInstallId),
             "Install the vireon client",
             "Downloads vireon from your practice server, unpacks it into ~/vireon_client, opens it, adds it to your "
             "login items and to the Dock. Stops at the first step that fails. The downloaded archive is moved to a "
             "backup folder, never deleted.",
             install_script(signer_team_id),
             {kServer, kTimestamp},
             true},
  };
}

VireonRecipes::VireonRecipes(HostSystem host, std::string_view signer_team_id) {
  // The recipes are a temporary that lives until the loop ends, so each one kept can be moved out.
  // The signer is already formatted into the script, so the view need not outlive the constructor.
  for (Recipe& recipe : vireon_recipes(signer_team_id)) {
    const bool installs = recipe.id == kInstallId;
    if (installs && (host != HostSystem::MacOS || signer_team_id.empty())) continue;
    offered_.push_back(std::move(recipe));
  }
}

// A configuration that fails to load counts as unavailable here, whereas values_for reports an
// error.
bool VireonRecipes::is_available() const {
  const auto config = load_config();
  if (!config) return false;
  const auto entry = config->tools.find("vireon");
  return entry != config->tools.end() && entry->second.enabled && entry->second.configured;
}

// Accepts both ids whatever the constructor filtered out, so a result does not mean the recipe is
// offered on this host.
AppResult<PlaceholderValues> VireonRecipes::values_for(std::string_view recipe_id) const {
  if (recipe_id != kCheckId && recipe_id != kInstallId) {
    return fail(AppError::validation(fmt::format("vireon has no recipe '{}'", recipe_id)));
  }
  const std::vector<Placeholder> placeholders =
      recipe_id == kCheckId ? std::vector<Placeholder>{kServer} : std::vector<Placeholder>{kServer, kTimestamp};
  PlaceholderValues values;
  for (const Placeholder& placeholder : placeholders) {
    // Every name other than server_ip gets the time stamp, so a new placeholder needs its own
    // branch.
    if (placeholder.name == "server_ip") {
      values[placeholder.name] = TRY(server_address());
    } else {
      values[placeholder.name] = local_time_stamp();
    }
  }
  return values;
}

bool is_host_name_or_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string address(text);
  unsigned char buffer[16];
  // Addresses are tried first because the colons of an IPv6 address would fail the label check
  // below. The 16 bytes hold the larger of the two forms, and the parsed result is not used.
  if (::inet_pton(AF_INET, address.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
    return true;
  }
  // 253 characters for the name and 63 for a label are the DNS limits.
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  // Checks one label per pass: for "srv-1.local" the dot is at 5, "srv-1" passes, start becomes 6,
  // and "local" is the last label. After a trailing dot start equals the size, which substr
  // allows, and the empty label is refused.
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty test must come first, since front() and back() are undefined on an empty view.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      // Explicit ASCII ranges keep the result independent of the locale and refuse quotes, spaces,
      // dollar signs and umlauts.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

} // namespace corvella::local_actions
