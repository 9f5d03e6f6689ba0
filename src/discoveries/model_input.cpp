#include "discoveries/model_input.hpp"

namespace corvella::discoveries {

namespace {

const Json* member(const Json& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  const auto found = input.find(key);
  return found == input.end() ? nullptr : &*found;
}

} // namespace

std::optional<std::string> input_text(const Json& input, std::string_view key) {
  const Json* value = member(input, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> input_integer(const Json& input, std::string_view key) {
  const Json* value = member(input, key);
  if (value == nullptr) return std::nullopt;
  // The parser keeps integers that fit 64 bits as integers; larger ones and any number written with a
  // fraction or an exponent arrive as floating point and do not count.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(unsigned_value);
  }
  return std::nullopt;
}

std::optional<Json> input_text_array(const Json& input, std::string_view key) {
  const Json* value = member(input, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  Json texts = Json::array();
  for (const Json& element : *value)
    if (element.is_string()) texts.push_back(element);
  return texts;
}

} // namespace corvella::discoveries
