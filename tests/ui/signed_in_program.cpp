// The desktop program's real start-up with its real pages, signed in against the test's fake cloud,
// for the windowed program tests. The run environment points at HARNESS_BACKEND_URL (with
// HARNESS_ANON_KEY) and its web platform at HARNESS_WEB_URL (the backend's server when unset); the
// keychain is an in-memory store that holds HARNESS_ACCESS_TOKEN as the stored sign-in, as a keychain
// would after a browser sign-in. The test drives it through the test socket.
//
// With HARNESS_WRITE_PROPOSAL (the JSON text of a rehearsal's report) the engine that the start-up puts
// into the engine slot is replaced by one whose only tool is a recording stand-in of the practice
// database: "vireon_import_terminarten" answers that report, as the connector answers a rehearsed write.
// Its calls go to standard error as "[HARNESS] ..." lines; "[HARNESS] the recording practice tool is in
// the engine slot" says the replacement is done.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/startup.hpp"
#include "config/credential_store.hpp"
#include "config/credentials.hpp"
#include "config/environment.hpp"
#include "engine/engine_state.hpp"
#include "engine/tool.hpp"
#include "engine/tool_registry.hpp"
#include "util/json.hpp"

namespace {

using namespace corvella;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void note(const std::string& line) {
  std::fprintf(stderr, "[HARNESS] %s\n", line.c_str());
  std::fflush(stderr);
}

class RecordingPracticeTool final : public engine::Tool {
 public:
  explicit RecordingPracticeTool(std::string rehearsal) : rehearsal_(std::move(rehearsal)) {}
  std::string name() const override { return "vireon"; }
  std::string description() const override { return "The practice database, as the test plays it."; }
  std::vector<ToolDefinition> get_definitions() const override {
    return {ToolDefinition{"vireon_import_terminarten", "Imports appointment types.", Json{{"type", "object"}}}};
  }
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override {
    note("rehearsed " + std::string(operation) + " " + to_json_text(input));
    return engine::ToolResult::succeeded(rehearsal_);
  }
  AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json input,
                                                 engine::WriteExpectation approval) const override {
    note("approved repeat of " + std::string(operation) + " " + to_json_text(input) + " into " +
         to_json_text(approval.to_json()));
    return engine::ToolResult::succeeded("written");
  }
  AppResult<engine::HealthStatus> health_check() const override { return engine::HealthStatus::connected(); }

 private:
  std::string rehearsal_;
};

// Waits for the start-up's engine (built in the background) and puts one with only `tool` in its place;
// the chat backend is registered by the first turn, as for any engine without one.
void replace_engine_once_built(std::shared_ptr<const engine::Tool> tool) {
  std::thread([tool = std::move(tool)] {
    auto& slot = engine::engine_state().orchestrator;
    for (;;) {
      if (slot.read()->has_value()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the start-up has no signal for it
    }
    auto registry = std::make_shared<engine::ToolRegistry>();
    registry->register_tool(std::move(tool));
    auto replacement = engine::Orchestrator::with_discoveries(std::move(registry), "");
    *slot.write() = std::move(replacement);
    note("the recording practice tool is in the engine slot");
  }).detach();
}

} // namespace

int main(int argc, char** argv) {
  const std::string url = setting("HARNESS_BACKEND_URL");
  if (url.empty()) {
    std::fprintf(stderr, "HARNESS_BACKEND_URL names no backend\n");
    return 2;
  }
  const std::string web = *setting("HARNESS_WEB_URL") != '\0' ? setting("HARNESS_WEB_URL") : url;
  Environment env;
  env.name = EnvironmentName::Test;
  env.supabase = ParsedUrl{url + "/", "http", "127.0.0.1"};
  env.web = ParsedUrl{web + "/", "http", "127.0.0.1"};
  env.anon_key = setting("HARNESS_ANON_KEY");
  env.project = "signedinshell";
  store_environment(env);

  auto keychain = std::make_shared<InMemoryCredentialStore>();
  if (auto stored =
          set_credential(*keychain, token_key(kSupabaseAccessTokenBase, env.project), setting("HARNESS_ACCESS_TOKEN"));
      !stored) {
    std::fprintf(stderr, "the sign-in could not be stored\n");
    return 2;
  }
  app::StartupOptions options;
  options.credentials = keychain;

  if (const std::string rehearsal = setting("HARNESS_WRITE_PROPOSAL"); !rehearsal.empty()) {
    replace_engine_once_built(std::make_shared<RecordingPracticeTool>(rehearsal));
  }
  app::run(argc, argv, options);
}
