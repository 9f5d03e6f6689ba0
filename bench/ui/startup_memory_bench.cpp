// Measures what the desktop program's first screen costs in memory against its floors, in one run:
//   1. the real program in its test mode, signed in against the fake cloud (one organisation, one chat
//      session), showing its first screen (the signed-in shell with the new chat);
//   2. the floors: one window with one web view of the same engine settings (bench_bare_web_view) on a
//      blank page, and on each page address given (a page drawn by React alone: ui/bench/react-page.mjs),
//      each drawn at the size of the program's page: the engine's drawing buffers grow with the view
//      (a React page costs about 6 MiB more at the signed-in size than at the start window's). Each
//      round begins with the program, whose page gives that size.
// Ten seconds after each start it takes the memory of the process and all its descendants (the web
// engine's web and network processes) counted once: every page resident in any of them (or swapped
// out), once however many of them map it (/proc/<pid>/pagemap; needs a privileged reader), which does
// not depend on what else runs on the machine. PSS (smaps_rollup) and the anonymous pages are given
// beside it. The programs and floors are measured in turn, round after round, each from empty data and
// cache folders, and each round's ratios are taken from the figures of that round.
//
// Run: dbus-run-session -- xvfb-run -a build/bin/bench_ui_startup_memory [rounds [program | page address...]]
//   (a development build; not part of ctest; the session bus serves the accessibility bus the program's
//   dictation asks for, without which it can end at start). The programs (default ui_signed_in_program)
//   are names in the build's program folder: a copy of an earlier build's can be measured beside the
//   current one, in the same rounds against the same floors. An argument that is an address (file:,
//   http:) is a floor page:
//     ... build/bin/bench_ui_startup_memory 5 ui_signed_in_program "$(node ui/bench/react-page.mjs)"
//   A program built by bench/ui/with-react-page (its name ends in "_react_page") draws the React-only
//   page in place of its own, so its figure is what the program costs before its page. The programs'
//   pages must have one size: such a copy draws in the start window, not at the signed-in size. With
//   BENCH_BY_MAPPING=N each measure also lists the N mappings that hold the most pages counted once.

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
#include "support/spread.hpp"
#include "ui/program_driver.hpp"

using namespace corvella;
using namespace corvella::ui_driver;

