#pragma once

// DbBackend: how the Vireon tool reaches the practice database. The tool names the connector tool
// ("vireon_" and its own operation) and passes the arguments for it.
//
// Two routes, so the model can never approve its own write:
//   - execute: every model-originated call; "commit" and "expect" are removed, so a write tool only
//     rehearses its write;
//   - execute_approved: the repeat of a call a person approved; "commit": true and the practice shown on
//     the approval card are added after the removal. Without that practice it is refused here and
//     nothing is sent.

#include <optional>
#include <string_view>

#include "engine/tool.hpp"

namespace corvella::vireon {

class DbBackend {
 public:
  virtual ~DbBackend() = default;

  virtual AppResult<engine::ToolResult> execute(std::string_view operation, Json params) const = 0;
  virtual AppResult<engine::ToolResult> execute_approved(std::string_view operation, Json params,
                                                         std::optional<engine::WriteExpectation> expectation) const = 0;
};

} // namespace corvella::vireon
