// The real program in its test mode, signed in against the fake cloud with a few chats, notes and
// knowledge documents (own and shared): the knowledge hub lists every one of them in one list, newest
// first, and the search window finds a note by a word of its title and previews it. Keeps
// hub-program.png and search-window-program.png in ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

// The chat rows' user_id, the profile's id and the issued token all carry this one id; a row under
// another id would not belong to the signed-in person.
constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
// Chats, notes, documents, the profile's default and the organization list all refer to this id,
// so keep them on the same constant.
constexpr const char* kOrganization = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";

// The timestamps are kept in one fixed-width UTC form, so comparing them as strings also compares
// them in time. The test relies on that when it sorts.
struct Seeded {
  std::string key; // the hub's item key: kind, a colon, the id
  std::string title;
  std::string updated_at;
};

// Interleaved in time, so that the list shows the lanes merged rather than one after the other.
const std::vector<Seeded> kChats = {
    {"chat:0c1d2e3f-4a5b-4c6d-8e7f-000000000001", "Abrechnung Quartal", "2026-03-10T09:00:00Z"},
    {"chat:0c1d2e3f-4a5b-4c6d-8e7f-000000000002", "Impfplan Grippe", "2026-03-07T09:00:00Z"},
};
// The second title is the search target: "Urlaubsvertretung" may occur in no other seeded title,
// because the search step waits for exactly one result row.
const std::vector<Seeded> kNotes = {
    {"note:2d4f6a8c-1b3e-4d5f-8a7c-000000000001", "Teambesprechung Montag", "2026-03-09T09:00:00Z"},
    {"note:2d4f6a8c-1b3e-4d5f-8a7c-000000000002", "Urlaubsvertretung Sommer", "2026-03-06T09:00:00Z"},
};
// Ownership is not part of an item; it follows from the list the item stands in, see seed_web.
const std::vector<Seeded> kMine = {
    {"document:3e5a7b9c-2c4d-4e6f-9a8b-000000000001", "Hygieneplan Praxis", "2026-03-08T09:00:00Z"},
};
// Keep exactly one entry here: the owner=shared step waits until the hub shows a single item.
const std::vector<Seeded> kShared = {
    {"document:3e5a7b9c-2c4d-4e6f-9a8b-000000000002", "Notfallnummern Labor", "2026-03-05T09:00:00Z"},
};

// Takes what follows the first colon, so "note:2d4f..." gives "2d4f...". A key without a colon
// comes back whole, since npos + 1 wraps to 0.
std::string id_of(const Seeded& item) {
  return item.key.substr(item.key.find(':') + 1);
}

// Fills the tables and the organization call before the server starts, so the program's first
// request already finds everything in place.
void seed_backend(testing::FakeBackend& backend) {
  std::vector<Json> sessions;
  std::vector<Json> messages;
  for (const auto& chat : kChats) {
    sessions.push_back(Json{{"id", id_of(chat)},
                            {"user_id", kPerson},
                            {"organization_id", kOrganization},
                            {"title", chat.title},
                            {"model_id", "m"},
                            {"is_archived", false},
                            {"created_at", chat.updated_at},
                            {"updated_at", chat.updated_at},
                            {"last_message_at", chat.updated_at}});
    // Every chat holds an exchange: the start tidies chats without messages away.
    messages.push_back(Json{{"id", uuid_v4()},
                            {"session_id", id_of(chat)},
                            {"role", "user"},
                            {"content", Json::array({Json{{"type", "text"}, {"text", "Bitte zusammenfassen."}}})},
                            {"created_at", chat.updated_at}});
  }
  backend.set_rows("chat_sessions", sessions);
  backend.set_rows("chat_messages", messages);
  backend.set_rows("profiles", {Json{{"id", kPerson}, {"default_organization_id", kOrganization}}});
  // Captured by value in the handler below, which is called for requests that arrive after this
  // function has returned.
  const Json organizations = Json::array({signed_in_organization(kOrganization)});
  backend.rpc("kb_get_my_organizations", [organizations](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, organizations.dump()};
  });
  backend.start();
}

// Seeds the notes and documents, again before the server starts. A note's text repeats its title,
// and the test later expects that text word for word in the preview.
void seed_web(testing::FakeWebPlatform& web) {
  for (const auto& note : kNotes) {
    web.put_note({.id = id_of(note),
                  .organization_id = kOrganization,
                  .title = note.title,
                  .content_html = "<p>" + note.title + ": Punkte für alle.</p>",
                  .revision = 1,
                  .created_at = note.updated_at,
                  .updated_at = note.updated_at});
  }
  // Loops over pointers rather than copies, because isOwner is decided by comparing the list's
  // address with that of kMine: true for "Hygieneplan Praxis", false for "Notfallnummern Labor".
  for (const auto* list : {&kMine, &kShared}) {
    for (const auto& document : *list) {
      web.put_knowledge_document(Json{{"id", id_of(document)},
                                      {"title", document.title},
                                      {"content", "<p>" + document.title + "</p>"},
                                      {"content_format", "html"},
                                      {"organizationId", kOrganization},
                                      {"updatedAt", document.updated_at},
                                      {"isOwner", list == &kMine}});
    }
  }
  web.server().start();
}

