// The real program in its test mode, on a display of its own: driven through the test socket, a
// dictation error state the native side emits shows its card in the indicator window (the window's
// snapshot is kept as ${CORVELLA_TEST_RUN_DIR}/ui/indicator-window.png); the socket is the user's
// alone, a socket outside the runtime folder is refused, and a release build refuses the mode. Signed
// in against the fake cloud: the shell is drawn and closes cleanly, a chat answer streams onto the
// screen and then shows as the stored rows, a model's planned write opens the approval dialog and the
// approval reaches the waiting write, and a dropped PDF is previewed under the pages' policy.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "main_road/main_road_support.hpp"
#include "platform/test_control.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

// Xlib last: its macros (None, Status, True, ...) would otherwise reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvella {
namespace {

using namespace ui_driver;

constexpr const char* kSessionId = "3b241101-e2bb-4255-8caf-4136c566a962";

// The fake cloud of a signed-in person with one chat session in one organisation.
void seed_signed_in_backend(testing::FakeBackend& backend) {
  seed_one_session(backend, kSessionId, "Terminarten importieren", "7e2d4c9a-1b3f-4a6e-8d05-3c9f1e7a2b64");
}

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
// shell (its snapshot is kept as ${CORVELLA_TEST_RUN_DIR}/ui/signed-in-shell.png), the settings window
// opens from the user menu (settings-window.png), and closing the window asks the page, which
// confirms, and the program exits with 0.
TEST(ProgramTestMode, TheSignedInShellIsDrawnAndClosingTheWindowExitsAfterTheConfirmation) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_one_session(backend, "3b241101-e2bb-4255-8caf-4136c566a962", "Terminarten importieren");
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("signed-in", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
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

  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "signed-in-shell.png"));

  // The user menu's settings entry opens the settings window on the connectors, read through the
  // program's own commands; the Dictation entry is left out while dictation does not answer. Its
  // snapshot is kept as ${CORVELLA_TEST_RUN_DIR}/ui/settings-window.png.
  const Json open_settings{{"op", "eval"}, {"window", "main"}, {"script", R"js(
    const menu = document.querySelector('[data-user-menu]');
    if (!menu) {
      if (!window.__settingsAsked) { window.__settingsAsked = true; document.querySelector('[data-action="user-menu"]').click(); }
      return false;
    }
    menu.querySelector('[data-action="settings"]').click();
    return true;)js"}};
  ASSERT_EQ(control.ask_until(
                open_settings, [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"],
            true)
      << program.log();
  const Json settings_state{
      {"op", "eval"},
      {"window", "main"},
      {"script",
       "const label = document.querySelector('[data-settings-window=\"connectors\"] [data-connector=\"vireon\"] "
       "[data-status-label]'); if (!label || label.dataset.statusLabel === 'pending') return null; return {label: "
       "label.dataset.statusLabel, dictation: !!document.querySelector('[data-settings-nav=\"dictation\"]'), "
       "general: !!document.querySelector('[data-settings-nav=\"general\"]')}"}};
  const Json settings = control.ask_until(
      settings_state, [](const Json& v) { return v.is_object(); }, std::chrono::seconds(30));
  ASSERT_TRUE(settings["value"].is_object()) << settings.dump() << program.log();
  // Dictation runs in the signed-in program (its environment is not "local"), so its settings are offered.
  EXPECT_EQ(settings["value"]["dictation"], true);
  EXPECT_EQ(settings["value"]["general"], true);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "settings-window.png"));
  const Json close_settings{{"op", "eval"},
                            {"window", "main"},
                            {"script",
                             "document.querySelector('[data-settings-close]')?.click(); return "
                             "!document.querySelector('[data-settings-window]')"}};
  EXPECT_EQ(control.ask_until(
                close_settings, [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"],
            true);

  ASSERT_TRUE(close_window_titled({"corvella", "CORVELLA - Vireon Import"})) << program.log();
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(14)), 0) << program.log();
  const std::string log = program.log();
  EXPECT_NE(log.find("[APP-EXIT] unsaved work delivered — exiting"), std::string::npos) << log;
  EXPECT_EQ(log.find("no confirmation within"), std::string::npos) << log;
}

