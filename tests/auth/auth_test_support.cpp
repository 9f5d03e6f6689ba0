/*
 * Routes the default logger of the test process into one in-memory sink and, after the last test,
 * searches the collected text for the registered secrets. It also builds unsigned tokens and holds
 * the fake servers and the run environment that the sign-in tests share. The log text and the list
 * of secrets live in one process-wide object, under separate locks. The environment takes its URLs
 * from the running backend, so asking for the environment also starts the backend.
 */
#include "auth_test_support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "util/encoding.hpp"

namespace corvella::auth_test {
namespace {

// Collects formatted lines; readable while other threads log.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    // base_sink holds this same mutex while it calls sink_it_, so the copy ends on a whole line.
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

struct Capture {
  // Guards the list of secrets; the sink has its own lock for its text.
  std::mutex mutex;
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  std::vector<std::string> secrets;
};

Capture& capture() {
  static Capture instance;
  return instance;
}

class LogGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    capture().sink->set_pattern("[%l] %v");
    auto logger = std::make_shared<spdlog::logger>("auth-test", capture().sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::trace);
  }

  void TearDown() override {
    spdlog::default_logger()->flush();
    const std::string log = captured_log();
    std::lock_guard lock(capture().mutex);
    for (const auto& secret : capture().secrets) {
      // The message gives the size, not the value, so that a failure does not print the secret. An
      // empty secret would be found at position 0 and fail the run.
      EXPECT_EQ(log.find(secret), std::string::npos) << "a secret of " << secret.size() << " bytes reached the log";
    }
  }
};

// Registered during static initialisation, before the tests run; googletest takes ownership and
// deletes the guard.
[[maybe_unused]] ::testing::Environment* const kGuard = ::testing::AddGlobalTestEnvironment(new LogGuard);

} // namespace

std::string make_jwt(const Json& claims) {
  return make_jwt_raw(to_json_text(claims));
}

std::string make_jwt_raw(std::string_view payload_bytes) {
  return base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(payload_bytes) + ".c2ln";
}

const std::string& remember_secret(const std::string& value) {
  std::lock_guard lock(capture().mutex);
  capture().secrets.push_back(value);
  return value;
}

std::string captured_log() {
  return capture().sink->text();
}

} // namespace corvella::auth_test

namespace corvella::auth_test {

testing::FakeBackend& backend() {
  // Lives until the process ends: tests of one process share it, like the run environment.
  static testing::FakeBackend* instance = [] {
    auto* created = new testing::FakeBackend("test-anon-key");
    created->start();
    return created;
  }();
  return *instance;
}

testing::FakeHttpServer& backend_server() {
  return backend().server();
}

testing::FakeAuthOAuth& oauth() {
  static testing::FakeAuthOAuth* instance = new testing::FakeAuthOAuth(backend(), kTestClientId);
  return *instance;
}

const Environment& test_environment() {
  // The static initialiser stores the environment once, even when several threads call at the same
  // time.
  static const bool stored = [] {
    Environment env;
    env.name = EnvironmentName::Test;
    env.supabase = *parse_url(backend_server().base_url());
    env.web = *parse_url(backend_server().base_url() + "/web");
    env.anon_key = "test-anon-key";
    env.project = "testproj";
    env.oauth_client_id = kTestClientId;
    return store_environment(env);
  }();
  (void)stored;
  return environment();
}

} // namespace corvella::auth_test
