#include "auth/browser_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <variant>

extern char** environ;

namespace corvella {

Result<std::monostate, BrowserOpenError> open_in_default_browser(std::string_view url) {
  std::string program = "xdg-open";
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (spawned != 0)
    return fail(BrowserOpenError{"xdg-open could not be started: " + std::string(std::strerror(spawned))});

  // xdg-open normally hands the URL over and exits at once; wait a little for its verdict.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::monostate{};
      if (WIFEXITED(status))
        return fail(BrowserOpenError{"xdg-open exited with status " + std::to_string(WEXITSTATUS(status))});
      return fail(BrowserOpenError{"xdg-open ended abnormally"});
    }
    if (done < 0 && errno != EINTR)
      return fail(BrowserOpenError{"xdg-open could not be waited for: " + std::string(std::strerror(errno))});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running (some launchers stay with the browser): treat as opened, reap it when it ends.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::monostate{};
}

} // namespace corvella
