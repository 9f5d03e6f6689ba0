// The saved and active connection records, their storage in the settings file and the keychain, the
// legacy carry-over, and many saves at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "connections/connection_store.hpp"
#include "connections_test_support.hpp"
#include "util/random.hpp"

namespace corvella::connections {
namespace {

using test::saved;

// Used by the tests that touch the settings file or the keychain. Tests of plain records and list
// rules use TEST and need neither.
class ConnectionStore : public test::ConnectionsTest {};

// Goes through the written text, so that tests store and read exactly the form that to_json()
// produces.
Json entry_json(const SavedConnection& c) {
  return Json::parse(c.to_json().dump());
}

// Both flags are written for the reader of the record but ignored when it is read back. They are
// set to true first, so the false values afterwards cannot simply be the ones that were stored.
// Unset optional fields are written as null, not left out.
TEST(SavedConnectionRecord, WritesEveryKeyAndReadsTheFlagsAsFalse) {
  SavedConnection c = saved("Praxis");
  c.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  c.password_missing = true;
  c.from_settings = true;
  EXPECT_EQ(to_json_text(c.to_json()),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Praxis","host":"db.praxis.test","port":5432,)"
            R"("database":"vireon","username":"praxis","ssl_mode":"prefer","kundennummer":null,"write_mode":null,)"
            R"("user_kuerzel":null,"last_used_at":null,"password_missing":true,"from_settings":true})");
  auto back = SavedConnection::read(entry_json(c));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->password_missing);
  EXPECT_FALSE(back->from_settings);
  EXPECT_EQ(back->name, "Praxis");
}

TEST(SavedConnectionRecord, ReadTable) {
  // The smallest readable record: these five fields are enough, and a missing ssl_mode becomes
  // prefer.
  const Json base = {{"id", "i"}, {"host", "h"}, {"port", 5432}, {"database", "d"}, {"username", "u"}};
  // Starts from a fresh copy of the base on each call, so a row differs from the minimal record in
  // one key only.
  auto with = [&](const char* key, Json value) {
    Json j = base;
    j[key] = std::move(value);
    return j;
  };
  auto without = [&](const char* key) {
    Json j = base;
    j.erase(key);
    return j;
  };
  struct Case {
    std::string what;
    Json value;
    bool readable;
    // The default lets rows leave the mode out, both where prefer is expected and where the record
    // is unreadable and the mode is not compared.
    SslMode mode = SslMode::Prefer;
  };
  // An unknown key is tolerated, but an unknown ssl_mode makes the whole record unreadable instead
  // of falling back to prefer. A record may also be an array read by position: ten elements are
  // accepted, nine are not, even though the missing last one would be null.
  const std::vector<Case> cases = {
      {"minimal, no ssl_mode: prefer", base, true},
      {"ssl_mode require", with("ssl_mode", " Require "), true, SslMode::Require},
      {"ssl_mode disable", with("ssl_mode", "disable"), true, SslMode::Disable},
      {"ssl_mode null", with("ssl_mode", nullptr), true},
      {"unknown ssl_mode", with("ssl_mode", "verify-full"), false},
      {"unknown key", with("colour", "blue"), true},
      {"no host", without("host"), false},
      {"port 70000", with("port", 70000), false},
      {"port \"70000\"", with("port", "70000"), false},
      {"port -1", with("port", -1), false},
      {"numeric name", with("name", 5), false},
      {"array of ten", Json::array({"i", nullptr, "h", 5432, "d", "u", nullptr, "live", nullptr, nullptr}), true},
      {"array of nine", Json::array({"i", nullptr, "h", 5432, "d", "u", nullptr, "live", nullptr}), false},
      {"a number", 5, false},
  };
  for (const auto& c : cases) {
    auto read = SavedConnection::read(c.value);
    EXPECT_EQ(static_cast<bool>(read), c.readable) << c.what;
    // The mode is compared only when a record was both expected and read, so a wrong verdict is
    // reported once and an empty result is never dereferenced.
    if (read && c.readable) {
      EXPECT_EQ(read->ssl_mode, c.mode) << c.what;
    }
  }
}

TEST(ActiveConnectionRecord, RoundTripAndRequiredFields) {
  ActiveConnection a{"0f8fad5b-d9cb-469f-a165-70867728950e",
                     "h",
                     5433,
                     "d",
                     "u",
                     "100234",
                     std::nullopt,
                     "2026-01-02T03:04:05.000Z",
                     SslMode::Require};
  EXPECT_EQ(to_json_text(a.to_json()),
            R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e","host":"h","port":5433,"database":"d",)"
            R"("username":"u","kundennummer":"100234","user_kuerzel":null,"activated_at":"2026-01-02T03:04:05.000Z",)"
            R"("ssl_mode":"require"})");
  // Compares the whole record, so a field lost in writing or reading would show here.
  EXPECT_EQ(*ActiveConnection::read(Json::parse(a.to_json().dump())), a);
  Json no_time = Json::parse(a.to_json().dump());
  // The time of activation is required: a record without it is unreadable, while an absent
  // user_kuerzel is written as null.
  no_time.erase("activated_at");
  EXPECT_FALSE(ActiveConnection::read(no_time));
}

// A choice without data may be a bare word or an object with one key and null, so "new" and
// {"dont": null} both read. "update" needs the id as text, so the bare word is refused, as is an
// object naming two choices.
TEST(Records, SaveChoiceAndOutcomes) {
  EXPECT_EQ(*SaveChoice::read("new"), SaveChoice{SaveNew{}});
  EXPECT_EQ(*SaveChoice::read(Json{{"dont", nullptr}}), SaveChoice{SaveDont{}});
  EXPECT_EQ(*SaveChoice::read(Json{{"update", "abc"}}), SaveChoice{SaveUpdate{"abc"}});
  for (const Json& bad : {Json("keep"), Json("update"), Json{{"update", 5}}, Json{{"new", nullptr}, {"dont", nullptr}},
                          Json{{"replace", "x"}}, Json(3)}) {
    EXPECT_FALSE(SaveChoice::read(bad)) << bad.dump();
  }
  EXPECT_EQ(SaveChoice::read("keep").error().message,
            "unknown variant `keep`, expected one of `new`, `dont`, `update`");
  EXPECT_EQ(to_json_text(UpdateOutcome{false, "password_missing", std::nullopt}.to_json()),
            R"({"ok":false,"error_code":"password_missing","connection":null})");
  // Unlike UpdateOutcome, which writes its missing connection as null, this outcome leaves absent
  // fields out.
  EXPECT_EQ(to_json_text(ActivateOutcome{true, std::nullopt, std::nullopt}.to_json()), R"({"ok":true})");
  // The length of a form such as 2026-01-02T03:04:05.000Z: 10 for the date, 1 for the T, 12 for
  // the time with milliseconds and 1 for the Z.
  EXPECT_EQ(record_timestamp_now().size(), 24u);
}

TEST(Storage, KeyForAndWriteModes) {
  // The id goes into the key with its letter case unchanged, so the same UUID in another case
  // would name another keychain entry.
  EXPECT_EQ(key_for("0F8FAD5B-D9CB-469F-A165-70867728950E"), "vireon_connection:0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(key_for("legacy"), std::nullopt);
  // The last group has 11 digits instead of 12, so this is no UUID and has no key.
  EXPECT_EQ(key_for("0f8fad5b-d9cb-469f-a165-70867728950"), std::nullopt);
  EXPECT_EQ(derived_legacy_id(), "legacy");

  EXPECT_EQ(*validate_write_mode(" live "), "live");
  EXPECT_EQ(*validate_write_mode("offline"), "offline");
  // Blank text counts as no declaration and is not an error. Other text must match exactly after
  // trimming, so "Live" is refused.
  EXPECT_EQ(*validate_write_mode("   "), std::nullopt);
  EXPECT_EQ(*validate_write_mode(std::nullopt), std::nullopt);
  for (const char* bad : {"Live", "online"}) {
    EXPECT_EQ(validate_write_mode(std::string(bad)).error(), FailureCode{"write_mode_not_recognised"}) << bad;
  }
}

TEST(Storage, UpsertMovesToTheFrontAndCapsAt24) {
  std::vector<SavedConnection> list;
  // Each new entry goes to the front, so after 24 rounds c23 is first and c0 is last.
  for (int i = 0; i < 24; ++i) list = upsert(list, saved("c" + std::to_string(i)));
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front().name, "c23");
  // Index 10 holds c13. Only its name changes, and upsert() finds the old entry by id: it is
  // replaced and moved to the front, and the count stays at 24.
  SavedConnection again = list[10];
  again.name = "renamed";
  list = upsert(list, again);
  EXPECT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front().name, "renamed");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const auto& c) { return c.id == again.id; }), 1);
  // The rename moved c13 but left c0 at the end, so c0 is the one that c24 pushes out.
  const std::string oldest = list.back().id;
  list = upsert(list, saved("c24"));
  EXPECT_EQ(list.size(), 24u);
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& c) { return c.id == oldest; }));
}

