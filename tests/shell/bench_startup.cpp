// Start-up benchmark of the desktop program (not part of CTest):
//   bench_shell_startup [path/to/program] [runs] [floor...]
// Starts the program (on $DISPLAY) with debug logging and measures, from the process start, the time
// until the main page has loaded ("[WINDOW] main: page loaded") and until its first command call (the
// first "[IPC]" line; the embedded main page calls none yet, so run it on shell_app_harness with
// HARNESS_MODE=idle for that figure). Ten seconds after the start, with the main page loaded, it
// takes the memory of the program and of all its descendants (the web engine's processes and
// whatever they start) twice:
//   - counted once: every page resident in any of the processes (or swapped out), once however many
//     of them map it (/proc/<pid>/pagemap; needs a privileged reader). This does not depend on what
//     else runs on the machine, and is the figure the ratios are taken from.
//   - as proportional set size from /proc/<pid>/smaps_rollup, with the pages no other process maps
//     beside it. A process outside the tree that maps the same libraries (another WebKit program, a
//     test suite) takes a share of them, so a run says how many processes map the web engine beside
//     it.
// Each floor is a command line of its own (split at spaces; default "build/bin/bench_bare_web_view",
// one window with one web view of the same engine settings on a blank page; "-" for none). Every run
// measures the program and then each floor in turn, so the figures of a run come from the same
// conditions, and each run's ratio of the program to each floor is reported, min / median / max over
// the runs. Each start is from an empty data and cache folder. The programs are ended with their
// process group (SIGTERM, then SIGKILL). With BENCH_BY_MAPPING=N in the environment, each run also
// lists the N mappings that hold the most pages counted once.
//
// The program against the blank view and a page drawn by React alone, fresh install (one command):
//   dbus-run-session -- xvfb-run -a build/bin/bench_shell_startup build/bin/corvella 5
//     build/bin/bench_bare_web_view "build/bin/bench_bare_web_view $(node ui/bench/react-page.mjs)"

#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process_memory.hpp"
#include "support/spread.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMeasureAfter = std::chrono::seconds(10);
constexpr auto kLoadTimeout = std::chrono::seconds(30);
constexpr std::string_view kLoadedLine = "[WINDOW] main: page loaded";
constexpr std::string_view kCommandLine = "[IPC] ";

using corvella::test::measure_tree;
using corvella::test::ProcessMemory;
using corvella::test::Spread;
using corvella::test::spread_of;

struct RunFigures {
  double loaded_ms = -1;
  double first_call_ms = -1; // -1: none
  std::vector<ProcessMemory> processes;
  corvella::test::PagesOnce once;
  // Processes outside the measured ones that map the web engine's library at the time: they take a
  // share of its pages, so the PSS figure comes out lower than on a machine of its own.
  int sharing_processes = 0;

  long once_kib() const { return once.kib; }
  long total_kib() const { return corvella::test::sum_kib(processes, &ProcessMemory::pss_kib); }
  long private_kib() const { return corvella::test::sum_kib(processes, &ProcessMemory::private_kib); }
};

// The web engine's library as the process maps it (empty when it maps none).
std::string web_engine_library(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto path = line.find('/');
    if (path != std::string::npos && line.find("/libwebkit", path) != std::string::npos) return line.substr(path);
  }
  return {};
}

int processes_mapping(const std::string& library, const std::vector<ProcessMemory>& except) {
  if (library.empty()) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (std::any_of(except.begin(), except.end(), [&](const ProcessMemory& p) { return p.pid == pid; })) continue;
    if (web_engine_library(pid) == library) ++count;
  }
  return count;
}

