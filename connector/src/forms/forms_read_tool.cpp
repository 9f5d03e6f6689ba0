/*
 * Looks up a form template by its Kürzel and returns its geometry as JSON text. Two queries run on
 * the shared connection under one lock: the first lists the forms that match the Kürzel, the
 * second loads the elements of the one form that was picked. Both queries let the server build a
 * single JSON text, which first_text extracts and the vireon::change functions interpret. Every
 * failure leaves early through FormsReadOutput::refused, so `ok` is set only after the geometry
 * was parsed.
 */
#include "forms/forms_read_tool.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "db/row_value.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "vireon_change/form_geometry.hpp"

namespace corvella::connector::forms {

namespace change = vireon::change;

namespace {

// Counted in characters after trimming, not in bytes: 64 umlauts pass although they take 128 bytes
// in UTF-8.
constexpr std::size_t kMaxKuerzelChars = 64;

// json_agg gives NULL when nothing matches, so COALESCE turns that into '[]' and the query still
// returns one row. The cast to text is needed because first_text accepts only a string.
constexpr std::string_view kCandidatesQuery =
    "SELECT COALESCE(json_agg(json_build_object('formulartyp_ident', f.ident, 'kuerzel', f.kuerzel, 'title', "
    "COALESCE(f.name, '')) ORDER BY f.ident), '[]'::json)::text FROM formulartyp f WHERE f.visible AND "
    "f.customformular AND lower(f.kuerzel) = lower($1)";

// The visible and customformular conditions are repeated because the form may have changed since
// the candidates were read; it then yields no row. A form without visible elements still yields a
// row, with an empty elements list. Sorting by page, listenpos and ident keeps the order stable
// when listenpos values are equal.
constexpr std::string_view kGeometryQuery =
    "SELECT json_build_object('formulartyp_ident', f.ident, 'kuerzel', f.kuerzel, 'title', COALESCE(f.name, ''), "
    "'papersize_width_pt', f.papersize_width::float8, 'papersize_height_pt', f.papersize_height::float8, "
    "'elements', COALESCE((SELECT json_agg(json_build_object('ident', e.ident, 'modus', e.modus, 'page', p.page, "
    "'feldname', COALESCE(e.feldname, ''), 'xpos', e.xpos::float8, 'ypos', e.ypos::float8, 'width', "
    "e.width::float8, 'height', e.height::float8) ORDER BY p.page, e.listenpos, e.ident) FROM "
    "formulartyp_customformularpages fp JOIN customformularpage p ON p.ident = fp.customformularpages_ident JOIN "
    "customformularpage_customformularelemente pe ON pe.customformularpage_ident = p.ident JOIN "
    "customformularelement e ON e.ident = pe.customformularelemente_ident WHERE fp.formulartyp_ident = f.ident AND "
    "e.visible), '[]'::json))::text FROM formulartyp f WHERE f.ident = $1 AND f.visible AND f.customformular";

// The one text column of the first row; none without a row. A value that is not text (NULL included)
// is unreadable: logged, and the read is refused.
Result<std::optional<std::string>, change::FormReadRefusal> first_text(const PgRows& rows) {
  // No row is a normal, empty result and is kept apart from an unreadable value, which is an
  // error.
  if (rows.rows.empty()) return std::optional<std::string>{};
  const Json value = rows.columns.empty() ? Json(nullptr) : row_value_to_json(rows, 0, 0);
  if (!value.is_string()) {
    spdlog::warn(
        "[vireon-mcp][forms_read] the shared query returned an unreadable row: {}",
        rows.columns.empty() ? std::string("no column") : "expected text, found " + std::string(json_type_name(value)));
    return fail(change::FormReadRefusal::Unreadable);
  }
  return std::optional<std::string>{value.get<std::string>()};
}

} // namespace

FormsReadOutput FormsReadOutput::refused(std::string code) {
  FormsReadOutput out;
  out.error = std::move(code);
  return out;
}

FormsReadOutput read_form(SessionSlot& slot, const VireonConfig& config, const FormsReadParams& params) {
  const std::string_view kuerzel = trim_unicode(params.kuerzel);
  // Answered without taking the lock or connecting, and with the same code as a form that does not
  // exist.
  if (kuerzel.empty() || utf8_length(kuerzel) > kMaxKuerzelChars) {
    return FormsReadOutput::refused(std::string(change::kUpdateFormNotFound));
  }

  // Held to the end of the call, so no other holder of this lock can use or replace the connection
  // between the two queries.
  std::lock_guard hold(slot.lock);
  if (auto connected = ensure_connected(slot, config); !connected) {
    return FormsReadOutput::refused(std::move(connected).error().message);
  }
  VireonConnection& connection = *slot.connection;
  // Checked before the first query, so nothing is sent over a connection that does not enforce
  // read-only access.
  if (!connection.read_only_enforced()) {
    return FormsReadOutput::refused("read-only is not enforced on this connection");
  }

  auto candidate_rows = connection.query_read_only(kCandidatesQuery, {PgParam::of_text(std::string(kuerzel))});
  if (!candidate_rows) return FormsReadOutput::refused(std::move(candidate_rows).error().message);
  auto candidates = first_text(*candidate_rows);
  if (!candidates) return FormsReadOutput::refused(std::string(change::to_text(candidates.error())));
  // The fallback lets pick_form treat a missing row like an empty candidate list.
  const std::string candidates_text = candidates->value_or("[]");
  auto picked = change::pick_form(candidates_text);
  if (!picked) {
    FormsReadOutput out = FormsReadOutput::refused(std::string(change::to_text(picked.error())));
    // Only an ambiguous Kürzel returns the candidates, in the text form the query delivered.
    if (picked.error() == change::FormReadRefusal::Ambiguous) out.candidates = candidates_text;
    return out;
  }

  // Uses the picked ident, not the Kürzel, so the result can only be the form chosen above.
  auto geometry_rows = connection.query_read_only(kGeometryQuery, {PgParam::of_int64(picked->formulartyp_ident)});
  if (!geometry_rows) return FormsReadOutput::refused(std::move(geometry_rows).error().message);
  auto geometry_text = first_text(*geometry_rows);
  if (!geometry_text) return FormsReadOutput::refused(std::string(change::to_text(geometry_text.error())));
  // A form that vanished in between arrives here as an empty optional, and parse_form_geometry
  // decides how that is answered.
  auto geometry = change::parse_form_geometry(*geometry_text);
  if (!geometry) return FormsReadOutput::refused(std::string(change::to_text(geometry.error())));

  spdlog::debug("[vireon-mcp][forms_read] {} visible field(s) of form {}", geometry->elements.size(),
                geometry->formulartyp_ident);
  FormsReadOutput out;
  out.ok = true;
  out.form = change::form_geometry_to_json(*geometry);
  return out;
}

} // namespace corvella::connector::forms
