#include "desktop/app_exit.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace corvella::desktop {
namespace {

std::atomic<bool> g_flushing{false};
std::atomic<bool> g_confirmed{false};

std::mutex g_hooks_mutex;
std::function<void()> g_connector_shutdown;
std::function<void()> g_focus_hook;

// The quit timer: one sleeping thread, woken early only to be stopped at exit.
std::mutex g_timer_mutex;
std::jthread g_quit_timer;

void start_quit_timer(platform::Shell& shell) {
  std::lock_guard lock(g_timer_mutex);
  g_quit_timer = std::jthread([&shell](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, stop, kQuitTimer, [] { return false; })) return;
    if (stop.stop_requested()) return;
    if (!g_confirmed.load()) spdlog::warn("[APP-EXIT] no confirmation within {} — exiting anyway", "15s");
    if (!g_confirmed.exchange(true)) shell.request_exit(0);
  });
}

std::string display_seconds(std::chrono::seconds s) {
  return std::to_string(s.count()) + "s";
}

} // namespace

bool exit_flushing() {
  return g_flushing.load();
}
bool exit_confirmed() {
  return g_confirmed.load();
}

void request_flush(platform::Shell& shell) {
  g_flushing = true;
  // No page listens for the request, so no page can answer it: waiting would only delay the quit.
  if (!shell.has_listener(kExitRequestedEvent)) {
    spdlog::info("[APP-EXIT] quit requested — no page listens for {}, exiting now", kExitRequestedEvent);
    if (!g_confirmed.exchange(true)) shell.request_exit(0);
    return;
  }
  spdlog::info("[APP-EXIT] quit requested — waiting for unsaved notes (at most {})", display_seconds(kQuitTimer));
  auto emitted = shell.emit(kExitRequestedEvent, nullptr);
  if (emitted) {
    start_quit_timer(shell);
    return;
  }
  spdlog::error("[APP-EXIT] could not ask the frontend to flush ({}) — exiting now", emitted.error().message);
  if (!g_confirmed.exchange(true)) shell.request_exit(0);
}

void confirm_app_exit(platform::Shell& shell) {
  spdlog::info("[APP-EXIT] unsaved work delivered — exiting");
  if (!g_confirmed.exchange(true)) shell.request_exit(0);
}

void restart_app(platform::Shell& shell) {
  spdlog::info("[UPDATE] Restart requested to apply update");
  shell.request_restart();
}

void set_connector_shutdown(std::function<void()> shutdown) {
  std::lock_guard lock(g_hooks_mutex);
  g_connector_shutdown = std::move(shutdown);
}

void set_focus_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_focus_hook = std::move(hook);
}

void run_exit_work() {
  {
    std::lock_guard lock(g_timer_mutex);
    if (g_quit_timer.joinable()) g_quit_timer.request_stop();
  }
  std::function<void()> shutdown;
  {
    std::lock_guard lock(g_hooks_mutex);
    shutdown = g_connector_shutdown;
  }
  if (!shutdown) return;
  // The stop runs on its own thread so that a connector that does not stop within the limit cannot
  // hold the exit; the thread is left behind when the limit passes (the process is ending).
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([shutdown = std::move(shutdown), done] {
    try {
      shutdown();
    } catch (...) {
      // The outcome of the stop does not change the exit.
    }
    done->set_value();
  }).detach();
  finished.wait_for(kExitWorkLimit);
}

bool on_run_event(platform::Shell& shell, const platform::RunEvent& event) {
  using platform::RunEventKind;
  switch (event.kind) {
    case RunEventKind::ExitRequested:
      if (g_confirmed.load() || event.exit_status.has_value()) {
        run_exit_work();
        return true;
      }
      if (!g_flushing.load()) request_flush(shell);
      return false;
    case RunEventKind::CloseRequested:
      if (event.window_label != "main") return true;
      if (g_confirmed.load()) return true;
      if (!g_flushing.load()) request_flush(shell);
      return false;
    case RunEventKind::Focused: {
      std::function<void()> hook;
      {
        std::lock_guard lock(g_hooks_mutex);
        hook = g_focus_hook;
      }
      if (hook) hook();
      return true;
    }
    case RunEventKind::Ready:
      return true;
  }
  return true;
}

} // namespace corvella::desktop