// The model's first round calls the practice write, the next one ends the turn. The stand-in tool
// answers the rehearsal below; no practice is active on this machine, so the approved repeat is refused
// before it runs ("practice_changed"), which the model reads in its second round.
TEST(ProgramTestMode, AModelsPlannedWriteOpensTheApprovalDialogAndTheApprovalReachesTheWaitingWrite) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_signed_in_backend(backend);
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  testing::FakeWebPlatform web;
  auto rounds = std::make_shared<std::atomic<int>>(0);
  web.script_chat([rounds](const Json&) {
    if (rounds->fetch_add(1) == 0) {
      return testing::FakeWebPlatform::ChatReply{main_road_test::tool_answer(
          {{"toolu_write", "vireon_import_terminarten", Json{{"names", Json::array({"Kontrolle"})}}}})};
    }
    return testing::FakeWebPlatform::ChatReply{main_road_test::text_answer("Es wurde nichts geschrieben.")};
  });
  const Json rehearsal{{"statements", Json::array({Json{{"sql", "INSERT INTO terminart (name, dauer) VALUES ($1, $2)"},
                                                        {"params", {"Kontrolle", "15"}}}})},
                       {"created", 1},
                       {"skipped", 0},
                       {"errors", Json::array()},
                       {"target",
                        {{"host", "praxis.local"},
                         {"port", 5432},
                         {"database", "vireon"},
                         {"username", "corvella"},
                         {"kundennummer", "40123"}}},
                       {"changes", Json::array()}};
  Program program(
      "write-approval", "control.sock", {}, "ui_signed_in_program",
      signed_in_settings(backend, token,
                         {{"HARNESS_WEB_URL", web.base_url()}, {"HARNESS_WRITE_PROPOSAL", rehearsal.dump()}}));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program.log();
  ASSERT_TRUE(
      wait_for_log(program, "[HARNESS] the recording practice tool is in the engine slot", std::chrono::seconds(60)))
      << program.log();

  // The chat view is not built yet: the page sends the message through the bridge as the chat view will.
  // The approval card stands in the chat it belongs to: the person has that chat open.
  ASSERT_TRUE(open_chat(control, kSessionId)) << program.log();
  const std::string send =
      std::string("window.__turn = null; window.__CORVELLA__.invoke('send_message', {sessionId: '") + kSessionId +
      "', content: 'Bitte lege die Terminart Kontrolle an.', files: []})"
      ".then((m) => (window.__turn = {ok: true, last: m[m.length - 1]}),"
      " (e) => (window.__turn = {ok: false, error: String(e)})); return true";
  ASSERT_TRUE(control.ask(Json{{"op", "eval"}, {"window", "main"}, {"script", send}}).value("ok", false));

  const Json read_dialog{{"op", "eval"},
                         {"window", "main"},
                         {"script",
                          "const d = document.querySelector('[data-dialog=\"write-approval\"]'); return d && {tool: "
                          "d.querySelector('[data-tool-name]').dataset.toolName, "
                          "sql: [...d.querySelectorAll('[data-statement] pre')].map((e) => e.textContent), "
                          "params: [...d.querySelectorAll('[data-param]')].map((e) => e.textContent), "
                          "kundennummer: d.querySelector('[data-kundennummer]')?.textContent, "
                          "target: d.querySelector('[data-target-line]')?.textContent, "
                          "approve: !!d.querySelector('[data-approve]')}"}};
  const Json dialog = control.ask_until(
      read_dialog, [](const Json& v) { return v.is_object(); }, std::chrono::seconds(60));
  ASSERT_TRUE(dialog["value"].is_object()) << dialog.dump() << program.log();
  EXPECT_EQ(dialog["value"], (Json{{"tool", "vireon_import_terminarten"},
                                   {"sql", Json::array({"INSERT INTO terminart (name, dauer) VALUES ($1, $2)"})},
                                   {"params", Json::array({"Kontrolle", "15"})},
                                   {"kundennummer", "40123"},
                                   {"target", "praxis.local:5432 · vireon · corvella"},
                                   {"approve", true}}));
  EXPECT_NE(program.log().find("[HARNESS] rehearsed import_terminarten {\"names\":[\"Kontrolle\"]}"), std::string::npos)
      << program.log();

  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "write-approval-dialog.png"));

  const Json approve{
      {"op", "eval"},
      {"window", "main"},
      {"script", "document.querySelector('[data-dialog=\"write-approval\"] [data-approve]').click(); return true"}};
  ASSERT_TRUE(control.ask(approve).value("ok", false));
  const Json turn = control.ask_until(
      Json{{"op", "eval"}, {"window", "main"}, {"script", "return window.__turn"}},
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(60));
  ASSERT_TRUE(turn["value"].is_object()) << turn.dump() << program.log();
  EXPECT_EQ(turn["value"]["ok"], true) << turn.dump();
  // The card closes once the page has the native side's answer to the approval, which may come after
  // the turn it let go on has ended.
  const Json closed = control.ask_until(
      Json{{"op", "eval"},
           {"window", "main"},
           {"script", "return !document.querySelector('[data-dialog=\"write-approval\"]')"}},
      [](const Json& v) { return v == true; }, std::chrono::seconds(60));
  EXPECT_EQ(closed["value"], true) << closed.dump();

  const std::string log = program.log();
  EXPECT_NE(log.find("human answered write approval"), std::string::npos) << log;
  EXPECT_NE(log.find("': APPROVED"), std::string::npos) << log;
  // Nothing else than the approval lets the waiting write go on to check the practice.
  const auto requests = web.chat_requests();
  ASSERT_EQ(requests.size(), 2u) << log;
  EXPECT_NE(requests[1].body.find("practice_changed"), std::string::npos) << requests[1].body;
  EXPECT_EQ(log.find("[HARNESS] approved repeat"), std::string::npos) << log;

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
}

