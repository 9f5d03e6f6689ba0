/*
 * Builds the command bodies that test, save, list, activate and forget practice connections, and
 * that switch the connector on and off. A body reads its arguments, hands them to a helper in the
 * unnamed namespace and turns the result into JSON. The helpers share three stores: the parked
 * tests, which hold a tested target and its password under an id; the settings, which hold the
 * connection list and the active connection; and the keychain, which holds passwords under keys
 * made from connection ids. Saving, updating or activating writes the password before the settings
 * entry that relies on it. Activating and disconnecting store the new state first and then have
 * the sidecar reconnect. Errors travel up through TRY, while a refusal such as a customer number
 * mismatch comes back as an ordinary outcome.
 */
#include "commands/connection_commands.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "connections/connection_store.hpp"
#include "connections/launch_settings.hpp"
#include "info/info_records.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "vireon/vireon_tool_settings.hpp"

namespace corvella::commands {
namespace {

using namespace connections;

using Setup = std::shared_ptr<const ConnectionCommandsSetup>;

constexpr const char* kNotInstalled = "the vireon connector is not installed";
constexpr const char* kTestExpired = "that connection test has expired — please test the connection again";
constexpr const char* kNoLongerExists = "that saved connection no longer exists";
constexpr const char* kNonUuidKey = "refusing to build a Keychain key from a non-UUID";
constexpr const char* kNonUuidDelete = "refusing to delete a non-UUID Keychain key";
// Unlike the messages above, which become config errors, this code and the next travel as the
// reason inside an outcome that itself succeeded as a call.
constexpr const char* kPasswordMissing = "password_missing";
constexpr const char* kKundennummerMismatch = "kundennummer_mismatch";
constexpr std::string_view kConnectorId = "vireon";

// Fails both for a tool never set up and for one that is set up but disabled. A caller that must
// treat a fresh install differently has to ask not_set_up first.
AppResult<void> require_installed() {
  if (!vireon_is_enabled_and_configured()) return fail(AppError::config(kNotInstalled));
  return {};
}

// Whether the Vireon tool was never set up (or was removed): nothing can be saved or active yet.
bool not_set_up() {
  // Ignores the enabled flag: a tool that is configured but disabled answers false here and still
  // fails require_installed.
  return !vireon_is_configured();
}

// Reads the configuration afresh on each call, so the result is a snapshot. Editing it changes
// nothing stored; edits go through change_connections or store_connection.
AppResult<std::vector<SavedConnection>> load_list() {
  return list_in(settings_of(TRY(load_config())));
}

// Answers a copy rather than a pointer into the list, so callers may pass a temporary list and
// keep the result after it is gone.
std::optional<SavedConnection> find_by_id(const std::vector<SavedConnection>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const SavedConnection& entry) { return entry.id == id; });
  if (it == list.end()) return std::nullopt;
  return *it;
}

// A name typed by the person: trimmed, none when nothing is left.
std::optional<std::string> typed_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*name);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the caller's string, so the answer gets its own copy. "  Praxis
  // Nord " becomes "Praxis Nord", and "   " has already answered none.
  return std::string(trimmed);
}

// Whether a saved connection describes the practice a test reached: by customer number, host and
// database when it has a customer number, else by all four connection settings. Exact comparisons.
bool same_practice(const SavedConnection& saved, const WriteTarget& target) {
  if (saved.kundennummer) {
    // Port and user name are left out here, so an entry with a customer number still matches after
    // its login or port has changed.
    return *saved.kundennummer == target.kundennummer && saved.host == target.host && saved.database == target.database;
  }
  return saved.host == target.host && saved.port == target.port && saved.database == target.database &&
         saved.username == target.username;
}

// A saved connection to the database a test reached, with the mode it passed with.
SavedConnection saved_from(std::string id, const WriteTarget& target, SslMode mode) {
  // Fills in the address, login and mode only. The name, customer number, Kürzel, write mode and
  // last use keep their defaults until the caller sets them.
  SavedConnection record;
  record.id = std::move(id);
  record.host = target.host;
  record.port = target.port;
  record.database = target.database;
  record.username = target.username;
  record.ssl_mode = mode;
  return record;
}

// Display order: the most recently used first, then the never used by host and database. Stable.
void sort_for_display(std::vector<SavedConnection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const SavedConnection& a, const SavedConnection& b) {
    // Two entries never used compare equal here and fall through to host and database, as do two
    // with the same timestamp. An entry used once comes before one never used, whatever their
    // hosts.
    if (a.last_used_at != b.last_used_at) {
      // These two checks settle the cases where just one side has a timestamp; without them the
      // line below would dereference an empty optional.
      if (a.last_used_at && !b.last_used_at) return true;
      if (!a.last_used_at && b.last_used_at) return false;
      return *a.last_used_at > *b.last_used_at;
    }
    if (a.host != b.host) return a.host < b.host;
    return a.database < b.database;
  });
}

