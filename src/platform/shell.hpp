#pragma once

// The desktop shell on GTK 3 and WebKitGTK: windows by label, pages served from the application
// context's asset provider under the "corvella-app" scheme with each page's content security policy,
// the command bridge between the pages and the native side, events to the pages, the menu, and the
// main loop with its run events and exit status.
//
// Threads: the shell lives on the main thread (the GTK main loop). post(), emit(), emit_to(),
// emit_ordered(), request_exit(), request_restart(), context() (never changed after construction)
// and Responder are safe from any thread; everything else is main-thread only.
//
// The page side of the bridge (injected into every page before its own scripts):
//   window.__CORVELLA__.invoke(command, args?) -> Promise settled with the command's JSON answer,
//                                                 rejected with its failure value;
//   window.__CORVELLA__.invokeBytes(command, body, {args?, headers?})
//                                              -> Promise settled with a Uint8Array for a raw byte
//                                                 answer or the JSON answer; the body travels as raw
//                                                 bytes (a POST of the pages' own scheme, under
//                                                 kBytePathPrefix), never as JSON;
//   window.__CORVELLA__.listen(event, handler)  -> Promise of an unlisten function; handler gets
//                                                 {event, id, payload}. The shell is told of each
//                                                 listen and unlisten (has_listener).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "platform/menu.hpp"
#include "platform/page_services.hpp"
#include "platform/shell_context.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::platform {

// The one answer to one bridge call. Copies share the call; the first answer wins, later ones are
// ignored. Thread-safe: the answer is handed to the main thread, which settles the page's promise.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string json_text)>;
  // A raw byte answer, for a call that came over the byte path.
  using DeliverBytes = std::function<void(std::vector<std::uint8_t> bytes)>;
  Responder() = default;
  explicit Responder(Deliver deliver, DeliverBytes deliver_bytes = {});

  void resolve(const Json& value) const;
  void resolve(const OrderedJson& value) const;
  void reject(const Json& value) const;
  // Answers raw bytes: as they are over the byte path, as a JSON list of numbers otherwise.
  void resolve_bytes(std::vector<std::uint8_t> bytes) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call of a command from a page.
struct Invocation {
  std::string command;
  // The argument object as the page sent it (an empty object when it sent none).
  Json args;
  std::string window_label;
  Responder responder;
  // The raw body of a call over the byte path (null for a JSON call) and the call's headers.
  std::shared_ptr<std::string> body;
  HttpHeaders headers;
};

enum class RunEventKind {
  // An exit was asked for: with a status by the program itself, without one by the system (a signal)
  // or when the last window went away.
  ExitRequested,
  // The person asked to close a window (title-bar button, Close Window).
  CloseRequested,
  // A window gained the focus.
  Focused,
  // The loop is about to run: the context's windows exist and the setup hook has run.
  Ready,
};

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_status; // ExitRequested only
  std::string window_label;       // CloseRequested and Focused
};

struct ShellError {
  std::string message;
};

struct ShellCallbacks;
class PageFiles;

class Shell {
 public:
  // Returns true when the call was taken (it then answers through the responder), false for a name
  // it does not know (the shell answers "Command {} not found").
  using CommandHandler = std::function<bool(Invocation&)>;
  // Returns true to let the event proceed (the exit happens, the window closes), false to hold it.
  // Ready and Focused ignore the result.
  using RunEventHandler = std::function<bool(Shell&, const RunEvent&)>;
  using MenuHandler = std::function<void(Shell&, std::string_view id)>;
  using SetupHook = std::function<Result<void, ShellError>(Shell&)>;

  // The status of an exit that asks for the program to be started again.
  static constexpr int kRestartStatus = 0x7ffffffe;

  // Opens the display. Fails when there is none.
  static Result<void, ShellError> init_toolkit();

