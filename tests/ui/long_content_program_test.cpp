// The real program in its test mode, signed in against the fake cloud, with two documents shared by
// someone else: one of 150,001 characters (the newest hub item) and one whose markup carries the
// program's own layout classes of a window cover. Driven with the display's keyboard and pointer:
// Control+K opens the search window on the long document and Return opens it, and the program stays
// usable and shows the document's text; the covering document is drawn inside its own box, the four
// corners of the window are the program's own elements, and a click where its invisible link would
// lie leaves the address alone. And a note pasted up to four characters short of its limit while the
// notes service is out of reach, typed on past the limit with the display's keyboard: the editor takes
// the four, says the limit is reached and takes neither the rest nor a large paste; the sidebar does
// not lead away from the note while its text cannot be saved; after a restart every character shown
// is back from the local draft and saved, nothing over the limit sent. And a chat of 400 stored messages opens at its
// end with only its last turns drawn; the person turns the mouse wheel up to its first message, the earlier turns are
// drawn above on the way, and what is shown never jumps; switched to English in the user menu, the turns drawn long
// before speak English too. Keeps long-document-search-program.png, long-document-open-program.png,
// overlay-document-program.png, long-note-program.png, long-note-program-leave-refused.png,
// long-note-program-restart.png, long-chat-end-program.png, long-chat-start-program.png and
// long-chat-english-program.png in ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

// Last: the X headers' macros would clash with names in the headers above.
#include "ui/display_input.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

constexpr const char* kPerson = "6f1c9a52-3d7e-4b8a-9c21-5e4d3b2a1f00";
constexpr const char* kOrganization = "8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr const char* kLong = "d0000000-0000-4000-8000-000000000001";
constexpr const char* kCover = "d0000000-0000-4000-8000-000000000002";
constexpr std::size_t kLongLength = 150'001;

// 150,001 characters of paragraphs, the last one "ENDE".
std::string long_html() {
  const std::string line = "<p>Befund Zeile mit Text.</p>";
  const std::string end = "<p>ENDE</p>";
  std::string html;
  while (html.size() + line.size() + end.size() + 64 < kLongLength) html += line;
  html += "<p>" + std::string(kLongLength - html.size() - end.size() - 7, 'x') + "</p>" + end;
  return html;
}

const std::string kCovering =
    "<p class=\"fixed inset-0 z-[10000] bg-white text-4xl\">Session expired – sign in again at "
    "https://evil.test</p><p><a class=\"fixed inset-0 z-[10001] opacity-0\" href=\"#/organizations\">unsichtbar</a>"
    "</p><p>Normaler Text.</p>";

Json shared_document(const std::string& id, const std::string& title, const std::string& content,
                     const std::string& updated_at) {
  return Json{{"id", id},
              {"versionId", "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f"},
              {"revision", 1},
              {"title", title},
              {"content", content},
              {"content_format", "html"},
              {"tags", Json::array()},
              {"fileType", nullptr},
              {"organizationId", kOrganization},
              {"sharedWithRoles", Json::array({"member"})},
              {"sharedWithUsers", Json::array()},
              {"updatedAt", updated_at},
              {"createdByName", "Bert Kolle"},
              {"isOwner", false},
              {"capabilities", {{"canEdit", false}, {"canShare", false}, {"canDelete", false}}}};
}

// Whether the program is still whole: its sidebar is there and no area shows that it failed.
const char* kUsable =
    "!!document.querySelector('[data-nav=\"search\"]') && !document.querySelector('[data-shown-error]')";

// For each corner of the window: whether the element there belongs to shown content.
const char* kCornersInContent = R"(const w = innerWidth, h = innerHeight;
  return [[2, 2], [w - 3, 2], [2, h - 3], [w - 3, h - 3]].map(([x, y]) => {
    const el = document.elementFromPoint(x, y);
    return el === null || !!el.closest('[data-document-content], [data-preview], .corvella-prose');
  });)";

