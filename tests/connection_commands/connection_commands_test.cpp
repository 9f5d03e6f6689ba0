// The saving, listing, activation and removal commands and the connection tests, through the command
// runner with JSON arguments: the throwaway PostgreSQL's plain server is the practice, the fake
// connector the connector.

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "connection_commands/connection_commands_support.hpp"
#include "connections/connection_store.hpp"
#include "support/postgres.hpp"
#include "util/random.hpp"

namespace corvella::commands::test {
namespace {

using connections::SavedConnection;
using corvella::test::postgres_env;

// Compared whole, prefix included. The tests expect this one text for an id that was never given
// out, for one an activation has used up, and for one that is no UUID ("nope"), so a caller can't
// tell these cases apart.
constexpr const char* kExpired =
    "Configuration error: that connection test has expired — please test the connection again";

// Builds the entry in memory only; it counts as saved once it goes through write_vireon_settings()
// or store_connection(). Port and username are fixed, so two entries made here differ just in what
// the caller passes. Customer number, name, write mode and SSL mode keep their defaults, and a
// test that depends on one sets it afterwards.
SavedConnection stored(std::string id, std::string host, std::optional<std::string> last_used,
                       std::string database = "praxis") {
  SavedConnection connection;
  connection.id = std::move(id);
  connection.host = std::move(host);
  connection.port = 5432;
  connection.database = std::move(database);
  connection.username = "praxis";
  connection.last_used_at = std::move(last_used);
  return connection;
}

// The array keeps the order of the list, which the ordering test relies on. Other keys of extra
// survive, but a "connections" key in it would be replaced.
Json settings_with(const std::vector<SavedConnection>& list, const Json& extra = Json::object()) {
  Json settings = extra;
  Json array = Json::array();
  // The round trip through text needs only a dump() from what to_json() returns, so that type need
  // not be Json itself.
  for (const auto& entry : list) array.push_back(Json::parse(entry.to_json().dump()));
  settings["connections"] = array;
  return settings;
}

// What the running fake connector was started with.
Json connector_env(vireon::VireonSidecar& sidecar) {
  // The fake connector answers the query with JSON text whose "env" object holds its variables, so
  // a test can see which server and password the connector process really got, not just what the
  // settings file says.
  auto answer = sidecar.call("vireon_query", Json::object());
  EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
  // The failure is already recorded above. The empty object keeps the caller going without
  // touching the missing answer: a lookup such as env["VIREON_HOST"] then gives null and fails its
  // own comparison.
  if (!answer) return Json::object();
  return Json::parse(answer->content)["env"];
}

// Marks `id` active in the stored settings.
void make_active(const std::string& id) {
  auto config = load_config();
  // A failing ASSERT leaves only this helper, not the test that called it, so the test would go on
  // without an active connection.
  ASSERT_TRUE(config);
  // at() throws when there is no "vireon" entry, so the settings must already hold one.
  config->tools.at("vireon").settings["active"] = Json{{"connection_id", id},
                                                       {"host", "h"},
                                                       {"port", 5432},
                                                       {"database", "d"},
                                                       {"username", "u"},
                                                       {"kundennummer", "1"},
                                                       {"user_kuerzel", nullptr},
                                                       {"activated_at", "2026-03-01T08:00:00.000Z"}};
  ASSERT_TRUE(save_config(*config));
}

// Follows one parked test through two saves. The stored list grows from 0 to 2 with the first save
// (the new entry and the carried-over one) and to 3 with the second.
TEST_F(ConnectionCommandsTest, ProbeSaveAndList) {
  // Before anything is saved the older single connection is listed, its password read from its own item.
  Answer listed = run("vireon_list_connections");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["id"], "legacy");
  EXPECT_EQ(listed.value[0]["from_settings"], true);
  EXPECT_EQ(listed.value[0]["password_missing"], true);
  // Only the keychain changes here, not the settings, and the next listing already shows it: the
  // flag is worked out when listing, not stored.
  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "legacy-secret"));
  EXPECT_EQ(run("vireon_list_connections").value[0]["password_missing"], false);
  EXPECT_EQ(stored_list().size(), 0u) << "listing carries nothing over";

  const std::string test_id = probe_ok(plain_params());
  // Neither the server nor the password is passed: both come from the parked test the id names.
  // The spaces around the name are there to be trimmed.
  Answer saved = run("vireon_save_connection", Json{{"connectionId", test_id}, {"name", "  Praxis Nord  "}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value["name"], "Praxis Nord");
  EXPECT_EQ(saved.value["host"], postgres_env().host);
  EXPECT_EQ(saved.value["kundennummer"], postgres_env().kundennummer);
  EXPECT_EQ(saved.value["password_missing"], false);
  EXPECT_EQ(saved.value["write_mode"], nullptr);
  const std::string id = saved.value["id"];
  EXPECT_TRUE(is_uuid(id));
  // The password is kept under the new connection's own id, apart from the older connection's
  // item, so deleting one doesn't lose the other.
  EXPECT_EQ(password_of(id), postgres_env().read_only.password);

  // The older entry was carried over behind it, with its password copied.
  const auto list = stored_list();
  ASSERT_EQ(list.size(), 2u);
  // The new entry goes in front and the carried-over one behind it. The older connection gets an
  // id of its own here, since its password is now found under list[1].id.
  EXPECT_EQ(list[0].id, id);
  EXPECT_EQ(list[1].host, "db.praxis.test");
  EXPECT_EQ(password_of(list[1].id), "legacy-secret");

  // The test stays parked: saving it again gives a second connection; a blank name is no name.
  Answer again = run("vireon_save_connection", Json{{"connectionId", test_id}, {"name", "   "}});
  ASSERT_TRUE(again.ok);
  EXPECT_NE(again.value["id"], id);
  EXPECT_EQ(again.value["name"], nullptr);

  // A password removed outside the program shows in the list.
  ASSERT_TRUE(delete_credential(*connections::key_for(id)));
  listed = run("vireon_list_connections");
  ASSERT_EQ(listed.value.size(), 3u);
  // Both sides are booleans: of the three entries only the one whose item was just deleted may be
  // marked. The second save and the carried-over entry must still find their own passwords.
  for (const auto& entry : listed.value) EXPECT_EQ(entry["password_missing"], entry["id"] == id) << entry.dump();

  // An unknown test id.
  Answer expired = run("vireon_save_connection", Json{{"connectionId", uuid_v4()}});
  EXPECT_FALSE(expired.ok);
  EXPECT_EQ(expired.error_message(), kExpired);
}

