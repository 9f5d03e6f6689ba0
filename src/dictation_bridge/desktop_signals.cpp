#include "dictation_bridge/bridge_state.hpp"

#include <X11/Xatom.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace corvella::dictation_bridge {

namespace {

// The integer setting `name` of the desktop's XSETTINGS manager (the owner of _XSETTINGS_S<screen>).
std::optional<std::int32_t> xsettings_integer(Display* d, std::string_view name) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The manager may go away at any moment: its window then no longer exists (the connection's errors
  // are routed, see take_x_errors).
  const int status =
      XGetWindowProperty(d, owner, settings, 0, 1 << 16, False, settings, &actual, &format, &count, &after, &data);
  if (status != Success || !data) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
  std::optional<std::int32_t> found;
  const auto card = [&](std::size_t at, std::size_t width) -> std::optional<std::uint32_t> {
    if (bytes.empty() || at + width > bytes.size()) return std::nullopt;
    const bool msb_first = bytes[0] == 1;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[at + (msb_first ? k : width - 1 - k)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  const auto settings_count = card(8, 4);
  std::size_t at = 12;
  for (std::uint32_t i = 0; settings_count && i < *settings_count && !found; ++i) {
    if (at + 4 > bytes.size()) break;
    const auto type = static_cast<unsigned char>(bytes[at]);
    const auto name_length = card(at + 2, 2);
    if (!name_length) break;
    const std::size_t name_at = at + 4;
    if (name_at + *name_length > bytes.size()) break;
    const std::string_view setting = bytes.substr(name_at, *name_length);
    std::size_t value_at = name_at + padded(*name_length) + 4; // after the last-change serial
    if (type == 0) {
      const auto value = card(value_at, 4);
      if (!value) break;
      if (setting == name) found = static_cast<std::int32_t>(*value);
      at = value_at + 4;
    } else if (type == 1) {
      const auto length = card(value_at, 4);
      if (!length) break;
      at = value_at + 4 + padded(*length);
    } else if (type == 2) {
      at = value_at + 8;
    } else {
      break;
    }
  }
  XFree(data);
  return found;
}

} // namespace

double desktop_scale(Display* d) {
  if (const char* text = std::getenv("GDK_SCALE"); text && std::atoi(text) > 0) return std::atoi(text);
  const auto factor = xsettings_integer(d, "Gdk/WindowScalingFactor");
  return factor && *factor > 0 ? *factor : 1.0;
}

void LinuxDictationBridge::request_accessibility() {
  // The toolkits expose their widgets once the session's accessibility bus says it is enabled. That
  // setting is the desktop's, kept across sessions: it is changed only when the person asks for it, and
  // only where dictation can use it, on a display the bridge can type into (under Wayland it would
  // help nothing).
  if (!accessibility_trusted()) return;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_clear_error(&error);
    return;
  }
  GVariant* answer =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kAtspiTimeoutMs, nullptr, &error);
  if (answer) g_variant_unref(answer);
  g_clear_error(&error);
  g_object_unref(session);
}

std::optional<bool> LinuxDictationBridge::toolkit_accessibility() {
  // Asked only where switching it on helps: on a display the bridge can type into.
  if (!accessibility_trusted()) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (!session) return std::nullopt;
  GVariant* answer =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kAtspiTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(session);
  if (!answer) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  std::optional<bool> on;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value) != FALSE;
  if (value) g_variant_unref(value);
  g_variant_unref(answer);
  return on;
}

// ---- wake ----

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer user_data) {
  auto* state = static_cast<LinuxDictationBridge::State*>(user_data);
  gboolean sleeping = TRUE;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  g_variant_get(parameters, "(b)", &sleeping);
  if (sleeping) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(state->wake_mutex);
    handler = state->on_wake;
  }
  if (handler) handler();
}

} // namespace

void LinuxDictationBridge::watch_wake(std::function<void()> on_wake) {
  State& s = *state_;
  {
    std::lock_guard lock(s.wake_mutex);
    s.on_wake = std::move(on_wake);
    if (s.wake_loop) return;
  }
  GError* error = nullptr;
  GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  g_clear_error(&error);
  if (!system) return;
  s.wake_context = g_main_context_new();
  s.wake_loop = g_main_loop_new(s.wake_context, FALSE);
  std::mutex ready_mutex;
  std::condition_variable ready_changed;
  bool ready = false;
  s.wake_thread = std::thread([&, system] {
    pthread_setname_np(pthread_self(), "dictation-wake");
    g_main_context_push_thread_default(s.wake_context);
    // The bus delivers the signal only from the owner of the name org.freedesktop.login1.
    const guint id = g_dbus_connection_signal_subscribe(
        system, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &s, nullptr);
    // The match rule has reached the bus once a round trip after it has been answered.
    GVariant* ping = g_dbus_connection_call_sync(system, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (ping) g_variant_unref(ping);
    {
      std::lock_guard lock(ready_mutex);
      ready = true;
      ready_changed.notify_all();
    }
    g_main_loop_run(s.wake_loop);
    g_dbus_connection_signal_unsubscribe(system, id);
    g_main_context_pop_thread_default(s.wake_context);
    g_object_unref(system);
  });
  std::unique_lock lock(ready_mutex);
  ready_changed.wait(lock, [&] { return ready; });
}

} // namespace corvella::dictation_bridge
