/*
 * Gives each test a data folder and an in-memory credential store of its own. SetUp points
 * XDG_DATA_HOME at the folder before a test writes settings, so save_config and load_config work
 * on the test's config.json. The typed helpers go through those two functions, while the text
 * helpers open the file directly, so a test can plant content that does not parse and read it back
 * unchanged.
 */
#include "connections_test_support.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "util/random.hpp"

namespace corvella::connections::test {

void ConnectionsTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvella-connections-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so data_dir_ may be taken from the pattern only
  // after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  data_dir_ = pattern;
  ::setenv("XDG_DATA_HOME", data_dir_.c_str(), 1);
  keychain_ = std::make_shared<InMemoryCredentialStore>();
  install_credential_store(keychain_);
}

void ConnectionsTest::TearDown() {
  ::unsetenv("XDG_DATA_HOME");
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

void ConnectionsTest::write_vireon_settings(const Json& settings) const {
  AppConfig config = AppConfig::defaults();
  config.tools["vireon"] = ToolConfig{true, true, settings};
  ASSERT_TRUE(save_config(config));
}

void ConnectionsTest::write_config_text(const std::string& text) const {
  std::filesystem::create_directories(data_dir_ / "corvella");
  std::ofstream(data_dir_ / "corvella" / "config.json") << text;
}

std::string ConnectionsTest::config_text() const {
  std::ifstream in(data_dir_ / "corvella" / "config.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json ConnectionsTest::stored_settings() const {
  auto config = load_config();
  EXPECT_TRUE(config);
  if (!config) return Json();
  return config->tools.at("vireon").settings;
}

SavedConnection saved(const std::string& name, const std::string& host) {
  SavedConnection connection;
  connection.id = uuid_v4();
  connection.name = name;
  connection.host = host;
  connection.port = 5432;
  connection.database = "vireon";
  connection.username = "praxis";
  return connection;
}

} // namespace corvella::connections::test
