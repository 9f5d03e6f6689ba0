// The real program in its test mode, on a display of its own: driven through the test socket, a
// dictation error state the native side emits shows its card in the indicator window (the window's
// snapshot is kept as ${CORVELLA_TEST_RUN_DIR}/ui/indicator-window.png); the socket is the user's
// alone, a socket outside the runtime folder is refused, and a release build refuses the mode. Signed in
// against the fake cloud, a chat answer streams onto the screen and then shows as the stored rows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "platform/test_control.hpp"
#include "ui/program_driver.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

// Xlib last: its macros (None, Status, True, ...) would otherwise reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvella {
namespace {

using namespace ui_driver;

TEST(TestModeDecision, OnlyADevelopmentBuildAskedForItRunsIt) {
  using platform::TestMode;
  const std::vector<std::tuple<const char*, bool, TestMode>> cases{
      {nullptr, false, TestMode::Off}, {"", false, TestMode::Off}, {"/run/user/1/t.sock", false, TestMode::On},
      {nullptr, true, TestMode::Off},  {"", true, TestMode::Off},  {"/run/user/1/t.sock", true, TestMode::Refused},
  };
  for (const auto& [variable, release, expected] : cases) {
    EXPECT_EQ(platform::test_mode_decision(variable, release), expected)
        << (variable ? variable : "(unset)") << release;
  }
}

TEST(ProgramTestMode, ANativeErrorStateShowsItsCardInTheIndicatorWindow) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  Program program("card", "control.sock");
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  struct stat info {};
  ASSERT_EQ(::stat(program.socket().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Control control(program.socket());
  ASSERT_TRUE(control.connected());

  const Json windows = control.ask_until(
      Json{{"op", "windows"}},
      [](const Json& list) {
        for (const Json& w : list)
          if (w["label"] == "dictation-indicator") return true;
        return false;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(windows.value("ok", false)) << windows.dump() << program.log();

  const Json eval_mode{{"op", "eval"},
                       {"window", "dictation-indicator"},
                       {"script", "return document.querySelector('.indicator')?.dataset.mode ?? null"}};
  const Json mounted = control.ask_until(
      eval_mode, [](const Json& v) { return v == "idle"; }, std::chrono::seconds(60));
  ASSERT_EQ(mounted["value"], "idle") << mounted.dump() << program.log();

  // The page subscribes to the state event a moment after it mounts, and an event sent before then is
  // lost, as it would be for the real dictation: the state is sent again until its card shows.
  const Json emit{
      {"op", "emit"}, {"event", "dictation://state"}, {"payload", Json{{"state", "error"}, {"kind", "offline"}}}};
  const Json read_card{{"op", "eval"},
                       {"window", "dictation-indicator"},
                       {"script",
                        "const c = document.querySelector('[role=status]'); return c && "
                        "{kind: c.dataset.kind, title: c.querySelector('.card-title').textContent, "
                        "mode: document.querySelector('.indicator').dataset.mode}"}};
  Json card;
  const auto card_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    const Json emitted = control.ask(emit);
    ASSERT_TRUE(emitted.value("ok", false)) << emitted.dump();
    card = control.ask_until(
        read_card, [](const Json& v) { return v.is_object(); }, std::chrono::seconds(2));
  } while (!card["value"].is_object() && std::chrono::steady_clock::now() < card_deadline);
  ASSERT_TRUE(card.value("ok", false)) << card.dump();
  EXPECT_EQ(card["value"], (Json{{"kind", "offline"}, {"title", "Keine Internetverbindung."}, {"mode", "failed"}}));

  const fs::path artifacts = run_dir() / "ui";
  fs::create_directories(artifacts);
  const fs::path png = artifacts / "indicator-window.png";
  fs::remove(png);
  const Json snapshot =
      control.ask(Json{{"op", "snapshot"}, {"window", "dictation-indicator"}, {"path", png.string()}});
  ASSERT_TRUE(snapshot.value("ok", false)) << snapshot.dump();
  std::ifstream image(png, std::ios::binary);
  char signature[8] = {};
  image.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");

  for (const Json& bad : {Json{{"op", "eval"}, {"window", "nowhere"}, {"script", "return 1"}}, Json{{"op", "fly"}},
                          Json{{"op", "snapshot"}, {"window", "main"}, {"path", "relative.png"}}}) {
    EXPECT_FALSE(control.ask(bad).value("ok", true)) << bad.dump();
  }

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
}

// Asks the window titled `title` to close, as a window manager does when the person clicks its close
// button (WM_DELETE_WINDOW). False when no such window is mapped on the display.
bool close_window_titled(const std::vector<std::string>& titles) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool sent = false;
  if (XQueryTree(display, root, &unused, &parent, &children, &count) != 0) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (unsigned int i = 0; i < count && !sent; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
      const std::string title(name);
      XFree(name);
      if (std::find(titles.begin(), titles.end(), title) == titles.end()) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
    }
    if (children != nullptr) XFree(children);
  }
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

// The real start-up and pages, signed in against the fake cloud: the main window draws the signed-in
// shell (its snapshot is kept as ${CORVELLA_TEST_RUN_DIR}/ui/signed-in-shell.png), and closing the
// window asks the page, which confirms, and the program exits with 0.
TEST(ProgramTestMode, TheSignedInShellIsDrawnAndClosingTheWindowExitsAfterTheConfirmation) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_one_session(backend, "3b241101-e2bb-4255-8caf-4136c566a962", "Terminarten importieren");
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("signed-in", "control.sock", {}, "ui_signed_in_program",
                  {{"HARNESS_BACKEND_URL", backend.url()},
                   {"HARNESS_ANON_KEY", backend.anon_key()},
                   {"HARNESS_ACCESS_TOKEN", token}});
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());

