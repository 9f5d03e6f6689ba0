#pragma once

// Shared set-up of the shell-service tests: one fake backend for the whole test program (the run
// environment is stored once per process and points at it), a fresh data folder and an in-memory
// keychain per test, and a way to run a command of the real command table.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "config/credential_store.hpp"
#include "config/environment.hpp"
#include "fakes/fake_backend.hpp"

namespace corvella::services_test {

inline testing::FakeBackend& backend() {
  static testing::FakeBackend* instance = [] {
    auto* fake = new testing::FakeBackend();
    fake->start();
    Environment env;
    env.name = EnvironmentName::Test;
    env.supabase = ParsedUrl{fake->url() + "/", "http", "127.0.0.1"};
    env.web = ParsedUrl{"http://127.0.0.1:9/", "http", "127.0.0.1"};
    env.anon_key = fake->anon_key();
    env.project = "servicestestprojectx";
    store_environment(env);
    return fake;
  }();
  return *instance;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend();
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-services-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_dir_ = pattern;
    ::setenv("XDG_DATA_HOME", data_dir_.c_str(), 1);
    store_ = std::make_shared<InMemoryCredentialStore>();
    install_credential_store(store_);
    backend().server().clear_requests();
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  // Runs a command of the application's table without a shell.
  static commands::CommandAnswer run(std::string_view name, const Json& args = Json::object()) {
    static const commands::CommandTable table = commands::application_command_table();
    const commands::CommandEntry* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    commands::CommandContext context{std::string(name), "main", nullptr};
    commands::ArgReader reader(name, args);
    return entry->body(context, reader);
  }

  std::filesystem::path data_dir_;
  std::shared_ptr<InMemoryCredentialStore> store_;
};

} // namespace corvella::services_test