  explicit Shell(AppContext context);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_command_handler(CommandHandler handler);
  void set_run_event_handler(RunEventHandler handler);
  // The menu shown in the windows of the application context.
  void set_menu(MenuSpec menu, MenuHandler handler);
  // Main thread: puts another menu (the same handler) in place of the one the windows show now.
  void replace_menu(MenuSpec menu);
  // The opener, clipboard and file choosers behind the pages' own operations (the system's unless set).
  void set_page_services(PageServices services);
  const PageServices& page_services() const;
  // The files dropped on the windows in this run, which the pages may read (and nothing else).
  std::shared_ptr<PageFiles> page_files() const;

  // Creates the context's windows, calls `setup`, delivers Ready and runs the main loop until an exit
  // proceeds. Returns the exit status, or the failure of creating a window or of `setup`.
  Result<int, ShellError> run(SetupHook setup);

  // --- any thread ---
  // Runs `work` on the main thread, soon.
  static void post(std::function<void()> work);
  // Runs `work` with this shell on the main thread, soon; dropped when this shell's loop has ended.
  void post_to(std::function<void(Shell&)> work);
  // Sends an event with a JSON payload to every window. Fails when the payload cannot be written or
  // the loop is no longer running.
  Result<void, ShellError> emit(std::string_view event, const Json& payload);
  // Sends an event to the window with this label only.
  Result<void, ShellError> emit_to(std::string_view label, std::string_view event, const Json& payload);
  // Sends an event whose payload keeps its keys in the order they were written, to every window.
  Result<void, ShellError> emit_ordered(std::string_view event, const OrderedJson& payload);
  // Asks for an exit with a status (the program's own exit). Goes through the run-event handler.
  void request_exit(int status);
  // Asks for an exit as the system does (no status): the run-event handler may hold it back.
  void request_exit_without_status();
  // Asks for an exit that starts the program again; run() then returns kRestartStatus.
  void request_restart();

  const AppContext& context() const { return context_; }

  // --- main thread ---
  Result<void, ShellError> create_window(const WindowSpec& spec);
  bool has_window(std::string_view label) const;
  // The labels of the windows that exist now, in label order.
  std::vector<std::string> window_labels() const;
  // Asks to close the window as its close button does (the run-event handler may hold it back).
  void close_window(std::string_view label);
  // Closes and destroys the window without asking.
  void destroy_window(std::string_view label);
  void show_and_focus(std::string_view label);
  // Loads another page of the asset origin into the window ("about.html?v=1").
  void navigate(std::string_view label, std::string_view page);
  // Whether the page of any window has a listener for the event (listen called, its unlisten not yet,
  // and the page not replaced since).
  bool has_listener(std::string_view event) const;
  // The GtkWindow* of a window (as void* to keep GTK out of this header), null when there is none.
  void* native_window(std::string_view label) const;
  // Runs `function_body` as the body of an async function in the window's page and hands its
  // returned value as JSON to `done` (on the main thread).
  void evaluate(std::string_view label, std::string function_body, std::function<void(Result<Json, ShellError>)> done);
  // Writes a PNG image of the window as it is drawn now.
  Result<void, ShellError> save_screenshot(std::string_view label, const std::string& png_path) const;

  // The shell running the loop, for the process's signal and menu wiring; null when none runs.
  static Shell* current();

 private:
  friend struct ShellCallbacks;
  struct Window;
  struct Impl;

  void fill_menu_bar(Window& window);
  void on_bridge_message(Window& window, const std::string& text, Responder responder);
  // A call over the byte path: its command, argument object, raw body and headers.
  void on_byte_call(Window& window, std::string command, Json args, std::shared_ptr<std::string> body,
                    HttpHeaders headers, Responder responder);
  // Hands an event with its payload, written as JSON text by `write`, to the main thread.
  Result<void, ShellError> deliver_event(std::string_view label, std::string_view event,
                                         const std::function<std::string()>& write);
  void deliver_run_event_exit(std::optional<int> status);
  void quit_loop(int status);

  AppContext context_;
  std::unique_ptr<Impl> impl_;
};

} // namespace corvella::platform