  const Json shell_state{{"op", "eval"},
                         {"window", "main"},
                         {"script",
                          "const s = document.querySelector('[data-shell=main] [data-sidebar]'); return s && "
                          "{initials: document.querySelector('[data-initials]')?.textContent}"}};
  const Json drawn = control.ask_until(
      shell_state, [](const Json& v) { return v.is_object(); }, std::chrono::seconds(90));
  ASSERT_TRUE(drawn["value"].is_object()) << drawn.dump() << program.log();
  EXPECT_EQ(drawn["value"]["initials"], "AN");

  const fs::path artifacts = run_dir() / "ui";
  fs::create_directories(artifacts);
  const fs::path png = artifacts / "signed-in-shell.png";
  fs::remove(png);
  const Json snapshot = control.ask(Json{{"op", "snapshot"}, {"window", "main"}, {"path", png.string()}});
  ASSERT_TRUE(snapshot.value("ok", false)) << snapshot.dump();
  std::ifstream image(png, std::ios::binary);
  char signature[8] = {};
  image.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");

  ASSERT_TRUE(close_window_titled({"corvella", "CORVELLA - Vireon Import"})) << program.log();
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(14)), 0) << program.log();
  const std::string log = program.log();
  EXPECT_NE(log.find("[APP-EXIT] unsaved work delivered — exiting"), std::string::npos) << log;
  EXPECT_EQ(log.find("no confirmation within"), std::string::npos) << log;
}

TEST(ProgramTestMode, ASocketOutsideTheRuntimeFolderIsRefused) {
  if (build::kRelease) GTEST_SKIP() << "a release build refuses every test socket (see the decision above)";
  const fs::path elsewhere = run_dir() / "ui-test-mode" / "elsewhere";
  fs::create_directories(elsewhere);
  Program program("outside", "control.sock", elsewhere);
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 78) << program.log();
  EXPECT_NE(program.log().find("[TEST] cannot start the test mode: "), std::string::npos) << program.log();
  EXPECT_FALSE(fs::exists(elsewhere / "control.sock"));
}

