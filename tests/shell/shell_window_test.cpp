// The shell with real windows: test pages served under the asset scheme with their content security
// policy call commands through the bridge, receive events sent from worker threads, and are held to
// their window's access rules. A screenshot of the program's main window is kept as a test artifact.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "app/builtin_context.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "commands/dispatcher.hpp"
#include "config/environment.hpp"
#include "corvella/build_settings.hpp"
#include "platform/access_rules.hpp"
#include "platform/shell.hpp"
#include "windowed_test.hpp"

namespace corvella {
namespace {

using commands::ArgReader;
using commands::CommandAnswer;
using commands::CommandContext;
using commands::CommandEntry;
using commands::RunMode;

// There is no script-src here, so scripts fall under default-src 'self': a script file from the
// page's own origin loads, an inline script is blocked. Only styles get 'unsafe-inline'. Adding
// that to scripts would turn the inlineRan check below around.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

// The inline script is there to be blocked. If it ran, it would set inlineRan before the deferred
// test.js reads it; when blocked, the property stays undefined and the script's `=== true` turns
// that into a plain false for the report.
constexpr const char* kMainPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script>window.inlineRan = true;</script>
<script src="/test.js" defer></script></head><body>test page</body></html>)";

// Runs every check in the page and reports the outcomes through test_report.
constexpr const char* kMainScript = R"(
(async () => {
  const b = window.__CORVELLA__;
  const settle = async (name, args) => {
    try { return { ok: true, value: await b.invoke(name, args) }; } catch (e) { return { ok: false, value: e }; }
  };
  const r = {};
  r.version = await settle("get_app_version");
  r.environment = await settle("environment_info");
  r.capital = await settle("Open_url", { url: "https://example.com" });
  r.trailing = await settle("open_url ", { url: "https://example.com" });
  r.pending = await settle("dictation_mic_test_stop", {});
  const finished = [];
  const track = (p) => p.then((v) => { finished.push(v.value); return v; });
  // The first call's body finishes only after the page has the second call's answer.
  r.echoes = await Promise.all([
    track(settle("test_echo_slowly", { value: "first", after: "second" })),
    track(settle("test_echo_slowly", { value: "second" })).then(async (v) => {
      await settle("test_answer_seen", { value: v.value });
      return v;
    }),
  ]);
  r.finished = finished;
  r.missing = await settle("test_echo_slowly", { ms: 1 });
  r.badType = await settle("test_echo_slowly", { value: 5, ms: 1 });
  let pinged;
  const ping = new Promise((resolve) => { pinged = resolve; });
  await b.listen("test-ping", (e) => pinged(e.payload));
  await settle("test_request_ping", {});
  r.ping = await ping;
  r.inlineRan = window.inlineRan === true;
  r.scriptRan = true;
  await b.invoke("test_report", { result: r });
})();
)";

// The script has to be a file of its own, since the policy sent with this page blocks inline ones.
constexpr const char* kRestrictedPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/restricted.js" defer></script></head><body>restricted</body></html>)";

// Refusals are the expected result here, so settle turns a rejected call into data and the script
// goes on to the next one. The listen call needs its own try because it does not pass through
// invoke. The closing report is not guarded: without a grant for test_report this window would
// never report and the run would not end by itself.
constexpr const char* kRestrictedScript = R"(
(async () => {
  const b = window.__CORVELLA__;
  const settle = async (name, args) => {
    try { return { ok: true, value: await b.invoke(name, args) }; } catch (e) { return { ok: false, value: e }; }
  };
  const r = {};
  r.counted = await settle("test_count_calls", {});
  r.version = await settle("get_app_version");
  try { await b.listen("test-ping", () => {}); r.listen = { ok: true }; } catch (e) { r.listen = { ok: false, value: e }; }
  await b.invoke("test_report", { result: r });
})();
)";

