#pragma once

// Rendering a form as the change block that creates it as a new form template ("Customformular"):
// a form-type record, per page a page with its background picture and one element per field, a title
// element on the title page, same-value rings for exclusive groups, and an empty upload template.

#include <cstdint>

#include "util/result.hpp"
#include "vireon_change/change_block.hpp"
#include "vireon_change/spec.hpp"

namespace vireon::change {

// `now_ms`: the caller's clock in milliseconds since the Unix epoch (the background pictures' date).
corvella::Result<Rendered, RenderError> render_form(const Spec& spec, const Actor& actor, std::int64_t now_ms);

// Element types whose elements keep a field's prefill.
bool keeps_prefill(std::int64_t modus);

} // namespace vireon::change
