#include "platform/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/bridge_script.hpp"
#include "platform/file_drop.hpp"
#include "platform/page_files.hpp"
#include "platform/page_operations.hpp"
#include "platform/shared_bytes.hpp"
#include "platform/url_opener.hpp"
#include "platform/web_engine.hpp"

namespace corvella::platform {

// ---------------------------------------------------------------------------------------------------
// Responder

struct Responder::State {
  Deliver deliver;
  DeliverBytes deliver_bytes;
  std::atomic<bool> answered{false};

  ~State() {
    // A call must never leave the page waiting forever: a responder dropped without an answer (a bug
    // in a body, a job dropped at exit) settles the promise with a failure.
    if (!answered.exchange(true) && deliver) deliver(false, "\"the command ended without an answer\"");
  }
};

Responder::Responder(Deliver deliver, DeliverBytes deliver_bytes) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->deliver_bytes = std::move(deliver_bytes);
}

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) const {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->deliver_bytes) {
    state_->deliver_bytes(std::move(bytes));
    return;
  }
  state_->deliver(true, Json(std::move(bytes)).dump());
}

void Responder::resolve(const Json& value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->deliver(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve(const OrderedJson& value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->deliver(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(const Json& value) const {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->deliver(false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const {
  return state_ && state_->answered.load();
}

// ---------------------------------------------------------------------------------------------------
// Shell internals

namespace {

// The shell running the loop (main thread only) and a generation number that posted work checks, so
// that work posted for one shell never runs against another (tests run several shells in turn).
Shell* g_current = nullptr;
std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_running{false};

std::string asset_url(std::string_view page) {
  std::string url(kAssetOrigin);
  url += '/';
  if (!page.empty() && page.front() == '/') page.remove_prefix(1);
  url += page;
  return url;
}

bool is_asset_url(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kAssetOrigin) + "/";
  return std::string_view(uri).starts_with(prefix);
}

struct PostedWork {
  std::function<void()> work;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedWork*>(data);
  posted->work();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<PostedWork*>(data);
}

// "CmdOrCtrl+Shift+Q" -> key and modifiers.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = static_cast<GdkModifierType>(0);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      mods = static_cast<GdkModifierType>(mods | GDK_CONTROL_MASK);
    } else if (part == "Shift") {
      mods = static_cast<GdkModifierType>(mods | GDK_SHIFT_MASK);
    } else if (part == "Alt") {
      mods = static_cast<GdkModifierType>(mods | GDK_MOD1_MASK);
    } else if (!part.empty()) {
      std::string name = part.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(part[0]))) : part;
      key = gdk_keyval_from_name(name.c_str());
      if (key == GDK_KEY_VoidSymbol) return false;
    }
    start = end + 1;
  }
  return key != 0;
}

struct StandardItemInfo {
  const char* label;
  const char* accelerator;
};

StandardItemInfo standard_item_info(StandardItem item) {
  switch (item) {
    case StandardItem::Undo:
      return {"Undo", "Ctrl+Z"};
    case StandardItem::Redo:
      return {"Redo", "Ctrl+Shift+Z"};
    case StandardItem::Cut:
      return {"Cut", "Ctrl+X"};
    case StandardItem::Copy:
      return {"Copy", "Ctrl+C"};
    case StandardItem::Paste:
      return {"Paste", "Ctrl+V"};
    case StandardItem::SelectAll:
      return {"Select All", "Ctrl+A"};
    case StandardItem::Minimize:
      return {"Minimize", "Ctrl+M"};
    case StandardItem::CloseWindow:
      return {"Close Window", "Ctrl+W"};
  }
  return {"", ""};
}

// Adds CSS rules of the shell's own to one window.
void add_window_css(GtkWidget* window, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The window's title bar is drawn by the shell as a header bar holding only the window buttons: no
// title text, and the window manager draws no bar of its own above it. GTK has no way to lay the
// buttons over the page itself, so this is the nearest the page comes to filling the window.
void use_title_bar_without_title(GtkWindow* window) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  // The window takes its header bar's title when the bar is set: without this the window manager, the
  // task bar and the window switcher would see an untitled window. The custom title keeps it off the bar.
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(window, bar);
}

// The window takes no clicks: its input region is empty, so the X server hands every pointer event to
// the window below. The region belongs to the X window, which exists only once the window is realized
// and which some window managers reset when they map it, so it is set again at both moments.
void apply_empty_input_region(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr) return;
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_input_shape_combine_region(native, nothing, 0, 0);
  cairo_region_destroy(nothing);
}

void pass_clicks_through(GtkWidget* window) {
  g_signal_connect_after(window, "realize",
                         G_CALLBACK(+[](GtkWidget* widget, gpointer) { apply_empty_input_region(widget); }), nullptr);
  g_signal_connect_after(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                           apply_empty_input_region(widget);
                           return FALSE;
                         }),
                         nullptr);
}

} // namespace

