#include "local_actions/shell_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "local_actions/segments.hpp"
#include "util/text.hpp"

namespace corvella::local_actions {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 8192;
constexpr int kStopProbes = 20;
constexpr auto kStopProbeInterval = std::chrono::milliseconds(50);
// The system folders, so that a script finds the system's programs and nothing a user folder adds.
constexpr std::string_view kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";

std::string system_text(int error) {
  return std::system_category().message(error);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are closed on exec; the child gets its end through dup2.
struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe, RunError> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(RunError::could_not_start(system_text(errno)));
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

void set_nonblocking(const Fd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string user_name() {
  if (auto user = environment_text("USER")) return *user;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return {};
}

// HOME, USER, LANG and PATH: what a recipe needs, and nothing through which the application's own
// environment (loader settings, shell start-up files, tokens) could steer the script.
std::vector<std::string> child_environment(const std::string& home) {
  std::vector<std::string> variables = {"HOME=" + home};
  if (std::string user = user_name(); !user.empty()) variables.push_back("USER=" + user);
  if (auto lang = environment_text("LANG")) variables.push_back("LANG=" + *lang);
  variables.push_back("PATH=" + std::string(kSystemPath));
  return variables;
}

// Writing to the shell's input after it has gone raises SIGPIPE; that must fail the write, not end the
// program. Blocks the signal on this thread for the run and takes back one that the run raised.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
  }
  ~SigpipeBlocked() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_only, nullptr, &now);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t previous_{};
  bool was_pending_ = false;
};

// Whether any process of the group still runs. The kernel still counts a member that has exited but
// was not yet collected by its parent (an orphan under an init that does not collect, say); such a
// member runs nothing any more, so /proc decides when the probe says the group exists.
bool group_has_live_member(pid_t group) {
  if (::kill(-group, 0) == -1 && errno == ESRCH) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool live = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat_file("/proc/" + std::string(name) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    // "pid (comm) state ppid pgrp ...": the command may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long process_group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &process_group) != 3) continue;
    if (process_group == group && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(proc);
  return live;
}

void collect_if_ended(pid_t leader, std::optional<int>& status) {
  if (status) return;
  int raw = 0;
  if (::waitpid(leader, &raw, WNOHANG) == leader) status = raw;
}

bool probe_until_gone(pid_t leader, std::optional<int>& status) {
  for (int round = 0; round < kStopProbes; ++round) {
    collect_if_ended(leader, status);
    if (!group_has_live_member(leader)) return true;
    std::this_thread::sleep_for(kStopProbeInterval);
  }
  return false;
}

// One output stream: its pipe, its segmenter, the segments read but not yet handed on, what was
// collected.
struct Stream {
  Fd fd;
  SegmentReader reader;
  std::deque<Segment> ready;
  bool at_end = false;
  std::string collected;

  bool done() const { return at_end && ready.empty(); }
  bool has_ready() const { return !ready.empty(); }

  // One read of at most one buffer. The end of the stream completes the unfinished segment; a read
  // error drops it and counts as the end.
  void read_once() {
    char buffer[kReadBuffer];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      while (auto segment = reader.next()) ready.push_back(std::move(*segment));
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n == 0) {
      if (auto last = reader.finish()) ready.push_back(std::move(*last));
    }
    at_end = true;
    fd.close();
  }

  void hand_on(const LineCallback& on_line) {
    Segment segment = std::move(ready.front());
    ready.pop_front();
    if (on_line) on_line(segment.text, segment.overwrite);
    collected.append(segment.text);
    collected.push_back('\n');
  }
};

// Writes the script to the shell's input as fast as the shell takes it, while the output is read: a
// script that prints much before the shell has read all of it would otherwise block both sides.
class Feeder {
 public:
  Feeder(Fd input, std::string_view script) : input_(std::move(input)), script_(script) {
    if (script_.empty()) input_.close();
  }

  bool feeding() const { return input_.open(); }
  int fd() const { return input_.get(); }

  // Writes what the pipe takes; closes it once all is written. A shell that stopped reading (it exited)
  // ends the feeding; nothing of the rest of the script can run then. Any other failure is answered.
  std::optional<int> write_some() {
    while (input_.open() && written_ < script_.size()) {
      const ssize_t n = ::write(input_.get(), script_.data() + written_, script_.size() - written_);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        return std::nullopt;
      } else if (n < 0 && errno == EPIPE) {
        input_.close();
        return std::nullopt;
      } else {
        return n == 0 ? EIO : errno;
      }
    }
    input_.close();
    return std::nullopt;
  }

 private:
  Fd input_;
  std::string_view script_;
  std::size_t written_ = 0;
};

// The shell's process: spawned in a new process group with the given input and outputs, default signal
// handling and an empty signal mask (whatever this program ignores or blocks, the script does not).
Result<pid_t, RunError> spawn_shell(const std::string& folder, const Pipe& input, const Pipe& output,
                                    const Pipe& errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal = 1; signal < 32; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> variables = child_environment(folder);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::string program = "/bin/bash";
  std::string from_input = "-s";
  char* arguments[] = {program.data(), from_input.data(), nullptr};

  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return fail(RunError::could_not_start(system_text(failed)));
  return pid;
}

} // namespace

bool stop_process_group(pid_t leader, std::optional<int>& leader_status) {
  // The group is signalled even when the leader has already been collected: members it left behind
  // (a background child holding the output open) belong to the run all the same.
  ::kill(-leader, SIGTERM);
  if (probe_until_gone(leader, leader_status)) return true;
  ::kill(-leader, SIGKILL);
  return probe_until_gone(leader, leader_status);
}

