// Feeds arbitrary bytes to the form-specification reader and everything that consumes a read form:
// validation and its texts, rendering, the plan, and the geometry readers. Any crash, sanitizer
// report or broken round trip is a failure.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vireon_change/form_geometry.hpp"
#include "vireon_change/forms_plan.hpp"
#include "vireon_change/render.hpp"
#include "vireon_change/spec.hpp"

namespace {

using namespace vireon::change;

bool all_finite(const Spec& spec) {
  for (const auto& page : spec.pages) {
    for (const auto& f : page.fields) {
      if (!std::isfinite(f.xpos_mm) || !std::isfinite(f.ypos_mm) || !std::isfinite(f.width_mm) ||
          !std::isfinite(f.height_mm)) {
        return false;
      }
    }
  }
  return true;
}

void check_spec(const Spec& spec) {
  auto valid = validate(spec);
  if (!valid) {
    if (valid.error().empty()) __builtin_trap();
    (void)to_text(valid.error());
  }

  // Written and read again, a form with finite measures is unchanged.
  auto again = read_spec_text(corvella::to_json_text(spec_to_json(spec)));
  if (all_finite(spec) && (!again || !(*again == spec))) __builtin_trap();

  const Actor actor{"FUZ", "client", "2026-01-01 00:00:00 +0100"};
  auto rendered = render_form(spec, actor, 1700000000000);
  if (rendered) {
    (void)block_text(rendered->changes);
  } else {
    (void)to_text(rendered.error());
  }

  auto plan = plan_new_form(spec, 1700000000000ULL);
  if (plan && !missing_steps(spec, *plan).empty()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto spec = read_spec_text(text)) check_spec(*spec);

  (void)pick_form(text);
  if (auto geometry = parse_form_geometry(text)) {
    auto again = parse_form_geometry(form_geometry_to_json(*geometry));
    if (!again || !(*again == *geometry)) __builtin_trap();
  }
  return 0;
}