// Starts `argv` in a process group of its own with its output on a pipe, reads the log until the page
// has loaded and ten seconds have passed since the start, measures, and ends the group.
std::optional<RunFigures> measure_run(const std::vector<std::string>& argv, const std::filesystem::path& home) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "cache");
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("SPDLOG_LEVEL", "debug", 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  const int fd = out[0];
  const auto elapsed_ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };

  RunFigures figures;
  std::string pending;
  bool open = true;
  // The log is read until the page has loaded and the settling time is over (or the page never
  // loads); reading on keeps the program from blocking on a full pipe.
  while (Clock::now() - start < kLoadTimeout && (figures.loaded_ms < 0 || Clock::now() - start < kMeasureAfter)) {
    if (!open) {
      std::this_thread::sleep_until(start + kMeasureAfter);
      break;
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    timeval wait{0, 50'000};
    if (select(fd + 1, &ready, nullptr, nullptr, &wait) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      open = false;
      continue;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (figures.loaded_ms < 0 && text.find(kLoadedLine) != std::string::npos) figures.loaded_ms = elapsed_ms();
      if (figures.first_call_ms < 0 && text.find(kCommandLine) != std::string::npos)
        figures.first_call_ms = elapsed_ms();
    }
  }
  if (figures.loaded_ms >= 0) {
    figures.processes = measure_tree(pid);
    std::vector<pid_t> pids;
    for (const ProcessMemory& process : figures.processes) pids.push_back(process.pid);
    if (auto once = corvella::test::resident_once(pids)) {
      figures.once = std::move(*once);
    } else {
      std::fprintf(stderr, "page frame numbers are hidden from this user: run as root to count pages once\n");
    }
    figures.sharing_processes = processes_mapping(web_engine_library(pid), figures.processes);
  }

  kill(-pid, SIGTERM);
  int status = 0;
  const auto ended = Clock::now();
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - ended > std::chrono::seconds(3)) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL); // whatever of the group outlived the program
  close(fd);
  if (figures.loaded_ms < 0) return std::nullopt;
  return figures;
}

void print_run(const char* what, int run, const RunFigures& figures) {
  std::printf(
      "run %d %s: main page loaded after %.0f ms, first command after %.0f ms (-1: none); counted once %.1f MiB; "
      "PSS %.1f MiB (private %.1f MiB), by process:",
      run, what, figures.loaded_ms, figures.first_call_ms, figures.once_kib() / 1024.0, figures.total_kib() / 1024.0,
      figures.private_kib() / 1024.0);
  std::map<std::string, std::pair<int, long>> by_name;
  for (const ProcessMemory& process : figures.processes) {
    auto& [count, kib] = by_name[process.name];
    ++count;
    kib += process.pss_kib;
  }
  for (const auto& [name, sum] : by_name) {
    const std::string count = sum.first > 1 ? " x" + std::to_string(sum.first) : "";
    std::printf(" %s%s %.1f", name.c_str(), count.c_str(), sum.second / 1024.0);
  }
  if (figures.sharing_processes > 0) {
    std::printf(" (%d other processes map the web engine: PSS understated)", figures.sharing_processes);
  }
  std::printf("\n");
  if (const char* listed = std::getenv("BENCH_BY_MAPPING")) {
    const auto count = static_cast<std::size_t>(std::max(0, std::atoi(listed)));
    for (const auto& [mib, mapping] : corvella::test::largest_mappings(figures.once, count))
      std::printf("    %8.1f MiB  %s\n", mib, mapping.c_str());
  }
  std::fflush(stdout);
}

double median_mib(std::vector<long> kib) {
  if (kib.empty()) return -1;
  std::sort(kib.begin(), kib.end());
  const std::size_t mid = kib.size() / 2;
  const double value = kib.size() % 2 == 1 ? kib[mid] : (kib[mid - 1] + kib[mid]) / 2.0;
  return value / 1024.0;
}

