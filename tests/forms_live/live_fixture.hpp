#pragma once

// What the live-write tests share: a held two-page form and the answers that import it, and the
// connection inputs of a practice database of the test's own.

#include <string>
#include <string_view>

#include "util/json.hpp"

namespace corvella::forms::test {

inline constexpr std::string_view kKuerzel = "ab@example.com";
inline constexpr std::string_view kVersion = "0.2.14";
inline constexpr std::string_view kClientId = "corvella/0.2.14/ab@example.com";

// A form as the parse service returns it: two pages, each with a text field.
Json two_page_form(std::string_view kuerzel = "EINW1");
// The person's answer that imports it as a new form.
Json new_form_answers(std::string_view kuerzel = "EINW1");

} // namespace corvella::forms::test
