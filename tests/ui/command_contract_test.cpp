// The program's side of the command contract the front end keeps in ui/src/core/commands.contract.json:
// each command it names is in the command table, and its body takes the listed arguments (it gets past
// reading them; a missing key or a value of the wrong kind would fail with the bridge's argument text).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/command_table.hpp"
#include "config/credential_store.hpp"
#include "config/environment.hpp"
#include "util/json.hpp"

namespace corvella::commands {
namespace {

Json read_contract() {
  std::ifstream in(CORVELLA_COMMAND_CONTRACT);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  return parsed ? *parsed : Json();
}

// Bodies that get past their arguments meet no sign-in and a backend that refuses every connection,
// so they fail at once without reaching any real service.
void isolate() {
  Environment env;
  env.name = EnvironmentName::Test;
  env.supabase = ParsedUrl{"http://127.0.0.1:9/", "http", "127.0.0.1"};
  env.web = ParsedUrl{"http://127.0.0.1:9/", "http", "127.0.0.1"};
  env.anon_key = "contract-test";
  env.project = "contracttestprojectx";
  store_environment(env);
  install_credential_store(std::make_shared<InMemoryCredentialStore>());
}

// The bodies that keep files (settings, saved connections, drafts) keep them in a folder of the test's
// own, never in the data folder of the person running the tests.
class OwnDataFolder {
 public:
  OwnDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-contract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~OwnDataFolder() {
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  OwnDataFolder(const OwnDataFolder&) = delete;
  OwnDataFolder& operator=(const OwnDataFolder&) = delete;
  bool ready() const { return !path_.empty(); }

 private:
  std::string path_;
};

bool is_argument_failure(const std::string& command, const Json& failure) {
  if (!failure.is_string()) return false;
  const std::string text = failure.get<std::string>();
  return text.starts_with("command " + command + " missing required key") || text.starts_with("invalid args `");
}

// Commands whose bodies act on the process or the window (quit, restart, a browser, an animation, a
// download): only their place in the table is checked, their bodies are not run here.
bool acts_on_the_process(const std::string& name) {
  for (const char* own :
       {"confirm_app_exit", "restart_app", "auth_login", "download_update", "animate_window_resize"}) {
    if (name == own) return true;
  }
  return false;
}

TEST(CommandContract, EveryCommandOfTheFrontEndIsInTheTableAndTakesItsArguments) {
  const OwnDataFolder data;
  ASSERT_TRUE(data.ready());
  isolate();
  const Json contract = read_contract();
  ASSERT_TRUE(contract.contains("commands") && contract["commands"].is_object());
  ASSERT_GE(contract["commands"].size(), 10u);
  const CommandTable table = application_command_table();
  for (const auto& [name, args] : contract["commands"].items()) {
    SCOPED_TRACE(name);
    const CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name << " is not a command of the program";
    ASSERT_TRUE(args.is_object());
    if (acts_on_the_process(name)) continue;
    const auto answer = entry->body(CommandContext{name, "main", nullptr}, ArgReader(name, args));
    if (!answer) {
      EXPECT_FALSE(is_argument_failure(name, answer.error().value)) << answer.error().value.dump();
    }
  }
}

// The check has teeth: the same bodies without their arguments fail with the argument text.
TEST(CommandContract, ABodyWithoutItsRequiredArgumentsIsCaught) {
  const OwnDataFolder data;
  ASSERT_TRUE(data.ready());
  isolate();
  const CommandTable table = application_command_table();
  for (const char* name : {"load_session", "save_message", "delete_session"}) {
    SCOPED_TRACE(name);
    const CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    const auto answer = entry->body(CommandContext{name, "main", nullptr}, ArgReader(name, Json::object()));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(is_argument_failure(name, answer.error().value)) << answer.error().value.dump();
  }
  const CommandEntry* list = table.find("list_sessions");
  const Json wrong_kind{{"limit", "twenty"}};
  const auto answer =
      list->body(CommandContext{"list_sessions", "main", nullptr}, ArgReader("list_sessions", wrong_kind));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(is_argument_failure("list_sessions", answer.error().value)) << answer.error().value.dump();
}

} // namespace
} // namespace corvella::commands