// Used connections come first, the latest on top, then the unused ones by host and then by
// database. Here c (2 March) precedes b (1 March), then come the "alpha" entries with database "y"
// before "z", and "zeta" ends the list.
TEST_F(ConnectionCommandsTest, ListingIsInDisplayOrder) {
  const auto a = stored("0e8f7c3a-1111-4b5c-8d9e-000000000001", "zeta", std::nullopt);
  const auto b = stored("0e8f7c3a-1111-4b5c-8d9e-000000000002", "host", std::string("2026-03-01T08:00:00.000Z"));
  const auto c = stored("0e8f7c3a-1111-4b5c-8d9e-000000000003", "host", std::string("2026-03-02T08:00:00.000Z"));
  const auto d = stored("0e8f7c3a-1111-4b5c-8d9e-000000000004", "alpha", std::nullopt, "z");
  const auto e = stored("0e8f7c3a-1111-4b5c-8d9e-000000000005", "alpha", std::nullopt, "y");
  const auto f = stored("0e8f7c3a-1111-4b5c-8d9e-000000000006", "alpha", std::nullopt, "y");
  // f is stored ahead of e although its id is the higher one. The two are equal in host, database
  // and last use, so the expected f, e shows that ties keep the stored order and aren't settled by
  // ascending id.
  write_vireon_settings(settings_with({a, b, c, d, f, e}));
  // One password is enough: the first two rows of the answer then differ in the flag, which shows
  // it is looked up per entry.
  ASSERT_TRUE(set_credential(*connections::key_for(c.id), "pw"));

  const Answer listed = run("vireon_list_connections");
  ASSERT_TRUE(listed.ok);
  std::vector<std::string> order;
  for (const auto& entry : listed.value) order.push_back(entry["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{c.id, b.id, f.id, e.id, d.id, a.id}));
  EXPECT_EQ(listed.value[0]["password_missing"], false);
  EXPECT_EQ(listed.value[1]["password_missing"], true);
  EXPECT_EQ(stored_list().size(), 6u) << "listing writes nothing";
}

// Both entries have the same outdated host, so the address can't decide anything. Only the
// customer number differs: the first has 999999, the second the number the probed server reports.
TEST_F(ConnectionCommandsTest, UpdateRefusesAnotherCustomerNumber) {
  auto other = stored(uuid_v4(), "old-host", std::nullopt);
  other.kundennummer = "999999";
  auto same = stored(uuid_v4(), "old-host", std::nullopt);
  same.kundennummer = postgres_env().kundennummer;
  same.name = "Kept name";
  same.write_mode = "live";
  write_vireon_settings(settings_with({other, same}));
  // Taken after the settings are written and before the refused call, so comparing the whole text
  // later catches a change to either entry, not just to the target.
  const std::string before = config_text();
  const std::string test_id = probe_ok(plain_params());

  Answer mismatch = run("vireon_update_connection", Json{{"connectionId", test_id}, {"targetId", other.id}});
  // A mismatch is a regular answer: the command itself succeeds, and the refusal stands in the
  // value's own "ok" and "error_code". Code that looks only at the command's success would take it
  // for an update.
  ASSERT_TRUE(mismatch.ok) << mismatch.value.dump();
  EXPECT_EQ(mismatch.value, Json::parse(R"({"ok":false,"error_code":"kundennummer_mismatch","connection":null})"));
  EXPECT_EQ(config_text(), before);
  // The keychain is outside the settings file, so the text comparison can't cover it. A refused
  // update must not leave the probed password under the target's id either.
  EXPECT_FALSE(password_of(other.id));

  // Uses the same test id as the refused call, so a mismatch here doesn't use up the test. A
  // refused activation does, as the activation test shows.
  Answer updated =
      run("vireon_update_connection", Json{{"connectionId", test_id}, {"targetId", same.id}, {"name", " "}});
  ASSERT_TRUE(updated.ok);
  EXPECT_EQ(updated.value["ok"], true);
  EXPECT_EQ(updated.value["error_code"], nullptr);
  EXPECT_EQ(updated.value["connection"]["host"], postgres_env().host);
  // The server's details come from the test, while the name and the write mode belong to the entry
  // and stay. A blank name means "leave it", not "clear it".
  EXPECT_EQ(updated.value["connection"]["name"], "Kept name");
  EXPECT_EQ(updated.value["connection"]["write_mode"], "live");
  // The updated entry was stored second and is now first, so an update moves its entry to the
  // front.
  EXPECT_EQ(stored_list().front().id, same.id);
  EXPECT_EQ(password_of(same.id), postgres_env().read_only.password);

  // The test id is still good, so the answer is about the missing target and not about an expired
  // test.
  Answer gone = run("vireon_update_connection", Json{{"connectionId", test_id}, {"targetId", uuid_v4()}});
  EXPECT_EQ(gone.error_message(), "Configuration error: that saved connection no longer exists");
}

// Saves typed fields without a connection test, so nothing confirms the customer number again. It
// may stay only while the entry still points at the same database.
TEST_F(ConnectionCommandsTest, SavingFieldsOverAConnectionKeepsWhatStillHolds) {
  auto target = stored(uuid_v4(), "db.praxis.test", std::string("2026-03-01T08:00:00.000Z"));
  target.kundennummer = "4711";
  target.name = "Praxis";
  target.user_kuerzel = "AB";
  write_vireon_settings(settings_with({target}));
  ASSERT_TRUE(set_credential(*connections::key_for(target.id), "old"));

  // Host and username differ from the stored ones only by outer spaces. After trimming it is the
  // same server, database and user, so what was read from that database still holds. The empty
  // password means "keep the stored one".
  Json params{
      {"host", " db.praxis.test "}, {"port", 5432}, {"database", "praxis"}, {"username", " praxis "}, {"password", ""}};
  Answer same = run("vireon_save_connection_fields", Json{{"targetId", target.id}, {"name", "  "}, {"params", params}});
  ASSERT_TRUE(same.ok) << same.value.dump();
  EXPECT_EQ(same.value["id"], target.id);
  EXPECT_EQ(same.value["name"], "Praxis");
  EXPECT_EQ(same.value["kundennummer"], "4711");
  EXPECT_EQ(same.value["user_kuerzel"], "AB");
  EXPECT_EQ(same.value["username"], "praxis");
  EXPECT_EQ(password_of(target.id), "old");

  // Another database: the customer number read from the old one goes.
  params["database"] = "andere";
  params["password"] = "new";
  // Only the database and the password differ from the call before. The customer number becomes
  // null even though the entry keeps its id, and a password that isn't empty replaces the stored
  // one.
  Answer moved = run("vireon_save_connection_fields", Json{{"targetId", target.id}, {"params", params}});
  ASSERT_TRUE(moved.ok);
  EXPECT_EQ(moved.value["kundennummer"], nullptr);
  EXPECT_EQ(password_of(target.id), "new");

  // A new connection without a password; an incomplete one.
  Answer fresh =
      run("vireon_save_connection_fields",
          Json{{"params", Json{{"host", "h"}, {"port", 0}, {"database", "d"}, {"username", ""}, {"password", ""}}}});
  ASSERT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.value["password_missing"], true);
  EXPECT_NE(fresh.value["id"], target.id);
  const std::string before = config_text();
  // The host is two spaces, so nothing is left after trimming and the save is refused, although
  // the other fields are filled in. The call before passed with a one-letter host and no username.
  Answer incomplete =
      run("vireon_save_connection_fields",
          Json{{"params", Json{{"host", "  "}, {"port", 1}, {"database", "d"}, {"username", "u"}, {"password", "p"}}}});
  EXPECT_EQ(incomplete.error_message(), "Configuration error: incomplete");
  EXPECT_EQ(config_text(), before);
}

// One long run in which each step builds on the state the one before left behind, so the order
// matters. Each activation that gets as far as a decision uses up its test, which is why a new
// probe comes before each of them.
TEST_F(ConnectionCommandsTest, ActivationNewDontAndUpdate) {
  // Needed only at the very end: after disconnecting, the connector starts on the tool's own
  // settings and must be given this password.
  ASSERT_TRUE(set_credential(kVireonPasswordAccount, "legacy-secret"));
  // new, nothing matches: a fresh id, first in the list, active, the connector on it.
  std::string test_id = probe_ok(plain_params());
  Answer first = run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", "new"}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value["ok"], true);
  // A successful answer leaves the key out altogether, where vireon_update_connection sends it as
  // null.
  EXPECT_FALSE(first.value.contains("error_code"));
  const std::string id = first.value["active"]["connection_id"];
  EXPECT_TRUE(is_uuid(id));
  EXPECT_EQ(stored_list().front().id, id);
  // One timestamp serves both places, so the list entry and the active record can be compared
  // exactly.
  EXPECT_EQ(stored_list().front().last_used_at, first.value["active"]["activated_at"].get<std::string>());
  EXPECT_EQ(password_of(id), postgres_env().read_only.password);
  // Asks the connector itself, so this fails if the activation changes only the settings and
  // leaves the connector on its former server.
  Json env = connector_env(*sidecar_);
  EXPECT_EQ(env["VIREON_HOST"], postgres_env().host);
  EXPECT_EQ(env["VIREON_PORT"], std::to_string(postgres_env().plain_port));
  EXPECT_EQ(env["VIREON_DATABASE"], postgres_env().database);
  EXPECT_EQ(env["VIREON_USERNAME"], postgres_env().read_only.user);
  EXPECT_EQ(env["VIREON_PASSWORD"], postgres_env().read_only.password);
  EXPECT_EQ(env["VIREON_SSLMODE"], "disable");
  // The fixture's value starts at -1, so 0 can only come from a write after that.
  EXPECT_EQ(write_access_->load(), 0) << "the fake lists no import tool";

  // The test is used up.
  Answer reused = run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", "new"}});
  EXPECT_EQ(reused.error_message(), kExpired);
  // Looking up the target fails in the same way as activating, so a used-up test can't be read any
  // more either.
  EXPECT_EQ(run("vireon_connection_target", Json{{"connectionId", test_id}}).error_message(), kExpired);

  // A declared write mode stays with the connection when it is activated afresh (activating declares
  // nothing); new reuses the id.
  ASSERT_TRUE(run("vireon_set_write_mode", Json{{"connectionId", id}, {"mode", "live"}}).ok);
  const std::size_t saved_count = stored_list().size();
  test_id = probe_ok(plain_params());
  Answer target = run("vireon_connection_target", Json{{"connectionId", test_id}});
  EXPECT_EQ(target.value["kundennummer"], postgres_env().kundennummer);
  // The object form {"new": null} is taken like the plain string "new" used above.
  Answer second = run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", Json{{"new", nullptr}}}});
  ASSERT_TRUE(second.ok);
  // The probe reached the server that is already saved, so "new" finds that entry and takes over
  // its id. The list keeps its length instead of gaining a twin.
  EXPECT_EQ(second.value["active"]["connection_id"], id);
  EXPECT_EQ(stored_list().size(), saved_count);
  EXPECT_EQ(stored_list().front().write_mode, std::optional<std::string>("live"));

  // update naming a connection of another customer number: refused, the test used up, nothing changed.
  auto foreign = stored(uuid_v4(), "elsewhere", std::nullopt);
  // No real probe here can match this number, so an update naming the entry has to be refused.
  foreign.kundennummer = "999999";
  ASSERT_TRUE(connections::store_connection(foreign));
  const std::string before = config_text();
  test_id = probe_ok(plain_params());
  Answer refused =
      run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", Json{{"update", foreign.id}}}});
  ASSERT_TRUE(refused.ok);
  // This refusal has two keys only; the one from vireon_update_connection also has "connection".
  EXPECT_EQ(refused.value, Json::parse(R"({"ok":false,"error_code":"kundennummer_mismatch"})"));
  EXPECT_EQ(config_text(), before);
  // The settings are untouched but the test is gone: to try again, the connection must be probed
  // again.
  EXPECT_FALSE(parked_->write_target(test_id));

  // dont, nothing matches (the saved ones are forgotten): the list stays, the id is active only.
  ASSERT_TRUE(run("vireon_forget_all_connections").ok);
  test_id = probe_ok(plain_params());
  Answer dont = run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", "dont"}});
  ASSERT_TRUE(dont.ok);
  const std::string dont_id = dont.value["active"]["connection_id"];
  for (const auto& entry : stored_list()) EXPECT_NE(entry.id, dont_id);
  // The password is stored under the active id although no list entry has that id. Forgetting all
  // connections must therefore look at the active record too, which ForgetAndForgetAll checks.
  EXPECT_EQ(password_of(dont_id), postgres_env().read_only.password);
  EXPECT_EQ(run("vireon_active_connection").value["connection_id"], dont_id);

  // update of a connection without a customer number that no longer matches (its host changed): it is
  // overwritten and keeps its name and Kürzel.
  auto renamed = stored(uuid_v4(), "old-host", std::nullopt);
  renamed.name = "Praxis Süd";
  renamed.user_kuerzel = "XY";
  ASSERT_TRUE(connections::store_connection(renamed));
  test_id = probe_ok(plain_params());
  Answer update =
      run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", Json{{"update", renamed.id}}}});
  ASSERT_TRUE(update.ok) << update.value.dump();
  EXPECT_EQ(update.value["active"]["connection_id"], renamed.id);
  // The short sign comes from the saved entry and reaches the active record too, so the two agree
  // after the update.
  EXPECT_EQ(update.value["active"]["user_kuerzel"], "XY");
  EXPECT_EQ(stored_list().front().name, std::optional<std::string>("Praxis Süd"));
  EXPECT_EQ(stored_list().front().host, postgres_env().host);

  // Disconnecting starts the connector on the tool's own settings.
  Answer off = run("vireon_disconnect");
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.value, nullptr);
  EXPECT_EQ(run("vireon_active_connection").value, nullptr);
  env = connector_env(*sidecar_);
  EXPECT_EQ(env["VIREON_HOST"], "db.praxis.test");
  EXPECT_EQ(env["VIREON_PASSWORD"], "legacy-secret");
  EXPECT_EQ(env["VIREON_SSLMODE"], "require");
}