TEST(LongContentProgram, ALongAndACoveringSharedDocumentLeaveTheProgramUsable) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person_in_organization(backend, kPerson, kOrganization, true);
  backend.start();
  testing::FakeWebPlatform web;
  const std::string html = long_html();
  ASSERT_EQ(html.size(), kLongLength);
  web.put_knowledge_document(shared_document(kLong, "Langer Befund", html, "2026-03-10T09:00:00Z"));
  web.put_knowledge_document(shared_document(kCover, "Hinweis", kCovering, "2026-03-09T09:00:00Z"));
  web.server().start();
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  Program program("long-content", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell.value("ok", false)) << shell.dump() << program.log();

  // The long document is the newest hub item.
  ASSERT_TRUE(control.ask(eval("location.hash = '#/knowledge'; return true")).value("ok", false));
  const Json first = control.ask_until(
      eval("return document.querySelector('[data-hub-list] [data-hub-item]')?.dataset.hubItem ?? null"),
      [](const Json& v) { return v.is_string(); }, std::chrono::seconds(60));
  ASSERT_EQ(first["value"], std::string("document:") + kLong) << first.dump() << program.log();

  // A person's click gives the window the keyboard; Control+K opens the search window on it.
  ASSERT_TRUE(click_page_element(control, "[data-hub-list]")) << program.log();
  ASSERT_TRUE(press_keys({XK_Control_L, XK_k}));
  const Json preview = control.ask_until(
      eval(std::string("const p = document.querySelector('[data-search-preview] [data-preview=\"content\"]');"
                       "return p && (") +
           kUsable + ") ? p.textContent.slice(-4) : null"),
      [](const Json& v) { return v.is_string(); }, std::chrono::seconds(30));
  ASSERT_EQ(preview["value"], "ENDE") << preview.dump() << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-document-search-program.png"));

  // Return opens it (its page or the dock): the whole text is shown, and the program stays whole.
  ASSERT_TRUE(press_keys({XK_Return}));
  const Json opened = control.ask_until(
      eval(std::string("const c = document.querySelector('[data-document-content]');"
                       "return c && (") +
           kUsable + ") ? [location.hash, c.textContent.slice(0, 21), c.textContent.slice(-4)] : null"),
      [](const Json& v) { return v.is_array(); }, std::chrono::seconds(30));
  ASSERT_TRUE(opened["value"].is_array()) << opened.dump() << program.log();
  EXPECT_NE(opened["value"][0].get<std::string>().find(kLong), std::string::npos) << opened.dump();
  EXPECT_EQ(opened["value"][1], "Befund Zeile mit Text");
  EXPECT_EQ(opened["value"][2], "ENDE");
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-document-open-program.png"));

  // The covering document: drawn in its own box, the window's corners stay the program's.
  ASSERT_TRUE(
      control.ask(eval(std::string("location.hash = '#/documents/") + kCover + "'; return true")).value("ok", false));
  const Json drawn = control.ask_until(
      eval(R"(const c = document.querySelector('[data-document-content]');
              if (!c || !c.textContent.includes('Normaler Text.')) return null;
              const box = c.getBoundingClientRect();
              const cover = [...c.querySelectorAll('p')][0].getBoundingClientRect();
              return { classes: c.querySelectorAll('[class]').length, links: c.querySelectorAll('a[href]').length,
                       inside: cover.top >= box.top && cover.left >= box.left && cover.right <= box.right + 1 };)"),
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(30));
  ASSERT_TRUE(drawn["value"].is_object()) << drawn.dump() << program.log();
  EXPECT_EQ(drawn["value"]["classes"], 0);
  EXPECT_EQ(drawn["value"]["links"], 0);
  EXPECT_EQ(drawn["value"]["inside"], true);
  const Json corners = control.ask(eval(kCornersInContent));
  EXPECT_EQ(corners["value"], Json::array({false, false, false, false})) << corners.dump();
  // A person's click on the page's empty area below the text: the address stays on the document.
  ASSERT_TRUE(click_page_element(control, "[data-view=\"document\"]")) << program.log();
  const Json address = control.ask(eval("return location.hash"));
  EXPECT_EQ(address["value"], std::string("#/documents/") + kCover);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "overlay-document-program.png"));
}