// Saves c0 to c24, one more than the list holds. Storing c24 drops c0 and must delete its password
// too, or the keychain would keep an entry that no connection refers to.
TEST_F(ConnectionStore, TheCapDeletesTheDroppedConnectionsPassword) {
  write_vireon_settings(Json::object());
  std::vector<SavedConnection> stored;
  for (int i = 0; i < 25; ++i) {
    SavedConnection c = saved("c" + std::to_string(i));
    ASSERT_TRUE(set_credential(*key_for(c.id), "pw" + std::to_string(i)));
    ASSERT_TRUE(store_connection(c));
    stored.push_back(c);
  }
  const auto list = list_in(stored_settings());
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front().id, stored.back().id);
  EXPECT_EQ(list.back().id, stored[1].id);
  // Reading a missing key succeeds with an empty value, so this shows that pw0 was deleted and not
  // that the lookup failed. c1 is now the last in the list and keeps pw1.
  EXPECT_EQ(*get_credential(*key_for(stored[0].id)), std::nullopt);
  EXPECT_EQ(*get_credential(*key_for(stored[1].id)), "pw1");
  EXPECT_EQ(keychain_->size(), 24u);
}

TEST_F(ConnectionStore, AnUnreadableEntryIsSkippedAndLeavesAtTheNextWrite) {
  const SavedConnection good = saved("good");
  const std::string bad_id = uuid_v4();
  // A password is stored for the entry with port 70000, to see what becomes of it when that entry
  // disappears.
  ASSERT_TRUE(set_credential(*key_for(bad_id), "orphan"));
  write_vireon_settings(
      Json{{"host", "legacy.test"},
           {"connections",
            Json::array({Json{{"id", bad_id}, {"host", "h"}, {"port", 70000}, {"database", "d"}, {"username", "u"}},
                         entry_json(good), Json{{"id", "x"}, {"name", 5}}})},
           {"active", Json{{"connection_id", good.id}}}});
  // Reading skips the two bad entries one by one, so they do not cost the user the good one. The
  // active record holds only an id and therefore reads as none.
  auto list = list_in(stored_settings());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, good.id);
  EXPECT_EQ(active_in(stored_settings()), std::nullopt);

  // Writes back just the readable entries. The password cleanup still finds the id of the entry
  // that could not be read as a connection.
  ASSERT_TRUE(persist(list));
  const Json settings = stored_settings();
  EXPECT_EQ(settings["connections"].size(), 1u);
  EXPECT_EQ(settings["host"], "legacy.test");                        // other members stay
  EXPECT_EQ(settings["active"], (Json{{"connection_id", good.id}})); // an unreadable active stays too
  EXPECT_EQ(*get_credential(*key_for(bad_id)), std::nullopt);        // left the list: password deleted
}

