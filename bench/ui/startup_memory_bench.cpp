// Measures what the desktop program's first screen costs in memory against its floor, in one run:
//   1. the real program in its test mode, signed in against the fake cloud (one organisation, one chat
//      session), showing its first screen (the signed-in shell with the new chat);
//   2. the floor: one window with one web view of the same engine settings on a blank page
//      (bench_bare_web_view).
// Ten seconds after each start it sums the proportional set size (Pss of /proc/<pid>/smaps_rollup) of
// the process and all its descendants (the web engine's web and network processes), so pages shared
// between them count once. The two are measured in turn, round after round, each from empty data and
// cache folders, and the ratio of each round is taken from the figures of that round. Beside PSS it
// reports the anonymous pages (heaps, the script engine's heap and code), which do not depend on which
// other programs on the machine map the same libraries.
//
// Run: dbus-run-session -- xvfb-run -a build/bin/bench_ui_startup_memory [rounds [program...]]
//   (a development build; not part of ctest; the session bus serves the accessibility bus the program's
//   dictation asks for, without which it can end at start). The programs (default ui_signed_in_program) are names in
//   the build's program folder: a copy of an earlier build's can be measured beside the current one, in
//   the same rounds against the same floor.

#include <signal.h>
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
#include <string>
#include <thread>
#include <vector>

#include "support/process_memory.hpp"
#include "ui/program_driver.hpp"

using namespace corvella;
using namespace corvella::ui_driver;

namespace {

constexpr auto kMeasureAfter = std::chrono::seconds(10);
constexpr int kDefaultRounds = 5;

using test::ProcessMemory;

struct Figures {
  std::vector<ProcessMemory> processes;
  long total_kib() const { return test::sum_kib(processes, &ProcessMemory::pss_kib); }
  long anonymous_kib() const { return test::sum_kib(processes, &ProcessMemory::anonymous_kib); }
  std::string breakdown() const {
    std::string text;
    for (const auto& process : processes) {
      if (!text.empty()) text += ", ";
      text += process.name + " " + std::to_string(process.pss_kib / 1024) + " MiB (anonymous " +
              std::to_string(process.anonymous_kib / 1024) + ")";
    }
    return text;
  }
};

Figures measure_tree(pid_t root) {
  return Figures{test::measure_tree(root)};
}

// Waits until every process of `tree` has ended, so the next start does not share pages with it.
void wait_gone(const std::vector<ProcessMemory>& tree) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (const auto& process : tree) {
    while (::kill(process.pid, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polls the process's end
    }
  }
}

fs::path fresh_home(const std::string& name) {
  const fs::path home = run_dir() / "bench-startup-memory" / name;
  fs::remove_all(home);
  fs::create_directories(home / "data");
  fs::create_directories(home / "cache");
  return home;
}

// The real program, signed in, at its first screen.
std::optional<Figures> measure_program(const std::string& executable, int round) {
  const std::string organization = "6f1f7a52-5f4e-4d8a-9c43-1b1f2a7e9d10";
  testing::FakeBackend backend;
  seed_one_session(backend, "3b241101-e2bb-4255-8caf-4136c566a962", "Benchmark", organization);
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  const fs::path home = fresh_home("program-cache");
  const auto start = Clock::now();
  Program program("bench-startup-memory-" + std::to_string(round), "control.sock", {}, executable,
                  signed_in_settings(backend, token, {{"XDG_CACHE_HOME", (home / "cache").string()}}));
  if (!wait_for_socket(program.socket(), std::chrono::seconds(60))) {
    std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str());
    return std::nullopt;
  }
  Control control(program.socket());
  const bool drawn =
      control.until_true(eval("return !!window.app && !!document.querySelector('[data-shell=main] [data-sidebar]') && "
                              "!!document.querySelector('[data-view=new-chat]:not([aria-busy])')"),
                         kMeasureAfter);
  if (!drawn) {
    std::fprintf(stderr, "the first screen was not drawn within 10 s:\n%s\n", program.log().c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_until(start + kMeasureAfter); // the measure is taken at this time after start
  Figures figures = measure_tree(program.pid());
  control.ask(Json{{"op", "quit"}});
  if (!program.wait_exit(std::chrono::seconds(20))) ::kill(program.pid(), SIGKILL);
  wait_gone(figures.processes);
  return figures;
}

// The floor: a bare web view of the same engine settings.
std::optional<Figures> measure_floor() {
  const fs::path home = fresh_home("floor");
  const fs::path log = home / "floor.log";
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const std::string binary = bin_dir() + "/bench_bare_web_view";
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_until(start + kMeasureAfter); // the measure is taken at this time after start
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), {});
  Figures figures = measure_tree(pid);
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  wait_gone(figures.processes);
  if (output.find("[WINDOW] main: page loaded") == std::string::npos) {
    std::fprintf(stderr, "the bare web view did not load its page within 10 s:\n%s\n", output.c_str());
    return std::nullopt;
  }
  return figures;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

} // namespace

