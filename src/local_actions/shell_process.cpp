#include "local_actions/shell_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "local_actions/segments.hpp"
#include "util/text.hpp"

namespace corvella::local_actions {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 8192;
constexpr int kStopProbes = 20;
constexpr auto kStopProbeInterval = std::chrono::milliseconds(50);
// How long the shell's exit status may take to arrive once a stop is over. A shell the stop ended is
// collected by the keeper at once; one that is still there (held in the kernel, or by a tracer) may
// never end, and the run must not wait for it.
constexpr auto kStatusAfterStop = std::chrono::seconds(2);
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

// One process as /proc shows it. Its number and start time (in clock ticks since boot) together name
// it: a number taken again by a later process comes with a later start time.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  bool running = false;
  unsigned long long started = 0;
};

std::optional<ProcessEntry> read_process(std::string_view pid) {
  std::ifstream stat_file("/proc/" + std::string(pid) + "/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return std::nullopt;
  // "pid (comm) state ppid ... starttime ...": the command may hold blanks and parentheses; the start
  // time is the 22nd field.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long parent = 0;
  unsigned long long started = 0;
  if (std::sscanf(stat.c_str() + close + 1,
                  " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, &parent,
                  &started) != 3) {
    return std::nullopt;
  }
  return ProcessEntry{static_cast<pid_t>(std::atol(std::string(pid).c_str())), static_cast<pid_t>(parent),
                      state != 'Z' && state != 'X', started};
}

// A process of the run found by a scan.
struct RunProcess {
  pid_t pid = 0;
  unsigned long long started = 0;
  auto operator<=>(const RunProcess&) const = default;
};

// Every process of the run that still runs: the keeper's descendants that are not zombies, from one
// reading of /proc. The keeper is the subreaper of the run, so a process whose parent ended (a
// background job of `set -m`, a `setsid` or double-forked daemon) is re-parented to it and stays a
// descendant. Without /proc nothing can be found: the keeper is answered as the one process left, so
// the stop is not confirmed.
std::vector<RunProcess> run_processes(pid_t keeper) {
  std::multimap<pid_t, ProcessEntry> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {RunProcess{keeper, 0}};
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (auto process = read_process(name)) children.emplace(process->parent, *process);
  }
  ::closedir(proc);
  std::vector<RunProcess> found;
  std::vector<pid_t> to_visit = {keeper};
  while (!to_visit.empty()) {
    const pid_t parent = to_visit.back();
    to_visit.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      if (child->second.running) found.push_back(RunProcess{child->second.pid, child->second.started});
      to_visit.push_back(child->second.pid);
    }
  }
  return found;
}

// Signals the process a scan found, never one that took its number since the scan: a pidfd opened on
// the number names one process for good, and the start time read after opening it shows whether that
// is the process the scan saw. Where the kernel has no pidfds (before Linux 5.3) the same check comes
// just before kill(), which narrows the window for a reused number without closing it.
void send_signal(const RunProcess& process, int signal) {
#ifdef SYS_pidfd_open
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
  if (!pidfd.open() && errno != ENOSYS) return; // gone already
#else
  const Fd pidfd;
#endif
  const auto now = read_process(std::to_string(process.pid));
  if (!now || now->started != process.started) return;
#ifdef SYS_pidfd_send_signal
  if (pidfd.open()) {
    ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0);
    return;
  }
#endif
  ::kill(process.pid, signal);
}

// Closes every descriptor from 3 up except those in `keep`. Async-signal-safe: it runs between fork
// and exec.
void close_all_but(int* keep, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    for (std::size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
  }
  unsigned int from = 3;
  for (std::size_t i = 0; i < count; ++i) {
    if (keep[i] < 3) continue;
    const auto fd = static_cast<unsigned int>(keep[i]);
    if (fd > from) ::close_range(from, fd - 1, 0);
    from = fd + 1;
  }
  ::close_range(from, ~0U, 0);
}

void report_errno(int fd, int error) {
  [[maybe_unused]] const auto ignored = ::write(fd, &error, sizeof error);
}

// Puts `fd` on `target` for the program about to be executed.
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// What the keeper and the shell need, all prepared before the fork: after it only async-signal-safe
// calls may run.
struct KeeperSetup {
  const char* folder;
  char* const* arguments;
  char* const* environment;
  int input;   // the shell's standard input (read end)
  int output;  // its standard output (write end)
  int errors;  // its standard error (write end)
  int started; // close-on-exec; an errno written here means the shell did not start
  int control; // read end; the keeper ends when it closes
  int report;  // write end; the shell's raw wait status goes here
};

