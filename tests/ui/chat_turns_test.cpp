// The main road in the real program, on a display of its own, as a person meets it: signed in against
// the fake cloud (a person of no organisation), with the built connector on a practice database of the
// test's own. In chat A the person types a question; the model reads the practice with the Vireon tool
// and then answers, and the answer's text is on screen while its turn is still open, before any of the
// turn's rows are stored (kept as ${CORVELLA_TEST_RUN_DIR}/ui/chat-turn-answer-streaming.png). In chat B
// the model plans a write, whose card waits in chat B with its heading in view. Back in chat A the card
// is not there: a notice names chat B, and chat A's answer and composer stay uncovered (kept as
// chat-approval-waiting-in-other-chat.png). Stop after more than 500 streamed characters ends that turn
// only and keeps the streamed answer, marked stopped, with the query's card reading as finished (kept as
// chat-turn-stopped-answer.png); no error is shown for a stop. The notice opens chat B, where
// approving the card is refused (no organisation): the card says why and stays (kept as
// chat-turn-refused-approval.png), nothing is written, and the card can still be denied, which ends B's
// turn. After a restart chat A's rows come back in the order the turn ran, from a backend that gives
// the rows of one insert one time, the stopped answer whole and still marked stopped (kept as
// chat-turn-stopped-answer-after-restart.png).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "connector/import_test_database.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "fakes/scripted_model.hpp"
#include "support/postgres.hpp"
#include "support/wait.hpp"
#include "ui/practice_program.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace corvella {
namespace {

using namespace ui_driver;
using namespace std::chrono_literals;
using Reply = testing::FakeWebPlatform::ChatReply;

constexpr const char* kChatA = "5d6f3a10-7c2e-4b8a-9e41-0a2b3c4d5e6f";
constexpr const char* kChatB = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f2a3b4c5d";
const std::string kTerminarten = "SELECT kuerzel, bezeichnung FROM terminart ORDER BY ident";

// Waits until `script` answers true in the main window.
bool until(Control& control, const std::string& script, std::chrono::seconds limit = ui_driver::kStepLimit) {
  const Json answer = control.ask_until(
      eval(script), [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, limit);
  return answer.value("ok", false) && answer["value"].is_boolean() && answer["value"].get<bool>();
}

// Opens the chat and sends `text` through its composer, as a person types it and presses Enter.
void type_in_chat(Control& control, const std::string& session, const std::string& text) {
  ASSERT_TRUE(control.ask(eval("location.hash = '#/chat/" + session + "'; return true")).value("ok", false));
  ASSERT_TRUE(until(control, "return document.querySelector('[data-chat-view]')?.dataset.chatView === '" + session +
                                 "' && !!document.querySelector('[data-chat-view] [data-composer-text]')"))
      << control.ask(eval("return location.hash + ' | ' + document.body.innerText")).dump();
  const Json typed = control.ask(eval(R"(
    const box = document.querySelector('[data-chat-view] [data-composer-text]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, )" +
                                      Json(text).dump() + R"();
    box.dispatchEvent(new Event('input', { bubbles: true }));
    // Enter once the page has taken the text in (its update lands after this script).
    setTimeout(() => box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), 100);
    return true)"));
  ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
}

std::size_t rows_of(const testing::FakeBackend& backend, const std::string& session) {
  std::size_t count = 0;
  for (const auto& row : backend.rows("chat_messages")) count += row.value("session_id", "") == session ? 1 : 0;
  return count;
}

// The answer chat A streams and the person stops: over 500 characters.
std::string long_answer() {
  std::string text = "Die Praxis hat diese Terminarten.";
  for (int i = 1; text.size() < 520; ++i)
    text += " Terminart " + std::to_string(i) + " ist eine Akutsprechstunde von zehn Minuten.";
  return text;
}

// Whether the element `selector` is what a person hits at its centre (nothing covers it).
std::string uncovered(const std::string& selector) {
  return "((e) => { if (!e) return false; const r = e.getBoundingClientRect();"
         " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
         " return r.width > 0 && !!hit && (e === hit || e.contains(hit)); })(document.querySelector(" +
         Json(selector).dump() + "))";
}

// The text of an element of the write approval card, or null.
std::string card_text(const std::string& selector) {
  return "(document.querySelector('[data-dialog=\"write-approval\"] " + selector + "')?.textContent ?? null)";
}

TEST(ChatTurns, TheAnswerStreamsAStopEndsOneChatARefusalIsSaidAndTheTurnReloadsInOrder) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";

  const std::string database = connector::test::create_practice_database();
  connector::test::AdminConnection admin(database);
  const std::string before = admin.run(kTerminarten);

  testing::FakeBackend backend;
  seed_one_session(backend, kChatA, "Zählung");
  auto sessions = backend.rows("chat_sessions");
  sessions.at(0)["last_message_at"] = "2026-01-01T08:00:02Z";
  Json second = sessions.at(0);
  second["id"] = kChatB;
  second["title"] = "Import";
  sessions.push_back(second);
  backend.set_rows("chat_sessions", sessions);
  // An earlier exchange in each chat (chats without messages but the newest are tidied away at start).
  std::vector<Json> earlier;
  for (const char* chat : {kChatA, kChatB}) {
    earlier.push_back(Json{{"id", uuid_v4()},
                           {"session_id", chat},
                           {"role", "user"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "Hallo"}}})},
                           {"created_at", "2026-01-01T08:00:01.000Z"}});
    earlier.push_back(Json{{"id", uuid_v4()},
                           {"session_id", chat},
                           {"role", "assistant"},
                           {"content", Json::array({Json{{"type", "text"}, {"text", "Guten Tag."}}})},
                           {"created_at", "2026-01-01T08:00:02.000Z"}});
  }
  backend.set_rows("chat_messages", earlier);
  const std::string token = backend.issue_token("user-1", "anna@example.test");

  testing::ChatScript script;
  const Json items =
      Json::array({Json{{"kuerzel", "ab"}, {"bezeichnung", "Akutsprechstunde"}, {"dauer", 10}, {"farbe", "#FF8000"}}});
  script.set(kChatB, {Reply{testing::tool_answer({{"toolu_w", "vireon_import_terminarten", {{"terminarten", items}}}})},
                      Reply{testing::text_answer("Nichts geschrieben.")}});
  // Chat A reads the practice, then its answer streams and the stream stays open.
  script.set(kChatA, {Reply{testing::tool_answer(
                          {{"toolu_q", "vireon_query", {{"sql", "SELECT count(*) AS anzahl FROM terminart"}}}})},
                      Reply{testing::unfinished_answer(long_answer()), true}});
  testing::FakeWebPlatform web;
  web.script_chat([&script](const Json& body) { return script.next(body); });

  const fs::path data = data_folder_with_vireon("ui-chat-turns-data", database);
  const Settings settings = signed_in_settings(
      backend, token, with_connector({{"HARNESS_WEB_URL", web.base_url()}, {"XDG_DATA_HOME", data.string()}}));
  std::vector<std::string> stored_a;
  {
    Program program("chat-turns", "control.sock", {}, "ui_signed_in_program", settings);
    ASSERT_TRUE(wait_for_socket(program.socket(), 60s)) << program.log();
    Control control(program.socket());
    ASSERT_TRUE(control.connected());
    ASSERT_TRUE(until(control, "return !!document.querySelector('[data-shell=main] [data-sidebar]')", 90s))
        << program.log();
    ASSERT_NO_FATAL_FAILURE(activate_practice(control, database)) << program.log();

    // Chat A: the read, then the answer on screen while the turn is still open.
    ASSERT_NO_FATAL_FAILURE(type_in_chat(control, kChatA, "Welche Terminarten hat die Praxis?"));
    ASSERT_TRUE(until(control,
                      "const a = [...document.querySelectorAll('[data-chat-view] article[data-role=assistant]')];"
                      "return a.some((x) => x.textContent.includes('Die Praxis hat diese Terminarten.'))"))
        << program.log();
    EXPECT_EQ(rows_of(backend, kChatA), 3u) << "only the person's row is stored while the turn runs";
    ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "chat-turn-answer-streaming.png"));

    // Chat B: the planned write's card waits for the person in chat B, opened at its heading.
    ASSERT_NO_FATAL_FAILURE(type_in_chat(control, kChatB, "Lege die Terminart ab an."));
    ASSERT_TRUE(until(control,
                      "return (document.querySelector('[data-dialog=\"write-approval\"] [data-tool-name]')"
                      "?.dataset.toolName ?? null) === 'vireon_import_terminarten'"))
        << program.log();
    EXPECT_EQ(control.ask(eval("const h = document.querySelector('[data-dialog=\"write-approval\"] "
                               "[data-approval-heading]').getBoundingClientRect();"
                               " return h.top >= 0 && h.bottom <= innerHeight && " +
                               uncovered("[data-dialog=\"write-approval\"] [data-approval-heading]")))["value"],
              true);

    // Back in chat A, whose turn still runs: its answer so far (all of it streamed) is there, Stop is
    // offered, and chat B's card is not: a notice names chat B instead, covering nothing of chat A.
    const std::string answer = long_answer();
    ASSERT_TRUE(
        control.ask(eval("location.hash = '#/chat/" + std::string(kChatA) + "'; return true")).value("ok", false));
    ASSERT_TRUE(until(control,
                      "const a = [...document.querySelectorAll('[data-chat-view] article[data-role=assistant]')];"
                      "return a.some((x) => x.textContent.includes(" +
                          Json(answer).dump() +
                          ")) &&"
                          " !!document.querySelector('[data-chat-view] [data-send-button=stop]')"))
        << control.ask(eval("return document.body.innerText")).dump() << program.log();
    EXPECT_EQ(control.ask(eval("return !!document.querySelector('[data-dialog=\"write-approval\"]')"))["value"], false);
    EXPECT_EQ(control.ask(eval("return document.querySelector('[data-approval-notice] [data-notice-session=\"" +
                               std::string(kChatB) + "\"]')?.textContent ?? null"))["value"],
              "Im Chat «Import» wartet ein Schreibvorgang in die Praxisdatenbank auf deine Freigabe.Chat öffnen");
    EXPECT_EQ(control.ask(eval("document.querySelector('[data-chat-view] article[data-role=assistant]:last-of-type')"
                               ".scrollIntoView({block: 'center'}); return " +
                               uncovered("[data-chat-view] article[data-role=assistant]:last-of-type")))["value"],
              true);
    EXPECT_EQ(control.ask(eval("return " + uncovered("[data-chat-view] [data-composer-text]")))["value"], true);
    EXPECT_EQ(control.ask(eval("return " + uncovered("[data-chat-view] [data-send-button=stop]")))["value"], true);
    ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "chat-approval-waiting-in-other-chat.png"));

    // Stop in chat A: its turn ends and stores the round it completed and the answer as far as it was
    // shown, marked stopped; the query's card reads as finished; chat B's request still waits.
    ASSERT_TRUE(control
                    .ask(eval("document.querySelector('[data-chat-view] [data-send-button=stop]').click();"
                              " return true"))
                    .value("ok", false));
    ASSERT_TRUE(test::eventually([&] { return rows_of(backend, kChatA) == 6; }, ui_driver::kStepLimit))
        << program.log();
    ASSERT_TRUE(until(control, "return !document.querySelector('[data-chat-view][data-streaming]')"));
    std::vector<Json> marked;
    for (const auto& row : backend.rows("chat_messages"))
      if (row.value("session_id", "") == kChatA && row.contains("metadata") && row["metadata"].is_object() &&
          !row["metadata"].empty())
        marked.push_back(row);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0]["role"], "assistant");
    EXPECT_EQ(marked[0]["metadata"], Json({{"stopped", true}}));
    EXPECT_EQ(marked[0]["content"], Json::array({Json{{"type", "text"}, {"text", answer}}}));
    ASSERT_TRUE(until(control,
                      "return !!document.querySelector('[data-chat-view] [data-stopped]') &&"
                      " document.querySelector('[data-chat-view] [data-tool-card=vireon_query]"
                      " [data-tool-outcome]')?.dataset.toolOutcome === 'done'"))
        << control.ask(eval("return document.body.innerText")).dump();
    EXPECT_EQ(control.ask(eval("return document.querySelector('[data-chat-view] [data-tool-card=vireon_query]')"
                               ".textContent.includes('SQL-Abfrage wird ausgeführt')"))["value"],
              false);
    EXPECT_EQ(control.ask(eval("return !!document.querySelector('[data-approval-notice] [data-notice-session=\"" +
                               std::string(kChatB) + "\"]')"))["value"],
              true);
    EXPECT_EQ(control.ask(eval("return document.body.textContent.includes('cancelled')"))["value"], false)
        << "a stop is not an error";
    ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "chat-turn-stopped-answer.png"));

    // The notice opens chat B, where the card stands again.
    ASSERT_TRUE(control
                    .ask(eval("document.querySelector('[data-approval-notice] [data-notice-session=\"" +
                              std::string(kChatB) + "\"] button').click(); return true"))
                    .value("ok", false));
    ASSERT_TRUE(
        until(control, "return document.querySelector('[data-chat-view]')?.dataset.chatView === '" +
                           std::string(kChatB) + "' && " + card_text("[data-approval-heading]") +
                           " !== null && !document.querySelector('[data-approval-notice] [data-notice-session]')"));

    // Approve in chat B's card: refused without an organisation, said on the card, nothing written.
    ASSERT_TRUE(control
                    .ask(eval("document.querySelector('[data-dialog=\"write-approval\"] [data-approve]').click();"
                              " return true"))
                    .value("ok", false));
    ASSERT_TRUE(until(control,
                      "return (document.querySelector('[data-dialog=\"write-approval\"] [data-refusal]')?.textContent"
                      " ?? '').includes('keine Organisation aktiv')"))
        << control.ask(eval("return document.body.innerText")).dump() << program.log();
    ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "chat-turn-refused-approval.png"));
    EXPECT_EQ(admin.run(kTerminarten), before);

    // The card can still be denied, which ends chat B's turn.
    ASSERT_TRUE(control
                    .ask(eval("document.querySelector('[data-dialog=\"write-approval\"] [data-deny]').click();"
                              " return true"))
                    .value("ok", false));
    ASSERT_TRUE(until(control, "return !document.querySelector('[data-dialog=\"write-approval\"]')"));
    ASSERT_TRUE(test::eventually([&] { return rows_of(backend, kChatB) == 6; }, ui_driver::kStepLimit))
        << program.log();
    EXPECT_EQ(admin.run(kTerminarten), before);
    // The card's answer reached chat B's own wait: the Stop in chat A had not withdrawn it.
    std::string chat_b;
    for (const auto& row : backend.rows("chat_messages"))
      if (row.value("session_id", "") == kChatB) chat_b += row.dump();
    EXPECT_NE(chat_b.find("The person declined this change"), std::string::npos) << chat_b;

    for (const auto& row : backend.rows("chat_messages"))
      if (row.value("session_id", "") == kChatA) stored_a.push_back(row.value("id", ""));
    EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
    EXPECT_EQ(program.wait_exit(30s), 0) << program.log();
  }

  // After a restart chat A's turn reads back in the order it ran: the question, the call, its result.
  Program program("chat-turns-again", "control.sock", {}, "ui_signed_in_program", settings);
  ASSERT_TRUE(wait_for_socket(program.socket(), 60s)) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-shell=main] [data-sidebar]')", 90s))
      << program.log();
  const Json loaded = settle(control, std::string("window.__CORVELLA__.invoke('load_session', {sessionId: '") + kChatA +
                                          "'}).then((s) => s.messages.map((m) => [m.id, m.role,"
                                          " (m.content ?? []).map((b) => b.type).join(',')]))");
  ASSERT_EQ(loaded.value("ok", false), true) << loaded.dump() << program.log();
  const Json order = loaded["value"];
  ASSERT_EQ(order.size(), 6u) << order.dump();
  for (std::size_t i = 0; i < stored_a.size(); ++i) EXPECT_EQ(order[i][0], stored_a[i]) << order.dump();
  EXPECT_EQ(order[2][2], "text");
  EXPECT_EQ(order[3][1], "assistant");
  EXPECT_EQ(order[3][2], "text,tool_use");
  EXPECT_EQ(order[4][2], "tool_result");
  EXPECT_EQ(order[5][1], "assistant");
  EXPECT_EQ(order[5][2], "text");
  // The stopped answer comes back whole and still says it was stopped, in the chat as the person reads it.
  const std::string answer = long_answer();
  ASSERT_TRUE(
      control.ask(eval("location.hash = '#/chat/" + std::string(kChatA) + "'; return true")).value("ok", false));
  ASSERT_TRUE(until(control,
                    "const a = [...document.querySelectorAll('[data-chat-view] article[data-role=assistant]')];"
                    "return a.some((x) => x.textContent.includes(" +
                        Json(answer).dump() +
                        ") && !!x.querySelector('[data-stopped]')) && document.querySelector('[data-chat-view]"
                        " [data-tool-card=vireon_query] [data-tool-outcome]')?.dataset.toolOutcome === 'done'"))
      << control.ask(eval("return document.body.innerText")).dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "chat-turn-stopped-answer-after-restart.png"));

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(30s), 0) << program.log();
  connector::test::drop_practice_database(database);
}

} // namespace
} // namespace corvella
