// The drag hand-off end to end: a second program (file_drag_source) drags a file list with the X test
// extension's pointer onto the shell's window, whose page receives the file-drop events; an element
// dragged within the page still gets the page's own drag-and-drop. Runs on an Xvfb display of its own
// (as every windowed test), so no window of a parallel suite lies in the pointer's way. The pointer
// lets go (or moves away) only once the window has taken the drag in, which on a busy machine may take
// longer than the moves themselves.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "app/builtin_context.hpp"
#include "commands/dispatcher.hpp"
#include "config/environment.hpp"
#include "platform/shell.hpp"
#include "support/log_capture.hpp"
#include "windowed_test.hpp"

namespace corvella {
namespace {

using commands::ArgReader;
using commands::CommandAnswer;
using commands::CommandContext;
using commands::RunMode;

// An element to drag at (20,20)-(100,100) and a drop zone at (250,150)-(550,350) of the page.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/drop.js" defer></script></head><body style="margin:0;height:100vh">
<div id="item" draggable="true" style="position:absolute;left:20px;top:20px;width:80px;height:80px;background:#48c">
item</div>
<div id="zone" style="position:absolute;left:250px;top:150px;width:300px;height:200px;background:#eee">zone</div>
</body></html>)";

constexpr const char* kScript = R"(
(async () => {
  const b = window.__CORVELLA__;
  for (const name of ["file-drag-enter", "file-drag-leave", "file-drop"]) {
    await b.listen(name, (e) => b.invoke("test_record", { event: name, payload: e.payload }));
  }
  const item = document.getElementById("item");
  const zone = document.getElementById("zone");
  item.addEventListener("dragstart", (e) => e.dataTransfer.setData("text/plain", "the item"));
  zone.addEventListener("dragover", (e) => e.preventDefault());
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    b.invoke("test_record", { event: "page-drop", payload: e.dataTransfer.getData("text/plain") });
  });
  await b.invoke("test_ready");
})();
)";

class DropAssets final : public platform::AssetProvider {
 public:
  std::optional<platform::Asset> load(std::string_view path) const override {
    if (path == "/drop.html") return platform::Asset{kPage, "text/html", app::kBuiltinContentSecurityPolicy};
    if (path == "/drop.js") return platform::Asset{kScript, "application/javascript", std::nullopt};
    return std::nullopt;
  }
};

std::string bin_dir() {
  const char* dir = std::getenv("CORVELLA_BIN_DIR");
  return dir != nullptr ? dir : "build/bin";
}

struct Received {
  std::string event;
  Json payload;
};