// A PDF added on the new chat opens in the preview panel: pdf.js draws its page and text layer, its
// worker started from the pages' own asset (the pages' origin is corvella-app://localhost, which the
// policy's 'self' names), and the page records no policy violation.
TEST(ProgramTestMode, APdfAddedToTheNewChatIsPreviewedUnderThePagesPolicy) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_signed_in_backend(backend);
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("pdf-preview", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program.log();

  // A one-page PDF, put into the new chat's file picker as a person's choice would be.
  const std::string add_pdf = R"js(
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    const input = document.querySelector('[data-view="new-chat"] input[type=file]');
    if (!input) return false;
    const text = 'BT /F1 18 Tf 20 100 Td (Corvella PDF) Tj ET';
    const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
      `<< /Length ${text.length} >>\nstream\n${text}\nendstream`, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
    let pdf = '%PDF-1.4\n';
    const offsets = [];
    objects.forEach((o, i) => { offsets.push(pdf.length); pdf += `${i + 1} 0 obj\n${o}\nendobj\n`; });
    const xref = pdf.length;
    pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
    pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    const chosen = new DataTransfer();
    chosen.items.add(new File([pdf], 'befund.pdf', { type: 'application/pdf' }));
    input.files = chosen.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;)js";
  const Json added = control.ask_until(
      Json{{"op", "eval"}, {"window", "main"}, {"script", add_pdf}}, [](const Json& v) { return v == true; },
      std::chrono::seconds(30));
  ASSERT_EQ(added["value"], true) << added.dump() << program.log();
  const Json open_tile{
      {"op", "eval"},
      {"window", "main"},
      {"script", "const t = document.querySelector('[data-tile=\"befund.pdf\"]'); t?.click(); return !!t"}};
  ASSERT_EQ(control.ask_until(
                open_tile, [](const Json& v) { return v == true; }, std::chrono::seconds(30))["value"],
            true);

  const Json drawn = control.ask_until(
      Json{{"op", "eval"},
           {"window", "main"},
           {"script",
            "const c = document.querySelector('.pdf-page canvas'); "
            "const text = document.querySelector('.textLayer')?.textContent ?? ''; "
            "return c && text.includes('Corvella PDF') ? {width: c.width, violations: window.__violations} : null"}},
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(60));
  ASSERT_TRUE(drawn["value"].is_object()) << drawn.dump() << program.log();
  EXPECT_GT(drawn["value"]["width"].get<int>(), 0);
  EXPECT_EQ(drawn["value"]["violations"], Json::array()) << drawn.dump();

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
}

