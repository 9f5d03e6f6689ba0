// The desktop program's real start-up, dispatcher and quit sequence with a test page in the main
// window, for test_shell_app. HARNESS_MODE tells the page what to do:
//   confirm       close "main" twice, choose "Quit", send a system quit, report, then confirm_app_exit
//   noconfirm     the same without confirming (the quit timer ends the program)
//   confirm-only  confirm_app_exit without any quit request
//   idle          nothing after its first calls (for the start-up benchmark)
//   nolisten      print "HARNESS ready" without ever listening for "app-exit-requested", then nothing
//   signin        start a web sign-in (the opened URL is printed as "HARNESS opened <url>" instead of a
//                 browser), wait for "auth-success" or "auth-error", print its payload, then confirm_app_exit
//   update        check for an update, download and install it, report, then restart_app; the
//                 update server, its key and the installation folder come from HARNESS_UPDATE_ENDPOINT,
//                 HARNESS_UPDATE_KEY and HARNESS_INSTALL_DIR
// Lines for the test go to standard output prefixed with "HARNESS ".
//
// The keychain is an in-memory store (start-up's sign-in migration never reaches a Secret Service).
// With HARNESS_BACKEND_URL set the run environment points at that backend (the fake of the test), with
// HARNESS_ANON_KEY and HARNESS_OAUTH_CLIENT.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/builtin_context.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "auth/web_sign_in/login.hpp"
#include "config/credential_store.hpp"
#include "config/environment.hpp"
#include "desktop/app_exit.hpp"

namespace {

using namespace corvella;
using commands::ArgReader;
using commands::CommandAnswer;
using commands::CommandContext;
using commands::RunMode;

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/harness.js" defer></script></head><body>harness</body></html>)";

constexpr const char* kScript = R"(
(async () => {
  const b = window.__CORVELLA__;
  // Resolves once every event the program sent before the call has reached this page: the mark is
  // sent when the main loop has nothing else to do, through the same channel as every event.
  const settled = async () => {
    let marked;
    const arrived = new Promise((resolve) => { marked = resolve; });
    const unlisten = await b.listen("test-mark", () => marked());
    await b.invoke("test_mark");
    await arrived;
    unlisten();
  };
  const mode = await b.invoke("test_mode");
  if (mode === "nolisten") { await b.invoke("test_print", { line: "ready" }); return; }
  let seen = 0;
  let requested;
  const firstRequest = new Promise((resolve) => { requested = resolve; });
  await b.listen("app-exit-requested", () => { seen++; requested(); });
  if (mode === "idle") return;
  if (mode === "confirm-only") { await b.invoke("confirm_app_exit"); return; }
  if (mode === "signin") {
    const report = (name) => async (e) => {
      await b.invoke("test_print", { line: name + " " + JSON.stringify(e.payload) });
      await b.invoke("confirm_app_exit");
    };
    await b.listen("auth-success", report("auth-success"));
    await b.listen("auth-error", report("auth-error"));
    await b.invoke("test_start_sign_in");
    return;
  }
  if (mode === "update") {
    let progress = 0;
    await b.listen("update-progress", () => { progress++; });
    const answer = (promise) => promise.then((v) => JSON.stringify(v), (e) => "failed: " + e);
    await b.invoke("test_print", { line: "found=" + await answer(b.invoke("check_for_update")) });
    const downloaded = await answer(b.invoke("download_update"));
    await settled();
    await b.invoke("test_print", { line: "download=" + downloaded + " progress=" + (progress > 0) });
    await b.invoke("restart_app");
    return;
  }
  await b.invoke("test_close_main");
  await firstRequest;
  await b.invoke("test_close_main");
  await b.invoke("test_menu_quit");
  await b.invoke("test_system_quit");
  await settled();
  const open = await b.invoke("test_has_main");
  await b.invoke("test_print", { line: "seen=" + seen + " main=" + open });
  if (mode === "confirm") await b.invoke("confirm_app_exit");
})();
)";

class HarnessAssets final : public platform::AssetProvider {
 public:
  explicit HarnessAssets(std::shared_ptr<const platform::AssetProvider> fallback) : fallback_(std::move(fallback)) {}
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path == "/harness.html") return platform::Asset{kPage, "text/html", app::kBuiltinContentSecurityPolicy};
    if (path == "/harness.js") return platform::Asset{kScript, "application/javascript", std::nullopt};
    return fallback_->load(path);
  }

 private:
  std::shared_ptr<const platform::AssetProvider> fallback_;
};