TEST_F(ConnectionCommandsTest, ForgetAndForgetAll) {
  const auto one = stored(uuid_v4(), "one", std::nullopt);
  const auto two = stored(uuid_v4(), "two", std::nullopt);
  const auto odd = stored("not-a-uuid", "odd", std::nullopt);
  write_vireon_settings(settings_with({one, two, odd}));
  // The third entry is left out because its id is no UUID, and the commands below refuse such an
  // id as a keychain key.
  for (const auto& entry : {one, two}) ASSERT_TRUE(set_credential(*connections::key_for(entry.id), "pw-" + entry.host));

  const std::string before = config_text();
  // Forgetting an id that isn't stored succeeds and writes nothing, so repeating the command does
  // no harm.
  Answer unknown = run("vireon_forget_connection", Json{{"id", uuid_v4()}});
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.value, nullptr);
  EXPECT_EQ(config_text(), before);
  // This entry does exist, yet it is refused before the list changes. It can only go with the
  // whole list, as below.
  EXPECT_EQ(run("vireon_forget_connection", Json{{"id", "not-a-uuid"}}).error_message(),
            "Configuration error: refusing to delete a non-UUID Keychain key");
  EXPECT_EQ(config_text(), before);

  ASSERT_TRUE(run("vireon_forget_connection", Json{{"id", one.id}}).ok);
  EXPECT_FALSE(password_of(one.id));
  EXPECT_EQ(password_of(two.id), "pw-two");
  // Three entries less one: the second one and the one without a UUID remain.
  EXPECT_EQ(stored_list().size(), 2u);

  // An active connection that no saved entry owns ('dont') loses its password with the rest.
  const std::string orphan = uuid_v4();
  ASSERT_TRUE(set_credential(*connections::key_for(orphan), "orphan-pw"));
  make_active(orphan);

  Answer all = run("vireon_forget_all_connections");
  ASSERT_TRUE(all.ok);
  // Two entries were left and one is counted. The active connection's password is deleted as well
  // but adds nothing to the count, as no list entry stands behind it.
  EXPECT_EQ(all.value, 1) << "the entry with another id is removed, not counted";
  EXPECT_TRUE(stored_list().empty());
  EXPECT_FALSE(password_of(two.id));
  EXPECT_FALSE(password_of(orphan));
  // The active record stays although its password is gone; forgetting doesn't disconnect.
  EXPECT_TRUE(stored_settings().contains("active"));
  EXPECT_EQ(run("vireon_forget_all_connections").value, 0);
}