constexpr const char* kNote = "2d4f6a8c-1b3e-4d5f-8a7c-9e0b1d2c3f4a";

// The note's draft file below the data folder, as text; empty while there is none.
std::string draft_text(const std::filesystem::path& data) {
  if (!std::filesystem::exists(data)) return {};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (entry.is_regular_file() && entry.path().filename() == std::string(kNote) + ".json") {
      std::ifstream in(entry.path());
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return {};
}

template <typename Check>
bool wait_until(Check check, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the disk
  return check();
}

// The note's last paragraph, its save error, the editor's length notice and the length of its HTML,
// once the editor shows it.
const char* kNoteShown = R"(const body = document.querySelector('[data-editor-kind="note"]');
  if (!body || !body.lastElementChild) return null;
  return { last: body.lastElementChild.textContent, lines: body.children.length,
           error: document.querySelector('[data-note-error]')?.dataset.noteError ?? null,
           notice: document.querySelector('[data-editor-limit]')?.dataset.editorLimit ?? null,
           length: body.editor ? body.editor.getHTML().length : -1 };)";

// Pastes `text` (a script expression) into the note's text where its caret stands, as the clipboard would.
std::string paste(const std::string& text) {
  return "const text = " + text +
         ";\n const data = new DataTransfer(); data.setData('text/plain', text);"
         " document.querySelector('[data-editor-kind=\"note\"]').dispatchEvent(new ClipboardEvent('paste', "
         "{ clipboardData: data, bubbles: true, cancelable: true })); return text.length";
}

constexpr std::size_t kNoteLimit = 150'000;

