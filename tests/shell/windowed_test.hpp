#pragma once

// Shared set-up of the suites that run real windows: they need a display (CTest runs each of their
// tests on an Xvfb display of its own) and skip without one; a run that hangs gives up instead of
// timing the suite out, and a test waits for the state it needs by polling it on the main loop.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <functional>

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

// Calls `check` on the main loop every 20 ms until it returns true. A check that is still false at
// `limit` ends the shell's loop with status 3, as exit_after does.
inline void poll_until(std::chrono::milliseconds limit, std::function<bool()> check) {
  struct Poll {
    std::chrono::steady_clock::time_point deadline;
    std::function<bool()> check;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* poll = static_cast<Poll*>(data);
        if (poll->check()) return G_SOURCE_REMOVE;
        if (std::chrono::steady_clock::now() < poll->deadline) return G_SOURCE_CONTINUE;
        if (platform::Shell* shell = platform::Shell::current()) shell->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      new Poll{std::chrono::steady_clock::now() + limit, std::move(check)},
      [](gpointer data) { delete static_cast<Poll*>(data); });
}

class WindowedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display())
      GTEST_SKIP() << "no display: CTest runs windowed tests on one of their own (tests/support/own-display)";
    ASSERT_TRUE(platform::Shell::init_toolkit());
    store_environment(production());
  }
};

} // namespace corvella::test
