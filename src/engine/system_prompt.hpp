#pragma once

// The engine's system prompt: a fixed introduction, the built-in core knowledge, a line break and the
// digest of the stored discoveries, then the closing section on loading knowledge.

#include <string>
#include <string_view>

namespace corvella::engine {

// The built-in core knowledge, a Markdown text that opens with "# Core Knowledge (Always Loaded)".
std::string_view core_knowledge();

// The whole prompt with `discoveries` (possibly empty) after the core knowledge and one line break.
std::string build_system_prompt(std::string_view discoveries);

} // namespace corvella::engine
