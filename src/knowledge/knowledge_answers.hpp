#pragma once

// What the web platform's "tools/execute" answers for a knowledge operation, and the text the model
// receives for a successful one.

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

// {"success": boolean (required), "result": any (null counts as absent), "error": text (null counts as
// absent)}; other keys are passed over, a repeated key makes the answer unreadable, and the array form
// [success, result, error] is read too.
struct ToolExecuteResponse {
  bool success = false;
  std::optional<Json> result;
  std::optional<std::string> error;

  static constexpr auto json_fields() {
    using R = ToolExecuteResponse;
    return record::describe<R>("struct ToolExecuteResponse", Wording::Serde, record::required("success", &R::success),
                               record::optional("result", &R::result), record::optional("error", &R::error))
        .or_array(Arity::AtMost);
  }
  static Result<ToolExecuteResponse, JsonError> read(const Json& value) {
    return record::read<ToolExecuteResponse>(value);
  }
  bool operator==(const ToolExecuteResponse&) const = default;
};

// The model's text for the result of "knowledge_search" (a list of entries, or a content with its
// sources) or "knowledge_save" (what was saved where); any other result as pretty-printed JSON.
std::string format_result_for_claude(std::string_view tool_name, const Json& result);

} // namespace corvella::knowledge
