#pragma once

// Opens a URL in the person's default browser. The sign-in takes the opener as a parameter so tests can
// put a recorder in its place.

#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella {

// Why the browser could not be opened, as a text for the log and the sign-in's failure.
struct BrowserOpenError {
  std::string message;
};

// Opens the URL.
using BrowserOpener = std::function<Result<std::monostate, BrowserOpenError>(std::string_view url)>;

// The desktop's default handler: runs xdg-open with the URL as its one argument (posix_spawnp, no shell).
// A launcher that fails within a few seconds is reported; one still running after that counts as opened
// and is reaped in the background.
Result<std::monostate, BrowserOpenError> open_in_default_browser(std::string_view url);

} // namespace corvella
