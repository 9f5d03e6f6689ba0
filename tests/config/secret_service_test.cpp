// The credential store against a real Secret Service: gnome-keyring in a private D-Bus session, with a
// throwaway home folder so the person's own keyring is never touched.

#include "platform/secret_service_store.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "temp_dir.hpp"

namespace corvella {
namespace {

constexpr const char* kInSessionVariable = "CORVELLA_SECRET_SERVICE_SESSION";

std::string self_path() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs inside the private session (see below).
void round_trip_in_session() {
  SecretServiceStore store;
  const std::string account = "corvella-test:" + std::to_string(::getpid());
  ASSERT_TRUE(delete_credential(store, account)) << "deleting an absent item";
  auto absent = get_credential(store, account);
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(set_credential(store, account, ""));
  EXPECT_EQ(*get_credential(store, account), std::optional<std::string>(""));

  ASSERT_TRUE(set_credential(store, account, "first"));
  ASSERT_TRUE(set_credential(store, account, "second \u00e4"));
  EXPECT_EQ(*get_credential(store, account), std::optional<std::string>("second \u00e4"));

  // The replacement left exactly one item: one delete removes it.
  auto removed = store.remove(account);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(*get_credential(store, account), std::nullopt);
  auto again = store.remove(account);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(SecretService, RoundTripAgainstGnomeKeyring) {
  if (std::getenv(kInSessionVariable) != nullptr) {
    round_trip_in_session();
    return;
  }
  if (run_shell("command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed; the Secret Service test cannot run";
  }
  if (run_shell("timeout 20 dbus-run-session -- true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no D-Bus session can be started here; the Secret Service test cannot run";
  }
  const testing_support::TempDir home;
  const std::string h = home.path().string();
  // Inside a private session bus: gnome-keyring creates and unlocks a fresh login keyring with the
  // password read from standard input; once it owns the Secret Service name, this test program runs
  // again to talk to it; then the daemon is stopped by its process id. The throwaway home folder is set
  // before the session starts, so a daemon the bus might start on its own uses it as well.
  const std::string script = home.path() / "session.sh";
  {
    std::ofstream out(script);
    out << "printf test-password | gnome-keyring-daemon --foreground --unlock --components=secrets "
           ">/dev/null 2>&1 &\n"
        << "daemon=$!\n"
        << "i=0\n"
        << "while [ $i -lt 200 ]; do\n"
        << "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' "
           "&& break\n"
        << "  sleep 0.05; i=$((i + 1))\n"
        << "done\n"
        << kInSessionVariable << "=1 '" << self_path()
        << "' --gtest_filter=SecretService.RoundTripAgainstGnomeKeyring > '" << h << "/inner.log' 2>&1\n"
        << "rc=$?\n"
        << "kill $daemon 2>/dev/null; wait $daemon\n"
        << "exit $rc\n";
  }
  const std::string environment = "HOME='" + h + "' XDG_DATA_HOME='" + h + "/data' XDG_CONFIG_HOME='" + h +
                                  "/config' XDG_CACHE_HOME='" + h + "/cache' ";
  const int status =
      run_shell("env " + environment + "timeout 120 dbus-run-session -- sh '" + script + "' >/dev/null 2>&1");
  std::ifstream log(home.path() / "inner.log");
  const std::string inner_log((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << "the round trip inside the D-Bus session failed:\n" << inner_log;
  EXPECT_NE(inner_log.find("[  PASSED  ] 1 test."), std::string::npos) << inner_log;
}

} // namespace
} // namespace corvella