// The web view in `widget` (a window and what it holds): the widget the page's own drags start from.
GtkWidget* web_view_in(GtkWidget* widget) {
  if (g_type_is_a(G_OBJECT_TYPE(widget), g_type_from_name("WebKitWebView"))) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = web_view_in(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Runs file_drag_source with `arguments`; its pointer waits on the target until `ready` returns (it
// waits for what the drag needs), then lets go or moves away, and the program ends.
void drag_when_ready(const std::string& arguments, const std::function<bool()>& ready) {
  FILE* source = ::popen((bin_dir() + "/file_drag_source " + arguments + " >/dev/null").c_str(), "w");
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(ready()) << "let go without what the drag waited for: file_drag_source " << arguments;
  std::fputs("go\n", source);
  std::fflush(source);
  ::pclose(source);
}

using DragHandOff = test::WindowedTest;

TEST_F(DragHandOff, ForeignFilesBecomeFileDropEventsAndThePagesOwnDragsStayWithWebKit) {
  // A drag program that ended early must fail the test, not end it through a broken pipe.
  std::signal(SIGPIPE, SIG_IGN);
  test::LogCapture capture;

  platform::AppContext context = app::builtin_app_context();
  context.assets = std::make_shared<DropAssets>();
  platform::WindowSpec& main = context.windows.at(0);
  main.page = "drop.html";
  main.inner_size = {600, 400};
  main.min_inner_size.reset();
  main.centered = false;
  platform::Shell shell(std::move(context));

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> received;
  bool ready = false;
  bool page_drag_taken = false;
  std::vector<commands::CommandEntry> entries;
  entries.push_back(
      {"test_record", RunMode::InPlace, [&](const CommandContext&, const ArgReader& args) -> CommandAnswer {
         const auto event = TRY(args.required<std::string>("event"));
         const auto payload = TRY(args.required<Json>("payload"));
         std::lock_guard lock(mutex);
         received.push_back({event, payload});
         changed.notify_all();
         return OrderedJson(nullptr);
       }});
  entries.push_back({"test_ready", RunMode::InPlace, [&](const CommandContext&, const ArgReader&) -> CommandAnswer {
                       std::lock_guard lock(mutex);
                       ready = true;
                       changed.notify_all();
                       return OrderedJson(nullptr);
                     }});
  WorkerPool pool(2);
  commands::Dispatcher dispatcher(std::make_shared<commands::CommandTable>(std::move(entries)), pool, &shell);
  shell.set_command_handler([&](platform::Invocation& call) { return dispatcher.dispatch(call); });

  auto events_seen = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= n; });
  };
  auto page_ready = [&] {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return ready; });
  };
  // The page's own drag is taken once its drop zone accepted it: the web process answers the moves in
  // its own time, and a drag let go before the answer ends without a drop. The answer shows in the
  // action the drag (this process is its source) has chosen.
  auto page_drag_accepted = [&] {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return page_drag_taken; });
  };
  auto on_page_drag_action = [&](GdkDragAction action) {
    if (action == 0) return;
    std::lock_guard lock(mutex);
    page_drag_taken = true;
    changed.notify_all();
  };
  GdkDragContext* page_drag = nullptr;
  auto on_page_drag_begin = [&](GdkDragContext* context) {
    if (page_drag != nullptr) return;
    page_drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    g_signal_connect(page_drag, "action-changed", G_CALLBACK(+[](GdkDragContext*, GdkDragAction action, gpointer data) {
                       (*static_cast<decltype(on_page_drag_action)*>(data))(action);
                     }),
                     &on_page_drag_action);
  };
  GtkWidget* view = nullptr;
  // Window at (300, 50); the pointer goes to (600, 250) and moves three more pixels there.
  const std::string uris =
      "file:///tmp/corvella-drop/Form%20A.pdf file:///tmp/corvella-drop/b.txt "
      "https://example.org/not-a-file";
  std::thread driver;
  auto status = shell.run([&](platform::Shell& s) -> Result<void, platform::ShellError> {
    gtk_window_move(GTK_WINDOW(s.native_window("main")), 300, 50);
    view = web_view_in(GTK_WIDGET(s.native_window("main")));
    if (view == nullptr) return fail(platform::ShellError{"the window holds no web view"});
    g_signal_connect(view, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer data) {
                       (*static_cast<decltype(on_page_drag_begin)*>(data))(context);
                     }),
                     &on_page_drag_begin);
    g_timeout_add_seconds(
        90,
        [](gpointer data) {
          static_cast<platform::Shell*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        &s);
    driver = std::thread([&] {
      page_ready();
      // Files from the other program's window at the screen's corner, let go once the page has been
      // told of them; then again, moved away once the page has been told of them.
      drag_when_ready("60 60 600 250 drop " + uris, [&] { return events_seen(1); });
      events_seen(2);
      drag_when_ready("60 60 600 250 leave " + uris, [&] { return events_seen(3); });
      events_seen(4);
      // The page's own element onto its drop zone, let go once the zone has accepted it.
      drag_when_ready("360 110 600 250 drop", page_drag_accepted);
      events_seen(5);
      s.request_exit(0);
    });
    return {};
  });
  driver.join();
  if (view != nullptr) g_signal_handlers_disconnect_by_data(view, &on_page_drag_begin);
  if (page_drag != nullptr) {
    g_signal_handlers_disconnect_by_data(page_drag, &on_page_drag_action);
    g_object_unref(page_drag);
  }
  ASSERT_TRUE(status);
  ASSERT_EQ(status.value(), 0) << "the drags did not finish in time";

  const Json paths = Json::array({"/tmp/corvella-drop/Form A.pdf", "/tmp/corvella-drop/b.txt"});
  // The file drags never reach the page's own drop zone under the pointer; the element's drag does.
  ASSERT_EQ(received.size(), 5u) << capture.text();
  EXPECT_EQ(received[0].event, "file-drag-enter");
  EXPECT_EQ(received[0].payload["paths"], paths);
  EXPECT_EQ(received[1].event, "file-drop");
  EXPECT_EQ(received[1].payload["paths"], paths);
  // Where the pointer let go, in the web view's own coordinates.
  EXPECT_EQ(received[1].payload["position"], (Json{{"x", 303}, {"y", 203}}));
  EXPECT_EQ(received[2].event, "file-drag-enter");
  EXPECT_EQ(received[3].event, "file-drag-leave");
  EXPECT_EQ(received[3].payload, nullptr);
  EXPECT_EQ(received[4].event, "page-drop");
  EXPECT_EQ(received[4].payload, "the item");

  const std::string log = capture.text();
  for (const char* line :
       {"[DRAG] route=file-drop phase=enter", "[DRAG] route=file-drop phase=drop", "[DRAG] route=file-drop phase=exit",
        "[DRAG] route=webkit phase=enter", "[DRAG] route=webkit phase=drop"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

} // namespace
} // namespace corvella