// The password of a connection that a 'dont' activation left active without a saved entry: it leaves
// with the connections it was kept beside. Called after a forget-all and a removal of the connector.
void delete_unowned_active_password() {
  // Works on a best-effort basis and reports nothing to its caller: an unreadable configuration,
  // no active connection or an id that gives no key ends it quietly.
  auto config = load_config();
  if (!config) return;
  const Json settings = settings_of(*config);
  auto active = active_in(settings);
  // An active connection that is also in the list shares its id, and so its password, with the
  // saved entry; that password has to stay.
  if (!active || find_by_id(list_in(settings), active->connection_id)) return;
  auto key = key_for(active->connection_id);
  if (!key) return;
  // A failed deletion is only logged, because the callers have already cleared the list or removed
  // the connector by now.
  if (auto deleted = delete_credential(*key); !deleted) {
    spdlog::warn("[VIREON] the password of the unsaved active connection {} could not be deleted: {}",
                 active->connection_id, deleted.error().message());
    return;
  }
  spdlog::info("[VIREON] deleted the keychain password of the unsaved active connection {}", active->connection_id);
}

// ----- Saving and listing -----

AppResult<SavedConnection> save_connection(const Setup& setup, const std::string& connection_id,
                                           const std::optional<std::string>& name) {
  TRY(require_installed());
  // Reads the parked test without taking it, unlike activate_connection, so the same connection_id
  // can still be activated after the save.
  const auto target = setup->parked->write_target(connection_id);
  if (!target) return fail(AppError::config(kTestExpired));
  // Checked separately from the target: the two are separate lookups, and the test may be gone by
  // the second one.
  const auto secret = setup->parked->peek_secret(connection_id);
  if (!secret) return fail(AppError::config(kTestExpired));
  const auto kundennummer = setup->parked->peek_kundennummer(connection_id);
  const SslMode mode = setup->parked->peek_ssl_mode(connection_id).value_or(kDefaultSslMode);
  // Carries a connection known only from the older settings into the list before the new entry
  // joins it. list_connections shows that older connection only while the list is empty, so
  // storing first would make it vanish from view.
  TRY(persist_legacy_if_needed());

  SavedConnection record = saved_from(uuid_v4(), *target, mode);
  record.name = typed_name(name);
  record.kundennummer = kundennummer;
  // The password goes first, so a keychain failure returns before a list entry exists. The key
  // needs no check because the id was just made by uuid_v4.
  TRY(set_credential(*key_for(record.id), *secret));
  TRY(store_connection(record));
  return record;
}

// The first server of a fresh install: the tool set up with it, which makes it the tool's own
// connection, then carried into the empty list; answers the entry it became there.
AppResult<std::optional<SavedConnection>> adopt_first_server(const Setup& setup, const std::string& host,
                                                             const std::string& database, const std::string& username,
                                                             const ProbeParams& params) {
  // The source itself may be empty, or may give no tool yet; both end in the same error, before
  // anything is written.
  const auto tool = setup->vireon_settings_tool ? setup->vireon_settings_tool() : nullptr;
  if (!tool) return fail(AppError::config(kNotInstalled));
  vireon::VireonSettingsRequest request;
  request.host = host;
  request.port = params.port;
  request.database = database;
  request.username = username;
  request.password = params.password;
  request.ssl_mode = params.ssl_mode;
  TRY(vireon::adopt_first_practice_server(*tool, request));
  spdlog::info("[VIREON] the first practice server set up the Vireon tool: {}@{}:{}/{}", username, host, params.port,
               database);
  // The tool's own settings now describe this server, so the step that carries older settings into
  // the list picks it up. The entry it answers tells save_connection_fields which id to go on
  // with.
  return persist_legacy_if_needed();
}

// Answers nothing on purpose: the server is already saved when this runs, so a connector that
// fails to start is logged and does not turn the save into an error.
void start_connector(const Setup& setup) {
  if (auto started = vireon::start_vireon_sidecar(*setup->sidecar, setup->person); !started) {
    spdlog::info("[CONNECTOR] vireon set up but not started: {}", started.error().message());
  }
  // Runs after a failed start too, so the write access flag is refreshed from the sidecar in
  // either case.
  vireon::sync_write_access_from_sidecar(*setup->sidecar, setup->set_write_access);
}

