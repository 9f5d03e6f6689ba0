// Start-up benchmark of the desktop program (not part of CTest):
//   bench_shell_startup [path/to/program] [runs]
// Starts the program (on $DISPLAY) with debug logging and measures, from the process start, the time
// until the main page has loaded ("[WINDOW] main: page loaded") and until its first command call (the
// first "[IPC]" line; the embedded main page calls none yet, so run it on shell_app_harness with
// HARNESS_MODE=idle for that figure), then the resident memory of the program and of its WebKit
// child processes two seconds later. The program is then ended (SIGTERM, then SIGKILL).

#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

} // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : "build/bin/corvella";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto data_home = std::filesystem::temp_directory_path() / "corvella-bench";
  std::filesystem::create_directories(data_home);
  for (int run = 0; run < runs; ++run) {
    int out[2];
    if (pipe(out) != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      setenv("SPDLOG_LEVEL", "debug", 1);
      setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      execl(program.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* log = fdopen(out[0], "r");
    double first_call_ms = -1;
    double loaded_ms = -1;
    // Reads the log until both lines were seen or the page had 5 s to call a command after loading.
    const int fd = fileno(log);
    std::string pending;
    const auto elapsed = [&] {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    while (first_call_ms < 0 && (loaded_ms < 0 || elapsed() < loaded_ms + 5000) && elapsed() < 30000) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(fd, &ready);
      timeval wait{0, 100'000};
      if (select(fd + 1, &ready, nullptr, nullptr, &wait) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (loaded_ms < 0 && text.find("[WINDOW] main: page loaded") != std::string::npos) loaded_ms = elapsed();
        if (first_call_ms < 0 && text.find("[IPC] ") != std::string::npos) first_call_ms = elapsed();
      }
    }
    // Let the page settle before measuring memory.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long own = rss_kib(pid);
    long web = 0;
    std::vector<pid_t> helpers = children_of(pid);
    for (pid_t child : helpers) web += rss_kib(child);
    std::printf(
        "run %d: main page loaded after %.0f ms, first command after %.0f ms (-1: none); resident memory: program "
        "%ld MiB + %zu WebKit processes %ld MiB = %ld MiB\n",
        run + 1, loaded_ms, first_call_ms, own / 1024, helpers.size(), web / 1024, (own + web) / 1024);
    std::fflush(stdout);
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(pid, SIGKILL);
    fclose(log);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
