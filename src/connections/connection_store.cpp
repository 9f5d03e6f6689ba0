/*
 * Keeps the connection list and the active connection in the settings of one tool entry, and the
 * matching passwords in the credential store. The readers work on a settings value and pass over
 * what they cannot parse. List changes run through change_connections, which reads the list, lets
 * a callback edit it, writes it back inside update_config and only then deletes the passwords of
 * ids that dropped out. Carrying over the legacy connection takes the opposite order: the password
 * is copied and compared first, the entry is saved second, and the copy is deleted if the entry
 * was not stored.
 */
#include "connections/connection_store.hpp"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "config/credentials.hpp"
#include "connections/launch_settings.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella::connections {
namespace {

constexpr std::uint16_t kLegacyDefaultPort = 5432;

// The ids the stored array names, unreadable entries included: a password of an entry that leaves the
// file is deleted as well.
std::set<std::string> stored_ids(const Json& settings) {
  std::set<std::string> ids;
  if (!settings.is_object()) return ids;
  auto it = settings.find("connections");
  if (it == settings.end() || !it->is_array()) return ids;
  for (const auto& entry : *it) {
    const Json* id = nullptr;
    if (entry.is_object() && entry.contains("id")) id = &entry["id"];
    // The array form has its id at position 0, as in the name list SavedConnection::read uses.
    if (entry.is_array() && !entry.empty()) id = &entry[0];
    if (id != nullptr && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

// Goes through text to get from the ordered JSON type to the one the settings use. The strict
// handler makes dump throw on invalid UTF-8, and the catch turns that into an error the caller can
// return.
Result<Json, JsonError> as_settings_json(const OrderedJson& value) {
  try {
    return Json::parse(value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict));
  } catch (const std::exception& error) {
    return fail(JsonError{error.what(), std::nullopt});
  }
}

std::optional<std::string> blank_is_none(const Json& settings, const char* key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_unicode(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void delete_passwords_of(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    auto key = key_for(id);
    // An id that is not a UUID, such as "legacy", has no account of its own, so there is nothing
    // to delete.
    if (!key) continue;
    // The settings are already saved at this point, so a failed deletion is logged and the
    // remaining ids still get their turn.
    if (auto deleted = delete_credential(*key); !deleted) {
      spdlog::warn("[VIREON-CONNECTIONS] the password of a removed connection could not be deleted: {}",
                   deleted.error().message());
    }
  }
}

} // namespace

Json settings_of(const AppConfig& config) {
  auto it = config.tools.find(std::string(kVireonToolKey));
  if (it == config.tools.end()) return Json::object();
  return it->second.settings;
}

std::vector<SavedConnection> list_in(const Json& settings) {
  std::vector<SavedConnection> list;
  if (!settings.is_object()) return list;
  auto it = settings.find("connections");
  if (it == settings.end() || !it->is_array()) return list;
  for (const auto& entry : *it) {
    // An unreadable entry is left out without an error. Since change_connections starts from this
    // list, the next save drops that entry from the file too, and its password with it.
    if (auto connection = SavedConnection::read(entry)) list.push_back(std::move(connection).value());
  }
  return list;
}

std::optional<ActiveConnection> active_in(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find("active");
  if (it == settings.end()) return std::nullopt;
  auto active = ActiveConnection::read(*it);
  if (!active) return std::nullopt;
  return std::move(active).value();
}

std::optional<SavedConnection> legacy_entry(const Json& settings, std::string_view id) {
  // Counts readable entries only: an array holding nothing but unreadable ones still lets the
  // legacy entry appear.
  if (!settings.is_object() || !list_in(settings).empty()) return std::nullopt;
  auto host = blank_is_none(settings, "host");
  auto database = blank_is_none(settings, "database");
  if (!host || !database) return std::nullopt;
  std::uint16_t port = kLegacyDefaultPort;
  // A missing port, or one given as text such as "5433", fails this test and leaves 5432 in place.
  // Of the integers, -1 also leaves 5432, 5433 is taken, and 70000 yields no entry.
  if (auto it = settings.find("port"); it != settings.end() && (it->is_number_unsigned() || it->is_number_integer())) {
    if (it->is_number_integer() && it->get<std::int64_t>() < 0) {
      // a negative port is no port: the default
    } else {
      // A hand-edited port past 65535 names no reachable server: no legacy entry, rather than a wrapped one.
      const auto value = it->get<std::uint64_t>();
      if (value > 65535) return std::nullopt;
      port = static_cast<std::uint16_t>(value);
    }
  }
  SavedConnection entry;
  entry.id = std::string(id);
  entry.host = std::move(*host);
  entry.port = port;
  entry.database = std::move(*database);
  // Taken as it stands, unlike host and database, which are trimmed. A missing username leaves the
  // field empty and does not prevent the entry.
  if (auto it = settings.find("username"); it != settings.end() && it->is_string()) entry.username = *it;
  return entry;
}

std::string_view derived_legacy_id() {
  return "legacy";
}

std::optional<std::string> key_for(std::string_view id) {
  if (!is_uuid(id)) return std::nullopt;
  return std::string(kConnectionAccountPrefix) + std::string(id);
}

bool has_password_for(const SavedConnection& connection) {
  std::optional<std::string> key;
  // The legacy id is no UUID, so key_for would answer none; its password sits under the older
  // fixed account.
  if (connection.id == derived_legacy_id()) {
    key = std::string(kVireonPasswordAccount);
  } else {
    key = key_for(connection.id);
  }
  if (!key) return false;
  auto stored = get_credential(*key);
  // Two levels: the outer result says whether the read worked, the inner optional whether an item
  // exists.
  return stored && stored->has_value();
}

std::vector<SavedConnection> upsert(std::vector<SavedConnection> list, const SavedConnection& connection) {
  // Erasing before inserting moves a known id to the front instead of listing it twice. With 24
  // entries stored, a known id leaves 24, while a new one makes 25 and the last entry is cut.
  std::erase_if(list, [&](const SavedConnection& entry) { return entry.id == connection.id; });
  list.insert(list.begin(), connection);
  if (list.size() > kMaxSavedConnections) list.resize(kMaxSavedConnections);
  return list;
}

AppResult<std::vector<SavedConnection>> change_connections(
    const std::function<AppResult<void>(ConnectionsChange&)>& change) {
  std::vector<SavedConnection> saved;
  std::vector<std::string> gone;
  // A failure in the callback or in the save returns from here, before any password is deleted, so
  // the passwords stay as long as the file may still name their connections.
  TRY(update_config([&](AppConfig& config) -> AppResult<void> {
    auto entry = config.tools.find(std::string(kVireonToolKey));
    if (entry == config.tools.end()) return fail(AppError::config("the vireon connector is not configured"));
    Json& settings = entry->second.settings;
    if (!settings.is_object()) settings = Json::object();
    // Must be taken before the array is replaced below, and from the raw JSON, because list_in has
    // already lost the unreadable entries.
    const std::set<std::string> before = stored_ids(settings);

    ConnectionsChange edit{list_in(settings), std::nullopt, false};
    TRY(change(edit));

    Json array = Json::array();
    // The new array is built in full first, so an entry that cannot be serialised leaves the
    // stored "connections" value as it was.
    for (const auto& connection : edit.list) {
      auto json = as_settings_json(connection.to_json());
      if (!json) return fail(AppError::config("could not serialise the connection list: " + json.error().message));
      array.push_back(std::move(json).value());
    }
    settings["connections"] = std::move(array);
    if (edit.set_active) {
      auto json = as_settings_json(edit.set_active->to_json());
      if (!json) return fail(AppError::config("could not serialise the active connection: " + json.error().message));
      settings["active"] = std::move(json).value();
    } else if (edit.clear_active) {
      settings.erase("active");
    }
    // With ids A and B stored and B and C in the edited list, only A is gone. The comparison is by
    // id, so a changed host or name keeps the password.
    for (const auto& id : before) {
      const bool kept = std::any_of(edit.list.begin(), edit.list.end(),
                                    [&](const SavedConnection& connection) { return connection.id == id; });
      if (!kept) gone.push_back(id);
    }
    // Moved out only after the loop above, which still reads the edited list.
    saved = std::move(edit.list);
    return {};
  }));
  // After the save and outside the settings file's lock: the keychain is a second shared resource.
  delete_passwords_of(gone);
  return saved;
}

AppResult<void> persist(const std::vector<SavedConnection>& list) {
  return persist_with_active(list, std::nullopt);
}

AppResult<void> persist_with_active(const std::vector<SavedConnection>& list,
                                    const std::optional<ActiveConnection>& active) {
  TRY(change_connections([&](ConnectionsChange& edit) -> AppResult<void> {
    edit.list = list;
    edit.set_active = active;
    return {};
  }));
  return {};
}

AppResult<std::vector<SavedConnection>> store_connection(const SavedConnection& connection) {
  return change_connections([&](ConnectionsChange& edit) -> AppResult<void> {
    edit.list = upsert(std::move(edit.list), connection);
    return {};
  });
}

AppResult<std::optional<SavedConnection>> persist_legacy_if_needed() {
  // This first look is taken outside the lock and serves to leave early, before any password is
  // copied; the callback below repeats the check.
  const Json settings = settings_of(TRY(load_config()));
  if (!list_in(settings).empty()) return std::optional<SavedConnection>{};
  auto entry = legacy_entry(settings, uuid_v4());
  if (!entry) return std::optional<SavedConnection>{};
  const auto key = key_for(entry->id);
  if (!key) return fail(AppError::config("refusing to build a Keychain key from a non-UUID"));

  auto legacy_password = get_credential(kVireonPasswordAccount);
  bool copied = false;
  // Without a readable legacy password the entry is still carried over, with `password_missing`
  // set.
  if (legacy_password && legacy_password->has_value()) {
    TRY(set_credential(*key, **legacy_password));
    auto read_back = get_credential(*key);
    if (!read_back || !read_back->has_value() || **read_back != **legacy_password) {
      return fail(AppError::config("the password was not readable after copying; the original is untouched"));
    }
    copied = true;
  }
  // Meant for the caller's answer: the flag is written to the file as well, but reading the record
  // back does not restore it.
  entry->password_missing = !copied;

  // The list is checked again under the lock: a save that came first wins, and this copy is undone.
  bool carried = false;
  auto saved = change_connections([&](ConnectionsChange& edit) -> AppResult<void> {
    // With a list that is no longer empty the callback still succeeds; `carried` staying false is
    // what tells the code below that nothing was added.
    if (edit.list.empty()) {
      edit.list = {*entry};
      carried = true;
    }
    return {};
  });
  if (!saved || !carried) {
    // The account belongs to the id generated above, so no other connection's password is hit. The
    // result is ignored so that an error from the save is the one reported.
    if (copied) (void)delete_credential(*key);
    if (!saved) return fail(std::move(saved).error());
    return std::optional<SavedConnection>{};
  }
  return std::optional<SavedConnection>{std::move(*entry)};
}

Result<std::optional<std::string>, FailureCode> validate_write_mode(const std::optional<std::string>& mode) {
  if (!mode) return std::optional<std::string>{};
  const std::string_view trimmed = trim_unicode(*mode);
  if (trimmed.empty()) return std::optional<std::string>{};
  // The comparison is case-sensitive after trimming: " live " gives "live", while "Live" is
  // refused.
  if (trimmed == "live" || trimmed == "offline") return std::optional<std::string>{std::string(trimmed)};
  return fail(FailureCode{std::string(kWriteModeNotRecognised)});
}

} // namespace corvella::connections
