#include "desktop/windows.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "app_context/application_context.hpp"
#include "platform/shell.hpp"
#include "platform/window_resize.hpp"

namespace corvella::desktop {
namespace {

// Creating a window takes the main loop a moment; a loop that does not answer within this time is stuck
// or ending.
constexpr std::chrono::seconds kMainThreadAnswerLimit{10};

} // namespace

platform::WindowSpec about_window_spec(const platform::AppContext& context) {
  platform::WindowSpec spec = app_context::about_window(context.product_name, context.version);
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.centered = true;
  return spec;
}

Result<void, WindowError> show_about_window(platform::Shell& shell) {
  if (shell.has_window(kAboutWindowLabel)) {
    shell.show_and_focus(kAboutWindowLabel);
    return {};
  }
  auto created = shell.create_window(about_window_spec(shell.context()));
  if (!created) return fail(WindowError{created.error().message});
  return {};
}

Result<void, WindowError> show_about_window_from_worker(platform::Shell& shell) {
  auto outcome = std::make_shared<std::promise<Result<void, WindowError>>>();
  auto answer = outcome->get_future();
  shell.post_to([outcome](platform::Shell& s) { outcome->set_value(show_about_window(s)); });
  if (answer.wait_for(kMainThreadAnswerLimit) != std::future_status::ready) {
    return fail(WindowError{"the window loop did not answer"});
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The loop ended before it ran the work.
    return fail(WindowError{"the window loop has ended"});
  }
}

void animate_resize(platform::Shell& shell, std::string label, double width, double height, bool center) {
  shell.post_to([label = std::move(label), width, height, center](platform::Shell& s) {
    // The minimum of a window the application starts with (the main window's); others have none.
    std::optional<platform::WindowSize> minimum;
    for (const platform::WindowSpec& spec : s.context().windows) {
      if (spec.label == label) minimum = spec.min_inner_size;
    }
    auto started = platform::animate_window_resize(s.native_window(label), width, height, center, minimum);
    if (!started) spdlog::error("[WINDOW] Failed to resize window {}: {}", label, platform::describe(started.error()));
  });
}

} // namespace corvella::desktop
