// The shell's own operations as the pages call them, in real windows (each test on an Xvfb display of its
// own): every operation allowed and refused per window under the program's access rules, with the file
// reads held to what was dropped, the opener to web and mail links, and window changes to the page's
// own window. The opener and the file choosers are recording stand-ins (a browser or a person at a
// chooser cannot be observed); the clipboard and the window are the real ones.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/builtin_context.hpp"
#include "app_context/application_context.hpp"
#include "app_context/platform_context.hpp"
#include "config/temp_dir.hpp"
#include "platform/page_files.hpp"
#include "platform/page_services.hpp"
#include "platform/shell.hpp"
#include "recording_opener.hpp"
#include "windowed_test.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>page</body></html>)";

class PageAssets final : public platform::AssetProvider {
 public:
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path == "/page.html") return platform::Asset{kPage, "text/html", app::kBuiltinContentSecurityPolicy};
    return std::nullopt;
  }
};

// Answers every chooser at once as a person would: the files below `folder`, or a cancel for the
// title "cancel".
class RecordingDialogs final : public platform::FileDialogs {
 public:
  explicit RecordingDialogs(fs::path folder) : folder_(std::move(folder)) {}
  void choose(const platform::FileDialogRequest& request, void* parent, Done done) override {
    requests.push_back(request);
    parents.push_back(parent);
    if (request.title == "cancel") return done(std::nullopt);
    if (request.save) return done(std::vector<std::string>{(folder_ / request.default_path).string()});
    done(std::vector<std::string>{(folder_ / "a.pdf").string(), (folder_ / "b.pdf").string()});
  }
  std::vector<platform::FileDialogRequest> requests;
  std::vector<void*> parents;

 private:
  fs::path folder_;
};

struct Expected {
  bool ok;
  Json value;
  // A refusal whose text only starts with `value` (a number in it is the shell's to write).
  bool prefix = false;
  // For an object answer: only the keys of `value` are compared.
  bool subset = false;
};

struct Case {
  std::string window;
  std::string name;
  Json args;
  Expected expected;
};

Expected ok(Json value) {
  return {true, std::move(value)};
}
Expected refused(std::string text) {
  return {false, Json(std::move(text))};
}
Expected refused_starting(std::string text) {
  return {false, Json(std::move(text)), true};
}
Expected acl(const std::string& operation) {
  return refused("Command plugin:" + operation + " not allowed by ACL");
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the window's cases in order in its page and returns each outcome as {ok, value}.
std::string cases_script(const Json& cases) {
  return "const cases = " + cases.dump() + R"(;
    const out = [];
    for (const c of cases) {
      try { out.push({ ok: true, value: await window.__CORVELLA__.invoke(c.name, c.args) }); }
      catch (e) { out.push({ ok: false, value: e }); }
    }
    return out;)";
}

using PageOperationsTest = test::WindowedTest;
using test::exit_after;
using test::poll_until;

