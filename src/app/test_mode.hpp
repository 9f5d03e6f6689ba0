#pragma once

// The test mode of development builds (platform/test_control.hpp): started when CORVELLA_TEST_SOCKET
// names a socket in the user's runtime folder. A release build refuses the request and ends at once.

#include <memory>

#include "platform/test_control.hpp"

namespace corvella::platform {
class Shell;
}

namespace corvella::app {

// Whether the environment asks for the test mode; a release build asked for it ends here with status
// 78, before anything else starts.
bool test_mode_requested();

// Listens on the requested socket (ends the program with status 78 when it cannot). Call before the
// shell's loop runs.
std::unique_ptr<platform::TestControlServer> start_test_mode(platform::Shell& shell);

// With the test mode on, the windows the pages are checked in exist from the start: the dictation
// indicator's window comes from dictation, and where dictation does not run (the "local" environment,
// or switched off) it is opened here.
void open_test_windows(platform::Shell& shell);

} // namespace corvella::app
