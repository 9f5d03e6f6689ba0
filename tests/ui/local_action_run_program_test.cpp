// A script the model proposes in a chat, in the real program on a display of its own: the fake cloud's
// model proposes the practice system's check of the vireon client and server, the person approves it on
// its card with the display's pointer, and the run console shows in that chat with the script's first
// lines while it runs (its card already titled by the recipe); its Stop, pressed with the pointer, ends
// the run, no process of the run's group is left, the card reads "stopped" and the audit's terminal row
// says so. Keeps local-action-console-running.png and local-action-stopped.png in
// ${CORVELLA_TEST_RUN_DIR}/ui/.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "connector/import_test_database.hpp"
#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_web_platform.hpp"
#include "main_road/main_road_support.hpp"
#include "support/postgres.hpp"
#include "ui/practice_program.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

// Last: it brings the X headers.
#include "ui/display_input.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using namespace ui_driver;
using namespace std::chrono_literals;

constexpr const char* kSessionId = "1f4e2d3c-5b6a-4788-9a0b-c1d2e3f4a5b6";
constexpr const char* kOrganizationId = "5b0c6a1e-2f3d-4e8a-9c71-0d4e6f8a2b13";

bool until(Control& control, const std::string& script, std::chrono::seconds limit = 60s) {
  const Json answer = control.ask_until(
      eval(script), [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, limit);
  return answer.value("ok", false) && answer["value"].is_boolean() && answer["value"].get<bool>();
}

std::string text_of(Control& control, const std::string& selector) {
  const Json answer = control.ask(eval("return document.querySelector('" + selector + "')?.textContent ?? null"));
  return answer["value"].is_string() ? answer["value"].get<std::string>() : std::string();
}

// The fields of /proc/<pid>/stat after the command's name: [0] is the state, [2] the process group.
std::vector<std::string> stat_fields(const fs::path& process) {
  std::ifstream file(process / "stat");
  std::string line;
  std::getline(file, line);
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream rest(line.substr(name_end + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The process group of the running `ping` whose arguments end with `host`, the script's one long step.
std::optional<pid_t> ping_group(const std::string& host) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (command.rfind("ping", 0) != 0 || command.find(std::string(1, '\0') + host) == std::string::npos) continue;
    const auto fields = stat_fields(entry.path());
    if (fields.size() > 2 && fields[0] != "Z") return static_cast<pid_t>(std::stol(fields[2]));
  }
  return std::nullopt;
}

// The processes of `group` that have not ended. One that ended but whose parent has not collected it
// yet (a zombie) counts as ended: the kernel has stopped it, and kill(-group, 0) would still find it
// for the moment until the keeper or init collects it.
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> running;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = stat_fields(entry.path());
    if (fields.size() > 2 && fields[0] != "Z" && fields[2] == std::to_string(group)) running.push_back(std::stoi(name));
  }
  return running;
}