struct Shell::Window {
  Shell* shell = nullptr;
  std::string label;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  // The application menu's bar; null in windows without the menu.
  GtkWidget* menu_bar = nullptr;
  // Menu items and what they do, kept alive for the window's life.
  std::vector<std::unique_ptr<std::function<void()>>> menu_actions;
  // Files dragged in from other programs, for windows that report them to their page.
  std::unique_ptr<FileDropTarget> file_drop;
  // A transparent window: the colour under its page while a compositing manager blends it (alpha 0),
  // and the light background it is drawn on while none runs (held while in use).
  std::optional<GdkRGBA> see_through;
  GtkCssProvider* opaque_css = nullptr;
  // The events the window's current page listens for, with the number of its listeners of each;
  // emptied when another page is loaded into the window.
  std::map<std::string, int, std::less<>> listened;
};

struct Shell::Impl {
  WebEngineSettings engine;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  CommandHandler command_handler;
  RunEventHandler run_event_handler;
  std::optional<MenuSpec> menu;
  MenuHandler menu_handler;
  PageServices page_services = system_page_services();
  std::shared_ptr<PageFiles> page_files = std::make_shared<PageFiles>();
  std::atomic<std::uint64_t> generation{0};
  // Numbers the shared-memory hand-overs of byte answers (shared with the answers still in flight).
  std::shared_ptr<std::uint64_t> hand_overs = std::make_shared<std::uint64_t>(0);
  bool in_run = false;
  bool quitting = false;
  int exit_status = 0;
  std::vector<guint> signal_sources;
};

struct ShellCallbacks {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_menu_item(GtkMenuItem*, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_byte_request(Shell& shell, WebKitURISchemeRequest* request);
  static void on_composited_changed(GdkScreen* screen, gpointer data);
  static void apply_blending(Shell::Window& w, bool blended);
};

namespace {

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto refuse = [&](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!is_asset_url(uri)) return refuse("not an asset of this application");
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  if (raw_path != nullptr && std::string_view(raw_path).starts_with(kBytePathPrefix)) {
    return ShellCallbacks::on_byte_request(*shell, request);
  }
  char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", nullptr);
  if (path == nullptr) return refuse("malformed asset path");
  std::optional<Asset> asset;
  if (shell->context().assets) asset = shell->context().assets->load(path);
  g_free(path);
  if (!asset) return refuse("no such asset");

  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  if (asset->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_quit_signal(gpointer) {
  if (Shell* shell = Shell::current()) shell->request_exit_without_status();
  return G_SOURCE_CONTINUE;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Shell

Result<void, ShellError> Shell::init_toolkit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = gtk_init_check(nullptr, nullptr); });
  if (!ok) return fail(ShellError{"cannot open the display (is DISPLAY set?)"});
  return {};
}

Shell* Shell::current() {
  return g_current;
}

Shell::Shell(AppContext context) : context_(std::move(context)), impl_(std::make_unique<Impl>()) {
  impl_->engine = choose_web_engine_settings();
  impl_->web_context = new_app_web_context(impl_->engine);
  webkit_web_context_register_uri_scheme(impl_->web_context, std::string(kAssetScheme).c_str(), on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  // Our web process extension, when it is next to the executable (the build puts it there); without
  // it, byte answers travel in the answer's body.
  std::error_code ignored;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ignored);
  const auto extensions = executable.parent_path() / shared_bytes::kExtensionFolder;
  if (!executable.empty() && std::filesystem::is_regular_file(extensions / shared_bytes::kExtensionFile, ignored)) {
    webkit_web_context_set_web_extensions_directory(impl_->web_context, extensions.c_str());
  }
}

Shell::~Shell() {
  for (auto& [label, window] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(window->gtk_window, window.get());
    g_signal_handlers_disconnect_by_data(window->content_manager, window.get());
    gtk_widget_destroy(window->gtk_window);
  }
  impl_->windows.clear();
  g_object_unref(impl_->web_context);
}

void Shell::set_command_handler(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
}
void Shell::set_run_event_handler(RunEventHandler handler) {
  impl_->run_event_handler = std::move(handler);
}
void Shell::set_menu(MenuSpec menu, MenuHandler handler) {
  impl_->menu = std::move(menu);
  impl_->menu_handler = std::move(handler);
}

void Shell::replace_menu(MenuSpec menu) {
  impl_->menu = std::move(menu);
  for (auto& [label, window] : impl_->windows) {
    if (window->menu_bar == nullptr) continue;
    // Destroying an entry takes its submenu and its shortcuts with it.
    GList* entries = gtk_container_get_children(GTK_CONTAINER(window->menu_bar));
    for (GList* entry = entries; entry != nullptr; entry = entry->next) gtk_widget_destroy(GTK_WIDGET(entry->data));
    g_list_free(entries);
    window->menu_actions.clear();
    fill_menu_bar(*window);
    gtk_widget_show_all(window->menu_bar);
  }
}

// Appends the application menu's submenus to the window's menu bar; the items' actions live as long as
// the bar's entries.
void Shell::fill_menu_bar(Window& window) {
  Window* w = &window;
  GtkWidget* bar = w->menu_bar;
  for (const Submenu& submenu : impl_->menu->submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), w->accelerators);
    for (const MenuItem& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      std::string label = item.label;
      std::string accelerator = item.accelerator;
      std::function<void()> action;
      if (item.kind == MenuItem::Kind::Own) {
        action = [this, id = item.id] {
          if (impl_->menu_handler) impl_->menu_handler(*this, id);
        };
      } else {
        const StandardItemInfo info = standard_item_info(item.standard);
        if (label.empty()) label = info.label;
        accelerator = info.accelerator;
        action = [w, which = item.standard] {
          const char* command = nullptr;
          switch (which) {
            case StandardItem::Undo:
              command = WEBKIT_EDITING_COMMAND_UNDO;
              break;
            case StandardItem::Redo:
              command = WEBKIT_EDITING_COMMAND_REDO;
              break;
            case StandardItem::Cut:
              command = WEBKIT_EDITING_COMMAND_CUT;
              break;
            case StandardItem::Copy:
              command = WEBKIT_EDITING_COMMAND_COPY;
              break;
            case StandardItem::Paste:
              command = WEBKIT_EDITING_COMMAND_PASTE;
              break;
            case StandardItem::SelectAll:
              command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
              break;
            case StandardItem::Minimize:
              gtk_window_iconify(GTK_WINDOW(w->gtk_window));
              return;
            case StandardItem::CloseWindow:
              gtk_window_close(GTK_WINDOW(w->gtk_window));
              return;
          }
          webkit_web_view_execute_editing_command(w->view, command);
        };
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      guint key = 0;
      GdkModifierType mods{};
      if (!accelerator.empty() && parse_accelerator(accelerator, key, mods)) {
        gtk_widget_add_accelerator(entry, "activate", w->accelerators, key, mods, GTK_ACCEL_VISIBLE);
      }
      w->menu_actions.push_back(std::make_unique<std::function<void()>>(std::move(action)));
      g_signal_connect(entry, "activate", G_CALLBACK(ShellCallbacks::on_menu_item), w->menu_actions.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
}

void Shell::set_page_services(PageServices services) {
  impl_->page_services = std::move(services);
}
const PageServices& Shell::page_services() const {
  return impl_->page_services;
}
std::shared_ptr<PageFiles> Shell::page_files() const {
  return impl_->page_files;
}

void Shell::post(std::function<void()> work) {
  auto* posted = new PostedWork{std::move(work)};
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    // On the loop's own thread: run now, as a direct call would.
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_posted, posted, free_posted);
    return;
  }
  // Anywhere else the work waits for the loop. (g_main_context_invoke would run it right here on the
  // calling thread whenever the loop does not hold the context, before it starts or after it ended,
  // and GTK must never be touched off the main thread.)
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, posted, free_posted);
  g_source_attach(source, context);
  g_source_unref(source);
}

