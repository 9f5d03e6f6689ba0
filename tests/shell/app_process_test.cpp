// The program as a process: the quit sequence with its event, confirmation and 15-second timer, the
// connector stop before the exit, the start-up's refusal of a bad run environment, and a second launch
// that hands a sign-in link to the running instance.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "corvella/build_settings.hpp"
#include "fakes/fake_auth_oauth.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_http_server.hpp"
#include "platform/single_instance.hpp"
#include "support/minisign_signer.hpp"
#include "support/release_archive_writer.hpp"
#include "update/release_install.hpp"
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

// A private runtime folder (the single-instance socket lives there), so runs of parallel tests never
// meet each other.
std::string runtime_dir(const std::string& home) {
  const auto dir = std::filesystem::path(home) / "runtime";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir.string();
}

ProcessRun run_harness(const std::string& mode) {
  const std::string home = data_home(mode);
  return run("env -u CORVELLA_ENV HARNESS_MODE=" + mode + " XDG_DATA_HOME=" + home +
             " XDG_RUNTIME_DIR=" + runtime_dir(home) + " " + bin_dir() + "/shell_app_harness 2>&1");
}

// A program started in the background whose output (standard output and error) is read as it comes.
class Background {
 public:
  explicit Background(const std::string& command) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The program ends with its test, even when the test is killed (a time-out): never left running.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
    });
  }
  ~Background() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // The rest of the first line that starts with `prefix`, once it has been written.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      const auto at = output_.find(prefix);
      if (at == std::string::npos) return false;
      const auto end = output_.find('\n', at);
      if (end == std::string::npos) return false;
      found = output_.substr(at + prefix.size(), end - at - prefix.size());
      return true;
    });
    return found;
  }

  // The exit status, or -1 when the program did not end normally within the limit (it is then killed).
  int wait_exit(std::chrono::seconds limit) {
    // The process's own descriptor becomes readable when it ends (at once when it already has).
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process < 0) return -1;
    pollfd ended{process, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
    ::close(process);
    int status = 0;
    if (ready != 1 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

  void signal(int number) {
    if (pid_ > 0 && !exited_) ::kill(pid_, number);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
};

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
      GTEST_SKIP() << "no display: CTest runs windowed tests on one of their own (tests/support/own-display)";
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

// A system quit (SIGTERM) while no page listens for "app-exit-requested": nobody could answer, so the
// program exits at once instead of waiting out the quit timer.
TEST_F(AppProcessTest, SigtermWithNoPageListeningExitsAtOnce) {
  const std::string home = data_home("nolisten");
  Background program("exec env -u CORVELLA_ENV HARNESS_MODE=nolisten XDG_DATA_HOME=" + home +
                     " XDG_RUNTIME_DIR=" + runtime_dir(home) + " " + bin_dir() + "/shell_app_harness");
  ASSERT_TRUE(program.wait_for_line("HARNESS ready", std::chrono::seconds(60))) << program.output();
  const auto signalled = std::chrono::steady_clock::now();
  program.signal(SIGTERM);
  const int status = program.wait_exit(std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  const std::string output = program.output();
  SCOPED_TRACE(output);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count(output, "[APP-EXIT] quit requested — no page listens for app-exit-requested, exiting now"), 1u);
  EXPECT_EQ(count(output, "waiting for unsaved notes"), 0u);
  EXPECT_EQ(count(output, "no confirmation within"), 0u);
  EXPECT_EQ(count(output, "HARNESS connector stopped"), 1u);
  // At once: well within the quit timer's 15 seconds (the connector stop may take up to 3).
  EXPECT_LT(seconds, 5.0);
}

TEST_F(AppProcessTest, AConfirmationWithoutAQuitRequestEndsTheProgram) {
  const ProcessRun r = run_harness("confirm-only");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.output, "quit requested"), 0u);
  EXPECT_EQ(count(r.output, "[APP-EXIT] unsaved work delivered — exiting"), 1u);
  EXPECT_EQ(count(r.output, "HARNESS connector stopped"), 1u);
}

