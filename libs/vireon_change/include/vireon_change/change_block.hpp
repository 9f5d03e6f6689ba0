#pragma once

// Change blocks: the list of entries the practice server applies as one unit. Records created in a
// block have no idents yet; the block hands out temporary negative idents (-1, -2, ...) and later
// entries refer to them. BlockBuilder admits only the entity classes of form templates, numbers the
// entries, and checks the finished block as a whole (count, references, size).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"
#include "vireon_change/spec.hpp"

namespace vireon::change {

// One entry of a block. Field names follow the practice server's wire names.
struct Change {
  std::string class_;
  std::string changeClass; // "Insert" or "Update"
  std::optional<std::int64_t> ident;
  std::optional<std::string> propertiesAsJSON;
  std::optional<std::string> jsonOfNewState;
  std::string time;
  std::uint32_t changeID = 0;
  std::string userKuerzel;
  std::string clientId;

  // The wire's keys in this order; an absent ident or text is left out.
  static constexpr auto json_fields() {
    using R = Change;
    namespace record = corvella::record;
    return record::describe<R>("struct Change", corvella::Wording::Serde, record::required("class_", &R::class_),
                               record::required("changeClass", &R::changeClass), record::optional("ident", &R::ident),
                               record::optional("propertiesAsJSON", &R::propertiesAsJSON),
                               record::optional("jsonOfNewState", &R::jsonOfNewState),
                               record::required("time", &R::time), record::required("changeID", &R::changeID),
                               record::required("userKuerzel", &R::userKuerzel),
                               record::required("clientId", &R::clientId));
  }
  corvella::OrderedJson to_json() const { return corvella::record::write(*this); }
  bool operator==(const Change&) const = default;
};

// Who writes a block; every entry copies these three values. `time` is local time in the form
// "%Y-%m-%d %H:%M:%S %z".
struct Actor {
  std::string user_kuerzel;
  std::string client_id;
  std::string time;
};

// A prefill that a block leaves out because its element type takes none.
struct DroppedPrefill {
  std::string feldname;
  std::string format;
  std::int64_t modus = 0;
  bool operator==(const DroppedPrefill&) const = default;
};

struct Rendered {
  std::vector<Change> changes;
  std::vector<DroppedPrefill> dropped;
};

namespace render_error {
struct InvalidSpec {
  std::vector<Invalid> findings;
};
struct ClassNotAllowed {
  std::string class_name;
};
struct ReferenceBeforeInsert {
  std::int64_t ident = 0;
};
struct TooManyChanges {
  std::uint64_t count = 0;
};
struct TooLarge {
  std::uint64_t bytes = 0;
};
struct MissingTitle {};
struct BadPageNumber {
  std::int32_t page_number = 0;
};
} // namespace render_error

using RenderError = std::variant<render_error::InvalidSpec, render_error::ClassNotAllowed,
                                 render_error::ReferenceBeforeInsert, render_error::TooManyChanges,
                                 render_error::TooLarge, render_error::MissingTitle, render_error::BadPageNumber>;

// The text form, e.g. TooManyChanges(2001) or InvalidSpec([EmptyKuerzel, EmptyBackground { page: 1 }]).
std::string to_text(const RenderError& error);

inline constexpr std::size_t kMaxChanges = 2000;
inline constexpr std::size_t kMaxBlockBytes = 25'165'824; // 24 MiB

// The entity classes a form block may name (exact, case-sensitive).
bool is_allowed_class(std::string_view class_name);

// Properties of an entry: a JSON object (keys kept in ascending byte order, written compactly).
using Properties = corvella::Json;

class BlockBuilder {
 public:
  // The builder refers to the actor; the caller keeps it alive until finish().
  explicit BlockBuilder(const Actor& actor) : actor_(&actor) {}

  // Creates a record: returns its temporary ident (-1 for the first). A class outside the allowed list
  // is refused and leaves the builder unchanged. `properties` must be a JSON object (or null).
  corvella::Result<std::int64_t, RenderError> insert(std::string_view class_name, Properties properties);

  // Changes the record `ident`; "ident" in the properties is set to it.
  corvella::Result<void, RenderError> update(std::string_view class_name, std::int64_t ident, Properties properties);

  void drop(DroppedPrefill prefill) { dropped_.push_back(std::move(prefill)); }
  const std::vector<DroppedPrefill>& dropped() const { return dropped_; }
  std::size_t size() const { return changes_.size(); }

  // Checks the block (count, then references, then size) and hands out its entries.
  corvella::Result<std::vector<Change>, RenderError> finish() &&;

 private:
  Change entry(std::string_view class_name, const char* change_class, std::optional<std::int64_t> ident,
               const Properties& properties) const;

  std::vector<Change> changes_;
  std::vector<DroppedPrefill> dropped_;
  const Actor* actor_;
  std::int64_t counter_ = 0;
};

// The block text: a compact JSON array of the entries, each with its keys in declaration order and
// the absent optional keys left out.
std::string block_text(const std::vector<Change>& changes);

namespace negative_idents {
// Appends every negative integer that stands as the value of a key "ident" anywhere in `value`,
// depth first, object keys in key order.
void walk(const corvella::Json& value, std::vector<std::int64_t>& out);
} // namespace negative_idents

} // namespace vireon::change