Result<int, ShellError> Shell::run(SetupHook setup) {
  impl_->generation = ++g_generation;
  g_current = this;
  g_running = true;
  impl_->in_run = true;
  impl_->quitting = false;
  auto finish = [this] {
    g_running = false;
    impl_->in_run = false;
    for (guint id : impl_->signal_sources) g_source_remove(id);
    impl_->signal_sources.clear();
    while (!impl_->windows.empty()) destroy_window(impl_->windows.begin()->first);
    if (g_current == this) g_current = nullptr;
  };

  for (const WindowSpec& spec : context_.windows) {
    auto created = create_window(spec);
    if (!created) {
      finish();
      return fail(created.error());
    }
  }
  impl_->signal_sources.push_back(g_unix_signal_add(SIGTERM, on_quit_signal, nullptr));
  impl_->signal_sources.push_back(g_unix_signal_add(SIGINT, on_quit_signal, nullptr));
  if (setup) {
    auto ready = setup(*this);
    if (!ready) {
      finish();
      return fail(ready.error());
    }
  }
  if (impl_->run_event_handler) impl_->run_event_handler(*this, RunEvent{RunEventKind::Ready, {}, {}});
  if (!impl_->quitting) gtk_main();
  finish();
  return impl_->exit_status;
}

Result<void, ShellError> Shell::emit(std::string_view event, const Json& payload) {
  return emit_to({}, event, payload);
}

Result<void, ShellError> Shell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  return deliver_event(label, event, [&payload] { return payload.dump(); });
}

Result<void, ShellError> Shell::emit_ordered(std::string_view event, const OrderedJson& payload) {
  return deliver_event({}, event, [&payload] { return payload.dump(); });
}