RunResult run_shell(std::string_view script, const LineCallback& on_line, const CancellationToken& token) {
  const auto started = Clock::now();
  const std::string folder = TRY(working_directory(environment_text("HOME")));
  const SigpipeBlocked sigpipe_blocked;

  Pipe input = TRY(make_pipe());
  Pipe output = TRY(make_pipe());
  Pipe errors = TRY(make_pipe());
  const pid_t pid = TRY(spawn_shell(folder, input, output, errors));
  input.read.close();
  output.write.close();
  errors.write.close();

  Stream out{std::move(output.read)};
  Stream err{std::move(errors.read)};
  Feeder feeder(std::move(input.write), script);
  set_nonblocking(out.fd);
  set_nonblocking(err.fd);
  if (feeder.feeding()) {
    const int flags = ::fcntl(feeder.fd(), F_GETFL);
    if (flags >= 0) ::fcntl(feeder.fd(), F_SETFL, flags | O_NONBLOCK);
  }

  // The token wakes the waits through an eventfd; the registration ends before the descriptor closes.
  const Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const auto registration = token.on_cancel([fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(fd, &one, sizeof one);
  });
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::optional<int> status;
  bool cancelled = false;
  bool stop_confirmed = true;
  auto stop = [&] {
    stop_confirmed = stop_process_group(pid, status);
    cancelled = true;
  };
  // A script that was only partly written must not run on from a cut-off line.
  auto feeding_failed = [&](int error) -> RunResult {
    stop_process_group(pid, status);
    return fail(RunError::could_not_start(system_text(error)));
  };

  std::minstd_rand chooser(std::random_device{}());
  if (auto error = feeder.write_some()) return feeding_failed(*error);

  // Reading: each round takes one ready source, chosen at random among the ready ones, so that neither
  // stream nor the token is starved. Once one stream ends, the other is read to its end.
  while (!cancelled && !(out.done() && err.done())) {
    std::vector<pollfd> fds;
    fds.push_back({wake.get(), POLLIN, 0});
    const int out_at = out.at_end ? -1 : static_cast<int>(fds.size());
    if (!out.at_end) fds.push_back({out.fd.get(), POLLIN, 0});
    const int err_at = err.at_end ? -1 : static_cast<int>(fds.size());
    if (!err.at_end) fds.push_back({err.fd.get(), POLLIN, 0});
    const int in_at = feeder.feeding() ? static_cast<int>(fds.size()) : -1;
    if (feeder.feeding()) fds.push_back({feeder.fd(), POLLOUT, 0});

    const bool something_ready = token.is_cancelled() || out.has_ready() || err.has_ready();
    if (::poll(fds.data(), fds.size(), something_ready ? 0 : -1) < 0 && errno != EINTR) {
      return feeding_failed(errno);
    }
    if (in_at >= 0 && fds[in_at].revents != 0) {
      if (auto error = feeder.write_some()) return feeding_failed(*error);
    }

    enum class Source { Token, Out, Err };
    std::vector<Source> ready;
    if (token.is_cancelled()) ready.push_back(Source::Token);
    if (out.has_ready() || (out_at >= 0 && fds[out_at].revents != 0)) ready.push_back(Source::Out);
    if (err.has_ready() || (err_at >= 0 && fds[err_at].revents != 0)) ready.push_back(Source::Err);
    if (ready.empty()) continue;

    const Source chosen = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(chooser)];
    if (chosen == Source::Token) {
      stop();
      break;
    }
    Stream& stream = chosen == Source::Out ? out : err;
    if (stream.has_ready()) {
      stream.hand_on(on_line);
    } else {
      stream.read_once();
    }
  }

  // Waiting for the exit, still feeding a shell that reads and still watching the token.
  while (!status) {
    if (cancelled) {
      int raw = 0;
      pid_t waited = 0;
      do {
        waited = ::waitpid(pid, &raw, 0);
      } while (waited < 0 && errno == EINTR);
      if (waited != pid) return fail(RunError::could_not_start(system_text(errno)));
      status = raw;
      break;
    }
    std::vector<pollfd> fds;
    fds.push_back({wake.get(), POLLIN, 0});
    if (exited.open()) fds.push_back({exited.get(), POLLIN, 0});
    const int in_at = feeder.feeding() ? static_cast<int>(fds.size()) : -1;
    if (feeder.feeding()) fds.push_back({feeder.fd(), POLLOUT, 0});
    // Without a process descriptor (an old kernel) the exit is looked for every 50 ms.
    if (::poll(fds.data(), fds.size(), exited.open() ? -1 : 50) < 0 && errno != EINTR) return feeding_failed(errno);
    if (in_at >= 0 && fds[in_at].revents != 0) {
      if (auto error = feeder.write_some()) return feeding_failed(*error);
    }
    if (token.is_cancelled()) {
      stop();
      continue;
    }
    int raw = 0;
    const pid_t waited = ::waitpid(pid, &raw, WNOHANG);
    if (waited == pid) {
      status = raw;
    } else if (waited < 0 && errno != EINTR) {
      return fail(RunError::could_not_start(system_text(errno)));
    }
  }

  RunOutcome outcome;
  const bool exited_normally = WIFEXITED(*status);
  if (exited_normally) outcome.exit_code = WEXITSTATUS(*status);
  outcome.succeeded = !cancelled && exited_normally && WEXITSTATUS(*status) == 0;
  outcome.stdout_text = std::move(out.collected);
  outcome.stderr_text = std::move(err.collected);
  outcome.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  outcome.stop_confirmed = stop_confirmed;
  outcome.cancelled = cancelled;
  return outcome;
}

} // namespace corvella::local_actions