TEST_F(ConnectionCommandsTest, WriteModeIsValidated) {
  const auto entry = stored(uuid_v4(), "one", std::nullopt);
  // Disabled: the write mode may still be declared.
  write_entry(false, true, settings_with({entry}));
  // Each row gives the arguments, the mode expected afterwards and the expected error, where an
  // empty text stands for success. Outer spaces are trimmed but case counts, so " live " passes
  // and "LIVE" doesn't. An empty mode, null and a missing key all clear the mode.
  const struct {
    Json args;
    Json stored;
    std::string error;
  } cases[] = {
      {Json{{"mode", " live "}}, "live", ""},
      {Json{{"mode", "offline"}}, "offline", ""},
      {Json{{"mode", "LIVE"}}, nullptr, "Configuration error: write_mode_not_recognised"},
      {Json{{"mode", "online"}}, nullptr, "Configuration error: write_mode_not_recognised"},
      {Json{{"mode", ""}}, nullptr, ""},
      {Json{{"mode", nullptr}}, nullptr, ""},
      {Json::object(), nullptr, ""},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["connectionId"] = entry.id;
    // Read anew for each row, since the successful rows rewrite the settings. The entry is shared
    // by the rows: "offline" from the second is still stored while the next two are refused, and
    // the empty mode then clears it.
    const std::string before = config_text();
    const Answer answer = run("vireon_set_write_mode", args);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error_message(), c.error) << args.dump();
      EXPECT_EQ(config_text(), before);
      continue;
    }
    ASSERT_TRUE(answer.ok) << args.dump();
    EXPECT_EQ(answer.value["write_mode"], c.stored) << args.dump();
    EXPECT_EQ(stored_list().front().write_mode.has_value(), !c.stored.is_null());
  }
  EXPECT_EQ(run("vireon_set_write_mode", Json{{"connectionId", uuid_v4()}, {"mode", "live"}}).error_message(),
            "Configuration error: no saved connection with that id");
}