// Paths are matched exactly and with their leading slash, although the window specs name their
// pages without one. The policy goes out with the HTML documents only; the scripts carry none.
class TestAssets final : public platform::AssetProvider {
 public:
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path == "/index.html") return platform::Asset{kMainPage, "text/html", kPolicy};
    if (path == "/test.js") return platform::Asset{kMainScript, "application/javascript", std::nullopt};
    if (path == "/restricted.html") return platform::Asset{kRestrictedPage, "text/html", kPolicy};
    if (path == "/restricted.js") return platform::Asset{kRestrictedScript, "application/javascript", std::nullopt};
    return std::nullopt;
  }
};

// Falls back to /tmp when the variable is unset. A directory that already exists is fine, while
// one that cannot be created throws and fails the calling test.
std::filesystem::path artifacts_dir() {
  const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  std::filesystem::path dir = std::filesystem::path(run_dir != nullptr ? run_dir : "/tmp") / "artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// The answers the page reports to have received, for a command body that must finish after another.
class AnswersSeen {
 public:
  // Wakes every waiter, since several echo bodies may wait for different values and each checks
  // for its own. Adding the same value twice changes nothing, and values are never removed.
  void add(const std::string& value) {
    std::lock_guard lock(mutex_);
    values_.insert(value);
    changed_.notify_all();
  }
  // Whether the page reported `value` within the limit.
  bool wait_for(const std::string& value) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a value reported before the wait began is still
    // found. The 30 seconds stay below the 60 given to exit_after, so a lost answer shows up as a
    // failed echo in the report instead of ending the whole run.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return values_.contains(value); });
  }

 private:
  // Guards values_, which is filled by one command body while another waits on it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> values_;
};

// A broken bridge makes a run give up (exit_after) instead of timing the test out.
using ShellWindowTest = test::WindowedTest;
using test::exit_after;
using test::poll_until;