TEST_F(PageOperationsTest, EachWindowMayCallWhatItsRulesGrantWithinTheirScopes) {
  auto built = app_context::build_application_context();
  ASSERT_TRUE(built) << built.error().message;

  // Dropped: the folder "dropped" (with a link in it that leads outside) and the file "one.txt".
  // A folder of this run's own: under a fixed name in the shared temporary folder, two runs at once
  // (two build folders, two people on one machine) would remove and refill each other's files.
  const testing_support::TempDir folder;
  const fs::path root = folder.path();
  fs::create_directories(root / "dropped" / "sub");
  write_file(root / "dropped" / "a.txt", "alpha\nbeta\n");
  write_file(root / "dropped" / "sub" / "c.txt", "c");
  write_file(root / "one.txt", "hi");
  write_file(root / "outside.txt", "secret");
  fs::create_symlink(root / "outside.txt", root / "dropped" / "link.txt");
  const std::string dropped = (root / "dropped").string();
  const std::string a_txt = dropped + "/a.txt";

  platform::WindowSpec main{.label = "main", .page = "page.html", .title = "main"};
  main.inner_size = {600, 500};
  main.min_inner_size = platform::WindowSize{400, 300};
  platform::AppContext context;
  context.product_name = "corvella";
  context.version = "0.2.14";
  context.windows = {main};
  context.assets = std::make_shared<PageAssets>();
  context.access = app_context::access_rules(*built);
  platform::Shell shell(std::move(context));
  auto opener = std::make_shared<test::RecordingOpener>();
  auto dialogs = std::make_shared<RecordingDialogs>(root);
  platform::PageServices services = platform::system_page_services();
  services.opener = opener;
  services.dialogs = dialogs;
  shell.set_page_services(services);
  shell.page_files()->admit_dropped({dropped, (root / "one.txt").string()});

  const Json logical = Json{{"value", {{"Logical", {{"width", 520}, {"height", 440}}}}}};
  const std::vector<Case> cases{
      // main: the grants of the main window, within their scopes.
      {"main", "plugin:app|version", {}, ok("0.2.14")},
      {"main", "plugin:app|name", {}, ok("corvella")},
      {"main", "plugin:event|listen", {{"event", "x"}}, ok(nullptr)},
      {"main", "plugin:event|unlisten", {{"event", "x"}}, ok(nullptr)},
      {"main", "plugin:event|emit", {{"event", "test-other"}, {"payload", 1}}, ok(nullptr)},
      {"main", "plugin:event|emit_to", {{"target", "about"}, {"event", "test-other"}}, ok(nullptr)},
      {"main", "plugin:event|emit", {{"event", "bad name"}}, refused_starting("invalid event name")},
      {"main", "plugin:window|set_size", logical, ok(nullptr)},
      {"main",
       "plugin:window|set_size",
       {{"value", {{"Logical", {{"width", -5}, {"height", 1e12}}}}}},
       refused_starting("invalid size -5x")},
      {"main", "plugin:window|set_size", {{"value", {{"width", 500}}}}, refused_starting("invalid size: expected")},
      {"main",
       "plugin:window|set_size",
       {{"label", "about"}, {"value", logical["value"]}},
       refused("the page of window main may not change window about")},
      {"main", "plugin:window|start_dragging", {{"label", "main"}}, ok(nullptr)},
      {"main", "plugin:window|set_position", {}, acl("window|set_position")},
      {"main", "plugin:window|set_title", {{"title", "x"}}, acl("window|set_title")},
      {"main", "plugin:clipboard-manager|write_text", {{"label", "main"}, {"text", "copied \u2713"}}, ok(nullptr)},
      {"main", "plugin:clipboard-manager|read_text", {}, acl("clipboard-manager|read_text")},
      {"main", "plugin:opener|open_url", {{"url", "https://example.org/help?q=1"}}, ok(nullptr)},
      {"main", "plugin:opener|open_url", {{"url", "mailto:help@example.org"}}, ok(nullptr)},
      {"main",
       "plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       refused("Refusing to open a link of scheme file")},
      {"main", "plugin:opener|open_url", {{"url", "tel:+4930123"}}, refused("Refusing to open a link of scheme tel")},
      {"main",
       "plugin:opener|open_url",
       {{"url", "https://example.org"}, {"with", "firefox"}},
       refused("opening with a chosen program is not allowed")},
      {"main", "plugin:opener|open_path", {{"path", "/etc/passwd"}}, acl("opener|open_path")},
      {"main",
       "plugin:dialog|open",
       {{"options", {{"multiple", true}, {"filters", Json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}})}}}},
       ok(Json::array({(root / "a.pdf").string(), (root / "b.pdf").string()}))},
      {"main", "plugin:dialog|open", {{"options", Json::object()}}, ok((root / "a.pdf").string())},
      {"main", "plugin:dialog|open", {{"options", {{"title", "cancel"}}}}, ok(nullptr)},
      {"main",
       "plugin:dialog|save",
       {{"options", {{"defaultPath", "report.pdf"}}}},
       ok((root / "report.pdf").string())},
      {"main", "plugin:fs|read_text_file", {{"path", a_txt}}, ok("alpha\nbeta\n")},
      {"main", "plugin:fs|read_file", {{"path", (root / "one.txt").string()}}, ok(Json::array({104, 105}))},
      {"main", "plugin:fs|exists", {{"path", dropped + "/sub/c.txt"}}, ok(true)},
      {"main", "plugin:fs|exists", {{"path", dropped + "/none.txt"}}, ok(false)},
      {"main",
       "plugin:fs|stat",
       {{"path", a_txt}},
       {true, {{"isFile", true}, {"isDirectory", false}, {"size", 11}}, false, true}},
      {"main",
       "plugin:fs|read_dir",
       {{"path", dropped}},
       ok(Json::array({{{"name", "a.txt"}, {"isFile", true}, {"isDirectory", false}, {"isSymlink", false}},
                       {{"name", "link.txt"}, {"isFile", true}, {"isDirectory", false}, {"isSymlink", true}},
                       {{"name", "sub"}, {"isFile", false}, {"isDirectory", true}, {"isSymlink", false}}}))},
      {"main", "plugin:fs|read_text_file_lines", {{"path", a_txt}}, ok(1)},
      {"main", "plugin:fs|read_text_file_lines_next", {{"rid", 1}}, ok(Json::array({"alpha", false}))},
      {"main", "plugin:fs|read_text_file_lines_next", {{"rid", 1}}, ok(Json::array({"beta", false}))},
      {"main", "plugin:fs|read_text_file_lines_next", {{"rid", 1}}, ok(Json::array({nullptr, true}))},
      {"main", "plugin:fs|read_text_file_lines", {{"path", a_txt}}, ok(2)},
      {"main", "plugin:resources|close", {{"rid", 2}}, ok(nullptr)},
      {"main", "plugin:fs|read_text_file_lines_next", {{"rid", 2}}, refused("no line reader 2")},
      // Outside what was dropped: refused, also through a link or "..".
      {"main",
       "plugin:fs|read_text_file",
       {{"path", (root / "outside.txt").string()}},
       refused("forbidden path: " + (root / "outside.txt").string())},
      {"main",
       "plugin:fs|read_text_file",
       {{"path", dropped + "/link.txt"}},
       refused("forbidden path: " + dropped + "/link.txt")},
      {"main",
       "plugin:fs|read_file",
       {{"path", dropped + "/../outside.txt"}},
       refused("forbidden path: " + dropped + "/../outside.txt")},
      {"main", "plugin:fs|exists", {{"path", "a.txt"}}, refused("forbidden path: a.txt (an absolute path is needed)")},
      {"main", "plugin:fs|read_file", {{"path", "/etc/passwd"}}, refused("forbidden path: /etc/passwd")},
      // Read-only: the granted mkdir writes nothing; writes are not granted at all.
      {"main",
       "plugin:fs|mkdir",
       {{"path", dropped + "/new"}},
       refused("the file operation mkdir is not allowed: files are read-only")},
      {"main", "plugin:fs|write_text_file", {{"path", a_txt}, {"data", "x"}}, acl("fs|write_text_file")},
      {"main", "plugin:fs|remove", {{"path", a_txt}}, acl("fs|remove")},
      // The operation kind of the bridge is held to the same rules.
      {"main", "plugin:log|log", {{"message", "x"}}, acl("log|log")},

      // about: nothing at all.
      {"about", "plugin:app|version", {}, acl("app|version")},
      {"about", "plugin:event|listen", {{"event", "x"}}, acl("event|listen")},
      {"about", "plugin:event|emit", {{"event", "x"}}, acl("event|emit")},
      {"about", "plugin:window|set_size", logical, acl("window|set_size")},
      {"about", "plugin:window|start_dragging", {}, acl("window|start_dragging")},
      {"about", "plugin:clipboard-manager|write_text", {{"text", "x"}}, acl("clipboard-manager|write_text")},
      {"about", "plugin:opener|open_url", {{"url", "https://example.org/about"}}, acl("opener|open_url")},
      {"about", "plugin:dialog|open", {}, acl("dialog|open")},
      {"about", "plugin:fs|read_file", {{"path", a_txt}}, acl("fs|read_file")},

      // dictation-indicator: listening to events only.
      {"dictation-indicator", "plugin:event|listen", {{"event", "dictation://state"}}, ok(nullptr)},
      {"dictation-indicator", "plugin:event|unlisten", {{"event", "dictation://state"}}, ok(nullptr)},
      {"dictation-indicator", "plugin:event|emit", {{"event", "x"}}, acl("event|emit")},
      {"dictation-indicator", "plugin:app|version", {}, acl("app|version")},
      {"dictation-indicator", "plugin:window|set_size", logical, acl("window|set_size")},
      {"dictation-indicator", "plugin:window|start_dragging", {}, acl("window|start_dragging")},
      {"dictation-indicator",
       "plugin:clipboard-manager|write_text",
       {{"text", "x"}},
       acl("clipboard-manager|write_text")},
      {"dictation-indicator", "plugin:opener|open_url", {{"url", "https://example.org/i"}}, acl("opener|open_url")},
      {"dictation-indicator", "plugin:dialog|save", {}, acl("dialog|save")},
      {"dictation-indicator", "plugin:fs|read_file", {{"path", a_txt}}, acl("fs|read_file")},
  };

  const std::vector<std::string> labels{"main", "about", "dictation-indicator"};
  std::map<std::string, Json> outcomes;
  std::map<std::string, bool> started;
  Json emitted = nullptr;
  int width = 0;
  int height = 0;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    for (const char* label : {"about", "dictation-indicator"}) {
      TRY(s.create_window(platform::WindowSpec{.label = label, .page = "page.html", .title = label}));
    }
    exit_after(s, 90);
    poll_until(std::chrono::seconds(60), [&] {
      for (const std::string& label : labels) {
        if (started[label]) continue;
        started[label] = true;
        // Once the page is loaded with its bridge, it runs its cases.
        s.evaluate(label, R"(return location.protocol === "corvella-app:" && document.readyState === "complete";)",
                   [&, label](Result<Json, platform::ShellError> loaded) {
                     if (!loaded || *loaded != Json(true)) {
                       started[label] = false;
                       return;
                     }
                     Json mine = Json::array();
                     for (const Case& c : cases) {
                       if (c.window == label) mine.push_back(Json{{"name", c.name}, {"args", c.args}});
                     }
                     s.evaluate(label, cases_script(mine), [&, label](Result<Json, platform::ShellError> out) {
                       outcomes[label] = out ? *out : Json(out.error().message);
                     });
                   });
      }
      if (outcomes.size() < labels.size()) return false;
      // The main window takes the size it was given (within its minimum, which 520 by 440 keeps).
      gtk_window_get_size(GTK_WINDOW(s.native_window("main")), &width, &height);
      if (width != 520 || height != 440) return false;
      // An event a page emits reaches the pages that listen to it.
      s.evaluate("main", R"(
        const b = window.__CORVELLA__;
        return await new Promise(async (got) => {
          await b.listen("test-emitted", (e) => got(e.payload));
          await b.invoke("plugin:event|emit", { event: "test-emitted", payload: { n: 1 } });
        });)",
                 [&](Result<Json, platform::ShellError> payload) {
                   emitted = payload ? *payload : Json(payload.error().message);
                   s.request_exit(0);
                 });
      return true;
    });
    return {};
  });
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the pages did not answer in time";

  std::map<std::string, std::size_t> next;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.name + " " + c.args.dump());
    const Json& all = outcomes[c.window];
    ASSERT_TRUE(all.is_array()) << all.dump();
    const Json& got = all.at(next[c.window]++);
    EXPECT_EQ(got["ok"], c.expected.ok) << got.dump();
    if (c.expected.prefix) {
      ASSERT_TRUE(got["value"].is_string()) << got.dump();
      EXPECT_TRUE(got["value"].get<std::string>().starts_with(c.expected.value.get<std::string>())) << got.dump();
    } else if (c.expected.subset) {
      for (const auto& [key, value] : c.expected.value.items()) EXPECT_EQ(got["value"][key], value) << key;
    } else {
      EXPECT_EQ(got["value"], c.expected.value);
    }
  }

  // What the allowed operations did: the links reached the opener, the choosers were asked over the
  // main window, the text is on the clipboard, the window took the size, nothing was written.
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://example.org/help?q=1", "mailto:help@example.org"}));
  ASSERT_EQ(dialogs->requests.size(), 4u);
  EXPECT_TRUE(dialogs->requests[0].multiple);
  ASSERT_EQ(dialogs->requests[0].filters.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].filters[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_TRUE(dialogs->requests[3].save);
  EXPECT_EQ(dialogs->requests[3].default_path, "report.pdf");
  EXPECT_NE(dialogs->parents[0], nullptr);
  EXPECT_EQ(emitted, (Json{{"n", 1}}));
  gchar* clipboard = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(clipboard, nullptr);
  EXPECT_EQ(std::string(clipboard), "copied \u2713");
  g_free(clipboard);
  EXPECT_FALSE(fs::exists(root / "dropped" / "new"));
  EXPECT_EQ(fs::file_size(root / "dropped" / "a.txt"), 11u);
}

} // namespace
} // namespace corvella