// Saves typed settings without a test. A fresh install first sets up the tool with them; after
// that both paths run the same steps: find the target entry, store the password, build the record,
// store it. The connector is started only for the first server.
AppResult<SavedConnection> save_connection_fields(const Setup& setup, std::optional<std::string> target_id,
                                                  const std::optional<std::string>& name, const ProbeParams& params) {
  const std::string host(trim_unicode(params.host));
  const std::string database(trim_unicode(params.database));
  const std::string username(trim_unicode(params.username));
  // Checked after trimming, so a host made only of spaces counts as missing. An empty user name or
  // password is let through.
  if (host.empty() || database.empty()) return fail(AppError::config("incomplete"));
  // Saved without a test, the connection keeps the mode typed with it; one this program does not know
  // is never stored as a weaker one.
  const auto mode = parse_ssl_mode(params.ssl_mode);
  if (!mode) return fail(AppError::config("incomplete"));
  // Remembered now, because adopting the server sets the tool up and not_set_up would answer false
  // by the time the connector is to be started.
  const bool first = not_set_up();
  if (first) {
    // The adopted server is already a list entry, so its id replaces the caller's target. The
    // steps below then complete that entry instead of adding a second one for the same server.
    if (auto adopted = TRY(adopt_first_server(setup, host, database, username, params))) target_id = adopted->id;
  }
  // Has to follow the adoption, since on a fresh install this check would refuse the first server.
  // For a tool that is set up but disabled it is what stops the save.
  TRY(require_installed());
  TRY(persist_legacy_if_needed());

  // Read after the older settings were carried over, so an entry they just produced can be found
  // as the target.
  const auto list = TRY(load_list());
  const auto target = target_id ? find_by_id(list, *target_id) : std::nullopt;
  // A target id that is no longer in the list is not an error here: the connection is saved as a
  // new entry under a new id. update_connection refuses in that case.
  const std::string id = target ? target->id : uuid_v4();
  const auto key = key_for(id);
  if (!key) return fail(AppError::config(kNonUuidKey));

  SavedConnection record;
  // An empty password means "keep what is stored": the keychain is not touched, and only the flag
  // is worked out afresh.
  if (!params.password.empty()) {
    TRY(set_credential(*key, params.password));
    record.password_missing = false;
  } else {
    // What the keychain holds, not the stored flag (the list reads it afresh, and so does this answer).
    record.password_missing = target ? !has_password_for(*target) : true;
  }
  record.id = id;
  record.name = typed_name(name);
  // A blank name keeps the old one, so a name can be replaced this way but not removed.
  if (!record.name && target) record.name = target->name;
  record.host = host;
  record.port = params.port;
  record.database = database;
  record.username = username;
  record.ssl_mode = *mode;
  // The record is built from scratch, so what should survive an edit must be copied over by hand.
  // Changing only the user name keeps the customer number; changing the host, port or database
  // drops it, while write mode, Kürzel and last use stay.
  if (target) {
    // The customer number was read from the database the target named; another database has its own.
    if (target->host == host && target->port == params.port && target->database == database) {
      record.kundennummer = target->kundennummer;
    }
    record.write_mode = target->write_mode;
    record.user_kuerzel = target->user_kuerzel;
    record.last_used_at = target->last_used_at;
  }
  TRY(store_connection(record));
  // Waits until the complete record is stored, so a failed save returns before the connector is
  // started.
  if (first) start_connector(setup);
  return record;
}

// Points an existing entry at the server a test reached. The entry keeps its id, and with it its
// keychain key, and the test stays parked.
AppResult<UpdateOutcome> update_connection(const Setup& setup, const std::string& connection_id,
                                           const std::string& target_id, const std::optional<std::string>& name) {
  TRY(require_installed());
  const auto tested = setup->parked->write_target(connection_id);
  const auto secret = setup->parked->peek_secret(connection_id);
  if (!tested || !secret) return fail(AppError::config(kTestExpired));
  const auto kundennummer = setup->parked->peek_kundennummer(connection_id);
  const SslMode mode = setup->parked->peek_ssl_mode(connection_id).value_or(kDefaultSslMode);

  const auto list = TRY(load_list());
  const auto target = find_by_id(list, target_id);
  if (!target) return fail(AppError::config(kNoLongerExists));
  // An entry with a customer number may only move to a database with the same one. With "1001"
  // saved, a test that found "1002" or no number is refused; an entry without a number accepts
  // either. The check comes before the keychain write, so a refusal changes nothing.
  if (target->kundennummer && kundennummer != target->kundennummer) {
    return UpdateOutcome{false, std::string(kKundennummerMismatch), std::nullopt};
  }
  const auto key = key_for(target->id);
  if (!key) return fail(AppError::config(kNonUuidKey));
  TRY(set_credential(*key, *secret));

  // Starts from a copy, so write mode, Kürzel and last use carry over without being named below.
  SavedConnection record = *target;
  record.name = typed_name(name);
  if (!record.name) record.name = target->name;
  record.host = tested->host;
  record.port = tested->port;
  record.database = tested->database;
  record.username = tested->username;
  record.ssl_mode = mode;
  // After the check above, the two numbers are equal or the entry had none, so the effect of this
  // line is to give an entry its number the first time a test finds one.
  record.kundennummer = kundennummer ? kundennummer : target->kundennummer;
  record.password_missing = false;
  // The entry now lives in the list in its own right, no longer as a view of the older settings.
  record.from_settings = false;
  TRY(store_connection(record));
  return UpdateOutcome{true, std::nullopt, record};
}