// Goes from the outside in: arguments of the wrong type, a missing key, ids that name nothing, and
// last a password the server rejects. The settings text must be the same after each group.
TEST_F(ConnectionCommandsTest, BadInputAnswersItsErrorAndChangesNothing) {
  const auto entry = stored(uuid_v4(), "one", std::nullopt);
  write_vireon_settings(settings_with({entry}));
  // Gives the rows below a valid test id, so in those that use it only the named argument can be
  // at fault.
  const std::string test_id = probe_ok(plain_params());
  const std::string before = config_text();
  // A fault inside a nested object is reported under the top-level argument: port 70000 doesn't
  // fit the 16-bit port, and the answer names "params". An unknown save choice and an update with
  // a number for an id both name "save".
  const struct {
    const char* command;
    Json args;
    const char* key; // the argument the bridge names
  } wrong_types[] = {
      {"vireon_save_connection", Json{{"connectionId", 5}}, "connectionId"},
      {"vireon_save_connection", Json{{"connectionId", test_id}, {"name", 5}}, "name"},
      {"vireon_save_connection_fields", Json{{"params", Json{{"host", "h"}}}}, "params"},
      {"vireon_save_connection_fields", Json{{"targetId", true}, {"params", plain_params()}}, "targetId"},
      {"vireon_update_connection", Json{{"connectionId", test_id}, {"targetId", nullptr}}, "targetId"},
      {"vireon_activate_connection", Json{{"connectionId", test_id}, {"save", "maybe"}}, "save"},
      {"vireon_activate_connection", Json{{"connectionId", test_id}, {"save", Json{{"update", 7}}}}, "save"},
      {"vireon_forget_connection", Json{{"id", Json::array()}}, "id"},
      {"vireon_set_write_mode", Json{{"connectionId", entry.id}, {"mode", 1}}, "mode"},
      {"vireon_probe_connection",
       Json{{"params", Json{{"host", "h"}, {"port", 70000}, {"database", "d"}, {"username", "u"}, {"password", "p"}}}},
       "params"},
      {"vireon_probe_saved_connection", Json{{"id", 1}}, "id"},
      {"set_connector_enabled", Json{{"id", "vireon"}, {"enabled", "yes"}}, "enabled"},
      {"remove_connector", Json{{"id", nullptr}}, "id"},
  };
  for (const auto& c : wrong_types) {
    const Answer answer = run(c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    // Here the failure is plain text from the bridge, not an error body with code and message, so
    // error_message() can't be used on it.
    ASSERT_TRUE(answer.value.is_string());
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
    // Only the beginning is fixed: what follows the colon explains the type error and may be
    // worded differently from row to row.
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(prefix)) << answer.value.dump();
    EXPECT_EQ(config_text(), before) << c.command;
  }
  // A missing key is worded by the bridge as such.
  const Answer missing = run("vireon_save_connection", Json::object());
  EXPECT_EQ(missing.value, "command vireon_save_connection missing required key connectionId");
  EXPECT_EQ(config_text(), before);
  // The test is still parked: no body ran.
  EXPECT_TRUE(parked_->write_target(test_id));

  // Unknown ids.
  EXPECT_EQ(run("vireon_save_connection", Json{{"connectionId", "nope"}}).error_message(), kExpired);
  EXPECT_EQ(run("vireon_activate_connection", Json{{"connectionId", test_id}, {"save", Json{{"update", uuid_v4()}}}})
                .error_message(),
            "Configuration error: that saved connection no longer exists");
  EXPECT_EQ(run("vireon_probe_saved_connection", Json{{"id", uuid_v4()}}).error_message(),
            "Configuration error: that saved connection no longer exists");
  EXPECT_EQ(config_text(), before);

  // A password of 10,000 characters is refused by the server, and nothing is parked.
  const std::size_t parked = parked_->size();
  const Answer long_password = run("vireon_probe_connection", Json{{"params", plain_params(std::string(10'000, 'x'))}});
  ASSERT_TRUE(long_password.ok);
  EXPECT_EQ(long_password.value, Json::parse(R"({"ok":false,"error_code":"auth_failed"})"));
  EXPECT_EQ(parked_->size(), parked);
}

TEST_F(ConnectionCommandsTest, SavedAndActiveConnectionsAreProbedWithTheirPasswords) {
  // An entry for the real test server, still without a password, so the same entry can be probed
  // before and after its password is stored.
  auto entry = stored(uuid_v4(), postgres_env().host, std::nullopt, postgres_env().database);
  entry.port = static_cast<std::uint16_t>(postgres_env().plain_port);
  entry.username = postgres_env().read_only.user;
  entry.ssl_mode = connections::SslMode::Disable;
  const auto odd = stored("not-a-uuid", "odd", std::nullopt);
  write_vireon_settings(settings_with({entry, odd}));

  // A missing password is an answer with an error code, while an unknown id is a failure of the
  // command. The entry whose id is no UUID exists, so it gets the first kind.
  EXPECT_EQ(run("vireon_probe_saved_connection", Json{{"id", entry.id}}).value,
            Json::parse(R"({"ok":false,"error_code":"password_missing"})"));
  EXPECT_EQ(run("vireon_probe_saved_connection", Json{{"id", "not-a-uuid"}}).value,
            Json::parse(R"({"ok":false,"error_code":"password_missing"})"));
  // The listing uses "legacy" as the id of the connection from the tool's own settings. It is no
  // saved entry, so it can't be probed by that id.
  EXPECT_EQ(run("vireon_probe_saved_connection", Json{{"id", "legacy"}}).error_message(),
            "Configuration error: that saved connection no longer exists");

  ASSERT_TRUE(set_credential(*connections::key_for(entry.id), postgres_env().read_only.password));
  const Answer first = run("vireon_probe_saved_connection", Json{{"id", entry.id}});
  const Answer second = run("vireon_probe_saved_connection", Json{{"id", entry.id}});
  ASSERT_EQ(first.value["ok"], true) << first.value.dump();
  // Each probe parks a test of its own, even for the same saved entry, so using up one leaves the
  // other.
  EXPECT_NE(first.value["connection_id"], second.value["connection_id"]);

  EXPECT_EQ(run("vireon_probe_active").value, nullptr);
  // The active record written here names host "h", where no test server is. The probe can succeed
  // only by taking the server from the saved entry with the same id.
  make_active(entry.id);
  EXPECT_EQ(run("vireon_probe_active").value["ok"], true);
}

TEST_F(ConnectionCommandsTest, MostCommandsNeedTheConnectorInstalled) {
  // The entry is present and configured but switched off, which these commands treat like a
  // connector that isn't installed.
  write_entry(false, true, Json::object());
  for (const char* command : {"vireon_list_connections", "vireon_active_connection", "vireon_disconnect",
                              "vireon_forget_all_connections", "vireon_probe_active"}) {
    EXPECT_EQ(run(command).error_message(), "Configuration error: the vireon connector is not installed") << command;
  }
  // "x" names no parked test, yet the answer is about the connector: that check comes before the
  // test is looked up.
  EXPECT_EQ(run("vireon_save_connection", Json{{"connectionId", "x"}}).error_message(),
            "Configuration error: the vireon connector is not installed");
  // A connection may be tested while the connector is off.
  EXPECT_EQ(run("vireon_probe_connection", Json{{"params", plain_params()}}).value["ok"], true);
}

TEST_F(ConnectionCommandsTest, AFreshInstallIsSetUpByItsFirstSavedServer) {
  // There is no "vireon" entry at all, unlike the switched-off one in the test before. That
  // difference decides whether the commands answer with nothing saved or refuse.
  write_config_text(R"({"default_model": "", "models": {}, "tools": {}})");
  // Nothing saved yet: an empty list and no active connection, not a refusal.
  Answer listed = run("vireon_list_connections");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value, Json::array());
  Answer active = run("vireon_active_connection");
  ASSERT_TRUE(active.ok) << active.value.dump();
  EXPECT_EQ(active.value, nullptr);
  EXPECT_NE(run("vireon_sidecar_status").value["state"], "up");

  Json params = plain_params();
  // With "prefer" a client falls back to an unencrypted session, so the plain server can still be
  // reached, and the value can be followed into the tool's settings.
  params["ssl_mode"] = "prefer";
  Answer saved =
      run("vireon_save_connection_fields", Json{{"targetId", nullptr}, {"name", "Praxis Nord"}, {"params", params}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  const std::string id = saved.value["id"];
  EXPECT_TRUE(is_uuid(id));
  EXPECT_EQ(saved.value["name"], "Praxis Nord");
  EXPECT_EQ(saved.value["password_missing"], false);

  // The tool's own settings name the server, enabled and configured, the password in its account.
  const auto entry = load_config()->tools.at("vireon");
  EXPECT_TRUE(entry.enabled);
  EXPECT_TRUE(entry.configured);
  EXPECT_EQ(entry.settings["host"], postgres_env().host);
  EXPECT_EQ(entry.settings["port"], postgres_env().plain_port);
  EXPECT_EQ(entry.settings["database"], postgres_env().database);
  EXPECT_EQ(entry.settings["username"], postgres_env().read_only.user);
  EXPECT_EQ(entry.settings["ssl_mode"], "prefer");
  EXPECT_EQ(*get_credential(kVireonPasswordAccount), postgres_env().read_only.password);
  // The tool object in memory must have the new settings as well; checking the file and the
  // keychain alone wouldn't show that.
  const auto config = settings_tool_->config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->host, postgres_env().host);
  EXPECT_EQ(config->password, postgres_env().read_only.password);

  // One entry, the saved server itself, with its own password; the connector runs on it.
  const auto list = stored_list();
  // The tool's own settings now name the same server as the saved entry. It must not be carried
  // over a second time as an older connection, so the list has one entry, and the listing doesn't
  // mark it as coming from the settings.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, id);
  EXPECT_EQ(list[0].name, "Praxis Nord");
  EXPECT_EQ(password_of(id), postgres_env().read_only.password);
  listed = run("vireon_list_connections");
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["from_settings"], false);
  EXPECT_EQ(run("vireon_sidecar_status").value["state"], "up");
  EXPECT_EQ(connector_env(*sidecar_)["VIREON_PORT"], std::to_string(postgres_env().plain_port));

  // The saved server connects as any other.
  const Answer probed = run("vireon_probe_saved_connection", Json{{"id", id}});
  ASSERT_EQ(probed.value["ok"], true) << probed.value.dump();
  // Takes the id of the test just made for the saved server and updates that same entry, so the
  // list must still hold one connection at the end.
  const Answer activated = run("vireon_activate_connection",
                               Json{{"connectionId", probed.value["connection_id"]}, {"save", Json{{"update", id}}}});
  ASSERT_EQ(activated.value["ok"], true) << activated.value.dump();
  EXPECT_EQ(run("vireon_active_connection").value["connection_id"], id);
  EXPECT_EQ(stored_list().size(), 1u);
}

// Covers three saves: a first server with a password, a second one without, and, after a reset, a
// first one without.
TEST_F(ConnectionCommandsTest, AFirstServerWithoutAPasswordIsSavedAsMissingOne) {
  write_config_text(R"({"default_model": "", "models": {}, "tools": {}})");
  // The password "x" isn't the server's, and the save still succeeds: saving fields doesn't log in
  // first.
  Answer saved = run("vireon_save_connection_fields",
                     Json{{"targetId", nullptr}, {"name", nullptr}, {"params", plain_params("x")}});
  ASSERT_TRUE(saved.ok);
  // A second server is an ordinary save, and the tool keeps the first server's settings.
  Json other = plain_params();
  other["password"] = "";
  other["database"] = "another";
  saved = run("vireon_save_connection_fields", Json{{"targetId", nullptr}, {"name", nullptr}, {"params", other}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value["password_missing"], true);
  // Still the first server's database, not "another": only the save that creates the tool's entry
  // fills in the tool's own settings.
  EXPECT_EQ(load_config()->tools.at("vireon").settings["database"], postgres_env().database);
  EXPECT_EQ(stored_list().size(), 2u);

  write_config_text(R"({"default_model": "", "models": {}, "tools": {}})");
  // Rewriting the settings text doesn't touch the keychain. Without this the password from the
  // first save would still be there and the last check would find it.
  ASSERT_TRUE(delete_credential(kVireonPasswordAccount));
  saved = run("vireon_save_connection_fields", Json{{"targetId", nullptr}, {"name", nullptr}, {"params", other}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value["password_missing"], true);
  // The tool counts as configured once the server is named, even when no password is stored.
  EXPECT_TRUE(load_config()->tools.at("vireon").configured);
  EXPECT_FALSE(get_credential(kVireonPasswordAccount)->has_value());
}

// The counterpart to the fresh install: an entry that is present but switched off is a decision to
// respect, so saving a server is refused and neither enables the tool nor adds to the list.
TEST_F(ConnectionCommandsTest, ADisabledToolIsNotSetUpAgainBySaving) {
  write_entry(false, true, Json::object());
  Answer saved =
      run("vireon_save_connection_fields", Json{{"targetId", nullptr}, {"name", nullptr}, {"params", plain_params()}});
  EXPECT_EQ(saved.error_message(), "Configuration error: the vireon connector is not installed");
  EXPECT_FALSE(load_config()->tools.at("vireon").enabled);
  EXPECT_TRUE(stored_list().empty());
}

} // namespace
} // namespace corvella::commands::test
