// Single instance: the lock decides the primary, a later launch's arguments reach it through the
// per-user socket, and no query value of a link reaches a log line.

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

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
           Case{"x?flag&code=1", "x?flag&code=<redacted>"},
       }) {
    EXPECT_EQ(platform::redact_link(c.link), c.logged);
  }
}

} // namespace
} // namespace corvella::services_test
