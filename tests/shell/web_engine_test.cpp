// The web engine's set-up: GPU drawing only where it helps, the smallest caches, and one web process
// for all the shell's windows, whose pages keep what they need (scripts, the bridge, local storage).

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/access_rules.hpp"
#include "platform/shell.hpp"
#include "platform/web_engine.hpp"
#include "windowed_test.hpp"

namespace corvella {
namespace {

using platform::DisplayGraphics;

TEST(WebEngine, HardwareAccelerationOnlyWhereTheDisplayTakesWhatAGpuDraws) {
  struct Case {
    DisplayGraphics graphics;
    bool helps;
  };
  const Case cases[] = {
      {{.render_node = false, .wayland = false, .x11_gpu_buffers = false}, false}, // Xvfb on a server
      {{.render_node = true, .wayland = false, .x11_gpu_buffers = false}, false},  // Xvfb, Xvnc, forwarded X
      {{.render_node = false, .wayland = false, .x11_gpu_buffers = true}, false},  // an X server, no GPU for us
      {{.render_node = false, .wayland = true, .x11_gpu_buffers = false}, false},  // Wayland, no GPU for us
      {{.render_node = true, .wayland = false, .x11_gpu_buffers = true}, true},    // X with DRI3 and a GPU
      {{.render_node = true, .wayland = true, .x11_gpu_buffers = false}, true},    // Wayland with a GPU
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "render node " << c.graphics.render_node << ", wayland " << c.graphics.wayland
                                    << ", x11 gpu buffers " << c.graphics.x11_gpu_buffers);
    EXPECT_EQ(platform::hardware_acceleration_helps(c.graphics), c.helps);
  }
}

using WebEngineWindowTest = test::WindowedTest;

TEST_F(WebEngineWindowTest, AVirtualDisplayGetsNoGpuDrawingAndTheContextTheSmallestCaches) {
  // Xvfb takes no GPU buffers, whatever GPU the machine has.
  EXPECT_FALSE(platform::probe_display_graphics().x11_gpu_buffers);
  const platform::WebEngineSettings engine = platform::choose_web_engine_settings();
  EXPECT_FALSE(engine.hardware_acceleration);

  WebKitWebContext* context = platform::new_app_web_context(engine);
  EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = platform::new_web_view_settings(engine);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // What the pages use stays on.
  EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));
  EXPECT_TRUE(webkit_settings_get_enable_html5_local_storage(settings));
  g_object_unref(settings);
  g_object_unref(context);
}

// The web engine's content processes started by this process that still run: one that has ended but
// is not yet reaped (a zombie, state Z or X) hosts no page.
int web_processes_of_this_process() {
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid()) continue;
    if (state == 'Z' || state == 'X') continue;
    if (line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) ++count;
  }
  closedir(proc);
  return count;
}

constexpr const char* kPolicy = "default-src 'self'";

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/page.js" defer></script></head><body>page</body></html>)";

// Each window stores its own name in local storage and reports what it reads back, through the bridge.
constexpr const char* kScript = R"(
(async () => {
  const name = new URLSearchParams(location.search).get("name");
  let stored;
  try {
    localStorage.setItem(name, name);
    stored = localStorage.getItem(name);
  } catch (e) {
    stored = String(e);
  }
  await window.__CORVELLA__.invoke("report", { name, stored });
})();
)";

class Assets final : public platform::AssetProvider {
 public:
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path == "/index.html") return platform::Asset{kPage, "text/html", kPolicy};
    if (path == "/page.js") return platform::Asset{kScript, "application/javascript", std::nullopt};
    return std::nullopt;
  }
};

TEST_F(WebEngineWindowTest, AllWindowsShareOneWebProcessAndOneLocalStorage) {
  auto rules = std::make_shared<platform::StaticAccessRules>();
  platform::WindowGrants all;
  all.all_commands = true;
  for (const char* label : {"first", "second", "third"}) rules->grant(label, all);
  platform::AppContext context;
  context.product_name = "corvella";
  context.version = "0.2.14";
  context.windows = {platform::WindowSpec{.label = "first", .page = "index.html?name=first", .title = "first"}};
  context.assets = std::make_shared<Assets>();
  context.access = rules;
  platform::Shell shell(std::move(context));

  std::map<std::string, Json> reports;
  shell.set_command_handler([&](platform::Invocation& call) {
    if (call.command != "report") return false;
    reports[call.window_label] = call.args;
    call.responder.resolve(Json(nullptr));
    return true;
  });
  int web_processes = -1;
  int web_processes_at_end = -1;
  // What the second window reads of the first's value, and the third of both: the storage reaches the
  // other windows on its own time, so each read is asked again until the values are there (or the
  // poll's limit ends the run). The first window must not close before its value got there.
  Json seen_by_second = nullptr;
  bool asking_second = false;
  const Json both = Json::array({"first", "second"});
  Json read_across = nullptr;
  bool asking_third = false;
  bool first_closed = false;
  std::string third_failed;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    // The second window opens beside the first; the third once the first is gone.
    TRY(s.create_window(platform::WindowSpec{.label = "second", .page = "index.html?name=second", .title = "2"}));
    test::poll_until(std::chrono::seconds(60), [&] {
      if (reports.size() < 2) return false;
      if (seen_by_second != Json("first")) {
        if (!asking_second) {
          asking_second = true;
          s.evaluate("second", "return localStorage.getItem('first');", [&](Result<Json, platform::ShellError> answer) {
            seen_by_second = answer ? *answer : Json(nullptr);
            asking_second = false;
          });
        }
        return false;
      }
      // WebKit starts and ends its helper processes on its own time; what counts is that the windows'
      // pages settle in one process. Windows in processes of their own would keep the count above one
      // for as long as they are open, and the poll's limit would end the run.
      if (!first_closed) {
        web_processes = web_processes_of_this_process();
        if (web_processes != 1) return false;
        first_closed = true;
        s.destroy_window("first");
        if (auto third =
                s.create_window(platform::WindowSpec{.label = "third", .page = "index.html?name=third", .title = "3"});
            !third) {
          third_failed = third.error().message;
        }
      }
      if (!reports.contains("third")) return false;
      if (read_across != both) {
        if (!asking_third) {
          asking_third = true;
          s.evaluate("third", "return [localStorage.getItem('first'), localStorage.getItem('second')];",
                     [&](Result<Json, platform::ShellError> answer) {
                       read_across = answer ? *answer : Json("failed: " + answer.error().message);
                       asking_third = false;
                     });
        }
        return false;
      }
      web_processes_at_end = web_processes_of_this_process();
      if (web_processes_at_end != 1) return false;
      s.request_exit(0);
      return true;
    });
    return {};
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the pages did not report in time: " << Json(reports).dump()
                               << "; the second window read " << seen_by_second.dump()
                               << (asking_second ? " (a read was still out when the wait ended)" : "")
                               << "; the third window " << (third_failed.empty() ? "opened" : third_failed)
                               << "; read across: " << read_across.dump()
                               << (asking_third ? " (a read was still out when the wait ended)" : "")
                               << "; web processes: " << web_processes << " with two windows, " << web_processes_at_end
                               << " at the end";
  EXPECT_EQ(web_processes, 1);
  EXPECT_EQ(web_processes_at_end, 1);
  for (const char* label : {"first", "second", "third"}) {
    EXPECT_EQ(reports[label], (Json{{"name", label}, {"stored", label}})) << label;
  }
  EXPECT_EQ(read_across, both);
}

} // namespace
} // namespace corvella