int main(int argc, char** argv) {
  if (!have_display()) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  std::vector<std::string> programs;
  for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
  if (programs.empty()) programs.emplace_back("ui_signed_in_program");
  std::vector<double> floor_mib, floor_anonymous_mib;
  std::vector<std::vector<double>> program_mib(programs.size()), ratios(programs.size()),
      anonymous_ratios(programs.size());
  for (int round = 1; round <= rounds; ++round) {
    // The order turns each round, so no measure always runs on a machine another one just left.
    const std::size_t slots = programs.size() + 1;
    std::optional<Figures> floor;
    std::vector<std::optional<Figures>> measured(programs.size());
    for (std::size_t k = 0; k < slots; ++k) {
      const std::size_t slot = (k + static_cast<std::size_t>(round)) % slots;
      if (slot == programs.size()) {
        floor = measure_floor();
        if (!floor) return 1;
      } else {
        measured[slot] = measure_program(programs[slot], round);
        if (!measured[slot]) return 1;
      }
    }
    const double f = static_cast<double>(floor->total_kib()) / 1024;
    const double fp = static_cast<double>(floor->anonymous_kib()) / 1024;
    floor_mib.push_back(f);
    floor_anonymous_mib.push_back(fp);
    std::printf("round %d: bare web view %.1f MiB (%s), anonymous %.1f MiB\n", round, f, floor->breakdown().c_str(),
                fp);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const double p = static_cast<double>(measured[i]->total_kib()) / 1024;
      const double pp = static_cast<double>(measured[i]->anonymous_kib()) / 1024;
      program_mib[i].push_back(p);
      ratios[i].push_back(p / f);
      anonymous_ratios[i].push_back(pp / fp);
      std::printf("  %s %.1f MiB (%s), ratio %.3f; anonymous %.1f MiB, ratio %.3f\n", programs[i].c_str(), p,
                  measured[i]->breakdown().c_str(), p / f, pp, pp / fp);
    }
    std::fflush(stdout);
  }
  std::printf("PSS 10 s after start, %d rounds (min / median / max):\n", rounds);
  const Spread f = spread(floor_mib), fa = spread(floor_anonymous_mib);
  std::printf("  bare web view: %.1f / %.1f / %.1f MiB; anonymous pages %.1f / %.1f / %.1f MiB\n", f.min, f.median,
              f.max, fa.min, fa.median, fa.max);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Spread p = spread(program_mib[i]), r = spread(ratios[i]), a = spread(anonymous_ratios[i]);
    std::printf(
        "  %s (signed in, first screen): %.1f / %.1f / %.1f MiB; ratio to the bare web view %.3f / %.3f / "
        "%.3f; anonymous pages' ratio %.3f / %.3f / %.3f\n",
        programs[i].c_str(), p.min, p.median, p.max, r.min, r.median, r.max, a.min, a.median, a.max);
  }
  return 0;
}
