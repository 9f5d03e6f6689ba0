#pragma once

// The test mode of development builds: the program's own windowed tests and benchmarks drive the
// running program through a Unix socket in the user's private runtime folder, one JSON request per
// line, one JSON answer per line ({"ok": true, "value": ...} or {"ok": false, "error": "..."}):
//
//   {"op": "eval", "window": "main", "script": "return document.title"}   the script is the body of an
//                                                                          async function in the page
//   {"op": "snapshot", "window": "main", "path": "/abs/file.png"}          a PNG of the window as drawn
//   {"op": "menu", "window": "main"}      the window's menu bar as drawn: [{"label", "items"}, ...]
//   {"op": "windows"}                       [{"label", "x", "y", "width", "height", "visible"}, ...]
//   {"op": "emit", "event": "dictation://state", "payload": {...}}        to every window, as the
//                                                                          native side emits
//   {"op": "quit"}                          ends the program with status 0
//
// Only a connection of the same user is served; each connection on a thread of its own (at most 8 at
// once), and a request line longer than 1 MiB is refused and ends its connection. A release build never starts this
// (the start-up refuses the request, see test_mode_decision).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace corvella::platform {

class Shell;

inline constexpr std::string_view kTestSocketVariable = "CORVELLA_TEST_SOCKET";

struct TestControlError {
  std::string message;
};

// What the start-up does with the environment's test socket request.
enum class TestMode { Off, On, Refused };
TestMode test_mode_decision(const char* socket_variable, bool release_build);

// Answers one request line (main thread only: it touches windows). `done` gets the answer line; for
// "eval" it is called later, from the main loop.
void answer_test_request(Shell& shell, std::string_view line, std::function<void(Json)> done);

class TestControlServer {
 public:
  // Listens at `socket_path`, whose folder must be the user's runtime folder ($XDG_RUNTIME_DIR, or a
  // folder of it, mode 0700 and the user's own); the socket is created with mode 0600, and its path
  // appears once it takes connections. Sets the process's umask for the moment of the bind: call it
  // while no other thread creates files.
  static Result<std::unique_ptr<TestControlServer>, TestControlError> listen(const std::filesystem::path& socket_path,
                                                                             Shell& shell);
  ~TestControlServer();
  TestControlServer(const TestControlServer&) = delete;
  TestControlServer& operator=(const TestControlServer&) = delete;

 private:
  TestControlServer(int fd, int wake_fd, std::filesystem::path path, Shell& shell);
  // One served connection: its thread, and whether it has ended (so the next accept can join it).
  struct Client {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void serve();
  void serve_connection(int client);

  int fd_;
  int wake_fd_;
  std::filesystem::path path_;
  Shell& shell_;
  std::atomic<bool> stopping_{false};
  // The connections being served; touched only by the accepting thread.
  std::vector<std::unique_ptr<Client>> clients_;
  std::thread thread_;
};

} // namespace corvella::platform