AppResult<std::vector<SavedConnection>> list_connections() {
  // Comes before the installed check, so a fresh install gets an empty list rather than an error.
  // A disabled tool still gets the error.
  if (not_set_up()) return std::vector<SavedConnection>{};
  TRY(require_installed());
  const Json settings = settings_of(TRY(load_config()));
  auto list = list_in(settings);
  // Shows the connection from the older settings under its derived id without storing it: listing
  // writes nothing. probe_saved_connection recognises the same id.
  if (list.empty()) {
    if (auto legacy = legacy_entry(settings, derived_legacy_id())) {
      legacy->from_settings = true;
      list.push_back(std::move(*legacy));
    }
  }
  sort_for_display(list);
  // Overwrites the stored flag with what the keychain says now, at the cost of one lookup per
  // entry.
  for (auto& entry : list) entry.password_missing = !has_password_for(entry);
  return list;
}

// ----- Activation and removal -----

AppResult<ActivateOutcome> activate_connection(const Setup& setup, const std::string& connection_id,
                                               const SaveChoice& save) {
  // Runs in a fixed order: take the test, work out which entry it belongs to, store the password,
  // store the list and the active connection in one change, then reconnect the sidecar.
  TRY(require_installed());
  const auto target = setup->parked->write_target(connection_id);
  if (!target) return fail(AppError::config(kTestExpired));
  // From here on the test is used up, whatever happens next.
  const auto taken = setup->parked->take(connection_id);
  // The test may have gone between the lookup above and this take, so it is checked again. Any
  // error after this point means the person has to test again.
  if (!taken) return fail(AppError::config(kTestExpired));
  const SslMode mode = parse_ssl_mode(taken->ssl_mode).value_or(kDefaultSslMode);
  TRY(persist_legacy_if_needed());

  const auto list = TRY(load_list());
  // Looks for an entry for the same practice whatever the caller chose to do about saving, because
  // its name, Kürzel and write mode should carry over.
  auto matched_it = std::find_if(list.begin(), list.end(),
                                 [&](const SavedConnection& entry) { return same_practice(entry, *target); });
  std::optional<SavedConnection> matched;
  if (matched_it != list.end()) matched = *matched_it;
  std::optional<std::string> name = matched ? matched->name : std::nullopt;
  std::optional<std::string> kuerzel = matched ? matched->user_kuerzel : std::nullopt;
  // The write mode the person declared for the entry stays with it: activating is no new declaration.
  std::optional<std::string> write_mode = matched ? matched->write_mode : std::nullopt;

  std::string id;
  bool keep_in_list = true;
  if (const auto* update = std::get_if<SaveUpdate>(&save.choice)) {
    const auto named = find_by_id(list, update->id);
    if (!named) return fail(AppError::config(kNoLongerExists));
    // Returns before the password and the settings are written, so the entry and the active
    // connection stay as they were; only the test is spent.
    if (named->kundennummer && *named->kundennummer != target->kundennummer) {
      return ActivateOutcome{false, std::string(kKundennummerMismatch), std::nullopt};
    }
    id = update->id;
    // Taken from the entry being updated even when a different entry matched the test, since the
    // record is stored under the updated entry's id.
    write_mode = named->write_mode;
    // After a host change no saved entry matches the test any more; the entry being updated keeps
    // its own name and Kürzel then.
    if (!matched) {
      name = named->name;
      kuerzel = named->user_kuerzel;
    }
  } else {
    // Reusing the matched id refreshes that entry and overwrites its password instead of leaving
    // two entries for one practice.
    id = matched ? matched->id : uuid_v4();
    // A practice already saved is refreshed even if the caller chose not to save. For an unknown
    // practice, SaveNew adds an entry; otherwise the new id lives only in the active connection.
    keep_in_list = matched.has_value() || std::holds_alternative<SaveNew>(save.choice);
  }
  const auto key = key_for(id);
  if (!key) return fail(AppError::config(kNonUuidKey));
  // Stored even when the connection is kept out of the list, because the active connection refers
  // to its password by this id. delete_unowned_active_password later removes such a password.
  TRY(set_credential(*key, taken->password));

  // Taken once, so the entry's last use and the activation time are identical.
  const std::string now = record_timestamp_now();
  SavedConnection record = saved_from(id, *target, mode);
  record.name = name;
  record.kundennummer = target->kundennummer;
  record.user_kuerzel = kuerzel;
  record.write_mode = write_mode;
  record.last_used_at = now;

  ActiveConnection active;
  active.connection_id = id;
  active.host = target->host;
  active.port = target->port;
  active.database = target->database;
  active.username = target->username;
  active.kundennummer = target->kundennummer;
  active.user_kuerzel = kuerzel;
  active.activated_at = now;
  active.ssl_mode = mode;

  // The list entry and the active connection go into one change, so they are stored together or
  // the error returns before the sidecar is touched.
  TRY(change_connections([&](ConnectionsChange& edit) -> AppResult<void> {
    if (keep_in_list) edit.list = upsert(std::move(edit.list), record);
    edit.set_active = active;
    return {};
  }));
  // Is handed no connection, so the new active one must already be stored when this runs.
  vireon::reconnect_sidecar_to_active(*setup->sidecar, setup->set_write_access, setup->person);
  return ActivateOutcome{true, std::nullopt, active};
}

