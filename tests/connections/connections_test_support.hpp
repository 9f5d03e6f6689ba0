#pragma once

// A settings file and a keychain of the test's own: XDG_DATA_HOME points at a fresh folder and the
// in-memory credential store is installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/credential_store.hpp"
#include "connections/connection_records.hpp"
#include "util/json.hpp"

namespace corvella::connections::test {

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes config.json with the "vireon" entry (enabled, configured) holding `settings`.
  void write_vireon_settings(const Json& settings) const;
  // Writes config.json exactly as given.
  void write_config_text(const std::string& text) const;
  std::string config_text() const;
  // The stored "vireon" settings value.
  Json stored_settings() const;

  std::filesystem::path data_dir_;
  std::shared_ptr<InMemoryCredentialStore> keychain_;
};

// A saved connection with a fresh id and the given name.
SavedConnection saved(const std::string& name, const std::string& host = "db.praxis.test");

} // namespace corvella::connections::test
