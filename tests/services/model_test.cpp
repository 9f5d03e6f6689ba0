// The model key and model list commands on a real settings file and an in-memory keychain.

#include <fstream>

#include <gtest/gtest.h>

#include "commands/model_commands.hpp"
#include "config/app_config.hpp"
#include "config/credentials.hpp"
#include "services_support.hpp"

namespace corvella::services_test {
namespace {

class ModelCommands : public ServicesTest {
 protected:
  void save_models(std::map<std::string, ModelConfig> models) {
    AppConfig config = AppConfig::defaults();
    config.models = std::move(models);
    ASSERT_TRUE(save_config(config));
  }
  static std::string error_code(const commands::CommandAnswer& answer) {
    auto body = parse_json(answer.error().value.get<std::string>());
    return body ? body.value()["code"].get<std::string>() : "";
  }
};

TEST_F(ModelCommands, SetKeyStoresUnderTheAccountAndMarksTheEntry) {
  struct Case {
    const char* model_id;
    const char* account;
    const char* entry;
  };
  for (const Case& c : {Case{"claude", "claude_api_key", "claude-sonnet-4"},
                        Case{"claude-sonnet-4", "claude_api_key", "claude-sonnet-4"},
                        Case{"openai", "openai_api_key", "gpt-4o"}, Case{"gpt-4o", "openai_api_key", "gpt-4o"}}) {
    SCOPED_TRACE(c.model_id);
    save_models({{"claude-sonnet-4", {true, false}}, {"gpt-4o", {true, false}}});
    const auto answer = run("set_model_api_key", {{"modelId", c.model_id}, {"apiKey", "sk-123"}});
    ASSERT_TRUE(answer) << answer.error().value.dump();
    EXPECT_TRUE(answer.value().is_null());
    EXPECT_EQ(store_->read(c.account).value(), std::optional<std::string>("sk-123"));
    const AppConfig config = load_config().value();
    for (const auto& [name, model] : config.models) EXPECT_EQ(model.api_key_stored, name == c.entry) << name;
  }
}

TEST_F(ModelCommands, UnknownOrDifferentlyCasedIdIsRefusedAndNothingStored) {
  save_models({{"claude-sonnet-4", {true, false}}});
  for (const char* id : {"Claude", "ollama", ""}) {
    SCOPED_TRACE(id);
    const auto answer = run("set_model_api_key", {{"modelId", id}, {"apiKey", "k"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(error_code(answer), "VALIDATION_ERROR");
    EXPECT_NE(answer.error().value.get<std::string>().find(std::string("Unknown model: ") + id), std::string::npos);
  }
  EXPECT_EQ(store_->size(), 0u);
  EXPECT_FALSE(load_config().value().models.at("claude-sonnet-4").api_key_stored);
}

TEST_F(ModelCommands, MissingEntryIsNotCreated) {
  save_models({{"claude-sonnet-4", {true, false}}});
  const AppConfig before = load_config().value();
  ASSERT_TRUE(run("set_model_api_key", {{"modelId", "openai"}, {"apiKey", ""}}));
  EXPECT_EQ(store_->read("openai_api_key").value(), std::optional<std::string>(""));
  EXPECT_EQ(load_config().value(), before);
}

TEST_F(ModelCommands, ModelListMatrix) {
  struct Case {
    const char* name;
    bool signed_in;
    bool claude_key;
    bool openai_key;
    bool ollama_enabled;
    const char* claude_name;
    bool claude_available;
  };
  const std::vector<Case> cases{
      {"signed in, no key", true, false, false, false, "Claude Sonnet 4 (via corvella.app)", true},
      {"signed out, no key", false, false, true, true, "Claude Sonnet 4", false},
      {"signed out, key", false, true, false, false, "Claude Sonnet 4", true},
      {"signed in, key", true, true, true, true, "Claude Sonnet 4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<InMemoryCredentialStore>();
    install_credential_store(store_);
    if (c.signed_in) {
      ASSERT_TRUE(set_supabase_access_token("token"));
    }
    save_models({{"claude-sonnet-4", {false, c.claude_key}},
                 {"gpt-4o", {false, c.openai_key}},
                 {"ollama", {c.ollama_enabled, true}}});
    const auto answer = run("get_available_models");
    ASSERT_TRUE(answer) << answer.error().value.dump();
    OrderedJson expected = OrderedJson::array();
    expected.push_back(
        models::ModelInfo{"claude-sonnet-4", c.claude_name, true, c.claude_available, !c.signed_in}.to_json());
    expected.push_back(models::ModelInfo{"gpt-4o", "GPT-4o", true, c.openai_key, true}.to_json());
    expected.push_back(models::ModelInfo{"ollama", "Ollama (Local)", false, c.ollama_enabled, false}.to_json());
    EXPECT_EQ(to_json_text(answer.value()), to_json_text(expected));
  }
}

TEST_F(ModelCommands, MissingEntriesReadAsFalseAndKeysAreSnakeCase) {
  save_models({});
  const auto answer = run("get_available_models");
  ASSERT_TRUE(answer);
  EXPECT_EQ(to_json_text(answer.value()),
            R"j([{"id":"claude-sonnet-4","display_name":"Claude Sonnet 4","supports_vision":true,"available":false,)j"
            R"j("requires_api_key":true},{"id":"gpt-4o","display_name":"GPT-4o","supports_vision":true,)j"
            R"j("available":false,"requires_api_key":true},{"id":"ollama","display_name":"Ollama (Local)",)j"
            R"j("supports_vision":false,"available":false,"requires_api_key":false}])j");
}

TEST_F(ModelCommands, MalformedSettingsFileIsAnError) {
  std::filesystem::create_directories(data_dir_ / "corvella");
  std::ofstream(data_dir_ / "corvella" / "config.json") << "{not json";
  EXPECT_FALSE(run("get_available_models"));
  const auto set = run("set_model_api_key", {{"modelId", "claude"}, {"apiKey", "k"}});
  EXPECT_FALSE(set);
  // The key was stored before the settings were read.
  EXPECT_EQ(store_->read("claude_api_key").value(), std::optional<std::string>("k"));
}

} // namespace
} // namespace corvella::services_test