Result<void, ShellError> Shell::deliver_event(std::string_view label, std::string_view event,
                                              const std::function<std::string()>& write) {
  std::string script;
  try {
    script = fmt::format("window.__CORVELLA_DELIVER__ && window.__CORVELLA_DELIVER__({}, {});",
                         Json(std::string(event)).dump(), write());
  } catch (const std::exception& e) {
    return fail(ShellError{fmt::format("the payload of {} cannot be written: {}", event, e.what())});
  }
  if (!g_running) return fail(ShellError{"the event loop is not running"});
  const std::uint64_t generation = g_generation.load();
  post([generation, target = std::string(label), script = std::move(script)] {
    Shell* shell = g_current;
    if (shell == nullptr || shell->impl_->generation != generation) return;
    for (auto& [window_label, window] : shell->impl_->windows) {
      if (!target.empty() && window_label != target) continue;
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

void Shell::post_to(std::function<void(Shell&)> work) {
  // Work posted before the loop started runs once it does; work of an ended loop never runs.
  const std::uint64_t generation = impl_->generation.load();
  post([this, generation, work = std::move(work)] {
    if (g_current != this || (generation != 0 && impl_->generation.load() != generation)) return;
    work(*this);
  });
}

void Shell::request_exit(int status) {
  const std::uint64_t generation = g_generation.load();
  post([generation, status] {
    Shell* shell = g_current;
    if (shell != nullptr && shell->impl_->generation == generation) shell->deliver_run_event_exit(status);
  });
}

void Shell::request_exit_without_status() {
  const std::uint64_t generation = g_generation.load();
  post([generation] {
    Shell* shell = g_current;
    if (shell != nullptr && shell->impl_->generation == generation) shell->deliver_run_event_exit(std::nullopt);
  });
}

void Shell::request_restart() {
  request_exit(kRestartStatus);
}

void Shell::deliver_run_event_exit(std::optional<int> status) {
  if (impl_->quitting) return;
  bool allow = true;
  if (impl_->run_event_handler) {
    allow = impl_->run_event_handler(*this, RunEvent{RunEventKind::ExitRequested, status, {}});
  }
  if (allow) quit_loop(status.value_or(0));
}

void Shell::quit_loop(int status) {
  if (impl_->quitting) return;
  impl_->quitting = true;
  impl_->exit_status = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

Result<void, ShellError> Shell::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return fail(ShellError{"a window needs a label"});
  if (impl_->windows.contains(spec.label)) {
    return fail(ShellError{fmt::format("a window with the label {} already exists", spec.label)});
  }
  auto window = std::make_unique<Window>();
  Window* w = window.get();
  w->shell = this;
  w->label = spec.label;
  w->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->gtk_window);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.inner_size.width, spec.inner_size.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (spec.min_inner_size) {
    geometry.min_width = spec.min_inner_size->width;
    geometry.min_height = spec.min_inner_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_inner_size) {
    geometry.max_width = spec.max_inner_size->width;
    geometry.max_height = spec.max_inner_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(gw, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(gw, spec.resizable);
  // X11 window managers have no per-window switch for the minimise and maximise buttons; a dialog is
  // decorated with a close button only.
  if (!spec.minimizable && !spec.maximizable) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (spec.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (spec.position) gtk_window_move(gw, spec.position->x, spec.position->y);
  gtk_window_set_deletable(gw, spec.closable);
  gtk_window_set_decorated(gw, spec.decorations);
  if (spec.decorations && spec.overlay_title_bar) use_title_bar_without_title(gw);
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_accept_focus(gw, spec.focus);
  if (spec.ignore_cursor) pass_clicks_through(w->gtk_window);

  if (spec.background[3] == 255 && !spec.transparent) {
    // The window's own background, so no theme colour shows before the page paints.
    add_window_css(w->gtk_window, fmt::format("window {{ background-color: rgb({},{},{}); }}", spec.background[0],
                                              spec.background[1], spec.background[2]));
  }
  // X11 has no window property that asks for a shadow or for none: the compositing manager draws one
  // around what the window manager decorates, by its own rules. What the shell draws itself (the
  // title bar of a window whose page fills it) it draws without one; an undecorated window gets none
  // from GTK either, and a compositor's shadow rules are the desktop's to set.
  if (!spec.shadow) add_window_css(w->gtk_window, "decoration { box-shadow: none; }");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->gtk_window), box);
  // GTK gives a window that cannot be resized a height of at least 200 whatever its default size; the
  // content's own request keeps a small fixed window (the dictation indicator) at its size.
  if (!spec.resizable) gtk_widget_set_size_request(box, spec.inner_size.width, spec.inner_size.height);

  // The page side of the bridge, and the native end of its message channel.
  w->content_manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content_manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(w->content_manager,
                   (std::string("script-message-with-reply-received::") + kBridgeMessageHandler).c_str(),
                   G_CALLBACK(ShellCallbacks::on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content_manager, kBridgeMessageHandler,
                                                                         nullptr);

  // Related to a view that exists (whose context it takes), so every window's page lives in the one
  // web process.
  WebKitSettings* view_settings = new_web_view_settings(impl_->engine);
  if (impl_->windows.empty()) {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context, "settings",
                                           view_settings, "user-content-manager", w->content_manager, nullptr));
  } else {
    w->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl_->windows.begin()->second->view,
                                     "settings", view_settings, "user-content-manager", w->content_manager, nullptr));
  }
  g_object_unref(view_settings);
  GdkRGBA background{spec.background[0] / 255.0, spec.background[1] / 255.0, spec.background[2] / 255.0,
                     spec.transparent ? 0.0 : spec.background[3] / 255.0};
  if (spec.transparent) {
    w->see_through = background;
    GdkScreen* screen = gtk_widget_get_screen(w->gtk_window);
    ShellCallbacks::apply_blending(*w, gdk_screen_is_composited(screen) != FALSE);
    // A compositing manager may start after the window (a login's race, a person switching it on) or
    // stop while it is shown.
    g_signal_connect(screen, "composited-changed", G_CALLBACK(ShellCallbacks::on_composited_changed), w);
  } else {
    webkit_web_view_set_background_color(w->view, &background);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), w);
  if (spec.file_drop) {
    w->file_drop = std::make_unique<FileDropTarget>(
        w->view, [this, label = spec.label](std::string_view event, const Json& payload) {
          // What the person drops becomes readable by the pages; nothing else on the disk is.
          if (event == kFileDropEvent && payload.contains("paths")) {
            impl_->page_files->admit_dropped(payload["paths"].get<std::vector<std::string>>());
          }
          (void)emit_to(label, event, payload);
        });
  }

  // The application menu belongs to the windows the application starts with.
  const bool with_menu =
      impl_->menu.has_value() && std::any_of(context_.windows.begin(), context_.windows.end(),
                                             [&](const WindowSpec& s) { return s.label == spec.label; });
  if (with_menu) {
    w->accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(gw, w->accelerators);
    w->menu_bar = gtk_menu_bar_new();
    fill_menu_bar(*w);
    gtk_box_pack_start(GTK_BOX(box), w->menu_bar, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  g_signal_connect(w->gtk_window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w);
  g_signal_connect(w->gtk_window, "focus-in-event", G_CALLBACK(ShellCallbacks::on_focus), w);
  g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), w);

  webkit_web_view_load_uri(w->view, asset_url(spec.page).c_str());
  impl_->windows.emplace(spec.label, std::move(window));
  if (spec.visible) {
    gtk_widget_show_all(w->gtk_window);
    if (spec.focus) gtk_window_present(gw);
  } else {
    gtk_widget_show_all(box);
  }
  return {};
}

