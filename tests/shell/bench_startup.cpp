// Start-up benchmark of the desktop program (not part of CTest):
//   bench_shell_startup [path/to/corvella] [runs]
// Starts the program (on $DISPLAY) with debug logging, measures the time from the process start to
// the main page's first command call (the first "[IPC]" log line), then the resident memory of the
// program and of its WebKit child processes once the page has loaded, and ends it with SIGTERM (the
// built-in page confirms the quit at once).

#include <signal.h>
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
    char line[8192];
    double first_call_ms = -1;
    while (std::fgets(line, sizeof line, log) != nullptr) {
      if (std::string(line).find("[IPC] ") != std::string::npos) {
        first_call_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        break;
      }
    }
    // Let the page settle before measuring memory.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long own = rss_kib(pid);
    long web = 0;
    std::vector<pid_t> helpers = children_of(pid);
    for (pid_t child : helpers) web += rss_kib(child);
    std::printf(
        "run %d: first command after %.0f ms; resident memory: program %ld MiB + %zu WebKit processes %ld MiB = %ld "
        "MiB\n",
        run + 1, first_call_ms, own / 1024, helpers.size(), web / 1024, (own + web) / 1024);
    std::fflush(stdout);
    kill(pid, SIGTERM);
    // Drain the log so the program never blocks on a full pipe while it exits.
    while (std::fgets(line, sizeof line, log) != nullptr) {
    }
    fclose(log);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