TEST_F(ConnectionStore, ARepeatedKeyLosesNothing) {
  const std::string text =
      R"({"default_model":"","models":{},"tools":{"vireon":{"enabled":true,"configured":true,"settings":)"
      R"({"connections":[{"id":"a","host":"h","host":"h2","port":1,"database":"d","username":"u"}]}}}})";
  // Written as raw text, because a Json value cannot hold the same key twice.
  write_config_text(text);
  auto stored = store_connection(saved("new"));
  // The save must fail here: parsing would keep one of the two hosts and the next write would lose
  // the other. The file must be left exactly as it was.
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), AppError::Kind::File);
  EXPECT_NE(stored.error().text().find("duplicate field `host`"), std::string::npos) << stored.error().text();
  EXPECT_EQ(config_text(), text);
}

TEST_F(ConnectionStore, PersistNeedsTheToolEntryAndKeepsTheActiveWhenNoneIsGiven) {
  write_config_text(R"({"default_model":"","models":{},"tools":{}})");
  auto no_entry = persist({});
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error(), AppError::config("the vireon connector is not configured"));
  const ActiveConnection active{uuid_v4(), "h", 1, "d", "u", "k", std::nullopt, "t", SslMode::Prefer};
  // Settings that are not an object do not block a save; they are replaced by an object holding
  // the list and the active connection.
  write_vireon_settings(Json("not an object"));
  ASSERT_TRUE(persist_with_active({saved("a")}, active));
  EXPECT_EQ(active_in(stored_settings()), active);
  // The two arguments differ when empty: an empty list clears the saved connections, while no
  // active connection means that the stored one is left alone.
  ASSERT_TRUE(persist_with_active({}, std::nullopt));
  EXPECT_EQ(active_in(stored_settings()), active);
  EXPECT_TRUE(list_in(stored_settings()).empty());
}

