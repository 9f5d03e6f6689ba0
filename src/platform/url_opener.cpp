/*
 * Checks a link's scheme against a short list and, if it passes, starts an external program with
 * the link as its one argument. The check comes before the spawn, so a refused link starts no
 * process. Each started process is waited for by its own detached thread, and callers get only the
 * refusal or the start failure, not how the opener ended.
 */
#include "platform/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/encoding.hpp"

extern char** environ;

namespace corvella::platform {

namespace {

// The scheme as RFC 3986 defines it (letter, then letters, digits, "+", "-", "."), lower-cased; empty
// when the text does not start with one followed by ":".
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    const auto c = static_cast<unsigned char>(url[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

} // namespace

bool is_openable_url(std::string_view url) {
  const std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

Result<void, OpenUrlError> check_openable_url(std::string_view url) {
  if (!is_openable_url(url)) {
    const std::string scheme = scheme_of(url);
    spdlog::warn("[OPENER] refused a link of scheme {}", scheme.empty() ? "(none)" : scheme);
    return fail(OpenUrlError{fmt::format("Refusing to open a link of scheme {}", scheme.empty() ? "(none)" : scheme)});
  }
  return {};
}

Result<void, OpenUrlError> open_url(std::string_view url, const std::string& opener) {
  TRY(check_openable_url(url));
  std::string program = opener;
  std::string argument(url);
  // The spawn call wants writable pointers and a closing null, so both strings are local copies.
  std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // The spawn functions return the error number itself instead of setting errno.
  if (rc != 0) return fail(OpenUrlError{fmt::format("Failed to start {}: {}", program, std::strerror(rc))});
  spdlog::info("[OPENER] opening {}", without_query(url));
  // Collect the opener's exit without making the caller wait for it.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so only EINTR repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

} // namespace corvella::platform
