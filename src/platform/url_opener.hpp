#pragma once

// Hands a link to the desktop's default handler (xdg-open). Only web and mail links are opened: a
// page of the application must not be able to open local files or start other programs through
// their own link schemes.
//
//   TRY(open_url("https://example.org/help"));        // returns once the opener has started
//
// The link is passed as one program argument, never through a shell. The opener is not waited for;
// its exit is collected in the background so no zombie is left.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella::platform {

// The schemes a link may have, compared without regard to case.
bool is_openable_url(std::string_view url);

// The program started (by search path when it has no "/"); tests substitute a recorder.
inline constexpr const char* kDefaultUrlOpener = "xdg-open";

// Why a link was not opened, as the text the caller passes on: a refused scheme ("Refusing to open a
// link of scheme {}"), or the failure to start the opener.
struct OpenUrlError {
  std::string message;
};

// The refusal open_url gives a link of another scheme (and logs), or nothing for a link it opens.
Result<void, OpenUrlError> check_openable_url(std::string_view url);

Result<void, OpenUrlError> open_url(std::string_view url, const std::string& opener = kDefaultUrlOpener);

} // namespace corvella::platform