TEST_F(ConnectionStore, LegacyEntryTable) {
  struct Case {
    std::string what;
    Json settings;
    std::optional<SavedConnection> expected;
  };
  // Builds the expected entry with the fixed id and database; fields not set here must have their
  // defaults in the result too.
  auto legacy = [](std::string host, std::uint16_t port, std::string user) {
    SavedConnection c;
    c.id = "legacy";
    c.host = std::move(host);
    c.port = port;
    c.database = "vireon";
    c.username = std::move(user);
    return c;
  };
  // Host and database are trimmed, but the user name stays as stored, so " u " keeps its blanks. A
  // port given as text falls back to 5432, whereas the number 70000 rules the entry out. One
  // readable saved connection is enough to hide the legacy entry; unreadable ones do not count.
  const std::vector<Case> cases = {
      {"trimmed host, default port, no user", Json{{"host", "  db.test "}, {"database", "vireon"}},
       legacy("db.test", 5432, "")},
      {"port and user as stored", Json{{"host", "h"}, {"database", " vireon"}, {"port", 5433}, {"username", " u "}},
       legacy("h", 5433, " u ")},
      {"port as text: 5432", Json{{"host", "h"}, {"database", "vireon"}, {"port", "5433"}}, legacy("h", 5432, "")},
      {"port above 65535: none", Json{{"host", "h"}, {"database", "vireon"}, {"port", 70000}}, std::nullopt},
      {"blank database: none", Json{{"host", "h"}, {"database", "   "}}, std::nullopt},
      {"blank host: none", Json{{"host", " "}, {"database", "vireon"}}, std::nullopt},
      {"a readable list: none", Json{{"host", "h"}, {"database", "vireon"}, {"connections", {entry_json(saved("x"))}}},
       std::nullopt},
      {"only unreadable entries: shown",
       Json{{"host", "h"}, {"database", "vireon"}, {"connections", Json::array({Json{{"id", 1}}})}},
       legacy("h", 5432, "")},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_entry(c.settings, "legacy"), c.expected) << c.what;
}