bool Shell::has_window(std::string_view label) const {
  return impl_->windows.find(label) != impl_->windows.end();
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  labels.reserve(impl_->windows.size());
  for (const auto& entry : impl_->windows) labels.push_back(entry.first);
  return labels;
}

void Shell::close_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) gtk_window_close(GTK_WINDOW(it->second->gtk_window));
}

void Shell::destroy_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) gtk_widget_destroy(it->second->gtk_window); // on_destroy forgets it
}

void Shell::show_and_focus(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return;
  gtk_widget_show_all(it->second->gtk_window);
  gtk_window_present(GTK_WINDOW(it->second->gtk_window));
}

void Shell::navigate(std::string_view label, std::string_view page) {
  auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) webkit_web_view_load_uri(it->second->view, asset_url(page).c_str());
}

bool Shell::has_listener(std::string_view event) const {
  return std::any_of(impl_->windows.begin(), impl_->windows.end(),
                     [event](const auto& entry) { return entry.second->listened.contains(event); });
}

void* Shell::native_window(std::string_view label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second->gtk_window;
}

void Shell::evaluate(std::string_view label, std::string function_body,
                     std::function<void(Result<Json, ShellError>)> done) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) {
    done(fail(ShellError{fmt::format("no window {}", label)}));
    return;
  }
  using Done = std::function<void(Result<Json, ShellError>)>;
  auto* callback = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      it->second->view, function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "the script failed";
          if (error != nullptr) g_error_free(error);
          (*callback)(fail(ShellError{message}));
          return;
        }
        Json answer = nullptr;
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text != nullptr) {
            auto parsed = parse_json(text);
            g_free(text);
            if (parsed) answer = std::move(parsed).value();
          }
        }
        g_object_unref(value);
        (*callback)(std::move(answer));
      },
      callback);
}

Result<void, ShellError> Shell::save_screenshot(std::string_view label, const std::string& png_path) const {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return fail(ShellError{fmt::format("no window {}", label)});
  GtkWidget* widget = it->second->gtk_window;
  if (!gtk_widget_get_realized(widget)) return fail(ShellError{"the window is not shown"});
  // The window draws itself into an image, the same drawing it shows on screen (reading the screen
  // back would depend on the compositor).
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  const cairo_status_t written = cairo_surface_write_to_png(surface, png_path.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    return fail(ShellError{fmt::format("cannot write {}: {}", png_path, cairo_status_to_string(written))});
  }
  return {};
}

