/*
 * Collects the inserts and updates of one change block, hands out descending idents for new
 * records and turns the block into JSON text. Callers queue changes through insert and update, and
 * put the ident an insert returned into the properties of later changes that refer to it. finish
 * then checks the number of changes, the order of references and the size of the text before it
 * gives the list away.
 */
#include "vireon_change/change_block.hpp"

#include <algorithm>
#include <array>

namespace vireon::change {

using corvella::fail;
using corvella::Json;
using corvella::OrderedJson;
using corvella::Result;

namespace {

// std::visit needs a matching overload for each alternative of RenderError, so a new kind of error
// must get one here. Findings keep their own brackets: one empty field name gives
// InvalidSpec([FeldnameEmpty]).
struct ErrorText {
  std::string operator()(const render_error::InvalidSpec& e) const {
    return "InvalidSpec(" + to_text(e.findings) + ")";
  }
  std::string operator()(const render_error::ClassNotAllowed& e) const {
    return "ClassNotAllowed(" + quoted_text(e.class_name) + ")";
  }
  std::string operator()(const render_error::ReferenceBeforeInsert& e) const {
    return "ReferenceBeforeInsert(" + std::to_string(e.ident) + ")";
  }
  std::string operator()(const render_error::TooManyChanges& e) const {
    return "TooManyChanges(" + std::to_string(e.count) + ")";
  }
  std::string operator()(const render_error::TooLarge& e) const { return "TooLarge(" + std::to_string(e.bytes) + ")"; }
  std::string operator()(const render_error::MissingTitle&) const { return "MissingTitle"; }
  std::string operator()(const render_error::BadPageNumber& e) const {
    return "BadPageNumber(" + std::to_string(e.page_number) + ")";
  }
};

// The top-level "ident" of a properties object, when it is an integer that fits 64 signed bits.
std::optional<std::int64_t> top_level_ident(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("ident");
  if (it == value.end()) return std::nullopt;
  auto ident = corvella::read_json_integer(*it, INT64_MIN, INT64_MAX);
  if (!ident) return std::nullopt;
  return *ident;
}

} // namespace

std::string to_text(const RenderError& error) {
  return std::visit(ErrorText{}, error);
}

// The comparison is exact, case included: "CustomFormularPage" passes, "CustomformularPage" does
// not.
bool is_allowed_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 5> kAllowed = {"Formulartyp", "EpaUploadVorlage", "CustomFormularPage",
                                                               "CustomFormularBGImage", "CustomFormularElement"};
  return std::find(kAllowed.begin(), kAllowed.end(), class_name) != kAllowed.end();
}

Change BlockBuilder::entry(std::string_view class_name, const char* change_class, std::optional<std::int64_t> ident,
                           const Properties& properties) const {
  Change c;
  c.class_ = std::string(class_name);
  c.changeClass = change_class;
  c.ident = ident;
  c.propertiesAsJSON = corvella::to_json_text(properties);
  c.time = actor_->time;
  // Numbered from the changes already queued, so an entry must be built before it is appended: the
  // first gets 1, the third 3.
  c.changeID = static_cast<std::uint32_t>(changes_.size() + 1);
  c.userKuerzel = actor_->user_kuerzel;
  c.clientId = actor_->client_id;
  return c;
}

// Takes the ident one below the last: with counter_ at -4 the new record gets -5. It goes into the
// properties, replacing one given there, while the change's own ident stays empty. A refused class
// uses up no ident.
Result<std::int64_t, RenderError> BlockBuilder::insert(std::string_view class_name, Properties properties) {
  if (!is_allowed_class(class_name)) return fail(RenderError{render_error::ClassNotAllowed{std::string(class_name)}});
  if (properties.is_null()) properties = Json::object();
  std::int64_t ident = counter_ - 1;
  properties["ident"] = ident;
  changes_.push_back(entry(class_name, "Insert", std::nullopt, properties));
  counter_ = ident;
  return ident;
}

// Unlike an insert, the change carries its ident both in its own member and in the properties.
// finish looks at the latter, so a negative ident here needs an earlier insert in the same block.
Result<void, RenderError> BlockBuilder::update(std::string_view class_name, std::int64_t ident, Properties properties) {
  if (!is_allowed_class(class_name)) return fail(RenderError{render_error::ClassNotAllowed{std::string(class_name)}});
  if (properties.is_null()) properties = Json::object();
  properties["ident"] = ident;
  changes_.push_back(entry(class_name, "Update", ident, properties));
  return {};
}

Result<std::vector<Change>, RenderError> BlockBuilder::finish() && {
  if (changes_.size() > kMaxChanges) return fail(RenderError{render_error::TooManyChanges{changes_.size()}});

  // Idents of the inserts passed so far, in block order. An insert of -2 that mentions -1 passes
  // after the insert of -1; placed ahead of it, it fails with ReferenceBeforeInsert(-1).
  std::vector<std::int64_t> known;
  for (const auto& change : changes_) {
    const std::optional<std::string>& text = change.propertiesAsJSON ? change.propertiesAsJSON : change.jsonOfNewState;
    if (!text) continue;
    auto parsed = corvella::parse_json(*text);
    if (!parsed) continue; // unreadable texts pass through unchecked
    const bool is_insert = change.changeClass == "Insert";
    const std::optional<std::int64_t> own = top_level_ident(*parsed);

    std::vector<std::int64_t> references;
    negative_idents::walk(*parsed, references);
    for (std::int64_t reference : references) {
      // An insert names its own ident in its properties, which is no reference to an earlier
      // record. An update gets no such exemption.
      if (is_insert && own == reference) continue;
      if (std::find(known.begin(), known.end(), reference) == known.end()) {
        return fail(RenderError{render_error::ReferenceBeforeInsert{reference}});
      }
    }
    if (is_insert && change.propertiesAsJSON && own) known.push_back(*own);
  }

  const std::size_t bytes = block_text(changes_).size();
  if (bytes > kMaxBlockBytes) return fail(RenderError{render_error::TooLarge{bytes}});
  return std::move(changes_);
}

std::string block_text(const std::vector<Change>& changes) {
  std::string out = "[";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) out += ',';
    out += corvella::to_json_text(changes[i].to_json());
  }
  out += ']';
  return out;
}

namespace negative_idents {

void walk(const Json& value, std::vector<std::int64_t>& out) {
  if (value.is_array()) {
    for (const auto& item : value) walk(item, out);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Non-negative integers are parsed as unsigned; a huge one read as a signed 64-bit value
      // could come out negative, so unsigned values are ruled out before the sign test.
      if (it.key() == "ident" && it.value().is_number_integer() && !it.value().is_number_unsigned() &&
          it.value().get<std::int64_t>() < 0) {
        out.push_back(it.value().get<std::int64_t>());
      }
      walk(it.value(), out);
    }
  }
}

} // namespace negative_idents

} // namespace vireon::change
