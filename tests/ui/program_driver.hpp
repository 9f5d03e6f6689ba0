#pragma once

// Drives the real program in its test mode for the windowed tests and benchmarks: the program started
// with private data and runtime folders (and a test's own environment), one connection to its test
// socket, and the fake cloud of a signed-in person with one chat session.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "platform/test_control.hpp"
#include "support/closed_at_end.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace corvella::ui_driver {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a windowed step may wait for the state it needs (a page element, a stored row): one that a
// machine busy with a whole test run beside a build meets, where the program has stood still for over
// a minute. A step that reaches its state returns at once, so the limit costs a passing run nothing.
inline constexpr std::chrono::seconds kStepLimit{120};

inline fs::path run_dir() {
  const char* dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  return dir != nullptr ? dir : "/tmp";
}

inline std::string bin_dir() {
  const char* dir = std::getenv("CORVELLA_BIN_DIR");
  return dir != nullptr ? dir : "build/bin";
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// A program's folder belongs to its name. A second program of the same name, in another test running
// at the same time, would empty that folder and take over the first one's log and socket. The claim
// makes such a test fail at once, naming the clash, rather than fail now and then, far from the cause.
class NameClaim {
 public:
  NameClaim(const fs::path& folder, const std::string& name) : file_(open_claim(folder, name)) {
    if (file_.fd < 0 || ::flock(file_.fd, LOCK_EX | LOCK_NB) != 0)
      throw std::runtime_error("another test runs a program named \"" + name +
                               "\" at the same time: give each test's program a name of its own");
  }

 private:
  static int open_claim(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    return ::open((folder / (name + ".claim")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }

  // Neither copied nor moved, and so neither is the program that holds it.
  test::ClosedAtEnd file_;
};

// The program with a private data and runtime folder; killed at the end unless it ended itself.
// `executable` (in the build's program folder) and `settings` (more environment) serve programs that
// run the real start-up with a test's own set-up.
class Program {
 public:
  Program(const std::string& name, const std::string& socket_name, const fs::path& socket_folder = {},
          const std::string& executable = "corvella", const Settings& settings = {})
      : claim_(run_dir() / "ui-test-mode", name) {
    home_ = run_dir() / "ui-test-mode" / name;
    fs::remove_all(home_);
    runtime_ = home_ / "runtime";
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    socket_ = (socket_folder.empty() ? runtime_ : socket_folder) / socket_name;
    log_ = home_ / "program.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      // The program ends with its test, even when the test is killed (a time-out): never left running.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::unsetenv("CORVELLA_ENV");
      ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      ::setenv(std::string(platform::kTestSocketVariable).c_str(), socket_.c_str(), 1);
      for (const auto& [key, value] : settings) ::setenv(key.c_str(), value.c_str(), 1);
      const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const std::string program = bin_dir() + "/" + executable;
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const fs::path& socket() const { return socket_; }
  pid_t pid() const { return pid_; }
  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The exit status once the program ended within `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_ && Clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polls the child's state
    }
    return status_;
  }

 private:
  NameClaim claim_;
  fs::path home_, runtime_, socket_, log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// One connection to the test socket: a request line out, its answer line in.
class Control {
 public:
  explicit Control(const fs::path& path) : path_(path) { connect(); }
  ~Control() { ::close(fd_); }
  bool connected() const { return connected_; }

  // The program's answer to `request`. A connection the program closed is opened again once and the
  // request sent again; when that fails too, the answer says so ({"ok": false, "error": ...}), so a
  // test's assertion shows it rather than failing on a missing answer.
  Json ask(const Json& request) {
    if (auto answer = exchange(request)) return *answer;
    ::close(fd_);
    pending_.clear();
    connect();
    if (auto answer = exchange(request)) return *answer;
    return Json{{"ok", false}, {"error", "no answer: the program closed the test socket's connection"}};
  }

  // Asks until the answer's value is true or `limit` passes; whether it became true.
  bool until_true(const Json& request, std::chrono::seconds limit) {
    return ask_until(
               request, [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, limit)
        .value("value", Json(false))
        .get<bool>();
  }

  // Asks until the answer's value satisfies `done` or `limit` passes; the last answer.
  Json ask_until(const Json& request, const std::function<bool(const Json&)>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    Json answer = ask(request);
    while (!(answer.value("ok", false) && done(answer["value"])) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the page's state
      answer = ask(request);
    }
    return answer;
  }

 private:
  void connect() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  // One request line out and its answer line in; nothing when the connection ended first.
  std::optional<Json> exchange(const Json& request) {
    const std::string line = request.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return std::nullopt;
    for (;;) {
      const auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        auto answer = parse_json(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
        if (!answer) return Json{{"ok", false}, {"error", "an answer that is not JSON"}};
        return *answer;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  fs::path path_;
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// The test socket's request that runs `script` in the main window's page.
inline Json eval(const std::string& script) {
  return Json{{"op", "eval"}, {"window", "main"}, {"script", script}};
}

inline bool wait_for_socket(const fs::path& path, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!fs::exists(path) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(path);
}

inline bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// The fake cloud of the signed-in person "user-1": one chat session without messages (in
// `organization_id` when given), no default organisation; started.
// The organisation the fake cloud's person belongs to, as the backend's organisation list gives it.
inline Json signed_in_organization(const std::string& id) {
  return Json{{"id", id},
              {"name", "Praxis Nord"},
              {"slug", "praxis-nord"},
              {"is_personal", true},
              {"role", "owner"},
              {"member_count", 1},
              {"created_at", "2026-01-01T08:00:00Z"}};
}

// The settings of ui_signed_in_program signed in on `backend` with `token` (an access token it
// issued), and `more` after them.
inline Settings signed_in_settings(const testing::FakeBackend& backend, const std::string& token, Settings more = {}) {
  Settings settings{{"HARNESS_BACKEND_URL", backend.url()},
                    {"HARNESS_ANON_KEY", backend.anon_key()},
                    {"HARNESS_ACCESS_TOKEN", token}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

// The fake cloud of the signed-in `person` in the one organisation `organization` (also the person's
// default organisation when `as_default`), without chats; the caller adds what else it needs and starts it.
inline void seed_person_in_organization(testing::FakeBackend& backend, const std::string& person,
                                        const std::string& organization, bool as_default) {
  backend.set_rows("chat_sessions", {});
  backend.set_rows("chat_messages", {});
  backend.set_rows("profiles",
                   {Json{{"id", person}, {"default_organization_id", as_default ? Json(organization) : Json()}}});
  const Json organizations = Json::array({signed_in_organization(organization)});
  backend.rpc("kb_get_my_organizations", [organizations](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, organizations.dump()};
  });
}

// With `organization_id`, the session belongs to that organisation and the person's organisation list
// holds it (as signed_in_organization gives it); without, the person belongs to no organisation.
inline void seed_one_session(testing::FakeBackend& backend, const std::string& id, const std::string& title,
                             const std::optional<std::string>& organization_id = std::nullopt) {
  Json session{{"id", id},
               {"user_id", "user-1"},
               {"title", title},
               {"model_id", "m"},
               {"is_archived", false},
               {"created_at", "2026-01-01T08:00:00Z"},
               {"updated_at", "2026-01-01T09:00:00Z"}};
  if (organization_id) session["organization_id"] = *organization_id;
  backend.set_rows("chat_sessions", {std::move(session)});
  backend.set_rows("chat_messages", {});
  // The table's defaults: a stored row gets an id (unless it brings its own), and the rows of one insert
  // that bring no time share the statement's one.
  backend.on_insert("chat_messages", [](Json& row) {
    if (!row.contains("id")) row["id"] = uuid_v4();
  });
  backend.stamp_inserts("chat_messages", "created_at");
  backend.set_rows("profiles", {Json{{"id", "user-1"}, {"default_organization_id", nullptr}}});
  const Json organizations = organization_id ? Json::array({signed_in_organization(*organization_id)}) : Json::array();
  backend.rpc("kb_get_my_organizations", [organizations](const Json&, const httplib::Request&) {
    return testing::FakeAnswer{200, organizations.dump()};
  });
  backend.start();
}

} // namespace corvella::ui_driver
