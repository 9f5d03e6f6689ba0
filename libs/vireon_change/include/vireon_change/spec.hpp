#pragma once

// A parsed paper form as both programs hand it around: its Kürzel, title, title page and pages with
// background picture, fields and exclusive groups. Positions and sizes are millimetres on a portrait
// A4 page, measured from the top-left corner.
//
// Each record reads from a parsed JSON value as an object (keys exact, other keys passed over) or
// positionally as an array in member order, and words its faults as the cloud parser's serde-based
// records do: "missing field `feldname`", "invalid type: string \"x\", expected f64", "invalid length
// 5, expected struct SpecField with 7 elements". Reading checks types and presence only.
//
// `validate` is the check every form passes before it is rendered; it lists every finding at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "util/serde_record.hpp"

namespace vireon::change {

struct SpecField {
  std::string feldname;
  std::int64_t modus = 0;
  double xpos_mm = 0;
  double ypos_mm = 0;
  double width_mm = 0;
  double height_mm = 0;
  // The prefill text; kept only for element types that take one.
  std::optional<std::string> format;

  static constexpr auto json_fields() {
    using R = SpecField;
    return corvella::record::describe<R>(
        "struct SpecField", corvella::Wording::Serde, corvella::record::required("feldname", &R::feldname),
        corvella::record::required("modus", &R::modus), corvella::record::required("xpos_mm", &R::xpos_mm),
        corvella::record::required("ypos_mm", &R::ypos_mm), corvella::record::required("width_mm", &R::width_mm),
        corvella::record::required("height_mm", &R::height_mm), corvella::record::optional("format", &R::format));
  }
  static corvella::Result<SpecField, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read_serde<SpecField>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const SpecField&) const = default;
};

struct SpecGroup {
  // 0-based indexes into the fields of the same page.
  std::vector<std::uint64_t> member_field_indexes;

  static constexpr auto json_fields() {
    using R = SpecGroup;
    return corvella::record::describe<R>("struct SpecGroup", corvella::Wording::Serde,
                                         corvella::record::required("member_field_indexes", &R::member_field_indexes));
  }
  static corvella::Result<SpecGroup, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read_serde<SpecGroup>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const SpecGroup&) const = default;
};

struct SpecPage {
  std::int32_t page_number = 0;
  // Stored and hashed byte for byte as given.
  std::string background_image;
  std::vector<SpecField> fields;
  std::vector<SpecGroup> exclusive_groups;

  static constexpr auto json_fields() {
    using R = SpecPage;
    return corvella::record::describe<R>("struct SpecPage", corvella::Wording::Serde,
                                         corvella::record::required("page_number", &R::page_number),
                                         corvella::record::required("background_image", &R::background_image),
                                         corvella::record::required("fields", &R::fields),
                                         corvella::record::required("exclusive_groups", &R::exclusive_groups));
  }
  static corvella::Result<SpecPage, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read_serde<SpecPage>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const SpecPage&) const = default;
};

struct Spec {
  std::string kuerzel;
  std::string title;
  std::int32_t title_page = 0;
  std::vector<SpecPage> pages;

  static constexpr auto json_fields() {
    using R = Spec;
    return corvella::record::describe<R>(
        "struct Spec", corvella::Wording::Serde, corvella::record::required("kuerzel", &R::kuerzel),
        corvella::record::required("title", &R::title), corvella::record::required("title_page", &R::title_page),
        corvella::record::required("pages", &R::pages));
  }
  static corvella::Result<Spec, corvella::JsonError> read(const corvella::Json& value) {
    return corvella::record::read_serde<Spec>(value);
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const Spec&) const = default;
};

// Strict reading of a form from JSON text: repeated keys, missing required keys, wrong types and
// integers out of range are refused; unknown keys are passed over.
corvella::Result<Spec, corvella::JsonError> read_spec_text(std::string_view text);

// The JSON form of a form (keys in declaration order; an absent format is left out).
corvella::OrderedJson spec_to_json(const Spec& spec);

// Validation findings.
namespace invalid {
struct NotFinite {
  std::string field;
  std::string what; // "xpos", "ypos", "width", "height"
  bool operator==(const NotFinite&) const = default;
};
struct OutsidePage {
  std::string field;
  std::string what; // "x" or "y"
  bool operator==(const OutsidePage&) const = default;
};
struct NonPositiveSize {
  std::string field;
  bool operator==(const NonPositiveSize&) const = default;
};
struct UnknownModus {
  std::string field;
  std::int64_t modus = 0;
  bool operator==(const UnknownModus&) const = default;
};
struct FeldnameEmpty {
  bool operator==(const FeldnameEmpty&) const = default;
};
struct FeldnameTooLong {
  std::string field; // the first 40 characters of the name
  std::uint64_t chars = 0;
  bool operator==(const FeldnameTooLong&) const = default;
};
struct DuplicateFeldname {
  std::string field;
  bool operator==(const DuplicateFeldname&) const = default;
};
struct EmptyBackground {
  std::int32_t page = 0;
  bool operator==(const EmptyBackground&) const = default;
};
struct EmptyKuerzel {
  bool operator==(const EmptyKuerzel&) const = default;
};
} // namespace invalid

using Invalid = std::variant<invalid::NotFinite, invalid::OutsidePage, invalid::NonPositiveSize, invalid::UnknownModus,
                             invalid::FeldnameEmpty, invalid::FeldnameTooLong, invalid::DuplicateFeldname,
                             invalid::EmptyBackground, invalid::EmptyKuerzel>;

// The text form of a finding, e.g. NotFinite { field: "Alter", what: "xpos" } or FeldnameEmpty.
std::string to_text(const Invalid& finding);
// Findings separated by ", " inside square brackets.
std::string to_text(const std::vector<Invalid>& findings);

// Success, or every finding in the order they were found (never an empty list).
corvella::Result<void, std::vector<Invalid>> validate(const Spec& spec);

// Whether a modus names an element type the practice system knows.
bool is_allowed_modus(std::int64_t modus);

// The placeholder name under which the practice system addresses a field: the name's words (split at
// runs of Unicode white space) joined by "_".
std::string briefkommando_safe(std::string_view feldname);

// A text in double quotes with backslash escapes, as finding and error texts show texts.
std::string quoted_text(std::string_view text);

// Page bounds: an A4 page with half a millimetre of tolerance.
inline constexpr double kPageWidthLimitMm = 210.5;
inline constexpr double kPageHeightLimitMm = 297.5;

} // namespace vireon::change