std::vector<std::string> split_at_spaces(const std::string& command) {
  std::istringstream words(command);
  std::vector<std::string> argv;
  for (std::string word; words >> word;) argv.push_back(word);
  return argv;
}

} // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : "build/bin/corvella";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::string> floors;
  if (argc > 3) {
    if (std::string(argv[3]) != "-") floors.assign(argv + 3, argv + argc);
  } else {
    floors.emplace_back("build/bin/bench_bare_web_view");
  }
  const auto home = std::filesystem::temp_directory_path() / ("corvella-bench-" + std::to_string(getpid()));

  // The figures of every run that loaded, for the program and each floor. The PSS medians take only
  // the runs no other process shared the web engine with, when there are any.
  struct Totals {
    std::vector<RunFigures> all;
    std::vector<RunFigures> alone;
    const std::vector<RunFigures>& counted() const { return alone.empty() ? all : alone; }
    double median_pss() const { return median_mib(collect(&RunFigures::total_kib)); }
    double median_private() const { return median_mib(collect(&RunFigures::private_kib)); }
    std::vector<long> collect(long (RunFigures::*figure)() const) const {
      std::vector<long> kib;
      for (const RunFigures& run : counted()) kib.push_back((run.*figure)());
      return kib;
    }
    std::string runs() const {
      return std::to_string(counted().size()) + (alone.empty() ? " runs, all shared with other processes" : " runs");
    }
  };
  Totals program_totals;
  std::vector<Totals> floor_totals(floors.size());
  // Per floor, the ratio of the program's pages counted once to the floor's, run by run.
  std::vector<std::vector<double>> ratios(floors.size());
  int failures = 0;
  const auto measure = [&](const std::string& what, int run, const std::vector<std::string>& args,
                           Totals& totals) -> std::optional<RunFigures> {
    auto figures = measure_run(args, home);
    if (!figures) {
      std::printf("run %d %s: the main page did not load within %lld s\n", run, what.c_str(),
                  static_cast<long long>(kLoadTimeout.count()));
      ++failures;
      return std::nullopt;
    }
    print_run(what.c_str(), run, *figures);
    totals.all.push_back(*figures);
    if (figures->sharing_processes == 0) totals.alone.push_back(*figures);
    return figures;
  };
  for (int run = 1; run <= runs; ++run) {
    const auto measured = measure("program", run, {program}, program_totals);
    for (std::size_t i = 0; i < floors.size(); ++i) {
      const auto floor = measure("floor " + std::to_string(i + 1), run, split_at_spaces(floors[i]), floor_totals[i]);
      if (measured && floor && floor->once_kib() > 0)
        ratios[i].push_back(static_cast<double>(measured->once_kib()) / static_cast<double>(floor->once_kib()));
    }
  }
  std::filesystem::remove_all(home);
  const auto once = [](const Totals& totals) {
    return spread_of([&] {
      std::vector<double> mib;
      for (const RunFigures& run : totals.all) mib.push_back(run.once_kib() / 1024.0);
      return mib;
    }());
  };
  const Spread p = once(program_totals);
  std::printf(
      "%lld s after start, program and descendants, counted once: %.1f / %.1f / %.1f MiB (min / median / "
      "max); median PSS %.1f MiB (private %.1f MiB) over %s\n",
      static_cast<long long>(kMeasureAfter.count()), p.min, p.median, p.max, program_totals.median_pss(),
      program_totals.median_private(), program_totals.runs().c_str());
  for (std::size_t i = 0; i < floors.size(); ++i) {
    const Spread f = once(floor_totals[i]), r = spread_of(ratios[i]);
    std::printf("floor %zu (%s): counted once %.1f / %.1f / %.1f MiB; median PSS %.1f MiB (private %.1f MiB) over %s\n",
                i + 1, floors[i].c_str(), f.min, f.median, f.max, floor_totals[i].median_pss(),
                floor_totals[i].median_private(), floor_totals[i].runs().c_str());
    std::printf("  program / floor %zu, counted once, per run: %.3f / %.3f / %.3f\n", i + 1, r.min, r.median, r.max);
  }
  return failures == 0 ? 0 : 1;
}