AppResult<void> disconnect(const Setup& setup) {
  TRY(require_installed());
  TRY(change_connections([](ConnectionsChange& edit) -> AppResult<void> {
    // Only the active connection is cleared; the saved entries and their passwords stay for a
    // later activation.
    edit.clear_active = true;
    return {};
  }));
  spdlog::info("[VIREON] disconnected — no active connection");
  vireon::reconnect_sidecar_to_active(*setup->sidecar, setup->set_write_access, setup->person);
  return {};
}

AppResult<void> forget_connection(const std::string& id) {
  TRY(require_installed());
  const auto list = TRY(load_list());
  // Forgetting an id that is not in the list counts as done, so the command can be repeated
  // without an error.
  if (!find_by_id(list, id)) return {};
  const auto key = key_for(id);
  if (!key) return fail(AppError::config(kNonUuidDelete));
  // The password goes before the entry. If the keychain refuses, the entry is still listed and can
  // be forgotten again; the other order would leave a password that no entry points to.
  TRY(delete_credential(*key));
  spdlog::info("[VIREON] forgot connection {}: keychain item {} deleted", id, *key);
  TRY(change_connections([&](ConnectionsChange& edit) -> AppResult<void> {
    std::erase_if(edit.list, [&](const SavedConnection& entry) { return entry.id == id; });
    return {};
  }));
  return {};
}

AppResult<std::size_t> forget_all_connections() {
  TRY(require_installed());
  const auto list = TRY(load_list());
  std::size_t deleted = 0;
  for (const auto& entry : list) {
    const auto key = key_for(entry.id);
    // An entry whose id gives no key has no password to delete. It is not counted, but it leaves
    // the list with the others below.
    if (!key) continue;
    // A failure stops here with the list still whole, so the command can be run again for the
    // passwords that remain.
    TRY(delete_credential(*key));
    ++deleted;
  }
  TRY(change_connections([](ConnectionsChange& edit) -> AppResult<void> {
    edit.list.clear();
    return {};
  }));
  spdlog::info("[VIREON] forgot all connections: {} keychain password(s) deleted", deleted);
  // Its deletion is not part of the answered count, which covers saved entries only.
  delete_unowned_active_password();
  return deleted;
}