void Shell::on_bridge_message(Window& window, const std::string& text, Responder responder) {
  // Only our own pages talk to the native side; a page from anywhere else gets nothing.
  if (!is_asset_url(webkit_web_view_get_uri(window.view))) {
    responder.reject("this page may not call the application");
    return;
  }
  auto message = parse_json(text);
  if (!message || !message->is_object() || !message->contains("kind") || !(*message)["kind"].is_string() ||
      !message->contains("name") || !(*message)["name"].is_string()) {
    responder.reject("malformed bridge message");
    return;
  }
  const std::string kind = (*message)["kind"].get<std::string>();
  const std::string name = (*message)["name"].get<std::string>();
  Json args = message->contains("args") ? (*message)["args"] : Json::object();
  if (args.is_null()) args = Json::object();

  const bool own_operation_as_command = kind == "command" && name.starts_with("plugin:");
  if (kind == "command" && !own_operation_as_command) {
    if (!context_.access || !context_.access->allows_command(window.label, name)) {
      responder.reject(fmt::format("Command {} not allowed by ACL", name));
      return;
    }
    Invocation invocation{name, std::move(args), window.label, responder};
    const bool taken = impl_->command_handler && impl_->command_handler(invocation);
    if (!taken) responder.reject(fmt::format("Command {} not found", name));
    return;
  }
  if (kind != "operation" && !own_operation_as_command) {
    responder.reject("malformed bridge message");
    return;
  }
  // The shell's own operations, "facility|operation"; pages also call them as the commands
  // "plugin:facility|operation".
  const std::string_view operation_name = std::string_view(name).substr(own_operation_as_command ? 7 : 0);
  const auto bar = operation_name.find('|');
  const std::string_view facility = operation_name.substr(0, bar);
  const std::string_view operation =
      bar == std::string_view::npos ? std::string_view() : operation_name.substr(bar + 1);
  if (!context_.access || !context_.access->allows_operation(window.label, facility, operation)) {
    responder.reject(fmt::format("Command plugin:{} not allowed by ACL", operation_name));
    return;
  }
  if (facility == "event" && (operation == "listen" || operation == "unlisten")) {
    // Events are delivered to every page; the page keeps its own listeners. The shell counts them,
    // so that it can tell whether any page listens for an event (has_listener).
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      const std::string event = args["event"].get<std::string>();
      if (operation == "listen") {
        ++window.listened[event];
      } else if (auto it = window.listened.find(event); it != window.listened.end() && --it->second <= 0) {
        window.listened.erase(it);
      }
    }
  }
  if (!run_page_operation(*this, window.label, facility, operation, args, responder)) {
    responder.reject(fmt::format("Command plugin:{} not found", operation_name));
  }
}

void Shell::on_byte_call(Window& window, std::string command, Json args, std::shared_ptr<std::string> body,
                         HttpHeaders headers, Responder responder) {
  // The same rules as a JSON call: only our own pages, and only the commands the window may call.
  if (!is_asset_url(webkit_web_view_get_uri(window.view))) {
    responder.reject("this page may not call the application");
    return;
  }
  if (!context_.access || !context_.access->allows_command(window.label, command)) {
    responder.reject(fmt::format("Command {} not allowed by ACL", command));
    return;
  }
  Invocation invocation{command, std::move(args), window.label, responder, std::move(body), std::move(headers)};
  const bool taken = impl_->command_handler && impl_->command_handler(invocation);
  if (!taken) responder.reject(fmt::format("Command {} not found", command));
}

// ---------------------------------------------------------------------------------------------------
// GTK and WebKit callbacks

gboolean ShellCallbacks::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  Shell& shell = *w->shell;
  if (!shell.impl_->run_event_handler) return FALSE;
  const bool allow = shell.impl_->run_event_handler(shell, RunEvent{RunEventKind::CloseRequested, {}, w->label});
  return allow ? FALSE : TRUE;
}

gboolean ShellCallbacks::on_focus(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  Shell& shell = *w->shell;
  if (shell.impl_->run_event_handler) {
    shell.impl_->run_event_handler(shell, RunEvent{RunEventKind::Focused, {}, w->label});
  }
  return FALSE;
}

void ShellCallbacks::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  Shell& shell = *w->shell;
  g_signal_handlers_disconnect_by_data(w->content_manager, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_object_unref(w->content_manager);
  if (w->accelerators != nullptr) g_object_unref(w->accelerators);
  if (w->see_through) g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(w->gtk_window), w);
  if (w->opaque_css != nullptr) g_object_unref(w->opaque_css);
  shell.impl_->windows.erase(w->label); // frees w
  // The last window gone is an exit request without a status, as the system's quit is.
  if (shell.impl_->in_run && shell.impl_->windows.empty()) shell.deliver_run_event_exit(std::nullopt);
}