[[noreturn]] void shell_main(const KeeperSetup& setup) {
  ::setpgid(0, 0);
  place(setup.input, STDIN_FILENO);
  place(setup.output, STDOUT_FILENO);
  place(setup.errors, STDERR_FILENO);
  int keep[] = {setup.started};
  close_all_but(keep, 1);
  // Default handling and an empty mask: whatever this program ignores or blocks, the script does not.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir(setup.folder) != 0) {
    report_errno(setup.started, errno);
    ::_exit(127);
  }
  ::execve(setup.arguments[0], setup.arguments, setup.environment);
  report_errno(setup.started, errno);
  ::_exit(127);
}

// The keeper: the subreaper of the run. It starts the shell, collects every process of the run that
// ends (so none stays a zombie), reports the shell's own wait status, and ends when the runner closes
// its control pipe.
[[noreturn]] void keeper_main(const KeeperSetup& setup) {
  int keep[] = {setup.input, setup.output, setup.errors, setup.started, setup.control, setup.report};
  close_all_but(keep, std::size(keep));
  ::setpgid(0, 0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &child_ended, nullptr);
  const int ended = ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
  if (ended < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report_errno(setup.started, errno);
    ::_exit(127);
  }
  const pid_t shell = ::_Fork();
  if (shell == 0) shell_main(setup);
  if (shell < 0) {
    report_errno(setup.started, errno);
    ::_exit(127);
  }
  ::close(setup.input);
  ::close(setup.output);
  ::close(setup.errors);
  ::close(setup.started);
  for (;;) {
    pollfd fds[2] = {{setup.control, POLLIN, 0}, {ended, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(ended, &info, sizeof info) > 0) {
      }
      int status = 0;
      pid_t collected = 0;
      while ((collected = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (collected == shell) {
          [[maybe_unused]] const auto ignored = ::write(setup.report, &status, sizeof status);
        }
      }
    }
    if (fds[0].revents != 0) ::_exit(0);
  }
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

// The running script as this program sees it: the keeper process, the pipe on which it reports the
// shell's wait status, and the pipe whose closing ends it. Destroying it ends the keeper (processes of
// the run that are still running, after a normal end, are re-parented as they would be without it).
class RunKeeper {
 public:
  // Forks the keeper, which starts "/bin/bash -s" in `folder` on the given pipes.
  static Result<std::unique_ptr<RunKeeper>, RunError> start(const std::string& folder, const Pipe& input,
                                                            const Pipe& output, const Pipe& errors) {
    Pipe started = TRY(make_pipe());
    Pipe control = TRY(make_pipe());
    Pipe report = TRY(make_pipe());
    std::vector<std::string> variables = child_environment(folder);
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = "/bin/bash";
    std::string from_input = "-s";
    char* arguments[] = {program.data(), from_input.data(), nullptr};
    const KeeperSetup setup{folder.c_str(),      arguments,          environment.data(),
                            input.read.get(),    output.write.get(), errors.write.get(),
                            started.write.get(), control.read.get(), report.write.get()};

    const pid_t keeper = ::fork();
    if (keeper == 0) keeper_main(setup);
    if (keeper < 0) return fail(RunError::could_not_start(system_text(errno)));
    std::unique_ptr<RunKeeper> running(new RunKeeper(keeper, std::move(control.write), std::move(report.read)));
    started.write.close();
    int error = 0;
    ssize_t n = 0;
    do {
      n = ::read(started.read.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof error)) return fail(RunError::could_not_start(system_text(error)));
    return running;
  }

  // The keeper has nothing left to do once the runner lets it go; it is ended outright so that a
  // keeper that cannot run (stopped, say) does not hold the runner. It is this process's child, not
  // yet collected, so its number names no other process.
  ~RunKeeper() {
    control_.close();
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  RunKeeper(const RunKeeper&) = delete;
  RunKeeper& operator=(const RunKeeper&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the shell's status arrived, or the keeper is gone.
  int report_fd() const { return report_.get(); }

  // The shell's raw wait status once the keeper reported it, waiting at most `wait` for it. An error
  // when the keeper ended without reporting it.
  Result<std::optional<int>, RunError> shell_status(std::chrono::milliseconds wait = {}) {
    if (status_) return status_;
    const auto until = Clock::now() + wait;
    for (;;) {
      pollfd fd{report_.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      const int ready = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready > 0) break;
      if (ready == 0 || errno != EINTR) return std::optional<int>();
    }
    int raw = 0;
    ssize_t n = 0;
    do {
      n = ::read(report_.get(), &raw, sizeof raw);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof raw)) {
      return fail(RunError::could_not_start(n < 0 ? system_text(errno) : "the run's keeper ended before the shell"));
    }
    status_ = raw;
    return status_;
  }

 private:
  RunKeeper(pid_t pid, Fd control, Fd report) : pid_(pid), control_(std::move(control)), report_(std::move(report)) {}

  pid_t pid_;
  Fd control_;
  Fd report_;
  std::optional<int> status_;
};

void signal_all(const std::vector<RunProcess>& processes, int signal) {
  for (const RunProcess& process : processes) send_signal(process, signal);
}

// Ends every process of the run. Answers how many are still running afterwards (0: the stop is
// confirmed); the shell's status is collected on the way when it arrives.
std::size_t stop_run(RunKeeper& keeper) {
  // SIGTERM to every process of the run, then a second of grace; SIGKILL to every one still there, then
  // another second. Each round takes a fresh look, so a process started meanwhile is signalled too.
  std::set<RunProcess> warned;
  std::vector<RunProcess> left = run_processes(keeper.pid());
  for (int round = 0; round < kStopProbes && !left.empty(); ++round) {
    for (const RunProcess& process : left) {
      if (warned.insert(process).second) send_signal(process, SIGTERM);
    }
    std::this_thread::sleep_for(kStopProbeInterval);
    (void)keeper.shell_status();
    left = run_processes(keeper.pid());
  }
  for (int round = 0; round < kStopProbes && !left.empty(); ++round) {
    signal_all(left, SIGKILL);
    std::this_thread::sleep_for(kStopProbeInterval);
    (void)keeper.shell_status();
    left = run_processes(keeper.pid());
  }
  if (!left.empty()) {
    spdlog::warn("[local-action] the stop could not end {} process(es) of the script; they are still running",
                 left.size());
  }
  return left.size();
}

} // namespace

RunResult run_shell(std::string_view script, const LineCallback& on_line, const CancellationToken& token) {
  const auto started = Clock::now();
  const std::string folder = TRY(working_directory(environment_text("HOME")));
  const SigpipeBlocked sigpipe_blocked;

  Pipe input = TRY(make_pipe());
  Pipe output = TRY(make_pipe());
  Pipe errors = TRY(make_pipe());
  std::unique_ptr<RunKeeper> keeper = TRY(RunKeeper::start(folder, input, output, errors));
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

  bool cancelled = false;
  bool stop_confirmed = true;
  auto stop = [&] {
    stop_confirmed = stop_run(*keeper) == 0;
    cancelled = true;
  };
  // A script that was only partly written must not run on from a cut-off line.
  auto feeding_failed = [&](int error) -> RunResult {
    stop_run(*keeper);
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

  // Waiting for the exit, still feeding a shell that reads and still watching the token. After a
  // stop the wait is bounded: a shell whose status does not come is a process the stop did not end.
  std::optional<int> status = TRY(keeper->shell_status());
  while (!status) {
    if (cancelled) {
      status = TRY(keeper->shell_status(kStatusAfterStop));
      if (!status) {
        stop_confirmed = false;
        spdlog::warn("[local-action] the shell's exit status did not arrive after the stop; it may still be running");
      }
      break;
    }
    std::vector<pollfd> fds;
    fds.push_back({wake.get(), POLLIN, 0});
    fds.push_back({keeper->report_fd(), POLLIN, 0});
    const int in_at = feeder.feeding() ? static_cast<int>(fds.size()) : -1;
    if (feeder.feeding()) fds.push_back({feeder.fd(), POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return feeding_failed(errno);
    if (in_at >= 0 && fds[in_at].revents != 0) {
      if (auto error = feeder.write_some()) return feeding_failed(*error);
    }
    if (token.is_cancelled()) {
      stop();
      continue;
    }
    status = TRY(keeper->shell_status());
  }

  RunOutcome outcome;
  const bool exited_normally = status && WIFEXITED(*status);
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
