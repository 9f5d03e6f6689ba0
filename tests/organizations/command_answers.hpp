#pragma once

// How the organisation tests look at a command's answer: its JSON, the error body of its failure, or
// the answer as written (keys in the order the command wrote them).

#include <string>

#include "commands/command.hpp"
#include "errors/app_error.hpp"
#include "util/json.hpp"

namespace corvella::services_test {

// What a command answered: its JSON, or its failure's error body.
inline Json answer_of(const commands::CommandAnswer& answer) {
  if (answer) return Json::parse(to_json_text(answer.value()));
  const Json& failure = answer.error().value;
  if (!failure.is_string()) return failure;
  auto body = parse_json(failure.get<std::string>());
  return body ? body.value() : failure;
}

// A successful answer as written, keys in the order the command wrote them.
inline std::string text_of(const commands::CommandAnswer& answer) {
  return answer ? to_json_text(answer.value()) : "failed: " + answer.error().value.dump();
}

inline Json error_of(const AppError& error) {
  return Json::parse(error_body_text(error));
}

} // namespace corvella::services_test