// A second launch with the browser's callback link: the running instance completes its pending web
// sign-in against the fake backend's OAuth server and tells its page; no log line carries the code.
TEST_F(AppProcessTest, ASecondLaunchWithTheCallbackLinkCompletesTheSignInOfTheRunningInstance) {
  if (corvella::build::kRelease) GTEST_SKIP() << "the harness's test backend needs a development build";
  corvella::testing::FakeBackend backend;
  corvella::testing::FakeAuthOAuth oauth(backend, "11111111-2222-4333-8444-555555555555");
  backend.start();
  const std::string home = data_home("signin");
  const std::string runtime = runtime_dir(home);
  const std::string environment =
      "env -u CORVELLA_ENV SPDLOG_LEVEL=debug XDG_DATA_HOME=" + home + " XDG_RUNTIME_DIR=" + runtime + " ";

  Background first(environment + "HARNESS_MODE=signin HARNESS_BACKEND_URL=" + backend.url() +
                   " HARNESS_ANON_KEY=" + backend.anon_key() +
                   " HARNESS_OAUTH_CLIENT=11111111-2222-4333-8444-555555555555 " + bin_dir() + "/shell_app_harness");
  const auto opened = first.wait_for_line("HARNESS opened ", std::chrono::seconds(60));
  ASSERT_TRUE(opened) << first.output();

  // The person approves in the browser, which opens the callback link: a second launch of the program.
  const std::string link = oauth.approve(*opened, "user-42", "person@example.test");
  ASSERT_FALSE(link.empty()) << *opened;
  const std::string code = link.substr(link.find("code=") + 5, link.find('&') - link.find("code=") - 5);
  ASSERT_GT(code.size(), 8u);
  const ProcessRun second = run(environment + bin_dir() + "/corvella '" + link + "' 2>&1");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_LT(second.seconds, 10.0);

  const int status = first.wait_exit(std::chrono::seconds(60));
  const std::string output = first.output();
  SCOPED_TRACE(output);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count(output,
                  "HARNESS auth-success {\"message\":\"Authentication successful\",\"success\":true,"
                  "\"user\":{\"email\":\"person@example.test\",\"id\":\"user-42\"}}"),
            1u);
  EXPECT_EQ(count(output, "HARNESS auth-error"), 0u);
  EXPECT_EQ(count(output, "[SINGLE-INSTANCE] App re-launched with args: [\""), 1u);
  EXPECT_EQ(count(output,
                  "[SINGLE-INSTANCE] Forwarding deep link: corvella://auth/callback?code=<redacted>&state=<redacted>"),
            1u);
  EXPECT_EQ(count(output, "[AUTH] Window focus requested"), 1u);
  EXPECT_EQ(count(output, "[AUTH] auth-success event emitted"), 1u);
  EXPECT_EQ(oauth.token_requests(), 1);

  // Nothing the program wrote, to its output or its log file, carries the code.
  std::ifstream log_file(std::filesystem::path(home) / "corvella" / "logs" / "corvella.log");
  std::stringstream logged;
  logged << log_file.rdbuf();
  const std::string log_text = logged.str();
  EXPECT_NE(log_text.find("[AUTH] auth-success event emitted"), std::string::npos);
  for (const std::string* text : {&output, &second.output, &log_text}) {
    EXPECT_EQ(text->find(code), std::string::npos) << *text;
  }
}

// A running instance that holds the lock but cannot be reached: the later launch says so and ends with a
// failure instead of starting a second instance.
TEST(AppStartup, ALaterLaunchThatCannotReachTheRunningInstanceFails) {
  const std::string home = data_home("unreachable");
  const std::string runtime = runtime_dir(home);
  auto folder = corvella::platform::prepare_instance_folder(std::filesystem::path(runtime) / "corvella");
  ASSERT_TRUE(folder) << folder.error().message;
  auto held = corvella::platform::InstanceLock::acquire(*folder);
  ASSERT_TRUE(held && held->has_value());
  const ProcessRun r = run("env -u CORVELLA_ENV -u DISPLAY XDG_DATA_HOME=" + home + " XDG_RUNTIME_DIR=" + runtime +
                           " " + bin_dir() + "/corvella 'corvella://auth/callback?code=NOTLOGGED1' 2>&1 1>/dev/null");
  SCOPED_TRACE(r.output);
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(
      r.output.starts_with("[SINGLE-INSTANCE] corvella is already running, but this launch could not reach it: "));
  EXPECT_EQ(r.output.find("NOTLOGGED1"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / "corvella"));
}

TEST_F(AppProcessTest, AnInstalledUpdateIsTheProgramTheRestartStarts) {
  namespace fs = std::filesystem;
  const fs::path install = fs::path(data_home("update")) / "install";
  fs::create_directories(install);
  std::ofstream(install / "shell_app_harness") << "old program";
  std::ofstream(install / std::string(corvella::update::kInstallationMarker));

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
  manifest["platforms"][std::string(corvella::update::this_platform())] = {
      {"url", server.url("/release.tar.gz")},
      {"signature", signer.sign(archive, "ED", "timestamp:1700000000 file:release.tar.gz version:99.0.0")}};
  server.route("GET", manifest_path, corvella::testing::FakeHttpServer::respond(200, manifest.dump()));
  server.route("GET", "/release.tar.gz",
               server.pieces({archive.substr(0, 100), archive.substr(100)}, "application/gzip", false));

  const ProcessRun r =
      run("env -u CORVELLA_ENV HARNESS_MODE=update HARNESS_UPDATE_ENDPOINT=" + server.url(manifest_path) +
          " HARNESS_UPDATE_KEY=" + signer.public_key_setting() + " HARNESS_INSTALL_DIR=" + install.string() +
          " XDG_DATA_HOME=" + install.parent_path().string() + " XDG_RUNTIME_DIR=" +
          runtime_dir(install.parent_path().string()) + " " + bin_dir() + "/shell_app_harness 2>&1");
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
