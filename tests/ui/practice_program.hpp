#pragma once

// The real program with a practice database of the test's own: the Vireon tool enabled in a settings
// file of a data folder the program is started with, the practice tested and activated through the
// connection commands as the connection settings do, and the page's promises awaited from the test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "config/app_config.hpp"
#include "support/postgres.hpp"
#include "ui/program_driver.hpp"
#include "util/json.hpp"

namespace corvella::ui_driver {

// Runs `script` (which must end in a promise) in the main window and waits for what it settled to:
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
inline Json settle(Control& control, const std::string& script) {
  const std::string start = "window.__settled = undefined; Promise.resolve().then(() => " + script +
                            ").then((v) => (window.__settled = {ok: true, value: v}),"
                            " (e) => (window.__settled = {ok: false, error: String(e)})); return true";
  EXPECT_TRUE(control.ask(Json{{"op", "eval"}, {"window", "main"}, {"script", start}}).value("ok", false));
  return control.ask_until(
      Json{{"op", "eval"}, {"window", "main"}, {"script", "return window.__settled ?? null"}},
      [](const Json& v) { return v.is_object(); }, std::chrono::seconds(90))["value"];
}

// `settings` and what reaches the connector and the test's database: the built connector, and the
// certificate authority of the throwaway PostgreSQL.
inline Settings with_connector(Settings settings) {
  settings.emplace_back("VIREON_MCP_BIN", bin_dir() + "/corvella-vireon-mcp");
  settings.emplace_back("SSL_CERT_FILE", test::postgres_env().ca_file);
  return settings;
}

// A data folder named `name` under the run folder whose settings file enables the Vireon tool on the
// practice `database` of the throwaway PostgreSQL.
inline fs::path data_folder_with_vireon(const std::string& name, const std::string& database) {
  const fs::path data = run_dir() / name;
  fs::remove_all(data);
  fs::create_directories(data);
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  AppConfig config = AppConfig::defaults();
  config.tools["vireon"] = ToolConfig{true, true,
                                      Json{{"host", test::postgres_env().host},
                                           {"port", test::postgres_env().tls_port},
                                           {"database", database},
                                           {"username", test::postgres_env().read_write.user},
                                           {"ssl_mode", "require"}}};
  EXPECT_TRUE(save_config(config));
  if (previous != nullptr) {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  return data;
}

// Tests the practice connection and activates it, as the connection settings do.
inline void activate_practice(Control& control, const std::string& database) {
  const Json params{{"host", test::postgres_env().host},
                    {"port", test::postgres_env().tls_port},
                    {"database", database},
                    {"username", test::postgres_env().read_write.user},
                    {"password", test::postgres_env().read_write.password},
                    {"ssl_mode", "require"}};
  const Json probe =
      settle(control, "window.__CORVELLA__.invoke('vireon_probe_connection', {params: " + params.dump() + "})");
  ASSERT_EQ(probe.value("ok", false), true) << probe.dump();
  ASSERT_EQ(probe["value"].value("ok", false), true) << probe.dump();
  const Json active = settle(control, "window.__CORVELLA__.invoke('vireon_activate_connection', {connectionId: " +
                                          probe["value"]["connection_id"].dump() + ", save: 'new'})");
  ASSERT_EQ(active.value("ok", false), true) << active.dump();
  ASSERT_EQ(active["value"].value("ok", false), true) << active.dump();
}

} // namespace corvella::ui_driver
