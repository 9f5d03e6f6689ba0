// The program as a process: the quit sequence with its event, confirmation and 15-second timer, the
// connector stop before the exit, and the start-up's refusal of a bad run environment.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvella/build_settings.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/release_archive_writer.hpp"
#include "update/release_manifest.hpp"
#include "util/json.hpp"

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

TEST_F(AppProcessTest, AnInstalledUpdateIsTheProgramTheRestartStarts) {
  namespace fs = std::filesystem;
  const fs::path install = fs::path(data_home("update")) / "install";
  fs::create_directories(install);
  std::ofstream(install / "shell_app_harness") << "old program";

  // The new release: a stand-in program that reports how it was started and leaves a marker.
  corvella::test::ReleaseArchiveWriter writer;
  writer.file("shell_app_harness",
              "#!/bin/sh\necho \"HARNESS restarted as $0\"\necho restarted > \"$(dirname \"$0\")/marker\"\n", 0755);
  writer.file("corvella-vireon-mcp", "connector", 0755);
  const std::string archive = writer.gzip();
  const corvella::test::MinisignSigner signer;
  corvella::testing::FakeHttpServer server;
  server.start();
  const std::string manifest_path = "/storage/v1/object/public/releases/latest.json";
  corvella::OrderedJson manifest = {
      {"version", "99.0.0"}, {"notes", "Test release"}, {"pub_date", "2025-03-01T09:30:00Z"}};
  manifest["platforms"][std::string(corvella::update::this_platform())] = {{"url", server.url("/release.tar.gz")},
                                                                           {"signature", signer.sign(archive)}};
  server.route("GET", manifest_path, corvella::testing::FakeHttpServer::respond(200, manifest.dump()));
  server.route("GET", "/release.tar.gz",
               server.pieces({archive.substr(0, 100), archive.substr(100)}, "application/gzip", false));

  const ProcessRun r =
      run("env -u CORVELLA_ENV HARNESS_MODE=update HARNESS_UPDATE_ENDPOINT=" + server.url(manifest_path) +
          " HARNESS_UPDATE_KEY=" + signer.public_key_setting() + " HARNESS_INSTALL_DIR=" + install.string() +
          " XDG_DATA_HOME=" + install.parent_path().string() + " " + bin_dir() + "/shell_app_harness 2>&1");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.output, R"(HARNESS found={"version":"99.0.0","body":"Test release",)"
                            R"("date":"2025-03-01 9:30:00.0 +00:00:00"})"),
            1u);
  EXPECT_EQ(count(r.output, "HARNESS download=null progress=true"), 1u);
  EXPECT_EQ(count(r.output, "[UPDATE] Download complete, ready for restart"), 1u);
  EXPECT_EQ(count(r.output, "[UPDATE] Restart requested to apply update"), 1u);
  // The connector is stopped before the restart, and the restart runs the newly installed program.
  EXPECT_EQ(count(r.output, "HARNESS connector stopped"), 1u);
  EXPECT_EQ(count(r.output, "HARNESS restarted as " + (install / "shell_app_harness").string()), 1u);
  EXPECT_TRUE(fs::exists(install / "marker"));
  EXPECT_TRUE(fs::exists(install / "corvella-vireon-mcp"));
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