TEST(KnowledgeHubProgram, TheHubListsTheSeededChatsNotesAndDocumentsAndTheSearchWindowFindsANote) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_backend(backend);
  testing::FakeWebPlatform web;
  seed_web(web);
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  // Started only after both fakes are up and the token is issued, because the settings passed here
  // carry the token and the web platform's base URL.
  Program program("knowledge-hub", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
  // The control connection needs the program's socket, so wait for it first; on a timeout the
  // program's log becomes the failure message.
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

  // The hub: all six items in one list, newest first across the four lanes.
  ASSERT_TRUE(control.ask(eval("location.hash = '#/knowledge'; return true")).value("ok", false));
  // The script gives null until at least six items are drawn, which keeps the polling going. It
  // asks for six or more, not exactly six, so that a surplus item fails the comparison below with
  // the actual keys instead of running into the timeout.
  const Json listed = control.ask_until(
      eval(R"(const items = [...document.querySelectorAll('[data-hub-list] [data-hub-item]')];
              return items.length >= 6 ? items.map((e) => e.dataset.hubItem) : null;)"),
      [](const Json& v) { return v.is_array(); }, std::chrono::seconds(60));
  ASSERT_TRUE(listed["value"].is_array()) << listed.dump() << program.log();
  std::vector<Seeded> all;
  for (const auto* list : {&kChats, &kNotes, &kMine, &kShared}) all.insert(all.end(), list->begin(), list->end());
  // Newest first, this interleaves the lanes: chat (10 March), note (9), own document (8), chat
  // (7), note (6), shared document (5). All times differ, so the unstable sort has no ties to
  // reorder.
  std::sort(all.begin(), all.end(), [](const Seeded& a, const Seeded& b) { return a.updated_at > b.updated_at; });
  std::vector<std::string> expected;
  for (const auto& item : all) expected.push_back(item.key);
  EXPECT_EQ(listed["value"].get<std::vector<std::string>>(), expected);
  // The shared document is listed under "shared", the own one under "mine".
  ASSERT_TRUE(
      control.ask(eval("location.hash = '#/knowledge?type=documents&owner=shared'; return true")).value("ok", false));
  // The list may still show the previous six items just after the hash changes, so the script
  // waits for the filter to leave one before it reads the key.
  const Json shared = control.ask_until(
      eval(R"(if (!location.hash.includes('owner=shared')) return null;
              const items = [...document.querySelectorAll('[data-hub-list] [data-hub-item]')];
              return items.length === 1 ? items[0].dataset.hubItem : null;)"),
      [](const Json& v) { return v.is_string(); }, std::chrono::seconds(30));
  EXPECT_EQ(shared["value"], kShared[0].key) << shared.dump();
  ASSERT_TRUE(control.ask(eval("location.hash = '#/knowledge'; return true")).value("ok", false));
  // Back to the unfiltered hub; waiting for six items again keeps the snapshot from catching the
  // filtered list.
  ASSERT_EQ(control.ask_until(
                eval("return document.querySelectorAll('[data-hub-list] [data-hub-item]').length"),
                [](const Json& v) { return v == 6; }, std::chrono::seconds(30))["value"],
            6);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "hub-program.png"));

  // The search window, opened from the sidebar: a word of one note's title finds that note only,
  // asked of the notes service, and the preview shows its text.
  ASSERT_TRUE(
      control.ask(eval("document.querySelector('[data-nav=\"search\"]').click(); return true")).value("ok", false));
  ASSERT_EQ(control.ask_until(
                eval("return !!document.querySelector('[data-search-window] [data-search-field]')"),
                [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"],
            true);
  // Calls the value setter of the input prototype, which bypasses any setter placed on the element
  // itself. Setting a value from script fires no event, so the input event is sent by hand,
  // bubbling so that listeners further up the tree get it too.
  const Json typed = control.ask(eval(R"(
    const field = document.querySelector('[data-search-field]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Urlaubsvertretung');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return true)"));
  ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
  // Result row and preview must both be there in the same look at the page; either one alone gives
  // null and the polling goes on.
  const Json found = control.ask_until(
      eval(R"(const rows = [...document.querySelectorAll('[data-search-results] [data-result]')];
              const preview = document.querySelector('[data-search-preview] [data-preview="note"]');
              if (rows.length !== 1 || !preview) return null;
              return { row: rows[0].dataset.result, preview: preview.textContent };)"),
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(30));
  ASSERT_TRUE(found["value"].is_object()) << found.dump() << program.log();
  EXPECT_EQ(found["value"]["row"], kNotes[1].key);
  // textContent drops the paragraph tags, so the expected text is the seeded content without its
  // markup.
  EXPECT_EQ(found["value"]["preview"], kNotes[1].title + ": Punkte für alle.");
  bool asked = false;
  // One matching request is enough: others, such as those without a search text, may be recorded
  // as well.
  for (const auto& request : web.notes_requests())
    asked = asked || request.body.find("Urlaubsvertretung") != std::string::npos;
  EXPECT_TRUE(asked) << "the notes service was asked with the text";
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "search-window-program.png"));
}

} // namespace
} // namespace corvella
