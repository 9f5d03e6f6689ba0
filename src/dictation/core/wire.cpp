#include "dictation/core/wire.hpp"

namespace corvella::dictation {

Result<std::size_t, JsonError> read_variant(const Json& value, std::span<const std::string_view> texts) {
  const Json* name = &value;
  Json key;
  if (value.is_object()) {
    if (value.size() != 1 || !value.begin().value().is_null()) return fail(serde::invalid_type(value, "unit variant"));
    key = value.begin().key();
    name = &key;
  }
  if (!name->is_string()) return fail(serde::invalid_type(value, "string or map"));
  const auto& text = name->get_ref<const std::string&>();
  std::string expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (text == texts[i]) return i;
    expected += (i == 0 ? "`" : ", `") + std::string(texts[i]) + "`";
  }
  return fail(JsonError{"unknown variant `" + text + "`, expected one of " + expected, std::nullopt});
}

} // namespace corvella::dictation
