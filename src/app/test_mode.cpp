/*
 * Turns an environment variable into a running test control server, or ends the process when that
 * is not permitted or fails. start_test_mode reads the variable again and prints it, so call it
 * once test_mode_requested has returned true.
 */
#include "app/test_mode.hpp"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "app_context/application_context.hpp"
#include "app_context/asset_table.hpp"
#include "corvella/build_settings.hpp"
#include "desktop/indicator.hpp"
#include "platform/shell.hpp"

namespace corvella::app {
namespace {

constexpr int kRefusedStatus = 78;

// _Exit skips the exit handlers and destructors, so the streams are flushed by hand first.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "[TEST] cannot start the test mode: %s\n", why.c_str());
  std::fflush(nullptr);
  std::_Exit(kRefusedStatus);
}

// Null when the variable is unset. The result points into the environment, not into the temporary
// string.
const char* requested_socket() {
  return std::getenv(std::string(platform::kTestSocketVariable).c_str());
}

} // namespace

bool test_mode_requested() {
  switch (platform::test_mode_decision(requested_socket(), build::kRelease)) {
    case platform::TestMode::Off:
      return false;
    case platform::TestMode::Refused:
      // refuse never returns, so control cannot fall through into the On case.
      refuse("a release build has no test mode");
    case platform::TestMode::On:
      break;
  }
  return true;
}

std::unique_ptr<platform::TestControlServer> start_test_mode(platform::Shell& shell) {
  const char* socket = requested_socket();
  auto server = platform::TestControlServer::listen(socket, shell);
  if (!server) refuse(server.error().message);
  std::fprintf(stderr, "[TEST] test mode on %s\n", socket);
  return std::move(server).value();
}

void open_test_windows(platform::Shell& shell) {
  // The built-in pages of a program without the front end have no indicator page.
  if (app_context::embedded_asset_table().find("/indicator.html") == nullptr) return;
  // A failure is logged and the test mode carries on without the window.
  if (auto created = desktop::create_indicator(shell); !created) {
    spdlog::warn("[TEST] the indicator window could not be created: {}", created.error().message);
  }
}

} // namespace corvella::app