AppResult<SavedConnection> set_write_mode(const std::string& connection_id, const std::optional<std::string>& mode) {
  // An invalid mode is refused before the list is read, with the validator's own code as the
  // message.
  auto checked = validate_write_mode(mode);
  if (!checked) return fail(AppError::config(checked.error().code));
  if (!find_by_id(TRY(load_list()), connection_id)) return fail(AppError::config("no saved connection with that id"));
  std::optional<SavedConnection> changed;
  TRY(change_connections([&](ConnectionsChange& edit) -> AppResult<void> {
    // Looks the entry up again inside the change, because the list may have been edited since the
    // check above. The edit either fills "changed" or fails, so the dereferences after it always
    // have a value.
    auto it = std::find_if(edit.list.begin(), edit.list.end(),
                           [&](const SavedConnection& entry) { return entry.id == connection_id; });
    if (it == edit.list.end()) return fail(AppError::config("no saved connection with that id"));
    it->write_mode = *checked;
    changed = *it;
    return {};
  }));
  // Nothing here restarts the connector, so a running one keeps the mode it was started with.
  // Passing no mode withdraws the declaration.
  spdlog::info("[VIREON] connection {} write transport = {} (takes effect on respawn)", connection_id,
               changed->write_mode ? *changed->write_mode : std::string("undeclared — writes refused"));
  return *changed;
}

// ----- Tests -----

AppResult<ProbeOutcome> probe_saved_connection(const Setup& setup, const std::string& id) {
  TRY(require_installed());
  const Json settings = settings_of(TRY(load_config()));
  auto connection = find_by_id(list_in(settings), id);
  // The connection from the older settings may not be in the list yet, so its derived id is
  // answered from those settings directly.
  if (!connection && id == derived_legacy_id()) {
    connection = legacy_entry(settings, derived_legacy_id());
    // The older settings name the mode they were set up with; a probe never asks for less.
    if (connection && settings.contains("ssl_mode") && settings["ssl_mode"].is_string()) {
      connection->ssl_mode = parse_ssl_mode(settings["ssl_mode"].get<std::string>()).value_or(kDefaultSslMode);
    }
  }
  if (!connection) return fail(AppError::config(kNoLongerExists));

  std::optional<std::string> account;
  // The password belonging to the older settings lies under one fixed account name; other
  // connections use a key made from their id.
  if (connection->id == derived_legacy_id()) {
    account = std::string(kVireonPasswordAccount);
  } else {
    account = key_for(connection->id);
  }
  std::optional<std::string> password;
  if (account) {
    // A keychain that cannot be read and one that holds no password both leave this empty, and
    // both are answered as a missing password.
    if (auto stored = get_credential(*account); stored) password = *stored;
  }
  if (!password) return ProbeOutcome::failed(kPasswordMissing);

  ProbeParams params;
  params.host = connection->host;
  params.port = connection->port;
  params.database = connection->database;
  params.username = connection->username;
  params.password = std::move(*password);
  params.ssl_mode = std::string(ssl_mode_text(connection->ssl_mode));
  // Hands over the shared parked tests, so a successful test of a saved connection can be saved or
  // activated like a typed one.
  return probe(params, *setup->parked, setup->probe_limits);
}

AppResult<std::optional<ProbeOutcome>> probe_active(const Setup& setup) {
  TRY(require_installed());
  const auto active = active_in(settings_of(TRY(load_config())));
  // No active connection is not an error: the empty optional becomes null in the command's answer.
  if (!active) return std::optional<ProbeOutcome>{};
  return std::optional<ProbeOutcome>{TRY(probe_saved_connection(setup, active->connection_id))};
}

// Answers success or failure as data, never as a command error. The health check decides; the info
// call only adds details to a success.
OrderedJson test_connection(const Setup& setup, const engine::Tool& tool) {
  auto health = tool.health_check();
  // A health check that itself failed is turned into a disconnected status, so its message takes
  // the same path as an ordinary lost connection.
  const engine::HealthStatus status =
      health ? *health : engine::HealthStatus::disconnected(std::move(health).error().message());
  OrderedJson out = OrderedJson::object();
  if (const auto* needs = std::get_if<engine::HealthStatus::NeedsConfiguration>(&status.state)) {
    std::string names;
    // Joins with a comma before all but the first name: "host" and "password" give "host,
    // password".
    for (const auto& name : needs->missing) names += (names.empty() ? "" : ", ") + name;
    out["message"] = "Configuration needed: " + names;
    out["success"] = false;
    return out;
  }
  if (const auto* down = std::get_if<engine::HealthStatus::Disconnected>(&status.state)) {
    out["message"] = "Connection failed: " + down->reason;
    out["success"] = false;
    return out;
  }
  // A failed info call or an unreadable answer leaves the three values null.
  Json info = Json::object();
  if (auto answer = setup->sidecar->call("vireon_connection_info", Json::object())) {
    if (auto parsed = parse_json(answer->content); parsed && parsed->is_object()) info = std::move(parsed).value();
  }
  auto copied = [&](const char* key) { return info.contains(key) ? OrderedJson(info[key]) : OrderedJson(nullptr); };
  // OrderedJson keeps the order of insertion, so the order of these assignments is the order of
  // keys in the answer.
  out["database"] = copied("database");
  out["encrypted"] = copied("encrypted");
  out["host"] = copied("host");
  out["message"] = "Successfully connected to Vireon database";
  out["success"] = true;
  return out;
}

