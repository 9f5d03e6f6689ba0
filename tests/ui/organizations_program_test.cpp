// The real program in its test mode, signed in against the fake cloud: the organisations page lists
// the person's two organisations as cards with their roles, and one opened shows its members, read
// through the program's own commands. Keeps organizations-page.png and organization-detail.png in
// ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

// Seeds a fake backend with canned rows and RPC answers, starts the program against it and drives
// its page through evaluated scripts, polling until each view holds the expected content. The
// person's id ties the profile row, the member list and the token together; kNord is the default
// organisation, the first card and the one opened. seed() also starts the backend, so it runs
// before the token is issued and the program is launched.
constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
constexpr const char* kNord = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr const char* kLabor = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";

void seed(testing::FakeBackend& backend) {
  backend.set_rows("chat_sessions", {});
  backend.set_rows("chat_messages", {});
  backend.set_rows("profiles", {Json{{"id", kPerson}, {"default_organization_id", kNord}}});
  // Only kNord gets a table row; kLabor reaches the program solely through the
  // kb_get_my_organizations answer below.
  backend.set_rows("kb_organizations", {Json{{"id", kNord},
                                             {"name", "Praxis Nord"},
                                             {"slug", "praxis-nord"},
                                             {"created_at", "2026-01-01T08:00:00Z"},
                                             {"updated_at", "2026-01-01T08:00:00Z"},
                                             {"is_personal", true}}});
  // Starts from the shared helper's organisation and overrides what must differ, so the two cards
  // can be told apart by name and role.
  Json labor = signed_in_organization(kLabor);
  labor["name"] = "Labor Süd";
  labor["slug"] = "labor-sud";
  labor["is_personal"] = false;
  labor["role"] = "member";
  labor["member_count"] = 4;
  // The test reads the cards by index, so this order matters: kNord first, then kLabor.
  const Json organizations = Json::array({signed_in_organization(kNord), labor});
  // Captured by value, because the handler is called after seed() has returned and its locals are
  // gone.
  backend.rpc("kb_get_my_organizations", [organizations](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, organizations.dump()};
  });
  const Json members = Json::array({Json{{"user_id", kPerson},
                                         {"email", "anna@example.test"},
                                         {"full_name", "Anna Berg"},
                                         {"role", "owner"},
                                         {"joined_at", "2026-01-01T08:00:00Z"}},
                                    Json{{"user_id", "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a"},
                                         {"email", "jonas@example.test"},
                                         {"full_name", "Jonas Keller"},
                                         {"role", "member"},
                                         {"joined_at", "2026-02-01T08:00:00Z"}}});
  // The request is ignored: whichever organisation is asked for, the answer is these same two
  // members.
  backend.rpc("kb_get_organization_members", [members](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, members.dump()};
  });
  backend.start();
}

TEST(OrganizationsProgram, ThePageListsThePersonsOrganizationsAndOneOpensWithItsMembers) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed(backend);
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  Program program("organizations", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false) && shell["value"].is_string()) << shell.dump() << program.log();

  ASSERT_TRUE(control.ask(eval("location.hash = '#/organizations'; return true")).value("ok", false));
  // The script gives null while fewer than two cards exist, so a half-filled list keeps the poll
  // going. A third card would end the wait too, and the exact size check below would then fail.
  const Json cards = control.ask_until(
      eval(R"(const cards = [...document.querySelectorAll('[data-org-card]')];
              if (cards.length < 2) return null;
              return cards.map((c) => ({ name: c.querySelector('h2, h3')?.textContent ?? '',
                                         role: c.querySelector('[data-role-badge]')?.dataset.roleBadge ?? '' }));)"),
      [](const Json& v) { return v.is_array(); }, std::chrono::seconds(30));
  ASSERT_TRUE(cards["value"].is_array()) << cards.dump() << program.log();
  ASSERT_EQ(cards["value"].size(), 2u) << cards.dump();
  EXPECT_EQ(cards["value"][0]["name"], "Praxis Nord");
  EXPECT_EQ(cards["value"][0]["role"], "owner");
  EXPECT_EQ(cards["value"][1]["name"], "Labor Süd");
  EXPECT_EQ(cards["value"][1]["role"], "member");
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "organizations-page.png"));

  // The selector carries kNord's id, so the click can't land on the other card's open button. With
  // no such card, querySelector gives null and the script throws instead of returning true.
  ASSERT_TRUE(control
                  .ask(eval(std::string("document.querySelector('[data-org-card=\"") + kNord +
                            "\"] [data-action=open]').click(); return true"))
                  .value("ok", false));
  // Three outcomes: null keeps polling until the detail view names Jonas Keller, who appears only
  // in the members answer; then true or false says whether Anna Berg is listed as well. A list
  // with Jonas but without Anna thus ends the wait at once with false and fails the check below,
  // instead of running out the 30 seconds.
  const Json detail = control.ask_until(
      eval(R"(const view = document.querySelector('[data-org-view=detail]');
              if (!view || !view.textContent.includes('Jonas Keller')) return null;
              return view.textContent.includes('Anna Berg');)"),
      [](const Json& v) { return v.is_boolean(); }, std::chrono::seconds(30));
  ASSERT_EQ(detail["value"], true) << detail.dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "organization-detail.png"));
}

} // namespace
} // namespace corvella