// Only a compositing manager blends a window with what lies below it; without one (i3, Openbox, XFCE
// with compositing off) the transparent pixels of an alpha channel show as black. A transparent window
// is then drawn opaque on a light background, the page on top of it. Blended, it has an RGBA visual
// (the X server keeps the alpha of every pixel) and paints no background of its own, so the web view's
// transparent background and the page decide every pixel.
void ShellCallbacks::apply_blending(Shell::Window& w, bool blended) {
  GtkWidget* window = w.gtk_window;
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = blended ? gdk_screen_get_rgba_visual(screen) : nullptr;
  if (blended && visual == nullptr) {
    spdlog::warn("[SHELL] the screen offers no visual with an alpha channel; the window {} is drawn opaque", w.label);
    blended = false;
  }
  if (gtk_widget_get_visual(window) == (visual != nullptr ? visual : gdk_screen_get_system_visual(screen)) &&
      (w.opaque_css == nullptr) == blended)
    return;
  // The visual is the X window's, fixed when it is made: a window that exists is made again with the
  // other one, and shown again when it was.
  const bool shown = gtk_widget_get_visible(window);
  if (gtk_widget_get_realized(window)) {
    gtk_widget_hide(window);
    gtk_widget_unrealize(window);
  }
  gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, blended ? TRUE : FALSE);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (blended && w.opaque_css != nullptr) {
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(w.opaque_css));
    g_object_unref(w.opaque_css);
    w.opaque_css = nullptr;
  } else if (!blended && w.opaque_css == nullptr) {
    static constexpr std::string_view kOpaque = "window { background-color: rgb(255,255,255); }";
    w.opaque_css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(w.opaque_css, kOpaque.data(), static_cast<gssize>(kOpaque.size()), nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(w.opaque_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const GdkRGBA opaque{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(w.view, blended ? &*w.see_through : &opaque);
  if (!blended) spdlog::info("[SHELL] no compositing manager: the window {} is drawn opaque", w.label);
  if (shown) gtk_widget_show_all(window);
}

void ShellCallbacks::on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  const bool composited = gdk_screen_is_composited(screen) != FALSE;
  spdlog::info("[SHELL] compositing manager {}: the window {} follows", composited ? "started" : "stopped", w->label);
  apply_blending(*w, composited);
}

gboolean ShellCallbacks::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  JSCContext* js_context = jsc_value_get_context(value);
  g_object_ref(js_context);
  webkit_script_message_reply_ref(reply);
  Responder responder([js_context, reply](bool ok, std::string json_text) {
    Shell::post([js_context, reply, ok, json_text = std::move(json_text)] {
      const std::string text = fmt::format("{{\"ok\":{},\"value\":{}}}", ok ? "true" : "false", json_text);
      JSCValue* answer = jsc_value_new_string(js_context, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js_context);
    });
  });
  if (!jsc_value_is_string(value)) {
    responder.reject("malformed bridge message");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw != nullptr ? raw : "";
  g_free(raw);
  w->shell->on_bridge_message(*w, text, std::move(responder));
  return TRUE;
}

// The body of a byte-path answer as WebKit reads it: WebKit asks for 8 KiB at a time and waits for
// each read's callback, so a read that completes only on a later main-loop turn makes a 25 MiB answer
// take thousands of turns. Reads here complete at once (nesting bounded, every 32nd read goes through
// the loop so the stack stays flat).
struct CorvellaWholeStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  guint nesting;
};
struct CorvellaWholeStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(CorvellaWholeStream, corvella_whole_stream, G_TYPE_INPUT_STREAM)

namespace {

gssize whole_stream_copy(CorvellaWholeStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min(count, size - self->offset);
  std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize whole_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return whole_stream_copy(reinterpret_cast<CorvellaWholeStream*>(stream), buffer, count);
}

struct DeferredRead {
  GTask* task;
  GAsyncReadyCallback callback;
  gpointer user_data;
};

void whole_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer user_data) {
  auto* self = reinterpret_cast<CorvellaWholeStream*>(stream);
  GTask* task = g_task_new(stream, cancellable, nullptr, nullptr);
  g_task_return_int(task, whole_stream_copy(self, buffer, count));
  if (self->nesting < 32) {
    ++self->nesting;
    callback(G_OBJECT(stream), G_ASYNC_RESULT(task), user_data);
    --self->nesting;
    g_object_unref(task);
    return;
  }
  auto* deferred = new DeferredRead{task, callback, user_data};
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<DeferredRead*>(data);
        GObject* source =
            g_task_get_source_object(d->task) != nullptr ? G_OBJECT(g_task_get_source_object(d->task)) : nullptr;
        d->callback(source, G_ASYNC_RESULT(d->task), d->user_data);
        g_object_unref(d->task);
        delete d;
        return G_SOURCE_REMOVE;
      },
      deferred, nullptr);
}

gssize whole_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

} // namespace

static void corvella_whole_stream_init(CorvellaWholeStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->nesting = 0;
}

static void corvella_whole_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<CorvellaWholeStream*>(object);
  if (self->bytes != nullptr) g_bytes_unref(self->bytes);
  G_OBJECT_CLASS(corvella_whole_stream_parent_class)->finalize(object);
}

static void corvella_whole_stream_class_init(CorvellaWholeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = corvella_whole_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = whole_stream_read;
  input->read_async = whole_stream_read_async;
  input->read_finish = whole_stream_read_finish;
}

namespace {

// Ends a byte-path call with one answer (main thread).
void finish_byte_call(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* bytes) {
  auto* whole = static_cast<CorvellaWholeStream*>(g_object_new(corvella_whole_stream_get_type(), nullptr));
  whole->bytes = g_bytes_ref(bytes);
  GInputStream* stream = G_INPUT_STREAM(whole);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200 ? "OK" : "Unprocessable Content");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GBytes* text_bytes(const std::string& text) {
  return g_bytes_new(text.data(), text.size());
}

// Writes a byte answer into a sealed memory file and sends it to the web process of the request's
// page (shared_bytes.hpp). False when it cannot; the answer's body carries the bytes then.
bool hand_over_bytes(WebKitURISchemeRequest* request, std::uint64_t id, const std::vector<std::uint8_t>& bytes) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr) return false;
  const int fd = memfd_create("corvella-byte-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Sealed, the page's side reads exactly what was written, however long it keeps the mapping.
  const bool sealed =
      written == bytes.size() && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  GUnixFDList* descriptors = g_unix_fd_list_new();
  const bool listed = sealed && g_unix_fd_list_append(descriptors, fd, nullptr) >= 0; // keeps its own copy
  close(fd);
  if (listed) {
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        shared_bytes::kMessageName,
        g_variant_new(shared_bytes::kMessageFormat, static_cast<guint64>(id), static_cast<guint64>(bytes.size())),
        descriptors);
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr); // takes the message
  }
  g_object_unref(descriptors);
  return listed;
}

