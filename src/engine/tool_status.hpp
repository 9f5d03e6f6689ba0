#pragma once

// What get_tool_status reports: the two tool groups that talk to outside services, the practice
// database first, each with its health and the names of its operations.

#include <vector>

#include "engine/tool.hpp"

namespace corvella::engine {

// The statuses of the practice-database tool and the knowledge tool, in that order. The health checks
// run one after the other, the practice database first; the first one that fails fails the whole answer.
AppResult<std::vector<ToolStatus>> tool_statuses(const Tool& vireon, const Tool& knowledge);

} // namespace corvella::engine
