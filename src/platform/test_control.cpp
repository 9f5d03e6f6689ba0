#include "platform/test_control.hpp"

#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>

#include "platform/shell.hpp"
#include "platform/single_instance.hpp"

namespace corvella::platform {
namespace {

namespace fs = std::filesystem;

// A request whose answer takes longer than this (a page that never settles its script) is answered
// with a failure, so a test sees why instead of waiting for ever. A machine busy with a whole test run
// beside a build has kept the main thread and the page from answering a plain script for over 30 s.
constexpr auto kAnswerLimit = std::chrono::seconds(120);
// The longest request line taken; a longer one is refused and its connection closed.
constexpr std::size_t kLineLimit = 1024 * 1024;
// Connections served at once, each on a thread of its own; one more is refused.
constexpr std::size_t kClientLimit = 8;

Json ok(Json value) {
  return Json{{"ok", true}, {"value", std::move(value)}};
}
Json refused(std::string why) {
  return Json{{"ok", false}, {"error", std::move(why)}};
}

std::optional<std::string> text_of(const Json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json window_list(Shell& shell) {
  Json list = Json::array();
  for (const std::string& label : shell.window_labels()) {
    auto* window = static_cast<GtkWindow*>(shell.native_window(label));
    if (window == nullptr) continue;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    list.push_back(Json{{"label", label},
                        {"x", x},
                        {"y", y},
                        {"width", width},
                        {"height", height},
                        {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) != 0}});
  }
  return list;
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_menu_bar(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// The labels of a menu shell's entries as drawn (separators left out).
Json entry_labels(GtkWidget* shell) {
  Json labels = Json::array();
  GList* entries = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* entry = entries; entry != nullptr; entry = entry->next) {
    auto* item = GTK_MENU_ITEM(entry->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    const char* label = gtk_menu_item_get_label(item);
    labels.push_back(label == nullptr ? "" : label);
  }
  g_list_free(entries);
  return labels;
}

// The window's menu bar as its widgets hold it: [{"label", "items": [...]}, ...]; empty without one.
Json menu_of(Shell& shell, const std::string& label) {
  Json menu = Json::array();
  auto* window = static_cast<GtkWidget*>(shell.native_window(label));
  GtkWidget* bar = window == nullptr ? nullptr : find_menu_bar(window);
  if (bar == nullptr) return menu;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* top = tops; top != nullptr; top = top->next) {
    auto* item = GTK_MENU_ITEM(top->data);
    const char* name = gtk_menu_item_get_label(item);
    GtkWidget* submenu = gtk_menu_item_get_submenu(item);
    menu.push_back(Json{{"label", name == nullptr ? "" : name},
                        {"items", submenu == nullptr ? Json::array() : entry_labels(submenu)}});
  }
  g_list_free(tops);
  return menu;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

bool write_all(int fd, std::string text) {
  text.push_back('\n');
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

TestMode test_mode_decision(const char* socket_variable, bool release_build) {
  if (socket_variable == nullptr || *socket_variable == '\0') return TestMode::Off;
  return release_build ? TestMode::Refused : TestMode::On;
}

void answer_test_request(Shell& shell, std::string_view line, std::function<void(Json)> done) {
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return done(refused("a request is one JSON object"));
  const Json& request = *parsed;
  const auto op = text_of(request, "op").value_or("");
  if (op == "windows") return done(ok(window_list(shell)));
  // The exit itself is asked for by the server once the answer is written (see serve_connection).
  if (op == "quit") return done(ok(nullptr));
  if (op == "emit") {
    const auto event = text_of(request, "event");
    if (!event) return done(refused("missing event"));
    const auto payload = request.find("payload");
    auto sent = shell.emit(*event, payload == request.end() ? Json(nullptr) : *payload);
    return done(sent ? ok(nullptr) : refused(sent.error().message));
  }
  const auto window = text_of(request, "window");
  if (op == "eval" || op == "snapshot" || op == "menu") {
    if (!window || !shell.has_window(*window)) return done(refused("no window " + window.value_or("")));
  }
  if (op == "snapshot") {
    const auto path = text_of(request, "path");
    if (!path || !fs::path(*path).is_absolute()) return done(refused("the snapshot needs an absolute path"));
    auto saved = shell.save_screenshot(*window, *path);
    return done(saved ? ok(*path) : refused(saved.error().message));
  }
  if (op == "menu") return done(ok(menu_of(shell, *window)));
  if (op == "eval") {
    const auto script = text_of(request, "script");
    if (!script) return done(refused("missing script"));
    shell.evaluate(*window, *script, [done](Result<Json, ShellError> value) {
      done(value ? ok(std::move(value).value()) : refused(value.error().message));
    });
    return;
  }
  done(refused("unknown op " + op));
}

Result<std::unique_ptr<TestControlServer>, TestControlError> TestControlServer::listen(const fs::path& socket_path,
                                                                                       Shell& shell) {
  // The folder must be the user's private runtime folder (or one of its own folders): nobody else
  // may reach the socket's folder at all.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return fail(TestControlError{"XDG_RUNTIME_DIR is not set"});
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(socket_path.parent_path(), error);
  const fs::path runtime_folder = fs::weakly_canonical(runtime, error);
  const auto [end, _] = std::mismatch(runtime_folder.begin(), runtime_folder.end(), folder.begin(), folder.end());
  if (error || end != runtime_folder.end()) {
    return fail(TestControlError{"the test socket must lie in the user's runtime folder " + runtime_folder.string()});
  }
  if (auto checked = prepare_instance_folder(folder); !checked) return fail(TestControlError{checked.error().message});

  // The socket is made under a name of its own in the same folder and renamed to its path once it
  // listens: a client that waits for the path to exist (as the tests do) finds a socket that takes its
  // connection, never one that is bound but refuses it.
  const std::string path = (folder / socket_path.filename()).string();
  const std::string unpublished = (folder / ("." + socket_path.filename().string() + ".new")).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (unpublished.size() >= sizeof(address.sun_path)) {
    return fail(TestControlError{"the test socket path is too long"});
  }
  std::memcpy(address.sun_path, unpublished.c_str(), unpublished.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(TestControlError{errno_text("cannot create the test socket")});
  ::unlink(unpublished.c_str());
  // The socket file is created with its final mode 0600: a chmod after the bind would leave a moment
  // in which it exists with the umask's mode. The umask is the process's; at this point of the start
  // (before the loop runs) no other thread creates files or starts programs, and it is restored at once.
  const mode_t previous_umask = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int bind_errno = errno;
  ::umask(previous_umask);
  errno = bind_errno;
  if (!bound || ::listen(fd, 4) != 0 || ::rename(unpublished.c_str(), path.c_str()) != 0) {
    const std::string why = errno_text("cannot listen on the test socket");
    ::close(fd);
    ::unlink(unpublished.c_str());
    return fail(TestControlError{why});
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    return fail(TestControlError{errno_text("cannot create the test socket's wake-up")});
  }
  return std::unique_ptr<TestControlServer>(new TestControlServer(fd, wake, path, shell));
}

TestControlServer::TestControlServer(int fd, int wake_fd, fs::path path, Shell& shell)
    : fd_(fd), wake_fd_(wake_fd), path_(std::move(path)), shell_(shell) {
  thread_ = std::thread([this] { serve(); });
}

TestControlServer::~TestControlServer() {
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
  ::unlink(path_.c_str());
}

void TestControlServer::serve() {
  while (!stopping_) {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (!same_user(client)) {
      ::close(client);
      continue;
    }
    // Every client is served on a thread of its own, so a slow or silent one never holds up another.
    std::erase_if(clients_, [](const std::unique_ptr<Client>& served) {
      if (!served->done) return false;
      served->thread.join();
      return true;
    });
    if (clients_.size() >= kClientLimit) {
      write_all(client, refused("too many test clients are connected").dump());
      ::close(client);
      continue;
    }
    auto served = std::make_unique<Client>();
    Client* running = served.get();
    served->thread = std::thread([this, client, running] {
      serve_connection(client);
      ::close(client);
      running->done = true;
    });
    clients_.push_back(std::move(served));
  }
  // The wake-up stays readable, so every connection's loop sees it too.
  for (auto& served : clients_) served->thread.join();
  clients_.clear();
}

namespace {

bool is_quit(std::string_view line) {
  const auto parsed = parse_json(line);
  return parsed && parsed->is_object() && text_of(*parsed, "op").value_or("") == "quit";
}

// The main thread's answer to one request. A request that reaches the loop before it runs, or after it
// ended, is dropped with its promise unkept; that is refused like a late answer, never thrown on this
// thread (which would end the program).
Json await_answer(std::future<Json>& future) {
  if (future.wait_for(kAnswerLimit) != std::future_status::ready) {
    return refused("no answer within 120 seconds (the program may be ending)");
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return refused("not answered: the program is starting or ending");
  }
}

} // namespace

void TestControlServer::serve_connection(int client) {
  std::string pending;
  // Bytes of `pending` already known to hold no line feed: each byte is looked at once.
  std::size_t scanned = 0;
  char buffer[4096];
  while (!stopping_) {
    pollfd waits[2] = {{client, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue; // a signal to this thread is not the end of the connection
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    bool too_long = false;
    for (;;) {
      const auto newline = pending.find('\n', scanned);
      if (newline == std::string::npos) {
        scanned = pending.size();
        too_long = pending.size() > kLineLimit;
        break;
      }
      if (newline > kLineLimit) {
        too_long = true;
        break;
      }
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      scanned = 0;
      // Windows are the main thread's: the request is answered there, the answer written here.
      auto answer = std::make_shared<std::promise<Json>>();
      auto future = answer->get_future();
      shell_.post_to([line, answer](Shell& shell) {
        answer_test_request(shell, line, [answer](Json value) {
          try {
            answer->set_value(std::move(value));
          } catch (const std::future_error&) {
            // Answered already.
          }
        });
      });
      const Json reply = await_answer(future);
      const bool written = write_all(client, reply.dump());
      // A quit ends the program only after its answer left: asked for earlier, the process could end
      // before this thread wrote it.
      if (is_quit(line)) shell_.post_to([](Shell& shell) { shell.request_exit(0); });
      if (!written) return;
    }
    if (too_long) {
      write_all(client, refused("a request line is longer than " + std::to_string(kLineLimit) + " bytes").dump());
      return;
    }
  }
}

} // namespace corvella::platform