TEST_F(ShellWindowTest, PagesCallCommandsReceiveEventsAndAreHeldToTheirAccessRules) {
  platform::WindowSpec main{.label = "main", .page = "index.html", .title = "test"};
  platform::WindowSpec restricted{.label = "restricted", .page = "restricted.html", .title = "restricted"};
  restricted.inner_size = {300, 200};

  // The two windows differ on purpose. Main may call every command but has listening as its only
  // operation; restricted has two commands and no operation at all. Its test_report grant is what
  // lets it hand in its results.
  auto rules = std::make_shared<platform::StaticAccessRules>();
  platform::WindowGrants all;
  all.all_commands = true;
  all.operations = {"event:listen"};
  rules->grant("main", all);
  platform::WindowGrants narrow;
  narrow.commands = {"get_app_version", "test_report"};
  rules->grant("restricted", narrow);

  platform::AppContext context;
  context.product_name = "corvella";
  context.version = "0.2.14";
  context.windows = {main};
  context.assets = std::make_shared<TestAssets>();
  context.access = rules;

  // The command bodies below hold references to these locals. Declared ahead of the shell and the
  // pool, they are destroyed after both.
  std::atomic<int> counted{0};
  std::map<std::string, Json> reports;
  AnswersSeen seen;
  platform::Shell shell(std::move(context));

  // A copy of the program's own table, so the pages reach real commands such as environment_info
  // next to the test ones added here. All additions must come before the table is built, because
  // the entries are moved into it.
  std::vector<CommandEntry> entries = commands::application_command_table().entries();
  // Echoes `value` from a worker; with `after`, only once the page has reported that call's answer.
  entries.push_back(
      {"test_echo_slowly", RunMode::Task, [&seen](const CommandContext&, const ArgReader& args) -> CommandAnswer {
         // Read before any waiting, so a bad call fails at once: {ms: 1} lacks the key and {value:
         // 5} has the wrong type. The two messages are checked further down.
         const auto value = TRY(args.required<std::string>("value"));
         const auto after = TRY(args.optional<std::string>("after"));
         // The page sends "first" with after "second", then "second" alone. The first body waits
         // here until the page has received the answer "second" and passed it to test_answer_seen;
         // only then does "first" go out.
         if (after && !seen.wait_for(*after)) return fail(commands::CommandFailure::text("no answer to " + *after));
         return OrderedJson(value);
       }});
  entries.push_back(
      {"test_answer_seen", RunMode::InPlace, [&seen](const CommandContext&, const ArgReader& args) -> CommandAnswer {
         seen.add(TRY(args.required<std::string>("value")));
         return OrderedJson(nullptr);
       }});
  entries.push_back(
      {"test_count_calls", RunMode::InPlace, [&counted](const CommandContext&, const ArgReader&) -> CommandAnswer {
         ++counted;
         return OrderedJson(nullptr);
       }});
  // Emits from a worker thread, as background work does.
  entries.push_back(
      {"test_request_ping", RunMode::Task, [](const CommandContext& c, const ArgReader&) -> CommandAnswer {
         // The page registers its listener before asking for the ping, or the event could pass
         // unheard. It then waits for the event without a limit of its own, so a lost event ends
         // in the run's time limit.
         auto sent = c.shell->emit("test-ping", Json{{"n", 1}});
         if (!sent) return fail(commands::CommandFailure::text(sent.error().message));
         return OrderedJson(nullptr);
       }});
  entries.push_back(
      {"test_report", RunMode::InPlace, [&](const CommandContext& c, const ArgReader& args) -> CommandAnswer {
         reports[c.window_label] = TRY(args.required<Json>("result"));
         // Reports are keyed by window, so the size reaches 2 only when both windows have
         // reported; a second report from one window would merely replace its first.
         if (reports.size() == 2) c.shell->request_exit(0);
         return OrderedJson(nullptr);
       }});
  // More than one worker is needed: the first echo holds one while it waits for the second echo to
  // be answered.
  WorkerPool pool(4);
  commands::Dispatcher dispatcher(std::make_shared<commands::CommandTable>(std::move(entries)), pool, &shell);
  shell.set_command_handler([&](platform::Invocation& call) { return dispatcher.dispatch(call); });

  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    TRY(s.create_window(restricted));
    exit_after(s, 60);
    return {};
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the pages did not report in time";
  ASSERT_TRUE(reports.contains("main"));
  ASSERT_TRUE(reports.contains("restricted"));
  const Json& r = reports["main"];
  SCOPED_TRACE(r.dump(2));

  EXPECT_EQ(r["version"], (Json{{"ok", true}, {"value", "0.2.14"}}));
  EXPECT_EQ(r["environment"]["ok"], true);
  // The build's own flag: a development build answers "release": false.
  EXPECT_EQ(r["environment"]["value"], Json(production().info(build::kRelease).to_json()));
  EXPECT_EQ(r["environment"]["value"]["release"], build::kRelease);
  EXPECT_EQ(r["capital"], (Json{{"ok", false}, {"value", "Command Open_url not found"}}));
  // Names are matched exactly, without trimming or folding case. The message quotes the name as
  // sent, so the trailing blank of "open_url " gives two blanks before "not found".
  EXPECT_EQ(r["trailing"], (Json{{"ok", false}, {"value", "Command open_url  not found"}}));

  // A failing task command answers a JSON string holding the error body.
  ASSERT_EQ(r["pending"]["ok"], false);
  ASSERT_TRUE(r["pending"]["value"].is_string());
  const Json body = parse_json(r["pending"]["value"].get<std::string>()).value();
  EXPECT_EQ(body["code"], "INTERNAL_ERROR");
  EXPECT_TRUE(body["message"].is_string());
  EXPECT_TRUE(body.contains("details"));

  // Two calls of one task command: each gets its own answer, in the order the bodies finished.
  EXPECT_EQ(r["echoes"],
            (Json::array({Json{{"ok", true}, {"value", "first"}}, Json{{"ok", true}, {"value", "second"}}})));
  // Promise.all keeps the order of the calls, so echoes alone cannot show which answer came first.
  // This list is filled as the answers arrive.
  EXPECT_EQ(r["finished"], (Json::array({"second", "first"})));

  EXPECT_EQ(r["missing"], (Json{{"ok", false}, {"value", "command test_echo_slowly missing required key value"}}));
  EXPECT_EQ(r["badType"]["ok"], false);
  EXPECT_TRUE(
      r["badType"]["value"].get<std::string>().starts_with("invalid args `value` for command `test_echo_slowly`: "));

  EXPECT_EQ(r["ping"], (Json{{"n", 1}}));
  // The page's policy admits its own script file but not the inline script.
  EXPECT_EQ(r["scriptRan"], true);
  EXPECT_EQ(r["inlineRan"], false);

  // The restricted window: the refused command never ran; the granted one answered.
  const Json& denied = reports["restricted"];
  SCOPED_TRACE(denied.dump(2));
  EXPECT_EQ(denied["counted"], (Json{{"ok", false}, {"value", "Command test_count_calls not allowed by ACL"}}));
  // The main page never calls test_count_calls, so any count would come from the restricted window
  // and mean that the refusal came after the body had run.
  EXPECT_EQ(counted.load(), 0);
  EXPECT_EQ(denied["version"], (Json{{"ok", true}, {"value", "0.2.14"}}));
  EXPECT_EQ(denied["listen"], (Json{{"ok", false}, {"value", "Command plugin:event|listen not allowed by ACL"}}));
}

