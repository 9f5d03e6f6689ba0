// The settings commands on a real settings file: get_config answers the record (the defaults without
// a file) or the file's error; save_config reads its argument strictly before anything is written.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "services_support.hpp"

namespace corvella::services_test {
namespace {

// Serves both as the exact text expected from get_config and as the good record that the save
// tests alter, so it must stay valid and follow the defaults.
constexpr const char* kDefaultsCompact =
    R"({"default_model":"claude-sonnet-4","models":{"claude-sonnet-4":{"enabled":true,"api_key_stored":false},)"
    R"("gpt-4o":{"enabled":false,"api_key_stored":false},"ollama":{"enabled":false,"api_key_stored":false}},)"
    R"("tools":{"vireon":{"enabled":true,"configured":false,"settings":{}}}})";

// Gives the tests direct access to the settings file beneath the commands, so they can check its
// bytes and not just the answers.
class ConfigCommands : public ServicesTest {
 protected:
  std::filesystem::path file() const { return data_dir_ / "corvella" / "config.json"; }
  // Reads in binary so that the comparison is byte for byte. A missing file gives an empty string,
  // just like an empty one, so tests that care about the difference ask for its existence.
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Creates the folder first, as opening a stream does not. The temporary stream is closed at the
  // end of its statement, so the text is on file before the next command reads it.
  void write_file(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
};

TEST_F(ConfigCommands, GetConfigAnswersTheDefaultsWithoutAFileAndWritesNothing) {
  const auto answer = run("get_config");
  ASSERT_TRUE(answer) << answer.error().value.dump();
  // The page receives the record as compact JSON, fields in declared order.
  EXPECT_EQ(answer.value().dump(), kDefaultsCompact);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigCommands, GetConfigOnAMalformedFileAnswersItsError) {
  // Valid JSON but not a valid record, so the error comes from the first missing field and not
  // from the JSON syntax.
  write_file("{}");
  const auto answer = run("get_config");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().value,
            Json(error_body_text(AppError::file("Failed to parse config file: missing field `default_model`"))));
  // The file must keep its text: a failed read may not replace it with the defaults.
  EXPECT_EQ(file_text(), "{}");
}

TEST_F(ConfigCommands, GetConfigAnswersWhatWasSaved) {
  AppConfig config = AppConfig::defaults();
  config.default_model = "gpt-4o";
  config.tools.at("vireon").settings = Json{{"host", "db.local"}};
  ASSERT_TRUE(save_config(config));
  const auto answer = run("get_config");
  ASSERT_TRUE(answer) << answer.error().value.dump();
  EXPECT_EQ(answer.value(), app_config_to_json(config));
}

TEST_F(ConfigCommands, SaveConfigRefusesABadRecordAndLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    Json args;
    std::string answer;
  };
  // Each bad record is the good one with a single thing wrong, so the error can come from nothing
  // else.
  Json without_tools = Json::parse(kDefaultsCompact);
  without_tools.erase("tools");
  Json string_boolean = Json::parse(kDefaultsCompact);
  string_boolean["models"]["gpt-4o"]["enabled"] = "yes";
  Json bad_settings_kind = Json::parse(kDefaultsCompact);
  bad_settings_kind["tools"]["vireon"] = "on";
  const std::vector<Case> cases{
      {"no config", Json::object(), "command save_config missing required key config"},
      {"without tools", Json{{"config", without_tools}},
       "invalid args `config` for command `save_config`: missing field `tools`"},
      {"a text for a boolean", Json{{"config", string_boolean}},
       "invalid args `config` for command `save_config`: invalid type: string \"yes\", expected a boolean"},
      {"a tool that is no record", Json{{"config", bad_settings_kind}},
       "invalid args `config` for command `save_config`: invalid type: string \"on\", expected struct ToolConfig"},
      {"a number", Json{{"config", 5}},
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct AppConfig"},
  };
  // A good file is put in place first, so that a refused save which still wrote something would
  // show as changed text.
  ASSERT_TRUE(save_config(AppConfig::defaults()));
  const std::string before = file_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = run("save_config", c.args);
    ASSERT_FALSE(answer);
    // A bad argument is answered with a plain sentence, unlike the structured error body that
    // get_config gives for a bad file.
    EXPECT_EQ(answer.error().value, Json(c.answer));
    EXPECT_EQ(file_text(), before);
  }
  // Without a file, a refused record creates none.
  std::filesystem::remove(file());
  EXPECT_FALSE(run("save_config", Json{{"config", without_tools}}));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigCommands, SaveConfigSavesAGoodRecord) {
  Json config = Json::parse(kDefaultsCompact);
  config["default_model"] = "ollama";
  config["models"]["ollama"]["enabled"] = true;
  config["tools"]["vireon"]["settings"] = Json{{"port", 5432}, {"host", "db.local"}, {"extra", {1, 2}}};
  // An undeclared key at the top level is dropped without an error, whereas a missing or mistyped
  // field is refused. Keys inside a tool's settings are free and must survive, nested values
  // included.
  config["unknown"] = "dropped";
  const auto answer = run("save_config", Json{{"config", config}});
  ASSERT_TRUE(answer) << answer.error().value.dump();
  EXPECT_TRUE(answer.value().is_null());
  // Read back through load_config, so the check covers what reached the file and not merely what
  // the command was given.
  const auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->default_model, "ollama");
  EXPECT_TRUE(loaded->models.at("ollama").enabled);
  EXPECT_EQ(loaded->tools.at("vireon").settings, (Json{{"port", 5432}, {"host", "db.local"}, {"extra", {1, 2}}}));
  // The file holds exactly the declared fields, in the file's indented form.
  EXPECT_EQ(file_text(), app_config_to_text(*loaded).value());
  EXPECT_EQ(file_text().find("unknown"), std::string::npos);
  // And get_config answers it back.
  EXPECT_EQ(run("get_config").value(), app_config_to_json(*loaded));
}

} // namespace
} // namespace corvella::services_test
