/*
 * Starts an MCP server as a child process with pipes on its standard input and output, and ends it
 * together with its process group. After a spawn, a watcher thread waits for the child's exit, so
 * leftovers of the group are killed even when nobody asks for the status. The watcher, try_wait
 * and terminate all reap through collect_ended with mutex_ held, and exit_ records that it
 * happened. Once exit_ is set, pid_ must not be signalled again, because the system may reuse the
 * number.
 */
#include "mcp/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvella::mcp {

namespace {

// A child that calls exit(3) gives code 3 and no signal; one killed by SIGKILL gives signal 9 and
// no code.
ChildExit exit_from_status(int status) {
  ChildExit out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

McpError spawn_error(std::string message) {
  return McpError{McpError::Kind::Spawn, std::move(message), {}};
}

// Resetting the descriptor to -1 makes a second close harmless, as when terminate follows
// close_input.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attribute objects for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

} // namespace

// Gives a predicate without a subject; the client puts "the MCP server " in front of it.
std::string ChildExit::describe() const {
  if (code) return "exited with status " + std::to_string(*code);
  if (signal) return "was ended by signal " + std::to_string(*signal);
  return "ended";
}

Result<std::unique_ptr<ChildProcess>, McpError> ChildProcess::spawn(const ChildSpec& spec) {
  if (spec.program.empty()) return fail(spawn_error("no program to start"));
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  // Close-on-exec everywhere: the child keeps only the ends dup2'd onto its 0 and 1.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return fail(spawn_error(std::string("pipe: ") + std::strerror(errno)));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    // Saved first, because closing the descriptors may change errno.
    const int err = errno;
    close_fd(to_child[0]);
    close_fd(to_child[1]);
    return fail(spawn_error(std::string("pipe: ") + std::strerror(err)));
  }

  // The pointer array refers into these strings, so it is built only after the last one is added;
  // growing the vector later would leave dangling pointers.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(spec.program);
  argv_storage.insert(argv_storage.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The map keeps one value per name, so an entry of spec.environment replaces the inherited one.
  std::map<std::string, std::string> variables;
  if (spec.inherit_environment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      // Splits at the first equals sign: "A=b=c" becomes name "A" and value "b=c".
      variables.insert_or_assign(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : spec.environment) variables.insert_or_assign(name, value);
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : variables) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, from_child[1], STDOUT_FILENO);
  // The child starts with no blocked signals and SIGPIPE at its default action, whatever this thread had.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // A process group of its own, so that what it starts can be ended with it.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  // A name without a slash is searched for along PATH; one with a slash is used as a path.
  const bool has_slash = spec.program.find('/') != std::string::npos;
  const int rc =
      has_slash
          ? ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
          : ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  // The child's ends must be closed here too: a write end kept in this process would stop the
  // reader from ever seeing the end of the stream.
  close_fd(to_child[0]);
  close_fd(from_child[1]);
  // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) {
    close_fd(to_child[1]);
    close_fd(from_child[0]);
    return fail(spawn_error("could not start " + spec.program + ": " + std::strerror(rc)));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, to_child[1], from_child[0]));
  child->stop_watching_ = ::eventfd(0, EFD_CLOEXEC);
  // Started only when the eventfd exists, since the destructor has no other means to stop it. The
  // raw pointer stays valid because the destructor joins the thread.
  if (child->stop_watching_ >= 0) child->watcher_ = std::thread([raw = child.get()] { raw->watch(); });
  return child;
}

ChildProcess::~ChildProcess() {
  terminate(std::chrono::milliseconds(2000));
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(stop_watching_, &one, sizeof one);
    // Joined before stop_watching_ is closed, because the thread may still be polling it.
    watcher_.join();
  }
  close_fd(stop_watching_);
  close_fd(output_fd_);
}

// Sleeps until the child's pidfd or stop_watching_ becomes readable. Without a pidfd the thread
// just ends, and an exit is noticed by the next try_wait, wait_for or terminate.
void ChildProcess::watch() {
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (ended < 0) return;
  pollfd fds[2] = {{ended, POLLIN, 0}, {stop_watching_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[0].revents != 0) (void)try_wait();
  ::close(ended);
}

// Needs mutex_ held, exit_ unset and a leader that is dead or already sent SIGKILL; otherwise the
// blocking waitpid would hold the lock.
void ChildProcess::collect_ended() {
  // The group's id stays reserved while its leader is unreaped, so the kill reaches only its members.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_ = exit_from_status(status);
}

void ChildProcess::close_input() {
  std::lock_guard lock(mutex_);
  close_fd(input_fd_);
}

std::optional<ChildExit> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  if (exit_) return exit_;
  // Zeroed because waitid also succeeds when nothing has ended; si_pid then differs from pid_.
  // WNOWAIT leaves the leader unreaped for collect_ended.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
    collect_ended();
  }
  return exit_;
}

// Checks at least once, even with a zero timeout, and holds no lock while it sleeps.
std::optional<ChildExit> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto exit = try_wait()) return exit;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ChildExit ChildProcess::terminate(std::chrono::milliseconds grace) {
  close_input();
  if (auto exit = wait_for(grace)) return *exit;
  std::lock_guard lock(mutex_);
  // The watcher may have reaped the child between the timeout and this lock, so the kill must be
  // skipped then.
  if (exit_) return *exit_;
  ::kill(pid_, SIGKILL);
  collect_ended();
  return *exit_;
}

} // namespace corvella::mcp