TEST(LocalActionRunProgram, AnApprovedScriptRunsInViewAndItsConsolesStopEndsItsWholeGroup) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";

  const std::string database = connector::test::create_practice_database();
  testing::FakeBackend backend;
  std::mutex audit_mutex;
  std::vector<Json> audits;
  backend.rpc("assistant_record_action", [&](const Json& arguments, const httplib::Request&) {
    std::lock_guard lock(audit_mutex);
    audits.push_back(arguments);
    return testing::FakeAnswer{200, "null"};
  });
  seed_one_session(backend, kSessionId, "Praxisprüfung", kOrganizationId);
  const std::string token = backend.issue_token("user-1", "anna@example.test");

  // The model proposes the check, then answers with the script's outcome in hand.
  testing::FakeWebPlatform web;
  web.script_chat([rounds = std::make_shared<std::atomic<int>>(0)](const Json&) {
    if (rounds->fetch_add(1) == 0) {
      return testing::FakeWebPlatform::ChatReply{
          main_road_test::tool_answer({{"toolu_la", "local_action_propose", Json{{"id", "vireon_client_check"}}}})};
    }
    return testing::FakeWebPlatform::ChatReply{main_road_test::text_answer("Die Prüfung wurde gestoppt.")};
  });

  Program program(
      "local-action-run", "control.sock", {}, "ui_signed_in_program",
      signed_in_settings(
          backend, token,
          with_connector({{"HARNESS_WEB_URL", web.base_url()},
                          {"XDG_DATA_HOME", data_folder_with_vireon("ui-local-action-data", database).string()}})));
  ASSERT_TRUE(wait_for_socket(program.socket(), 60s)) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json shell = wait_for_shell_with_organization(control);
  ASSERT_TRUE(shell["value"].is_string()) << shell.dump() << program.log();

  ASSERT_TRUE(open_chat(control, kSessionId)) << program.log();
  const std::string send = std::string("window.__CORVELLA__.invoke('send_message', {sessionId: '") + kSessionId +
                           "', content: 'Prüf bitte den vireon-Client.', files: []}); return true";
  ASSERT_TRUE(control.ask(eval(send)).value("ok", false));

  ASSERT_TRUE(until(control, "return !!document.querySelector('[data-dialog=\"local-action\"] [data-approve]')", 90s))
      << program.log();
  ASSERT_TRUE(click_page_element(control, "[data-dialog=\"local-action\"] [data-approve]")) << program.log();

  // The console shows in this chat with the script's first lines while it runs.
  ASSERT_TRUE(until(control,
                    "const c = document.querySelector('[data-chat-view] section[data-run-console]');"
                    "return !!c && c.dataset.state === 'running' && "
                    "c.querySelector('[data-output]').textContent.includes('vireon-Prüfung')"))
      << text_of(control, "[data-chat-view]") << program.log();
  const std::string host = test::postgres_env().host;
  ASSERT_TRUE(until(control,
                    "return document.querySelector('[data-chat-view] section[data-run-console] [data-output]')"
                    ".textContent.includes('PING')"))
      << text_of(control, "[data-run-console]") << program.log();
  // The running card is titled by the recipe, in the interface language.
  EXPECT_NE(text_of(control, "[data-tool-card=\"local_action_propose\"]").find("vireon-Client und Server prüfen"),
            std::string::npos)
      << text_of(control, "[data-chat-view]");
  EXPECT_NE(text_of(control, "[data-run-console]").find("vireon-Client und Server prüfen"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "local-action-console-running.png"));

  const std::optional<pid_t> group = ping_group(host);
  ASSERT_TRUE(group.has_value()) << "the script's ping is not running";

  const auto pressed = Clock::now();
  ASSERT_TRUE(click_page_element(control, "[data-chat-view] section[data-run-console] [data-stop]")) << program.log();
  ASSERT_TRUE(until(control,
                    "const c = document.querySelector('[data-tool-card=\"local_action_propose\"]');"
                    "return !!c && c.textContent.includes('Gestoppt')"))
      << text_of(control, "[data-chat-view]") << program.log();
  const auto stopped_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
  std::printf("the run ended %lld ms after Stop was pressed\n", static_cast<long long>(stopped_after.count()));
  EXPECT_EQ(running_in_group(*group), std::vector<pid_t>{}) << "a process of the run's group is still running";
  // The console has given the outcome to the card; the turn went on to the model's answer.
  ASSERT_TRUE(until(control,
                    "return !document.querySelector('[data-chat-view] section[data-run-console]') && "
                    "document.querySelector('[data-chat-view]').textContent.includes('Die Prüfung wurde gestoppt.')"))
      << text_of(control, "[data-chat-view]") << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "local-action-stopped.png"));

  {
    std::lock_guard lock(audit_mutex);
    ASSERT_EQ(audits.size(), 2u) << program.log();
    EXPECT_EQ(audits[0]["p_row_kind"], "decision");
    EXPECT_EQ(audits[0]["p_outcome"], "approved");
    EXPECT_EQ(audits[0]["p_organization_id"], kOrganizationId);
    EXPECT_EQ(audits[1]["p_row_kind"], "terminal");
    EXPECT_EQ(audits[1]["p_outcome"], "stopped");
    EXPECT_EQ(audits[1]["p_request_id"], audits[0]["p_request_id"]);
  }

  EXPECT_TRUE(control.ask(Json{{"op", "quit"}}).value("ok", false));
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << program.log();
  connector::test::drop_practice_database(database);
}

} // namespace
} // namespace corvella
