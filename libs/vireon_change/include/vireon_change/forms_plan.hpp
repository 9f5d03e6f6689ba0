#pragma once

// The connector's form plan: a parsed form turned into the exact rows a new form template occupies in
// the practice database, with the scheme for new idents, the completeness check and the handling of
// prefill approvals. Pure: no database, no clock (the caller hands in the time).
//
// It lives in this library rather than in the connector because it plans the change-block renderer's
// own records (`Spec`) and shares their validation (`validate`), so the connector's write path runs the
// same checks before it plans as the live path does before it renders; it stays testable without a
// database. Only the connector calls it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "vireon_change/spec.hpp"

namespace vireon::change {

// One prefill a person approved; identity is (page number, 0-based field index). `command` is the
// prefill text the person saw: it is compared with the field's, never put in its place.
struct ApprovedPrefill {
  std::int32_t page = 0;
  std::uint64_t index = 0;
  std::string command;

  static constexpr auto json_fields() {
    using R = ApprovedPrefill;
    return corvella::record::describe<R>(
        "struct ApprovedPrefill", corvella::Wording::Serde, corvella::record::required("page", &R::page),
        corvella::record::required("index", &R::index), corvella::record::required("command", &R::command));
  }
  static corvella::Result<ApprovedPrefill, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read_serde<ApprovedPrefill>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const ApprovedPrefill&) const = default;
};

enum class FormTable {
  Formulartyp,
  EpaUploadVorlage,
  CustomformularPage,
  CustomformularBgImage,
  CustomformularElement,
  FormulartypCustomformularPages,
  CustomformularPageImages,
  CustomformularPageCustomformularElemente,
};

// The kind's name, as error texts show it ("Formulartyp").
std::string_view to_text(FormTable table);
// The table in the practice database ("formulartyp").
std::string_view table_name(FormTable table);
bool is_junction(FormTable table);
// The two columns of a junction row, owner first; empty views for a table that is no junction.
std::pair<std::string_view, std::string_view> junction_columns(FormTable table);

// One planned column value; the alternative's index is its kind: Int64, Int32, Float64, Bool, Text.
using Col = std::variant<std::int64_t, std::int32_t, double, bool, std::string>;
enum class ColKind { Int64 = 0, Int32 = 1, Float64 = 2, Bool = 3, Text = 4 };
inline ColKind kind_of(const Col& col) {
  return static_cast<ColKind>(col.index());
}

using Column = std::pair<std::string, Col>;

namespace op {
struct Insert {
  FormTable table = FormTable::Formulartyp;
  std::int64_t ident = 0;
  std::vector<Column> cols;
  bool operator==(const Insert&) const = default;
};
struct Link {
  FormTable table = FormTable::FormulartypCustomformularPages;
  std::vector<std::int64_t> fks; // owner first, member second
  bool operator==(const Link&) const = default;
};
struct SameValue {
  std::int64_t element = 0;
  std::int64_t same_value = 0;
  bool operator==(const SameValue&) const = default;
};
} // namespace op

using PlannedOp = std::variant<op::Insert, op::Link, op::SameValue>;

struct RequiredStep {
  enum class Kind { Table, SameValueLinks };
  Kind kind = Kind::Table;
  FormTable table = FormTable::Formulartyp; // for Kind::Table
  bool operator==(const RequiredStep&) const = default;
};
// "Table(Formulartyp)", "SameValueLinks"; a list as "[Table(Formulartyp), SameValueLinks]".
std::string to_text(const RequiredStep& step);
std::string to_text(const std::vector<RequiredStep>& steps);

// Milliseconds from the Unix epoch to 2015-01-01 00:00 at UTC+01:00: the origin of new idents.
inline constexpr std::uint64_t kIdentEpochMs = 1420066800000ULL;

// Why a form is not planned: the text of the first check that fails, as the plan tool and the import
// report it.
struct PlanRefusal {
  std::string message;
};

// The rows of a new form, or the refusal of the first check that fails.
corvella::Result<std::vector<PlannedOp>, PlanRefusal> plan_new_form(const Spec& spec, std::uint64_t now_ms);

// The six default columns of a form element.
std::vector<Column> element_defaults();

// For each position i of n idents: (ident i, ident (i + 1) mod n).
std::vector<std::pair<std::int64_t, std::int64_t>> ring_links(const std::vector<std::int64_t>& idents);

// The required parts of a complete plan that `plan` does not cover, in their fixed order.
std::vector<RequiredStep> missing_steps(const Spec& spec, const std::vector<PlannedOp>& plan);

// A Kürzel as a matching key: Unicode white space trimmed, Unicode lower-cased.
std::string kuerzel_key(std::string_view kuerzel);

// The approvals of the answers whose Kürzel key equals `key` (already trimmed and lower-cased), in
// answer order and list order. An answer needs `kuerzel` and `approved_prefills` (items with `page`,
// `index`, `command`).
template <typename Answers>
std::vector<ApprovedPrefill> approvals_for(const Answers& answers, std::string_view key) {
  std::vector<ApprovedPrefill> out;
  for (const auto& answer : answers) {
    if (kuerzel_key(answer.kuerzel) != key) continue;
    for (const auto& approved : answer.approved_prefills) {
      out.push_back(ApprovedPrefill{approved.page, approved.index, approved.command});
    }
  }
  return out;
}

// Keeps a field's prefill only when an approval names its page number, its index and exactly its text;
// removes every other prefill and returns how many it removed.
std::size_t apply_prefill_approvals(Spec& spec, const std::vector<ApprovedPrefill>& approvals);

} // namespace vireon::change