void print(const std::string& line) {
  std::printf("HARNESS %s\n", line.c_str());
  std::fflush(stdout);
}

CommandAnswer done() {
  return OrderedJson(nullptr);
}

// The run environment of the test's fake backend, stored before start-up resolves its own (the first
// one stored is the one the program runs with).
void use_test_backend() {
  const char* url = std::getenv("HARNESS_BACKEND_URL");
  if (url == nullptr) return;
  Environment env;
  env.name = EnvironmentName::Test;
  env.supabase = ParsedUrl{std::string(url) + "/", "http", "127.0.0.1"};
  env.web = ParsedUrl{std::string(url) + "/", "http", "127.0.0.1"};
  env.anon_key = std::getenv("HARNESS_ANON_KEY") != nullptr ? std::getenv("HARNESS_ANON_KEY") : "";
  env.project = "harnessproject";
  if (const char* client = std::getenv("HARNESS_OAUTH_CLIENT")) env.oauth_client_id = client;
  store_environment(env);
}

} // namespace

int main(int argc, char** argv) {
  use_test_backend();
  app::StartupOptions options;
  options.credentials = std::make_shared<InMemoryCredentialStore>();
  options.build_context = []() -> Result<platform::AppContext, app::ContextBuildError> {
    platform::AppContext context = app::builtin_app_context();
    context.assets = std::make_shared<HarnessAssets>(context.assets);
    context.windows.at(0).page = "harness.html";
    if (const char* endpoint = std::getenv("HARNESS_UPDATE_ENDPOINT")) {
      context.updater.endpoint = endpoint;
      context.updater.public_key = std::getenv("HARNESS_UPDATE_KEY");
      context.updater.install_dir = std::getenv("HARNESS_INSTALL_DIR");
    }
    return context;
  };
  options.adjust_commands = [](commands::CommandTable& table) {
    table.add({"test_mode", RunMode::InPlace, [](const CommandContext&, const ArgReader&) -> CommandAnswer {
                 const char* mode = std::getenv("HARNESS_MODE");
                 return OrderedJson(mode != nullptr ? mode : "confirm");
               }});
    table.add({"test_close_main", RunMode::InPlace, [](const CommandContext& c, const ArgReader&) -> CommandAnswer {
                 c.shell->close_window("main");
                 return done();
               }});
    table.add({"test_menu_quit", RunMode::InPlace, [](const CommandContext& c, const ArgReader&) -> CommandAnswer {
                 app::on_menu_event(*c.shell, "quit");
                 return done();
               }});
    table.add({"test_system_quit", RunMode::InPlace, [](const CommandContext& c, const ArgReader&) -> CommandAnswer {
                 c.shell->request_exit_without_status();
                 return done();
               }});
    table.add({"test_has_main", RunMode::InPlace, [](const CommandContext& c, const ArgReader&) -> CommandAnswer {
                 return OrderedJson(c.shell->has_window("main"));
               }});
    // Sends "test-mark" once the main loop has run everything that is ready before it (a window's close,
    // work posted by the calls before), so the events those sent reach the page first.
    table.add({"test_mark", RunMode::InPlace, [](const CommandContext& c, const ArgReader&) -> CommandAnswer {
                 g_idle_add_full(
                     G_PRIORITY_LOW,
                     [](gpointer shell) {
                       (void)static_cast<platform::Shell*>(shell)->emit("test-mark", nullptr);
                       return G_SOURCE_REMOVE;
                     },
                     c.shell, nullptr);
                 return done();
               }});
    table.add({"test_print", RunMode::InPlace, [](const CommandContext&, const ArgReader& args) -> CommandAnswer {
                 print(TRY(args.required<std::string>("line")));
                 return done();
               }});
    // The real sign-in start, with the browser replaced by a line for the test.
    table.add({"test_start_sign_in", RunMode::Task, [](const CommandContext&, const ArgReader&) -> CommandAnswer {
                 auto started =
                     login(auth_state(), "en", [](std::string_view url) -> Result<std::monostate, BrowserOpenError> {
                       print("opened " + std::string(url));
                       return std::monostate{};
                     });
                 if (!started) return fail(commands::CommandFailure::app(started.error()));
                 return done();
               }});
  };
  options.connector_shutdown = [] { print("connector stopped"); };
  app::run(argc, argv, options);
}
