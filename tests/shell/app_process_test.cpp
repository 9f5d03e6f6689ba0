// The program as a process: the quit sequence with its event, confirmation and 15-second timer, the
// connector stop before the exit, and the start-up's refusal of a bad run environment.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvella/build_settings.hpp"

namespace {

struct ProcessRun {
  int status = -1; // exit status, or -1 when the process did not exit normally
  std::string output;
  double seconds = 0;
};

std::string bin_dir() {
  const char* dir = std::getenv("CORVELLA_BIN_DIR");
  return dir != nullptr ? dir : "build/bin";
}

std::string run_dir() {
  const char* dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  return dir != nullptr ? dir : "/tmp";
}

// Runs a shell command line and collects what it wrote.
ProcessRun run(const std::string& command) {
  ProcessRun result;
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int wait_status = pclose(pipe);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

std::string data_home(const std::string& name) {
  const auto dir = std::filesystem::path(run_dir()) / "shell-app" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

ProcessRun run_harness(const std::string& mode) {
  return run("env -u CORVELLA_ENV HARNESS_MODE=" + mode + " XDG_DATA_HOME=" + data_home(mode) + " " + bin_dir() +
             "/shell_app_harness 2>&1");
}

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
  }
};

TEST_F(AppProcessTest, ClosingMainAsksOnceAndTheConfirmationExitsWithZero) {
  const ProcessRun r = run_harness("confirm");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 0);
  // Two closes, the Quit item and a system quit: one request, one event; the window stayed open.
  EXPECT_EQ(count(r.output, "HARNESS seen=1 main=true"), 1u);
  EXPECT_EQ(count(r.output, "[APP-EXIT] quit requested — waiting for unsaved notes (at most 15s)"), 1u);
  EXPECT_EQ(count(r.output, "[APP-EXIT] unsaved work delivered — exiting"), 1u);
  EXPECT_EQ(count(r.output, "no confirmation within"), 0u);
  // The connector is stopped once, before the process ends.
  EXPECT_EQ(count(r.output, "HARNESS connector stopped"), 1u);
  EXPECT_LT(r.seconds, 14.0);
}

TEST_F(AppProcessTest, WithoutAConfirmationTheProgramExitsAfterFifteenSeconds) {
  const ProcessRun r = run_harness("noconfirm");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.output, "HARNESS seen=1 main=true"), 1u);
  EXPECT_EQ(count(r.output, "[APP-EXIT] no confirmation within 15s — exiting anyway"), 1u);
  EXPECT_EQ(count(r.output, "HARNESS connector stopped"), 1u);
  EXPECT_GE(r.seconds, 15.0);
  EXPECT_LT(r.seconds, 40.0);
}

TEST_F(AppProcessTest, AConfirmationWithoutAQuitRequestEndsTheProgram) {
  const ProcessRun r = run_harness("confirm-only");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.output, "quit requested"), 0u);
  EXPECT_EQ(count(r.output, "[APP-EXIT] unsaved work delivered — exiting"), 1u);
  EXPECT_EQ(count(r.output, "HARNESS connector stopped"), 1u);
}

TEST(AppStartup, ABadRunEnvironmentStopsWithStatus78BeforeAnyWindow) {
  if (corvella::build::kRelease) GTEST_SKIP() << "a release build ignores CORVELLA_ENV";
  // Standard error only; no display is needed because nothing graphical starts.
  const ProcessRun r = run("env -u DISPLAY CORVELLA_ENV=bogus XDG_DATA_HOME=" + data_home("bad-env") + " " + bin_dir() +
                           "/corvella 2>&1 1>/dev/null");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 78);
  EXPECT_TRUE(r.output.starts_with("[ENV] cannot start: ")) << r.output;
  EXPECT_EQ(count(r.output, "\n"), 1u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(run_dir()) / "shell-app" / "bad-env" / "corvella"));
}

} // namespace