// A chat turn in the real program, signed in against the fake cloud whose web platform streams the
// answer in three pieces 300 ms apart: the answer grows on screen piece by piece (a snapshot while it
// streams: chat-streaming.png), the turn's rows are stored, and the chat opened again shows them as
// stored rows (chat-stored.png).
TEST(ProgramTestMode, AChatAnswerStreamsPieceByPieceAndThenShowsAsTheStoredRows) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  const std::string session = "3b241101-e2bb-4255-8caf-4136c566a962";
  testing::FakeBackend backend;
  seed_one_session(backend, session, "Termine");
  testing::FakeWebPlatform web;
  // One piece per server-sent event, so each text delta reaches the page on its own.
  web.replay_chat(
      testing::FakeWebPlatform::load_transcript("plain_text.sse"),
      [](std::string_view body) {
        std::vector<size_t> offsets;
        for (size_t at = body.find("\n\n"); at != std::string_view::npos; at = body.find("\n\n", at + 2))
          if (at + 2 < body.size()) offsets.push_back(at + 2);
        return offsets;
      },
      false, std::chrono::milliseconds(300));
  web.server().start();
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("chat-stream", "control.sock", {}, "ui_signed_in_program",
                  {{"HARNESS_BACKEND_URL", backend.url()},
                   {"HARNESS_WEB_URL", web.base_url()},
                   {"HARNESS_ANON_KEY", backend.anon_key()},
                   {"HARNESS_ACCESS_TOKEN", token}});
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const auto eval = [&](const std::string& script) {
    return Json{{"op", "eval"}, {"window", "main"}, {"script", script}};
  };
  const auto until = [&](const std::string& script, std::chrono::seconds limit) {
    return control.ask_until(
        eval(script), [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, limit);
  };
  ASSERT_TRUE(
      until("return !!document.querySelector('[data-shell=main] [data-sidebar]')", std::chrono::seconds(90))["value"]
          .get<bool>())
      << program.log();

  ASSERT_TRUE(control.ask(eval("location.hash = '#/chat/" + session + "'; return true")).value("ok", false));
  ASSERT_TRUE(until("return !!document.querySelector('[data-chat-view] [data-composer-text]')",
                    std::chrono::seconds(30))["value"]
                  .get<bool>())
      << program.log();
  // Every text the streaming answer shows, in order, and the message sent as the person types it.
  const Json sent = control.ask(eval(R"(
    window.__seen = [];
    new MutationObserver(() => {
      const t = document.querySelector('article[data-streaming] [data-markdown]')?.textContent.trim();
      if (t && t !== window.__seen[window.__seen.length - 1]) window.__seen.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    const box = document.querySelector('[data-composer-text]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, 'Grüße bitte');
    box.dispatchEvent(new Event('input', { bubbles: true }));
    // Enter once the page has taken the text in (its update lands after this script).
    setTimeout(() => box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), 100);
    return true)"));
  ASSERT_TRUE(sent.value("ok", false)) << sent.dump();

  const fs::path artifacts = run_dir() / "ui";
  fs::create_directories(artifacts);
  ASSERT_TRUE(until("return window.__seen.length >= 1", std::chrono::seconds(30))["value"].get<bool>())
      << program.log();
  EXPECT_TRUE(
      control.ask(Json{{"op", "snapshot"}, {"window", "main"}, {"path", (artifacts / "chat-streaming.png").string()}})
          .value("ok", false));
  const std::string answer = "Grüße aus Mäßing – ä😀 fertig.";
  ASSERT_TRUE(until("return window.__seen.includes('" + answer + "')", std::chrono::seconds(30))["value"].get<bool>())
      << program.log();
  const Json seen = control.ask(eval("return window.__seen"))["value"];
  EXPECT_EQ(seen, Json::array({"Grüße aus", "Grüße aus Mäßing –", answer})) << seen.dump();

  // The turn's rows stored (the person's and the answer), the chat opened again shows them.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (backend.rows("chat_messages").size() < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the fake's table
  ASSERT_EQ(backend.rows("chat_messages").size(), 2u) << program.log();
  ASSERT_TRUE(control.ask(eval("location.hash = '#/'; return true")).value("ok", false));
  ASSERT_TRUE(
      until("return !document.querySelector('[data-chat-view]')", std::chrono::seconds(10))["value"].get<bool>());
  ASSERT_TRUE(control.ask(eval("location.hash = '#/chat/" + session + "'; return true")).value("ok", false));
  const Json stored = control.ask_until(
      eval("const a = [...document.querySelectorAll('article[data-message-id]')]; return a.length === 2 && "
           "a.map((x) => [x.dataset.role, x.dataset.messageId, x.querySelector('[data-markdown]')?.textContent])"),
      [](const Json& v) { return v.is_array(); }, std::chrono::seconds(30));
  ASSERT_TRUE(stored["value"].is_array()) << stored.dump() << program.log();
  const Json rows = stored["value"];
  EXPECT_EQ(rows[0][0], "user");
  EXPECT_EQ(rows[0][2], "Grüße bitte");
  EXPECT_EQ(rows[1][0], "assistant");
  EXPECT_EQ(rows[1][2], answer);
  for (const auto& row : rows) {
    const std::string id = row[1].get<std::string>();
    EXPECT_FALSE(id.starts_with("user-") || id.starts_with("streaming-")) << id;
  }
  EXPECT_TRUE(
      control.ask(Json{{"op", "snapshot"}, {"window", "main"}, {"path", (artifacts / "chat-stored.png").string()}})
          .value("ok", false));
}

} // namespace
} // namespace corvella
