#pragma once

// Start-up of the desktop program: resolve the run environment (exit 78 when it cannot be), build
// the application context on its own 8 MiB-stack thread (exit 101 when that fails), assemble the
// shell (menu, command dispatcher, run events), run the setup hook (logging, banner, background
// work) and the main loop, and end the process with the loop's exit status.

#include <functional>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "config/credential_store.hpp"
#include "platform/shell_context.hpp"
#include "util/result.hpp"

namespace corvella::app {

inline constexpr int kStartupFailureStatus = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Why the application context could not be built; the text goes to standard error before exit 101.
struct ContextBuildError {
  std::string message;
};

using ContextBuilder = std::function<Result<platform::AppContext, ContextBuildError>()>;

struct StartupOptions {
  // Builds the application context; the program's own context when empty.
  ContextBuilder build_context;
  // Lets a test harness give commands test bodies; the program leaves the table as it is.
  std::function<void(commands::CommandTable&)> adjust_commands;
  // The process-wide credential store; the Secret Service when empty.
  std::shared_ptr<CredentialStore> credentials;
  // Stops the connector before every permitted exit; the program's supervisor when empty.
  std::function<void()> connector_shutdown;
};

// The application context the program runs with.
Result<platform::AppContext, ContextBuildError> application_context();

// Runs `builder` on a new thread with an 8 MiB stack and waits for it. Ends the process with status
// 101 when the thread cannot be created.
Result<platform::AppContext, ContextBuildError> build_context_on_large_stack(const ContextBuilder& builder);

// Never returns: ends the process with the exit status (or starts the program again on a restart).
[[noreturn]] void run(int argc, char** argv, const StartupOptions& options = {});

} // namespace corvella::app