// The whole request body (empty when there is none).
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

void add_header(const char* name, const char* value, gpointer data) {
  static_cast<HttpHeaders*>(data)->add(name, value);
}

// Whether the page asked for a byte answer through shared memory (its web process has our extension).
bool asks_hand_over(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request);
  const char* value =
      sent != nullptr ? soup_message_headers_get_one(sent, std::string(shared_bytes::kReplyHeader).c_str()) : nullptr;
  return value != nullptr && std::string_view(value) == shared_bytes::kReplyValue;
}

} // namespace

void ShellCallbacks::on_byte_request(Shell& shell, WebKitURISchemeRequest* request) {
  g_object_ref(request);
  Responder responder(
      [request](bool ok, std::string json_text) {
        Shell::post([request, ok, json_text = std::move(json_text)] {
          finish_byte_call(request, ok ? 200 : 422, "application/json", text_bytes(json_text));
          g_object_unref(request);
        });
      },
      [request, shared = asks_hand_over(request),
       hand_overs = shell.impl_->hand_overs](std::vector<std::uint8_t> bytes) {
        auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
        Shell::post([request, held, shared, hand_overs] {
          if (shared && hand_over_bytes(request, ++*hand_overs, *held)) {
            finish_byte_call(request, 200, std::string(shared_bytes::kAnswerType).c_str(),
                             text_bytes(fmt::format(R"({{"sharedBytes":{}}})", *hand_overs)));
            g_object_unref(request);
            return;
          }
          // The answer's bytes go to the page without another copy: GLib frees them with `held`.
          auto* keep = new std::shared_ptr<std::vector<std::uint8_t>>(held);
          GBytes* bytes = g_bytes_new_with_free_func(
              held->data(), held->size(),
              [](gpointer data) { delete static_cast<std::shared_ptr<std::vector<std::uint8_t>>*>(data); }, keep);
          finish_byte_call(request, 200, "application/octet-stream", bytes);
          g_object_unref(request);
        });
      });
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Shell::Window* window = nullptr;
  for (auto& [label, candidate] : shell.impl_->windows) {
    if (candidate->view == view) window = candidate.get();
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (window == nullptr || method == nullptr || std::string_view(method) != "POST") {
    responder.reject("malformed bridge message");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* name = g_uri_unescape_string(raw_path + kBytePathPrefix.size(), nullptr);
  const std::string command = name != nullptr ? name : "";
  g_free(name);
  HttpHeaders headers;
  if (SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(sent, &add_header, &headers);
  }
  Json args = Json::object();
  if (auto encoded = headers.get(kByteArgsHeader)) {
    char* text = g_uri_unescape_string(encoded->c_str(), nullptr);
    auto parsed = parse_json(text != nullptr ? text : "");
    g_free(text);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) {
      responder.reject("malformed bridge message");
      return;
    }
    if (parsed->is_object()) args = std::move(parsed).value();
    headers.remove(kByteArgsHeader);
  }
  headers.remove(shared_bytes::kReplyHeader);
  auto body = std::make_shared<std::string>(read_body(request));
  shell.on_byte_call(*window, command, std::move(args), std::move(body), std::move(headers), std::move(responder));
}

gboolean ShellCallbacks::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages open no windows of their own. A link of the program's own pages that the person clicked
    // and that leaves in a new window (the About page's web site) goes to the system's browser when
    // the opener takes its kind of address; everything else goes nowhere.
    webkit_policy_decision_ignore(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* w = static_cast<Shell::Window*>(data);
    const std::shared_ptr<LinkOpener> opener = w->shell->impl_->page_services.opener;
    if (!is_asset_url(webkit_web_view_get_uri(view)) || !webkit_navigation_action_is_user_gesture(action) ||
        uri == nullptr || !is_openable_url(uri) || !opener) {
      spdlog::warn("[WINDOW] {}: a new window was refused", w->label);
      return TRUE;
    }
    if (auto opened = opener->open(uri); !opened) {
      spdlog::warn("[WINDOW] {}: the link could not be opened: {}", w->label, opened.error().message);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_asset_url(uri) && !std::string_view(uri != nullptr ? uri : "").starts_with("about:")) {
      spdlog::warn("[WINDOW] navigation away from the application refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void ShellCallbacks::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Shell::Window*>(data);
  // A new page starts without listeners; the old page's are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) w->listened.clear();
  if (event == WEBKIT_LOAD_FINISHED) spdlog::debug("[WINDOW] {}: page loaded", w->label);
}

void ShellCallbacks::on_menu_item(GtkMenuItem*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
}

} // namespace corvella::platform