namespace {

constexpr auto kMeasureAfter = std::chrono::seconds(10);
constexpr int kDefaultRounds = 5;

using test::ProcessMemory;
using test::Spread;
using test::spread_of;

struct Figures {
  std::vector<ProcessMemory> processes;
  test::PagesOnce once;
  std::string page_size; // a program's page, "WIDTHxHEIGHT"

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
  Figures figures{test::measure_tree(root)};
  std::vector<pid_t> pids;
  for (const ProcessMemory& process : figures.processes) pids.push_back(process.pid);
  if (auto once = test::resident_once(pids)) {
    figures.once = std::move(*once);
  } else {
    std::fprintf(stderr, "page frame numbers are hidden from this user: run as root to count pages once\n");
  }
  return figures;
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

// A copy built by bench/ui/with-react-page draws the React-only page in place of the first screen.
bool draws_react_page(const std::string& executable) {
  return executable.ends_with("_react_page");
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
  const bool drawn = control.until_true(
      eval(draws_react_page(executable)
               ? "return !!document.querySelector('#app button')"
               : "return !!window.app && !!document.querySelector('[data-shell=main] [data-sidebar]') && "
                 "!!document.querySelector('[data-view=new-chat]:not([aria-busy])')"),
      kMeasureAfter);
  if (!drawn) {
    std::fprintf(stderr, "the first screen was not drawn within 10 s:\n%s\n", program.log().c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_until(start + kMeasureAfter); // the measure is taken at this time after start
  Figures figures = measure_tree(program.pid());
  figures.page_size =
      control.ask(eval("return window.innerWidth + 'x' + window.innerHeight")).value("value", std::string());
  control.ask(Json{{"op", "quit"}});
  if (!program.wait_exit(std::chrono::seconds(20))) ::kill(program.pid(), SIGKILL);
  wait_gone(figures.processes);
  return figures;
}

// A floor: a bare web view of the same engine settings, on a blank page or on `address`.
std::optional<Figures> measure_floor(const std::string& address, const std::string& size) {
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
    if (address.empty()) {
      ::execl(binary.c_str(), binary.c_str(), "--size", size.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(binary.c_str(), binary.c_str(), "--size", size.c_str(), address.c_str(), static_cast<char*>(nullptr));
    }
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

// With BENCH_BY_MAPPING=N, the N mappings that hold the most of a measure's pages counted once.
void print_largest_mappings(const Figures& figures) {
  const char* listed = std::getenv("BENCH_BY_MAPPING");
  if (listed == nullptr) return;
  const auto count = static_cast<std::size_t>(std::max(0, std::atoi(listed)));
  for (const auto& [mib, mapping] : test::largest_mappings(figures.once, count))
    std::printf("    %8.1f MiB  %s\n", mib, mapping.c_str());
}

std::string mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kib) / 1024);
  return text;
}

} // namespace

int main(int argc, char** argv) {
  if (!have_display()) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  std::vector<std::string> programs;
  std::vector<std::string> floors{""}; // the blank page first
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    (arg.rfind("file:", 0) == 0 || arg.rfind("http", 0) == 0 ? floors : programs).push_back(arg);
  }
  if (programs.empty()) programs.emplace_back("ui_signed_in_program");
  const auto floor_name = [&](std::size_t f) { return floors[f].empty() ? std::string("blank page") : floors[f]; };
  // Per program and floor, each round's ratio of the pages counted once; per measure, its MiB.
  std::vector<std::vector<std::vector<double>>> ratios(programs.size(),
                                                       std::vector<std::vector<double>>(floors.size()));
  std::vector<std::vector<double>> program_mib(programs.size()), floor_mib(floors.size());
  std::string page_size; // the programs' page size, at which the floors are drawn
  for (int round = 1; round <= rounds; ++round) {
    // The order turns each round, so no measure always runs on a machine another one just left.
    const std::size_t slots = programs.size() + floors.size();
    std::vector<std::optional<Figures>> measured(slots);
    for (std::size_t k = 0; k < slots; ++k) {
      const std::size_t slot = (k + static_cast<std::size_t>(round) - 1) % slots;
      measured[slot] = slot < programs.size() ? measure_program(programs[slot], round)
                                              : measure_floor(floors[slot - programs.size()], page_size);
      if (!measured[slot]) return 1;
      if (slot < programs.size()) {
        const std::string& size = measured[slot]->page_size;
        if (size.empty() || (!page_size.empty() && size != page_size)) {
          std::fprintf(stderr, "the programs' pages differ in size (%s, %s): the floors have no one size\n",
                       page_size.c_str(), size.c_str());
          return 1;
        }
        page_size = size;
      }
    }
    std::printf("round %d (the floors drawn at the program's page size, %s):\n", round, page_size.c_str());
    for (std::size_t f = 0; f < floors.size(); ++f) {
      const Figures& floor = *measured[programs.size() + f];
      floor_mib[f].push_back(static_cast<double>(floor.once.kib) / 1024);
      std::printf("  floor, %s: counted once %s MiB; PSS %s MiB (%s)\n", floor_name(f).c_str(),
                  mib(floor.once.kib).c_str(), mib(floor.total_kib()).c_str(), floor.breakdown().c_str());
      print_largest_mappings(floor);
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const Figures& program = *measured[i];
      program_mib[i].push_back(static_cast<double>(program.once.kib) / 1024);
      std::printf("  %s: counted once %s MiB; PSS %s MiB (%s); counted once against", programs[i].c_str(),
                  mib(program.once.kib).c_str(), mib(program.total_kib()).c_str(), program.breakdown().c_str());
      for (std::size_t f = 0; f < floors.size(); ++f) {
        const double ratio =
            static_cast<double>(program.once.kib) / static_cast<double>(measured[programs.size() + f]->once.kib);
        ratios[i][f].push_back(ratio);
        std::printf(" %s %.3f", floor_name(f).c_str(), ratio);
      }
      std::printf("\n");
      print_largest_mappings(program);
    }
    std::fflush(stdout);
  }
  std::printf("counted once, 10 s after start, %d rounds (min / median / max):\n", rounds);
  for (std::size_t f = 0; f < floors.size(); ++f) {
    const Spread s = spread_of(floor_mib[f]);
    std::printf("  floor, %s: %.1f / %.1f / %.1f MiB\n", floor_name(f).c_str(), s.min, s.median, s.max);
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Spread p = spread_of(program_mib[i]);
    std::printf("  %s (signed in, %s): %.1f / %.1f / %.1f MiB\n", programs[i].c_str(),
                draws_react_page(programs[i]) ? "the React-only page" : "first screen", p.min, p.median, p.max);
    for (std::size_t f = 0; f < floors.size(); ++f) {
      const Spread r = spread_of(ratios[i][f]);
      std::printf("    against the %s: %.3f / %.3f / %.3f\n", floor_name(f).c_str(), r.min, r.median, r.max);
    }
  }
  return 0;
}
