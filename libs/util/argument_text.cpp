/*
 * Takes strings and string lists out of JSON arguments. Nothing is converted: a value of another
 * type is refused with a message that names the field and, through describe_value, what was found.
 */
#include "util/argument_text.hpp"

namespace corvella {

namespace args {

std::string describe_value(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
  // The JSON notation decides: 3 is reported as integer `3`, 3.0 as floating point `3.0`.
  if (value.is_number_integer()) return "integer `" + value.dump() + "`";
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  if (value.is_string()) return "string " + value.dump();
  if (value.is_array()) return "sequence";
  return "map";
}

Result<std::string, ArgumentError> required_string(const Json& arguments, const char* key) {
  auto it = arguments.find(key);
  // Only an absent key is missing; a key holding null is reported as an invalid type.
  if (it == arguments.end()) return fail("missing field `" + std::string(key) + "`");
  if (!it->is_string())
    return fail("invalid type: " + describe_value(*it) + ", expected a string (field `" + key + "`)");
  return it->get<std::string>();
}

Result<std::vector<std::string>, ArgumentError> string_list(const Json& value, const char* key) {
  if (!value.is_array())
    return fail("invalid type: " + describe_value(value) + ", expected a sequence of strings (field `" + key + "`)");
  std::vector<std::string> out;
  // The first element that is not a string fails the whole list, while an empty array gives an
  // empty list.
  for (const auto& item : value) {
    if (!item.is_string())
      return fail("invalid type: " + describe_value(item) + ", expected a string (field `" + key + "`)");
    out.push_back(item.get<std::string>());
  }
  return out;
}

} // namespace args

} // namespace corvella