// ----- The connector -----

OrderedJson sidecar_status(const Setup& setup) {
  return setup->sidecar->status(vireon_is_configured()).to_json();
}

// Guards the commands that take a connector id, so a wrong one is refused before flags, passwords
// or the sidecar are touched.
AppResult<void> require_known_connector(const std::string& id) {
  if (id != kConnectorId) return fail(AppError::config("unknown connector: " + id));
  return {};
}

AppResult<OrderedJson> set_connector_enabled(const Setup& setup, const std::string& id, bool enabled) {
  TRY(require_known_connector(id));
  // The flag is stored before the sidecar is started or stopped, so a storage error leaves the
  // sidecar as it was. The empty second value asks for no change to the other flag, where
  // remove_connector sets both to false.
  TRY(set_vireon_tool_flags(ToolFlagsChange{enabled, std::nullopt}));
  spdlog::warn("[CONNECTOR] vireon {}", enabled ? "ENABLED" : "DISABLED");
  if (enabled) {
    // A failed start does not take the enabling back; the caller sees the state in the status
    // answered below.
    if (auto started = vireon::start_vireon_sidecar(*setup->sidecar, setup->person); !started) {
      spdlog::info("[CONNECTOR] vireon enabled but not started: {}", started.error().message());
    }
  } else {
    setup->sidecar->shutdown();
  }
  // Needed after a shutdown as well, so the write access flag does not keep the value of a
  // connector that has stopped.
  vireon::sync_write_access_from_sidecar(*setup->sidecar, setup->set_write_access);
  return sidecar_status(setup);
}

AppResult<OrderedJson> remove_connector(const Setup& setup, const std::string& id) {
  TRY(require_known_connector(id));
  // Stopped first, so the connector is not running while its password is taken away.
  setup->sidecar->shutdown();
  // A failure here returns before the flags change, so the tool still counts as set up and the
  // removal can be repeated. The older write password below only earns a warning.
  TRY(clear_vireon_password());
  if (auto cleared = clear_vireon_write_password(); !cleared) {
    spdlog::warn("[CONNECTOR] legacy write credential could not be cleared (harmless): {}", cleared.error().message());
  }
  TRY(set_vireon_tool_flags(ToolFlagsChange{false, false}));
  delete_unowned_active_password();
  spdlog::warn("[CONNECTOR] vireon REMOVED — credentials forgotten, sidecar stopped");
  return sidecar_status(setup);
}

// Works for any type with a to_json method. An empty vector gives an empty array, not null.
template <typename T>
OrderedJson array_of(const std::vector<T>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

} // namespace

