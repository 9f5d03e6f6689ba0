#include "platform/web_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

namespace corvella::platform {

namespace {

bool can_open_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    return true;
  }
  return false;
}

bool x11_takes_gpu_buffers(GdkDisplay* display) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error) != 0;
}

// WebKit's default thresholds, written out so the limit's meaning stays what the header says.
WebKitMemoryPressureSettings* new_memory_pressure_settings(unsigned limit_mib) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  // Never: a killed web process takes the page, and the chat on it, with it.
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  return settings;
}

} // namespace

bool hardware_acceleration_helps(const DisplayGraphics& graphics) {
  return graphics.render_node && (graphics.wayland || graphics.x11_gpu_buffers);
}

DisplayGraphics probe_display_graphics() {
  DisplayGraphics graphics;
  graphics.render_node = can_open_render_node();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return graphics;
  if (GDK_IS_WAYLAND_DISPLAY(display)) graphics.wayland = true;
  if (GDK_IS_X11_DISPLAY(display)) graphics.x11_gpu_buffers = x11_takes_gpu_buffers(display);
  return graphics;
}

WebEngineSettings choose_web_engine_settings() {
  const DisplayGraphics graphics = probe_display_graphics();
  WebEngineSettings engine;
  engine.hardware_acceleration = hardware_acceleration_helps(graphics);
  spdlog::debug("[SHELL] web engine: render node {}, wayland {}, x11 gpu buffers {}: hardware acceleration {}",
                graphics.render_node, graphics.wayland, graphics.x11_gpu_buffers,
                engine.hardware_acceleration ? "on" : "off");
  return engine;
}

WebKitWebContext* new_app_web_context(const WebEngineSettings& engine) {
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings(engine.memory_limit_mib);
  // The network process's limits are WebKit's process-wide setting; it takes them when it starts,
  // which is after the first view loads, so setting them with every context is enough.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure,
                                                  "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebKitSettings* new_web_view_settings(const WebEngineSettings& engine) {
  WebKitSettings* settings = webkit_settings_new();
  // Where the GPU helps, WebKit's own policy decides when to use it.
  if (!engine.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

} // namespace corvella::platform