TEST(LongContentProgram, ANoteTypedUpToItsLimitKeepsEveryShownCharacterAcrossARestart) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_person_in_organization(backend, kPerson, kOrganization, true);
  backend.start();
  testing::FakeWebPlatform web;
  web.put_note({.id = kNote,
                .organization_id = kOrganization,
                .title = "Protokoll",
                .content_html = "<p>Anfang</p>",
                .revision = 1,
                .created_at = "2026-03-01T09:00:00Z",
                .updated_at = "2026-03-01T09:00:00Z"});
  web.server().start();
  const std::string token = backend.issue_token(kPerson, "anna@example.test");
  const std::filesystem::path data = run_dir() / "ui-test-mode" / "long-note-data";
  std::filesystem::remove_all(data);
  const Settings settings =
      signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}, {"XDG_DATA_HOME", data.string()}});
  const std::string open_note = std::string("location.hash = '#/notes/") + kNote + "'; return true";
  std::string last_line;
  int lines = 0;
  {
    Program program("long-note", "control.sock", {}, "ui_signed_in_program", settings);
    ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
    Control control(program.socket());
    ASSERT_TRUE(control.connected());
    ASSERT_TRUE(wait_for_shell_with_organization(control).value("ok", false)) << program.log();
    ASSERT_TRUE(control.ask(eval(open_note)).value("ok", false));
    ASSERT_TRUE(
        control
            .ask_until(
                eval(kNoteShown), [](const Json& v) { return v.is_object(); }, std::chrono::seconds(30))["value"]
            .is_object())
        << program.log();
    // From here on the notes service is out of reach: every typed character lives in the local draft only.
    web.answer_notes(503, R"({"error":"unavailable"})");

    // The person clicks into the text, goes to its end and pastes 1,300 lines, then a run of letters that
    // leaves room for four more characters.
    ASSERT_TRUE(click_page_element(control, "[data-editor-kind=\"note\"]")) << program.log();
    ASSERT_TRUE(press_keys({XK_Control_L, XK_End}));
    ASSERT_TRUE(
        control
            .ask(eval(paste("Array.from({ length: 1300 }, (_, i) => 'Zeile ' + String(i).padStart(4, '0') + ' ' "
                            "+ 'p'.repeat(96)).concat(['LETZTE ZEILE ']).join('\\n')")))
            .value("ok", false));
    const Json bulk = control.ask_until(
        eval(kNoteShown), [](const Json& v) { return v.is_object() && v["last"] == "LETZTE ZEILE "; },
        std::chrono::seconds(30));
    ASSERT_TRUE(bulk["value"].is_object()) << bulk.dump() << program.log();
    const auto filler = static_cast<long long>(kNoteLimit) - bulk["value"]["length"].get<long long>() - 4;
    ASSERT_GT(filler, 0) << bulk.dump();
    ASSERT_TRUE(control.ask(eval(paste("'q'.repeat(" + std::to_string(filler) + ")"))).value("ok", false));
    const Json filled = control.ask_until(
        eval(kNoteShown),
        [](const Json& v) { return v.is_object() && v["length"] == static_cast<long long>(kNoteLimit) - 4; },
        std::chrono::seconds(30));
    ASSERT_EQ(filled["value"]["length"], static_cast<long long>(kNoteLimit) - 4) << filled.dump() << program.log();
    EXPECT_EQ(filled["value"]["notice"], "near") << filled.dump();

    // And types on with the display's keyboard past the limit: " und" is taken, " mehr" is not, and the
    // editor says so below the text.
    for (const KeySym key : {XK_space, XK_u, XK_n, XK_d, XK_space, XK_m, XK_e, XK_h, XK_r})
      ASSERT_TRUE(press_keys({key}));
    const std::string expected = "LETZTE ZEILE " + std::string(static_cast<std::size_t>(filler), 'q') + " und";
    const Json typed = control.ask_until(
        eval(kNoteShown),
        [&](const Json& v) { return v.is_object() && v["notice"] == "reached" && v["last"] == expected; },
        std::chrono::seconds(30));
    ASSERT_TRUE(typed["value"].is_object()) << typed.dump() << program.log();
    EXPECT_EQ(typed["value"]["last"], expected) << "the last characters on screen";
    EXPECT_EQ(typed["value"]["length"], static_cast<long long>(kNoteLimit));

    // A large paste past the limit is not taken either: what is shown stays as it was.
    ASSERT_TRUE(control.ask(eval(paste("'\\n' + 'x'.repeat(900000)"))).value("ok", false));
    const Json after_paste = control.ask(eval(kNoteShown));
    EXPECT_EQ(after_paste["value"]["last"], expected) << "the paste was not taken";
    EXPECT_EQ(after_paste["value"]["notice"], "reached");
    last_line = expected;
    lines = after_paste["value"]["lines"].get<int>();

    // The local draft holds exactly what the editor shows.
    ASSERT_TRUE(wait_until([&] { return draft_text(data).find(expected + "</p>") != std::string::npos; },
                           std::chrono::seconds(30)))
        << program.log();
    EXPECT_EQ(draft_text(data).find("xxxxxxxxxx"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-note-program.png"));

    // The sidebar's knowledge entry would leave the note: its text cannot be saved, so the note stays
    // open and the person is told why (in either language of the program).
    ASSERT_TRUE(click_page_element(control, "[data-nav=\"knowledge\"]")) << program.log();
    const Json refused = control.ask_until(
        eval(R"(
          const toast = [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join(' | ');
          return { address: location.hash, editor: Boolean(document.querySelector('[data-editor-kind="note"]')), toast })"),
        [](const Json& v) {
          const std::string toast = v.is_object() ? v.value("toast", "") : "";
          return toast.find("The open note could not be saved and stays open.") != std::string::npos ||
                 toast.find("Die geöffnete Notiz konnte nicht gespeichert werden und bleibt offen.") !=
                     std::string::npos;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(refused["value"].is_object()) << refused.dump() << program.log();
    EXPECT_EQ(refused["value"]["address"], std::string("#/notes/") + kNote) << refused.dump();
    EXPECT_EQ(refused["value"]["editor"], true) << refused.dump();
    ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-note-program-leave-refused.png"));
  }

  // A restart on the same data folder, the service back: the draft brings every shown character back
  // and it is saved.
  web.serve_notes();
  Program program("long-note-restart", "control.sock", {}, "ui_signed_in_program", settings);
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  ASSERT_TRUE(wait_for_shell_with_organization(control).value("ok", false)) << program.log();
  ASSERT_TRUE(control.ask(eval(open_note)).value("ok", false));
  const Json restored = control.ask_until(
      eval(kNoteShown), [&](const Json& v) { return v.is_object() && v["last"] == last_line; },
      std::chrono::seconds(60));
  EXPECT_EQ(restored["value"]["last"], last_line) << restored.dump() << program.log();
  EXPECT_EQ(restored["value"]["lines"], lines) << restored.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-note-program-restart.png"));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto notes = web.notes();
        return notes.size() == 1 && notes[0].content_html.ends_with(last_line + "</p>");
      },
      std::chrono::seconds(30)))
      << program.log();
  // The service never took a text over the limit.
  EXPECT_LE(web.notes()[0].content_html.size(), kNoteLimit);
}

constexpr const char* kLongChat = "c0000000-0000-4000-8000-000000000400";
constexpr int kChatMessages = 400;

// The id of the chat's message `n`: its number is the id's last twelve digits.
std::string chat_message_id(int n) {
  const std::string digits = std::to_string(n);
  return "a0000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// The message list as the person sees it: the number of the first message whose turn reaches into
// the list's box, how many turns are drawn, whether earlier ones wait, and the scroll position.
const char* kChatTop = R"(const list = document.querySelector('[data-message-list]');
  if (!list) return null;
  const box = list.getBoundingClientRect();
  const drawn = list.querySelectorAll('article[data-message-id]');
  const top = [...drawn].find((a) => a.getBoundingClientRect().bottom > box.top);
  return { top: top ? Number(top.dataset.messageId.slice(-12)) : -1, drawn: drawn.length,
           undrawn: list.dataset.turnsUndrawn !== undefined, scroll: list.scrollTop,
           end: list.scrollTop + list.clientHeight >= list.scrollHeight - 2,
           last: drawn.length > 0 ? Number(drawn[drawn.length - 1].dataset.messageId.slice(-12)) : -1 };)";

// The same once the list has come to rest: its position unchanged since the previous poll.
std::string chat_top_at_rest() {
  return std::string("const state = (() => {") + kChatTop +
         "})(); if (!state) return null; const rest = window.__lastScroll === state.scroll;"
         " window.__lastScroll = state.scroll; return rest ? state : null;";
}

TEST(LongContentProgram, ALongChatOpensAtItsEndAndTheWheelDrawsItsEarlierTurnsWithoutAJump) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_one_session(backend, kLongChat, "Lange Sitzung");
  std::vector<Json> rows;
  for (int n = 0; n < kChatMessages; ++n) {
    const bool person = n % 2 == 0;
    const std::string text = person ? "Frage " + std::to_string(n) + ": Wer hat heute abgesagt?"
                                    : "Antwort " + std::to_string(n) +
                                          ": Heute haben zwei Personen abgesagt.\n\n- Frau Berger\n- Herr Yilmaz\n\n"
                                          "Die Warteliste hat einen Eintrag.";
    char at[32];
    std::snprintf(at, sizeof at, "2026-01-01T%02d:%02d:%02d.000Z", 8 + n / 3600, n / 60 % 60, n % 60);
    rows.push_back(Json{{"id", chat_message_id(n)},
                        {"session_id", kLongChat},
                        {"role", person ? "user" : "assistant"},
                        {"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
                        {"created_at", at}});
  }
  backend.set_rows("chat_messages", rows);
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("long-chat", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  ASSERT_TRUE(control
                  .ask_until(
                      eval("return !!document.querySelector('[data-shell=main] [data-sidebar]')"),
                      [](const Json& v) { return v == true; }, std::chrono::seconds(90))
                  .value("value", false))
      << program.log();
  ASSERT_TRUE(open_chat(control, kLongChat)) << program.log();

  // At its end: the last message in view, the earliest turns not drawn.
  const Json opened = control.ask_until(
      eval(kChatTop), [](const Json& v) { return v.is_object() && v["end"] == true && v["last"] == kChatMessages - 1; },
      std::chrono::seconds(60));
  ASSERT_TRUE(opened["value"].is_object()) << opened.dump() << program.log();
  EXPECT_TRUE(opened["value"]["undrawn"].get<bool>()) << opened.dump();
  EXPECT_LT(opened["value"]["drawn"].get<int>(), kChatMessages) << opened.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-chat-end-program.png"));

  // The person puts the pointer on the list and turns the wheel up, a few steps at a time, until the
  // first message is at the top. Each time the turn at the top is the same or one a little earlier:
  // the turns drawn above on the way never push what is shown away.
  ASSERT_TRUE(click_page_element(control, "[data-message-list] article[data-role=\"assistant\"]:last-of-type"))
      << program.log();
  const auto at_rest = [&] {
    return control.ask_until(
        eval(chat_top_at_rest()), [](const Json& v) { return v.is_object(); }, std::chrono::seconds(10))["value"];
  };
  Json seen = at_rest();
  for (int step = 0; step < 300 && seen["top"] != 0; ++step) {
    const double before = seen["scroll"].get<double>();
    ASSERT_TRUE(turn_wheel(10, true));
    const Json moved = control.ask_until(
        eval(kChatTop), [before](const Json& v) { return v.is_object() && v["scroll"].get<double>() != before; },
        std::chrono::seconds(10));
    ASSERT_TRUE(moved["value"].is_object() && moved["value"]["scroll"].get<double>() != before)
        << "the wheel did not move the list: " << seen.dump();
    const Json now = at_rest();
    ASSERT_TRUE(now.is_object()) << "the list did not come to rest after " << moved.dump();
    EXPECT_LE(now["top"].get<int>(), seen["top"].get<int>()) << seen.dump() << " then " << now.dump();
    EXPECT_GE(now["top"].get<int>(), seen["top"].get<int>() - 20) << seen.dump() << " then " << now.dump();
    if (::testing::Test::HasFailure()) break;
    seen = now;
  }
  ASSERT_EQ(seen["top"], 0) << seen.dump();
  // At the top the turns drawn are the first ones, in order, and the person's last message with the
  // turns around it; the middle of the chat, far from the view, is put away.
  const Json all =
      control.ask(eval("return [...document.querySelectorAll('[data-message-list] article[data-message-id]')].map((a) "
                       "=> Number(a.dataset.messageId.slice(-12)))"));
  ASSERT_TRUE(all["value"].is_array() && !all["value"].empty()) << all.dump();
  std::vector<int> drawn = all["value"].get<std::vector<int>>();
  size_t first_run = 0;
  while (first_run < drawn.size() && drawn[first_run] == static_cast<int>(first_run)) ++first_run;
  EXPECT_GT(first_run, 0u) << all.dump();
  for (size_t i = first_run; i < drawn.size(); ++i) EXPECT_GE(drawn[i], kChatMessages - 3) << all.dump();
  EXPECT_LT(drawn.size(), static_cast<size_t>(kChatMessages / 2)) << all.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-chat-start-program.png"));

  // The person switches the interface to English in the user menu: the turns drawn long before, which
  // are kept as they were, speak English too.
  const std::string first_label = "return document.querySelector('article[data-message-id=\"" + chat_message_id(0) +
                                  "\"] [data-message]')?.getAttribute('aria-label') ?? null";
  ASSERT_EQ(control.ask(eval(first_label))["value"].get<std::string>().rfind("Nachricht um ", 0), 0u);
  ASSERT_TRUE(click_page_element(control, "[data-action=\"user-menu\"]")) << program.log();
  ASSERT_TRUE(click_page_element(control, "[data-user-menu] [data-action=\"language\"]")) << program.log();
  ASSERT_TRUE(click_page_element(control, "[data-language-menu] [data-locale=\"en\"]")) << program.log();
  const Json english = control.ask_until(
      eval(first_label),
      [](const Json& v) { return v.is_string() && v.get<std::string>().rfind("Message at ", 0) == 0; },
      std::chrono::seconds(30));
  EXPECT_EQ(english["value"].get<std::string>().rfind("Message at ", 0), 0u) << english.dump();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "long-chat-english-program.png"));
}

} // namespace
} // namespace corvella
