#pragma once

// Shared set-up of the suites that run real windows: they need a display (scripts/test runs them under
// Xvfb) and skip without one; a run that hangs gives up instead of timing the suite out.

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>

#include "config/environment.hpp"
#include "platform/shell.hpp"

namespace corvella::test {

inline bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Ends the shell's loop with status 3 after `seconds`.
inline guint exit_after(platform::Shell& shell, int seconds) {
  return g_timeout_add_seconds(
      seconds,
      [](gpointer data) {
        static_cast<platform::Shell*>(data)->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

class WindowedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
    ASSERT_TRUE(platform::Shell::init_toolkit());
    store_environment(production());
  }
};

} // namespace corvella::test
