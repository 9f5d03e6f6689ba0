/*
 * Keeps the staged scripts in a map under a reader-writer lock and turns a Proposal into JSON and
 * back. An entry begins with stage, whose id Proposal::of joins to the preview's fields; to_json
 * writes the result, and parse_proposal recovers it from a tool result's data. The id is then the
 * only link back to the staged copy, which find leaves in place and take or forget removes.
 */
#include "local_actions/proposals.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "util/random.hpp"

namespace corvella::local_actions {

namespace {

using TextMap = std::map<std::string, std::string>;

// Positions matter: the first six are strings and the last is the map, in the member order of
// Proposal. Changing the order here means changing read_fields and the index checks in
// Proposal::read as well.
constexpr std::array<std::string_view, 7> kFields = {"request_id", "recipe_id", "integration", "title",
                                                     "summary",    "script",    "resolved"};

// Needs all seven pointers set, since it dereferences them unchecked. The aggregate is filled by
// position, so a swapped index would compile and put a text in the wrong field.
Result<Proposal, JsonError> read_fields(const std::array<const Json*, 7>& values) {
  std::array<std::string, 6> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = TRY(serde::Read<std::string>::read(*values[i]));
  auto resolved = TRY(serde::Read<TextMap>::read(*values[6]));
  return Proposal{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                  std::move(texts[4]), std::move(texts[5]), std::move(resolved)};
}

} // namespace

Json Proposal::to_json() const {
  // Starting from an empty object keeps a proposal without placeholders written as {} rather than
  // null, which the map reader expects.
  Json values = Json::object();
  for (const auto& [name, value] : resolved) values[name] = value;
  return Json{{"request_id", request_id}, {"recipe_id", recipe_id}, {"integration", integration},   {"title", title},
              {"summary", summary},       {"script", script},       {"resolved", std::move(values)}};
}

Result<Proposal, JsonError> Proposal::read(const Json& value) {
  std::array<const Json*, 7> values{};
  if (value.is_array()) {
    if (value.size() != kFields.size()) {
      return fail(JsonError{fmt::format("invalid length {}, expected struct Proposal with 7 elements", value.size()),
                            std::nullopt});
    }
    // The length test above makes every index valid, so no pointer stays null here.
    for (std::size_t i = 0; i < kFields.size(); ++i) values[i] = &value[i];
    return read_fields(values);
  }
  if (!value.is_object()) return fail(serde::invalid_type(value, "struct Proposal"));
  // Each value is checked as its key is met (keys in ascending order); missing keys are named after the
  // walk, in field order.
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      // Checking during the walk decides which error wins: an object holding only "title": 5 fails
      // for the type of its title, not for the missing "request_id".
      if (i < 6 && !member.is_string()) return fail(serde::invalid_type(member, "a string"));
      // Parsed only for its error; read_fields parses the map again for the value.
      if (i == 6) TRY(serde::Read<TextMap>::read(member));
      values[i] = &member;
    }
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (values[i] == nullptr) return fail(serde::missing_field(kFields[i]));
  }
  return read_fields(values);
}

Proposal Proposal::of(std::string request_id, const ScriptPreview& preview) {
  return Proposal{std::move(request_id), preview.recipe_id, preview.integration, preview.title,
                  preview.summary,       preview.script,    preview.resolved};
}

std::string Proposals::stage(ScriptPreview preview) {
  // Made before the lock is taken, so other threads don't wait for it.
  std::string id = uuid_v4();
  std::unique_lock lock(mutex_);
  staged_.insert_or_assign(id, std::move(preview));
  return id;
}

std::optional<ScriptPreview> Proposals::find(std::string_view request_id) const {
  std::shared_lock lock(mutex_);
  auto found = staged_.find(std::string(request_id));
  if (found == staged_.end()) return std::nullopt;
  // The copy is made while the shared lock is still held, so a concurrent take or forget can't
  // pull the entry away midway.
  return found->second;
}

// Lookup and removal happen under one exclusive lock, so of two callers with the same id just one
// gets the preview and the other gets nothing.
std::optional<ScriptPreview> Proposals::take(std::string_view request_id) {
  std::unique_lock lock(mutex_);
  auto found = staged_.find(std::string(request_id));
  if (found == staged_.end()) return std::nullopt;
  ScriptPreview preview = std::move(found->second);
  staged_.erase(found);
  return preview;
}

void Proposals::forget(std::string_view request_id) {
  std::unique_lock lock(mutex_);
  staged_.erase(std::string(request_id));
}

std::size_t Proposals::size() const {
  std::shared_lock lock(mutex_);
  return staged_.size();
}

std::optional<Proposal> parse_proposal(const engine::ToolResult& result) {
  if (!result.data || !result.data->is_object()) return std::nullopt;
  const auto member = result.data->find("local_action_proposal");
  if (member == result.data->end()) return std::nullopt;
  auto proposal = Proposal::read(*member);
  // The reason for the failure is dropped; callers can't tell a malformed proposal from an absent
  // one.
  if (!proposal) return std::nullopt;
  return std::move(proposal).value();
}

} // namespace corvella::local_actions