TEST_F(ShellWindowTest, TheProgramsMainWindowIsShownAndScreenshot) {
  auto context = app::application_context();
  ASSERT_TRUE(context) << context.error().message;
  platform::Shell shell(std::move(context).value());
  shell.set_menu(app::application_menu(), app::on_menu_event);
  WorkerPool pool(2);
  commands::Dispatcher dispatcher(std::make_shared<commands::CommandTable>(commands::application_command_table()), pool,
                                  &shell);
  shell.set_command_handler([&](platform::Invocation& call) { return dispatcher.dispatch(call); });
  const auto png = artifacts_dir() / "shell-main-window.png";
  // A picture left by an earlier run would satisfy the checks at the end. Removing a file that is
  // not there is no error.
  std::filesystem::remove(png);
  std::optional<platform::ShellError> screenshot_error;
  // Null means that the page is not ready yet; asked keeps a second evaluation from starting while
  // one is still unanswered.
  Json page = nullptr;
  bool asked = false;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    // The picture is taken once the page has loaded, rendered into its root (the embedded front end)
    // and painted the frame after that.
    poll_until(std::chrono::seconds(60), [&] {
      if (!page.is_null()) {
        // A failed screenshot is kept for the check after the loop, and the exit is requested
        // either way, so the failure does not cost the full time limit.
        auto saved = s.save_screenshot("main", png.string());
        if (!saved) screenshot_error = saved.error();
        s.request_exit(0);
        return true;
      }
      if (asked) return false;
      asked = true;
      // Null sends the poll round again: for the blank start page, a document still loading, or a
      // root element without children. A page with no root element at all passes.
      s.evaluate("main", R"(
        const root = document.getElementById("root");
        if (location.href === "about:blank" || document.readyState !== "complete") return null;
        if (root && !root.firstElementChild) return null;
        await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
        return { href: location.href, state: document.readyState };)",
                 [&](Result<Json, platform::ShellError> answer) {
                   // An evaluation that fails leaves page null and is simply tried again at a
                   // later poll.
                   if (answer) page = *answer;
                   asked = false;
                 });
      return false;
    });
    return {};
  });
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0);
  // The main page came from the asset origin and finished loading.
  EXPECT_EQ(page, (Json{{"href", "corvella-app://localhost/index.html"}, {"state", "complete"}}));
  ASSERT_FALSE(screenshot_error) << screenshot_error->message;
  // Checked first because file_size throws for a missing file. The size is only a lower bound;
  // what the picture shows is not compared.
  ASSERT_TRUE(std::filesystem::exists(png));
  EXPECT_GT(std::filesystem::file_size(png), 2000u);
}

} // namespace
} // namespace corvella
