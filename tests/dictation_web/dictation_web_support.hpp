#pragma once

// Shared set-up of the dictation web tests: one fake web platform with its dictation calls and one fake
// backend (the sign-in's tokens) for the whole test program, which the run environment points at; an
// access with a token of the test's own and a client with a short limit; the lines a log capture holds.

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/environment.hpp"
#include "dictation/web/http_client.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_dictation_web.hpp"
#include "fakes/fake_web_platform.hpp"

namespace corvella::dictation_test {

using dictation::DictationAccess;
using dictation::DictationHttp;
using Call = testing::FakeDictationWeb::Call;
using Answer = testing::FakeDictationWeb::Answer;

inline constexpr const char* kToken = "eyJ.tok-SECRET-4711.sig";

struct Fakes {
  testing::FakeBackend backend;
  testing::FakeWebPlatform web;
  testing::FakeDictationWeb dictation{web};
};

// Started once; the run environment (stored once per process) points at them.
inline Fakes& fakes() {
  static Fakes* instance = [] {
    auto* made = new Fakes();
    made->backend.start();
    Environment env;
    env.name = EnvironmentName::Test;
    env.supabase = ParsedUrl{made->backend.url() + "/", "http", "127.0.0.1"};
    env.web = ParsedUrl{made->web.base_url() + "/", "http", "127.0.0.1"};
    env.anon_key = made->backend.anon_key();
    env.project = "dictationwebtestproj";
    store_environment(env);
    return made;
  }();
  return *instance;
}

// The fake web platform with `token` as the person's token, `limit` per exchange, below `base` (the
// fake's own address unless a test gives another).
inline DictationAccess access_with(std::chrono::milliseconds limit = std::chrono::seconds(5), std::string base = {},
                                   std::string token = kToken) {
  DictationAccess access;
  access.web.access_token = [token]() -> AppResult<std::string> { return token; };
  access.web.web_base = base.empty() ? fakes().web.base_url() : std::move(base);
  access.http = std::make_shared<const DictationHttp>(limit);
  return access;
}

inline DictationAccess signed_out_access() {
  DictationAccess access = access_with();
  access.web.access_token = []() -> AppResult<std::string> { return fail(AppError::unauthorized()); };
  return access;
}

inline std::vector<std::string> lines_of(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that hold `part`.
inline std::vector<std::string> lines_with(const std::string& log, const std::string& part) {
  std::vector<std::string> out;
  for (auto& line : lines_of(log))
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// A loopback port nobody listens on: a server is started and stopped again.
inline int closed_port() {
  testing::FakeHttpServer server;
  server.start();
  const int port = server.port();
  server.stop();
  return port;
}

class DictationWebTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes().web.server().clear_requests(); }
  testing::FakeDictationWeb& web() { return fakes().dictation; }
};

} // namespace corvella::dictation_test