ConnectionCommands make_connection_commands(ConnectionCommandsSetup setup_value) {
  // The lambdas below share this one setup through the pointer they capture, so it lives as long
  // as any of them, and they see the same parked tests. The sidecar is a plain pointer and is not
  // kept alive by it.
  const Setup setup = std::make_shared<const ConnectionCommandsSetup>(std::move(setup_value));
  ConnectionCommands commands;

  commands.vireon_save_connection = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // TRY returns the argument error at once, so a missing or malformed argument stops the command
    // before its helper runs.
    auto connection_id = TRY(args.required<std::string>("connectionId"));
    auto name = TRY(args.optional<std::string>("name"));
    return TRY(save_connection(setup, connection_id, name)).to_json();
  };
  commands.vireon_save_connection_fields = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto target_id = TRY(args.optional<std::string>("targetId"));
    auto name = TRY(args.optional<std::string>("name"));
    auto params = TRY(args.required("params", &ProbeParams::read));
    return TRY(save_connection_fields(setup, target_id, name, params)).to_json();
  };
  commands.vireon_update_connection = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto connection_id = TRY(args.required<std::string>("connectionId"));
    auto target_id = TRY(args.required<std::string>("targetId"));
    auto name = TRY(args.optional<std::string>("name"));
    return TRY(update_connection(setup, connection_id, target_id, name)).to_json();
  };
  commands.vireon_list_connections = [](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return array_of(TRY(list_connections()));
  };

  commands.vireon_activate_connection = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto connection_id = TRY(args.required<std::string>("connectionId"));
    auto save = TRY(args.required("save", &SaveChoice::read));
    return TRY(activate_connection(setup, connection_id, save)).to_json();
  };
  commands.vireon_active_connection = [](const CommandContext&, const ArgReader&) -> CommandAnswer {
    // Asked before the installed check, so a fresh install is told null, the same answer as for no
    // active connection.
    if (not_set_up()) return OrderedJson(nullptr);
    TRY(require_installed());
    const auto active = active_in(settings_of(TRY(load_config())));
    return active ? active->to_json() : OrderedJson(nullptr);
  };
  commands.vireon_disconnect = [setup](const CommandContext&, const ArgReader&) -> CommandAnswer {
    TRY(disconnect(setup));
    return OrderedJson(nullptr);
  };
  commands.vireon_forget_connection = [](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    TRY(forget_connection(id));
    return OrderedJson(nullptr);
  };
  commands.vireon_forget_all_connections = [](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return OrderedJson(TRY(forget_all_connections()));
  };
  commands.vireon_set_write_mode = [](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto connection_id = TRY(args.required<std::string>("connectionId"));
    auto mode = TRY(args.optional<std::string>("mode"));
    return TRY(set_write_mode(connection_id, mode)).to_json();
  };
  commands.vireon_connection_target = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto connection_id = TRY(args.required<std::string>("connectionId"));
    // Only looks at the parked test, so showing the target does not use it up.
    const auto target = setup->parked->write_target(connection_id);
    if (!target) return fail(CommandFailure(AppError::config(kTestExpired)));
    return target->to_json();
  };

  commands.vireon_probe_connection = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto params = TRY(args.required("params", &ProbeParams::read));
    // Has no installed check, so the first server can be tested before the tool is set up. A
    // failed test is an ordinary outcome, not a command error.
    return probe(params, *setup->parked, setup->probe_limits).to_json();
  };
  commands.vireon_probe_saved_connection = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    return TRY(probe_saved_connection(setup, id)).to_json();
  };
  commands.vireon_probe_active = [setup](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const auto outcome = TRY(probe_active(setup));
    return outcome ? outcome->to_json() : OrderedJson(nullptr);
  };
  commands.vireon_probe_server = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto host = TRY(args.required<std::string>("host"));
    // A fresh install asks about the server of its first practice before anything is set up.
    if (!not_set_up()) TRY(require_installed());
    return server_status(host, setup->practice_server).to_json();
  };
  commands.test_vireon_connection = [setup](const CommandContext& context, const ArgReader&) -> CommandAnswer {
    // Fetched on each call rather than once here, so a tool built after these commands were made
    // is still found.
    const auto tool = setup->vireon_tool ? setup->vireon_tool() : nullptr;
    if (!tool) return not_available_yet(context.command);
    return test_connection(setup, *tool);
  };

  commands.list_connectors = [](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const auto config = TRY(load_config());
    // A keychain that cannot be read counts as holding no password here.
    const auto stored = get_credential(kVireonPasswordAccount);
    // Two layers are checked: whether the keychain could be read, and whether it held a password.
    return array_of(info::connector_info_from(config, stored && stored->has_value()));
  };
  commands.set_connector_enabled = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    auto enabled = TRY(args.required<bool>("enabled"));
    return TRY(set_connector_enabled(setup, id, enabled));
  };
  commands.remove_connector = [setup](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    return TRY(remove_connector(setup, id));
  };
  // The running connector's tools as the supervisor holds them; never starts one.
  commands.list_vireon_tools = [setup](const CommandContext&, const ArgReader&) -> CommandAnswer {
    OrderedJson out = OrderedJson::array();
    for (const auto& tool : setup->sidecar->list_tools()) out.push_back(tool.to_json());
    return out;
  };
  commands.vireon_sidecar_status = [setup](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return sidecar_status(setup);
  };
  commands.vireon_sidecar_restart = [setup](const CommandContext&, const ArgReader&) -> CommandAnswer {
    setup->sidecar->restart();
    // A failed start is only logged, and the status answered below shows where the sidecar ended
    // up.
    if (auto started = vireon::start_vireon_sidecar(*setup->sidecar, setup->person); !started) {
      spdlog::warn("[SIDECAR] restart could not reconnect: {}", started.error().message());
    }
    vireon::sync_write_access_from_sidecar(*setup->sidecar, setup->set_write_access);
    return sidecar_status(setup);
  };
  commands.vireon_reconnect_active = [setup](const CommandContext&, const ArgReader&) -> CommandAnswer {
    vireon::reconnect_sidecar_to_active(*setup->sidecar, setup->set_write_access, setup->person);
    return OrderedJson(nullptr);
  };
  return commands;
}

} // namespace corvella::commands
