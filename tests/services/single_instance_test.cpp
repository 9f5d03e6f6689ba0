// Single instance: the lock decides the primary, a later launch's arguments reach it through the
// per-user socket, and no query value of a link reaches a log line.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "platform/single_instance.hpp"
#include "services_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::services_test {
namespace {

using test::LogCapture;

class SingleInstance : public ServicesTest {
 protected:
  std::filesystem::path folder() {
    auto prepared = platform::prepare_instance_folder(data_dir_ / "run");
    EXPECT_TRUE(prepared) << prepared.error().message;
    return data_dir_ / "run";
  }
};

TEST_F(SingleInstance, OnlyOneLaunchHoldsTheLock) {
  const auto dir = folder();
  auto first = platform::InstanceLock::acquire(dir);
  ASSERT_TRUE(first && first.value().has_value());
  auto second = platform::InstanceLock::acquire(dir);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.value().has_value());
  first.value().reset();
  auto third = platform::InstanceLock::acquire(dir);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third.value().has_value());
}

TEST_F(SingleInstance, LaterLaunchHandsItsArgumentsOverAndNoCodeIsLogged) {
  const auto dir = folder();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  LogCapture capture;
  auto server = platform::InstanceServer::listen(dir, [&](std::vector<std::string> args) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(args));
    arrived.notify_all();
  });
  ASSERT_TRUE(server) << server.error().message;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  const std::vector<std::string> args{"/usr/bin/corvella", "corvella://auth/callback?code=SECRETCODE42&state=st4te"};
  ASSERT_TRUE(platform::hand_to_running_instance(dir, args));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
    EXPECT_EQ(received[0], args);
  }
  server.value().reset();
  const std::string log = capture.text();
  EXPECT_NE(log.find("[SINGLE-INSTANCE]"), std::string::npos);
  EXPECT_EQ(log.find("SECRETCODE42"), std::string::npos) << log;
  EXPECT_EQ(log.find("st4te"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
}

// Arguments the running instance would not take are refused by the later launch itself, saying why.
TEST_F(SingleInstance, ALaterLaunchWithTooLargeArgumentsSaysSo) {
  const auto dir = folder();
  std::atomic<int> received{0};
  auto server = platform::InstanceServer::listen(dir, [&](std::vector<std::string>) { ++received; });
  ASSERT_TRUE(server) << server.error().message;
  const std::vector<std::string> args{"/usr/bin/corvella", "corvella://auth/callback?code=" + std::string(70000, 'x')};
  const auto handed = platform::hand_to_running_instance(dir, args);
  ASSERT_FALSE(handed);
  EXPECT_TRUE(handed.error().message.starts_with("the arguments are too large to hand over ("))
      << handed.error().message;
  EXPECT_EQ(handed.error().message.find("xxxx"), std::string::npos);
  // A launch of ordinary size still gets through afterwards.
  ASSERT_TRUE(platform::hand_to_running_instance(dir, {"/usr/bin/corvella"}));
  server.value().reset();
  EXPECT_EQ(received.load(), 1);
}

// A client of the same user that sends one byte every 1.5 seconds holds only its own connection: a real
// launch made meanwhile is handed over at once, and the slow client is dropped at its own deadline.
TEST_F(SingleInstance, ADrippingClientDoesNotDelayALaunch) {
  const auto dir = folder();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  auto server = platform::InstanceServer::listen(dir, [&](std::vector<std::string> args) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(args));
    arrived.notify_all();
  });
  ASSERT_TRUE(server) << server.error().message;

  // The dripping client: connected, one byte at once, then one byte every 1.5 s until the server hangs up.
  const int drip = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(drip, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(drip, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  std::atomic<bool> hung_up{false};
  std::jthread dripper([drip, &hung_up](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any tick;
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
      if (::send(drip, "[", 1, MSG_NOSIGNAL) != 1) break;
      tick.wait_for(lock, stop, std::chrono::milliseconds(1500), [] { return false; });
    }
    // Wait for the server to close the connection (its deadline), or give up at the test's end.
    pollfd closed{drip, POLLIN, 0};
    if (::poll(&closed, 1, 10000) == 1) {
      char byte = 0;
      hung_up = ::recv(drip, &byte, 1, 0) == 0;
    }
  });

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> args{"/usr/bin/corvella", "corvella://auth/callback?code=REAL&state=s"};
  const auto handed = platform::hand_to_running_instance(dir, args);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(handed) << handed.error().message;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
    EXPECT_EQ(received[0], args);
  }
  // Handed over at once, while the dripping client still held its connection (its deadline is 2 s
  // after its connection): the server had not hung up on it yet.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  pollfd still_open{drip, POLLIN, 0};
  EXPECT_EQ(::poll(&still_open, 1, 0), 0);
  dripper.request_stop();
  dripper.join();
  // The server hung up on the dripping client at its deadline; it never handed anything over.
  EXPECT_TRUE(hung_up.load());
  ::close(drip);
  server.value().reset();
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(SingleInstance, FolderOpenToOthersIsRefused) {
  const auto open = data_dir_ / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_FALSE(platform::prepare_instance_folder(open));
}

TEST(RedactLink, KeepsNamesOnly) {
  EXPECT_EQ(platform::redact_link("corvella://auth/callback?code=SECRET&state=S2#frag"),
            "corvella://auth/callback?code=<redacted>&state=<redacted>#<redacted>");
  EXPECT_EQ(platform::redact_link("corvella://auth/callback"), "corvella://auth/callback");
}

TEST(RedactLink, QueryValuesAndFragmentsAreHidden) {
  struct Case {
    const char* link;
    const char* logged;
  };
  for (const Case& c : {
           Case{"corvella://auth/callback?code=abc&state=xyz",
                "corvella://auth/callback?code=<redacted>&state=<redacted>"},
           Case{"corvella://auth/callback?error=access_denied#frag",
                "corvella://auth/callback?error=<redacted>#<redacted>"},
           Case{"corvella://auth/callback", "corvella://auth/callback"},
           Case{"--flag", "--flag"},
           // A parameter without "=" may be a bare token: it is hidden too.
           Case{"x?flag&code=1", "x?<redacted>&code=<redacted>"},
           Case{"corvella://auth/callback?SECRETTOKEN", "corvella://auth/callback?<redacted>"},
           Case{"corvella://auth/callback?a=1&&b", "corvella://auth/callback?a=<redacted>&&<redacted>"},
           // User information in the authority.
           Case{"corvella://user:hunter2@auth/callback?code=1", "corvella://<redacted>@auth/callback?code=<redacted>"},
           Case{"https://a@b:pw@example.org/p@q", "https://<redacted>@example.org/p@q"},
           Case{"mailto:someone@example.org", "mailto:someone@example.org"},
           // Control characters are escaped: the link stays on one log line.
           Case{"corvella://auth/x\n[AUTH] forged\r\x01", "corvella://auth/x\\n[AUTH] forged\\r\\u{1}"},
           Case{"corvella://auth/a\\b", "corvella://auth/a\\\\b"},
       }) {
    EXPECT_EQ(platform::redact_link(c.link), c.logged);
  }
}

} // namespace
} // namespace corvella::services_test
