#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/shell.hpp"

namespace corvella {
namespace {

// Work handed to the shell from a worker thread while no loop runs (the program is still starting)
// must wait for the loop's thread: run on the worker, it would touch GTK off the main thread.
TEST(PostedWork, WorkPostedFromAnotherThreadBeforeTheLoopRunsOnTheLoopsThread) {
  std::optional<std::thread::id> ran_on;
  std::thread poster([&] { platform::Shell::post([&] { ran_on = std::this_thread::get_id(); }); });
  poster.join();
  EXPECT_FALSE(ran_on.has_value()) << "the work ran on the posting thread";

  while (!ran_on) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

} // namespace
} // namespace corvella
