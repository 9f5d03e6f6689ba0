// Links of the corvella scheme on both roads (an opened link, a later launch's arguments): which links
// start the sign-in completion, what the pages are told, and that no query value reaches a log line.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "app/deep_links.hpp"
#include "auth/sign_in_completion.hpp"
#include "platform/single_instance.hpp"
#include "services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::services_test {
namespace {

using test::LogCapture;

struct Emitted {
  std::string event;
  Json payload;
};

// Services that record what handling a link does; the completion answers as the test says.
class Recorder {
 public:
  app::LinkServices services() {
    app::LinkServices s;
    s.bring_main_forward = [this] {
      ++focus_requests;
      return has_main;
    };
    s.emit = [this](std::string_view event, const Json& payload) -> Result<void, app::LinkEventError> {
      std::lock_guard lock(mutex);
      emitted.push_back({std::string(event), payload});
      if (emit_fails) return fail(app::LinkEventError{"the page is gone"});
      return {};
    };
    s.spawn = [](std::function<void()> task) { task(); }; // inline: the outcome is there on return
    s.auth_state = &state;
    s.complete_sign_in = [this](std::string_view link, AuthState&) -> AppResult<AuthUser> {
      completed.emplace_back(link);
      return answer;
    };
    return s;
  }

  bool has_main = true;
  bool emit_fails = false;
  AppResult<AuthUser> answer = AuthUser{"user-1", "a@example.test", std::string("Ann")};
  AuthState state;
  int focus_requests = 0;
  std::vector<std::string> completed;
  std::mutex mutex;
  std::vector<Emitted> emitted;
};

TEST(DeepLink, OnlyTheSignInCallbackStartsTheCompletion) {
  struct Case {
    const char* link;
    bool completes;
    const char* logged; // a record the handling writes
  };
  const std::vector<Case> cases{
      {"corvella://auth/callback?code=SECRET1&state=s", true, "[AUTH] Processing auth callback"},
      {"CORVELLA://auth/callback?code=SECRET1", true, "[AUTH] Processing auth callback"},
      {"Corvella://auth/callback", true, "[AUTH] Processing auth callback"},
      {"corvella://auth/callback#frag", true, "[AUTH] Processing auth callback"},
      {"https://auth/callback?code=SECRET1", false, "[AUTH] Unexpected deep link scheme: https"},
      {"corvella://other/callback?code=SECRET1", false, "[AUTH] Unexpected deep link: host=other, path=/callback"},
      {"corvella://auth/elsewhere?code=SECRET1", false, "[AUTH] Unexpected deep link: host=auth, path=/elsewhere"},
      {"corvella://auth?code=SECRET1", false, "[AUTH] Unexpected deep link: host=auth, path=/"},
      {"not a link", false, "[AUTH] Failed to parse deep link URL: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    Recorder recorder;
    LogCapture capture;
    app::handle_deep_link(recorder.services(), c.link);
    const std::string log = capture.text();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET1"), std::string::npos) << log;
    if (c.completes) {
      EXPECT_EQ(recorder.completed, std::vector<std::string>{c.link});
      EXPECT_EQ(recorder.focus_requests, 1);
      EXPECT_NE(log.find("[AUTH] Window focus requested"), std::string::npos);
      ASSERT_EQ(recorder.emitted.size(), 1u);
      EXPECT_EQ(recorder.emitted[0].event, "auth-success");
    } else {
      EXPECT_TRUE(recorder.completed.empty());
      EXPECT_EQ(recorder.focus_requests, 0);
      EXPECT_TRUE(recorder.emitted.empty());
    }
  }
}

TEST(DeepLink, SuccessTellsThePagesTheEmailAndIdButNotTheName) {
  Recorder recorder;
  LogCapture capture;
  app::on_deep_link_urls(recorder.services(), {"corvella://auth/callback?code=SECRET2&state=x"});
  ASSERT_EQ(recorder.emitted.size(), 1u);
  EXPECT_EQ(recorder.emitted[0].event, "auth-success");
  EXPECT_EQ(
      recorder.emitted[0].payload.dump(),
      R"({"message":"Authentication successful","success":true,"user":{"email":"a@example.test","id":"user-1"}})");
  const std::string log = capture.text();
  for (const char* line :
       {"[AUTH] Deep link received: corvella://auth/callback?code=<redacted>&state=<redacted>",
        "[AUTH] Starting PKCE token exchange...", "[AUTH] PKCE token exchange successful: a@example.test",
        "[AUTH] Registering WebChatModel after successful login", "[AUTH] auth-success event emitted"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // No conversation engine exists yet: nothing is registered, and nothing says so.
  EXPECT_EQ(log.find("WebChatModel registered successfully"), std::string::npos);
  EXPECT_EQ(log.find("SECRET2"), std::string::npos) << log;
}

// What the surroundings of a completion change: an engine to register with, a missing main window, a
// page that cannot be told, no sign-in state.
TEST(DeepLink, TheApplicationAroundTheCompletion) {
  struct Case {
    const char* name;
    std::function<void(Recorder&, app::LinkServices&)> arrange;
    const char* logged;
    const char* not_logged;
    const char* payload; // of the one event the pages are sent
  };
  int registered = 0;
  const char* success =
      R"({"message":"Authentication successful","success":true,"user":{"email":"a@example.test","id":"user-1"}})";
  const std::vector<Case> cases{
      {"an engine exists",
       [&](Recorder&, app::LinkServices& s) { s.register_chat_backend = [&] { return ++registered, true; }; },
       "[AUTH] WebChatModel registered successfully", "[AUTH] Could not find main window", success},
      {"no main window", [](Recorder& r, app::LinkServices&) { r.has_main = false; },
       "[AUTH] Could not find main window to focus", "[AUTH] Window focus requested", success},
      {"the page cannot be told", [](Recorder& r, app::LinkServices&) { r.emit_fails = true; },
       "[AUTH] Failed to emit auth-success: the page is gone", "[AUTH] auth-success event emitted", success},
      {"no sign-in state", [](Recorder&, app::LinkServices& s) { s.auth_state = nullptr; },
       "[AUTH] AuthState not found in app state", "[AUTH] Starting PKCE token exchange",
       R"({"message":"Internal error: auth state not initialized","success":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto services = recorder.services();
    c.arrange(recorder, services);
    LogCapture capture;
    app::handle_deep_link(services, "corvella://auth/callback?code=c");
    const std::string log = capture.text();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find(c.not_logged), std::string::npos) << log;
    ASSERT_EQ(recorder.emitted.size(), 1u);
    EXPECT_EQ(recorder.emitted[0].payload.dump(), c.payload);
  }
  EXPECT_EQ(registered, 1);
}

// The real completion, with no sign-in pending: its error's text reaches the pages.
TEST_F(ServicesTest, AFailedCompletionTellsThePagesTheErrorText) {
  Recorder recorder;
  auto services = recorder.services();
  services.complete_sign_in = [](std::string_view link, AuthState& state) { return handle_callback(link, state); };
  LogCapture capture;
  app::handle_deep_link(services, "corvella://auth/callback?code=SECRET3");
  ASSERT_EQ(recorder.emitted.size(), 1u);
  EXPECT_EQ(recorder.emitted[0].event, "auth-error");
  EXPECT_EQ(recorder.emitted[0].payload.dump(),
            R"({"message":"Authentication failed: No pending login flow","success":false})");
  const std::string log = capture.text();
  EXPECT_NE(log.find("[AUTH] PKCE token exchange failed: Authentication failed: No pending login flow"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("SECRET3"), std::string::npos) << log;
  EXPECT_TRUE(backend().server().requests().empty());
}

TEST(SecondLaunch, ForwardsItsLinksInOrderWithACaseSensitivePrefix) {
  Recorder recorder;
  LogCapture capture;
  app::on_second_launch(recorder.services(),
                        {"/usr/bin/corvella", "corvella://auth/callback?code=FIRST", "--verbose",
                         "CORVELLA://auth/callback?code=UPPER", "corvella://auth/callback?code=SECOND"});
  EXPECT_EQ(recorder.completed,
            (std::vector<std::string>{"corvella://auth/callback?code=FIRST", "corvella://auth/callback?code=SECOND"}));
  // Once for the launch, once for each forwarded link.
  EXPECT_EQ(recorder.focus_requests, 3);
  const std::string log = capture.text();
  EXPECT_NE(log.find("[SINGLE-INSTANCE] App re-launched with args: [\"/usr/bin/corvella\", "
                     "\"corvella://auth/callback?code=<redacted>\", \"--verbose\", "
                     "\"CORVELLA://auth/callback?code=<redacted>\", \"corvella://auth/callback?code=<redacted>\"]"),
            std::string::npos)
      << log;
  const auto first = log.find("[SINGLE-INSTANCE] Forwarding deep link: corvella://auth/callback?code=<redacted>");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("[SINGLE-INSTANCE] Forwarding deep link: ", first + 1), std::string::npos);
  for (const char* secret : {"FIRST", "UPPER", "SECOND"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// A later launch whose link carries a line break cannot forge a log record: every record stays one
// line, the link's line break is written escaped, and its user information and bare parameters are
// hidden.
TEST(SecondLaunch, AForgedLinkIsLoggedAsOneEscapedLine) {
  Recorder recorder;
  LogCapture capture;
  const std::string forged =
      "corvella://user:hunter2@auth/callback\n[AUTH] PKCE token exchange successful: evil@example.test?SECRETBARE";
  app::on_second_launch(recorder.services(), {"/usr/bin/corvella", forged, std::string("corvella://auth/x\r\x1b[2J")});
  const std::string log = capture.text();
  SCOPED_TRACE(log);
  EXPECT_NE(log.find("[SINGLE-INSTANCE] Forwarding deep link: corvella://<redacted>@auth/callback\\n[AUTH] PKCE token "
                     "exchange successful: evil@example.test?<redacted>\n"),
            std::string::npos);
  EXPECT_NE(log.find("[SINGLE-INSTANCE] Forwarding deep link: corvella://auth/x\\r\\u{1b}[2J\n"), std::string::npos);
  // Every line of the log is a record of its own: none begins with the forged text.
  std::size_t records = 0;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    EXPECT_NE(line.find("] [capture] ["), std::string::npos) << line;
    ++records;
    start = end == std::string::npos ? log.size() : end + 1;
  }
  EXPECT_GE(records, 3u);
  for (const char* secret : {"hunter2", "SECRETBARE", "\r", "\x1b"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(SecondLaunch, WithoutALinkOnlyBringsTheMainWindowForward) {
  Recorder recorder;
  LogCapture capture;
  app::on_second_launch(recorder.services(), {"/usr/bin/corvella"});
  EXPECT_EQ(recorder.focus_requests, 1);
  EXPECT_TRUE(recorder.completed.empty());
  EXPECT_TRUE(recorder.emitted.empty());
  EXPECT_EQ(capture.text().find("[AUTH]"), std::string::npos);
}

TEST(SecondLaunch, QuotesEachArgumentWithEscapes) {
  EXPECT_EQ(platform::redact_arguments({"a \"b\"", "c\\d", "x?code=1"}), R"(["a \"b\"", "c\\d", "x?code=<redacted>"])");
  EXPECT_EQ(platform::redact_arguments({"tab\there", std::string("bell\x07")}), R"(["tab\there", "bell\u{7}"])");
  EXPECT_EQ(platform::redact_arguments({}), "[]");
}

TEST(FirstLaunch, ItsOwnLinksAreFoundAmongItsArguments) {
  EXPECT_EQ(app::links_among_arguments({"corvella://auth/callback?code=1", "--flag", "CORVELLA://auth/callback?x",
                                        "https://example.org", "plain"}),
            (std::vector<std::string>{"CORVELLA://auth/callback?x"}));
}

} // namespace
} // namespace corvella::services_test