// A raw client of the test socket that writes whatever bytes it is given and reads one answer line.
class RawClient {
 public:
  explicit RawClient(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Writes as much of `bytes` as the program takes (it may close the connection on the way).
  void send_bytes(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Everything the program sends until it closes the connection.
  std::string read_to_end() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(ProgramTestMode, AClientWithAnEndlessLineNeitherHoldsUpAnotherNorGrowsPastTheLineCap) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  Program program("lines", "control.sock");
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control first(program.socket());
  ASSERT_TRUE(first.connected());
  const Json windows = first.ask_until(
      Json{{"op", "windows"}}, [](const Json&) { return true; }, std::chrono::seconds(60));
  ASSERT_TRUE(windows.value("ok", false)) << windows.dump() << program.log();

  // Half a megabyte of a line that never ends, from a client that stays connected.
  RawClient endless(program.socket());
  ASSERT_TRUE(endless.connected());
  endless.send_bytes(std::string(512 * 1024, ' '));
  // Another client is answered meanwhile (and the first one, still connected, too).
  Control other(program.socket());
  ASSERT_TRUE(other.connected());
  auto answered = std::async(std::launch::async, [&] { return other.ask(Json{{"op", "windows"}}); });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the other client waited";
  EXPECT_TRUE(answered.get().value("ok", false));
  EXPECT_TRUE(first.ask(Json{{"op", "windows"}}).value("ok", false));

  // Past 1 MiB the line is refused and its connection closed.
  endless.send_bytes(std::string(600 * 1024, ' '));
  auto closed = std::async(std::launch::async, [&] { return endless.read_to_end(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the connection stayed open";
  EXPECT_EQ(closed.get(), R"({"error":"a request line is longer than 1048576 bytes","ok":false})"
                          "\n");
  EXPECT_TRUE(first.ask(Json{{"op", "windows"}}).value("ok", false));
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
  // The answer's three text pieces reach the page one by one: each next piece is sent only once the
  // test saw the one before on screen.
  const auto gate = std::make_shared<testing::FakeHttpServer::PieceGate>();
  web.replay_chat(
      testing::FakeWebPlatform::load_transcript("plain_text.sse"),
      [](std::string_view body) {
        std::vector<size_t> offsets;
        const std::string_view delta = "event: content_block_delta\n";
        for (size_t at = body.find(delta); at != std::string_view::npos; at = body.find(delta, at + 1))
          if (const size_t end = body.find("\n\n", at); end != std::string_view::npos && end + 2 < body.size())
            offsets.push_back(end + 2);
        offsets.pop_back(); // the last piece holds the last text and the end of the answer
        return offsets;
      },
      false, std::chrono::milliseconds(0), gate);
  web.server().start();
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("chat-stream", "control.sock", {}, "ui_signed_in_program",
                  signed_in_settings(backend, token, {{"HARNESS_WEB_URL", web.base_url()}}));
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
      const answer = [...document.querySelectorAll('[data-chat-view] article[data-role=assistant]')].pop();
      const t = answer?.querySelector('[data-markdown]')?.textContent.trim();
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
  const std::string answer = "Grüße aus Mäßing – ä😀 fertig.";
  const std::vector<std::string> pieces{"Grüße aus", "Grüße aus Mäßing –", answer};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_TRUE(
        until("return window.__seen.includes('" + pieces[i] + "')", std::chrono::seconds(30))["value"].get<bool>())
        << control.ask(eval("return window.__seen")).dump() << program.log();
    if (i == 0) {
      EXPECT_TRUE(
          control
              .ask(Json{{"op", "snapshot"}, {"window", "main"}, {"path", (artifacts / "chat-streaming.png").string()}})
              .value("ok", false));
    }
    if (i + 1 < pieces.size()) web.server().release(*gate);
  }
  // Each piece showed on its own, in order, the answer growing through the pieces' texts only.
  EXPECT_EQ(control.ask(eval("return window.__seen"))["value"], Json(pieces));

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
