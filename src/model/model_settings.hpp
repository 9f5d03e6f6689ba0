#pragma once

// The model settings of the front end: storing a person's own key for a chat model, and the fixed
// list of three chat models with whether each can be used now.

#include <string>
#include <string_view>
#include <vector>

#include "errors/app_error.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::models {

// The product's web domain, shown in the Claude entry's name when turns go through the web platform.
inline constexpr std::string_view kProductWebDomain = "corvella.app";

struct ModelInfo {
  std::string id;
  std::string display_name;
  bool supports_vision = false;
  bool available = false;
  bool requires_api_key = false;

  static constexpr auto json_fields() {
    using R = ModelInfo;
    return record::describe<R>(
        "ModelInfo", Wording::Named, record::required("id", &R::id), record::required("display_name", &R::display_name),
        record::required("supports_vision", &R::supports_vision), record::required("available", &R::available),
        record::required("requires_api_key", &R::requires_api_key));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const ModelInfo&) const = default;
};

// Stores the key under the model's keychain account and marks the model's settings entry (when it
// exists) as having a key. Validation "Unknown model: {}" for any other id (compared exactly).
AppResult<void> set_model_api_key(std::string_view model_id, std::string_view api_key);

// Claude, GPT-4o and Ollama, in that order.
AppResult<std::vector<ModelInfo>> get_available_models();

} // namespace corvella::models