TEST_F(ConnectionStore, CarryOverCopiesTheLegacyPasswordOnce) {
  // The list already holds an entry, but an unreadable one, so the carry-over must still take
  // place.
  write_vireon_settings(Json{{"host", "db.test"},
                             {"database", "vireon"},
                             {"port", 5433},
                             {"username", "praxis"},
                             {"ssl_mode", "require"},
                             {"connections", Json::array({Json{{"id", 1}}})}});
  ASSERT_TRUE(set_credential("vireon_password", "s3cr'et\"\n"));
  auto carried = persist_legacy_if_needed();
  ASSERT_TRUE(carried);
  ASSERT_TRUE(*carried);
  const SavedConnection entry = **carried;
  // The fixed id "legacy" has no keychain key, so the carried entry gets a UUID under which its
  // password can be stored.
  EXPECT_TRUE(is_uuid(entry.id));
  EXPECT_FALSE(entry.password_missing);
  EXPECT_EQ(*get_credential(*key_for(entry.id)), "s3cr'et\"\n");
  // The password is copied, not moved: the old key still answers.
  EXPECT_EQ(*get_credential("vireon_password"), "s3cr'et\"\n");
  const auto list = list_in(stored_settings());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, entry.id);
  EXPECT_EQ(list[0].host, "db.test");
  EXPECT_TRUE(has_password_for(list[0]));
  EXPECT_EQ(stored_settings()["host"], "db.test");

  // The second run finds a readable connection in the list and does nothing, so repeating the call
  // adds no duplicate.
  auto again = persist_legacy_if_needed();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(list_in(stored_settings()).size(), 1u);
}

TEST_F(ConnectionStore, CarryOverWithoutAPasswordMarksItMissing) {
  write_vireon_settings(Json{{"host", "db.test"}, {"database", "vireon"}});
  auto carried = persist_legacy_if_needed();
  ASSERT_TRUE(carried);
  ASSERT_TRUE(*carried);
  // A missing password does not stop the carry-over. The entry is saved and marked, and no empty
  // password is put into the keychain.
  EXPECT_TRUE((*carried)->password_missing);
  EXPECT_EQ(keychain_->size(), 0u);
  EXPECT_FALSE(has_password_for(**carried));
}

// Each save reads the list, changes it and writes it back. If two saves overlapped, the later
// write would drop the earlier connection, and its password would be left behind or deleted
// wrongly.
TEST_F(ConnectionStore, ThirtyTwoThreadsSavingAtOnceLoseNone) {
  write_vireon_settings(Json::object());
  std::vector<SavedConnection> all;
  for (int i = 0; i < 32; ++i) all.push_back(saved("c" + std::to_string(i)));
  {
    // The threads are joined when this vector is destroyed at the end of the block, so the list is
    // read only after the last save has finished.
    std::vector<std::jthread> threads;
    for (const auto& c : all) {
      // Each thread works on its own copy. A failed ASSERT leaves only the lambda, but the test is
      // still marked as failed.
      threads.emplace_back([c] {
        ASSERT_TRUE(set_credential(*key_for(c.id), "pw-" + c.id));
        ASSERT_TRUE(store_connection(c));
      });
    }
  }
  // Every save landed: the list is full, and exactly the 8 pushed off the end lost their password.
  auto list = list_in(stored_settings());
  ASSERT_EQ(list.size(), 24u);
  // The order of arrival is open, so the test cannot know which 24 ids remain. It checks that they
  // are distinct and that each still has its own password.
  std::set<std::string> ids;
  for (const auto& c : list) {
    ids.insert(c.id);
    EXPECT_EQ(*get_credential(*key_for(c.id)), "pw-" + c.id);
  }
  EXPECT_EQ(ids.size(), 24u);
  EXPECT_EQ(keychain_->size(), 24u);

  // 24 threads renaming the 24 stored connections at once: every rename is kept.
  {
    std::vector<std::jthread> threads;
    // The loop variable is a copy and the lambda is mutable, so each thread renames its own record
    // and list stays untouched until it is read again.
    for (auto c : list) {
      threads.emplace_back([c]() mutable {
        c.name = "renamed " + c.id;
        ASSERT_TRUE(store_connection(c));
      });
    }
  }
  list = list_in(stored_settings());
  ASSERT_EQ(list.size(), 24u);
  // The ids already exist, so nothing is pushed out; a save that overwrote another's result would
  // show up as an old name.
  for (const auto& c : list) EXPECT_EQ(c.name, "renamed " + c.id);
}

} // namespace
} // namespace corvella::connections
