// Wake from sleep: a fake logind on a private system bus announces PrepareForSleep(false); a signal of
// the same shape from another sender is no wake.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "dictation_bridge/linux_bridge.hpp"
#include "support/wait.hpp"
#include "windowed_support.hpp"

namespace corvella::dictation_bridge {
namespace {

void emit_prepare_for_sleep(GDBusConnection* connection, bool sleeping) {
  g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
  // The bus has routed the signal once it answered a later call of the same connection.
  GVariant* answer = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (answer) g_variant_unref(answer);
}

TEST(Wake, OnlyLogindsWakeCounts) {
  test::PrivateBus bus("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_FALSE(bus.address().empty());
  GDBusConnection* logind = bus.connect();
  GDBusConnection* impostor = bus.connect();
  ASSERT_TRUE(logind && impostor);
  GVariant* owned =
      g_dbus_connection_call_sync(logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_TRUE(owned);
  g_variant_unref(owned);

  auto made = LinuxDictationBridge::create();
  ASSERT_TRUE(made);
  auto bridge = std::move(*made);
  std::atomic<int> wakes{0};
  bridge->watch_wake([&] { ++wakes; });

  // Going to sleep is no wake; the impostor's wake comes first in the bridge's stream, so it would be
  // counted before logind's.
  emit_prepare_for_sleep(logind, true);
  emit_prepare_for_sleep(impostor, false);
  emit_prepare_for_sleep(logind, false);
  ASSERT_TRUE(test::eventually([&] { return wakes.load() >= 1; }));
  emit_prepare_for_sleep(logind, false);
  ASSERT_TRUE(test::eventually([&] { return wakes.load() >= 2; }));
  EXPECT_EQ(wakes.load(), 2);
  g_object_unref(impostor);
  g_object_unref(logind);
}

} // namespace
} // namespace corvella::dictation_bridge
