#pragma once

// Local actions the model proposed: the staged scripts waiting for a person's answer, and the Proposal
// record through which the local-action tool reports one to the engine inside its tool result.
//
// The tool stages the prepared preview under a fresh request id (a random UUID); the engine's approval
// step takes it out to run exactly that staged copy, or forgets it when it will not run. Entries carry
// no time stamp: one that is neither taken nor forgotten stays until the program exits.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/tool.hpp"
#include "local_actions/preview.hpp"

namespace corvella::local_actions {

struct Proposal {
  std::string request_id;
  std::string recipe_id;
  std::string integration;
  std::string title;
  std::string summary;
  std::string script;
  PlaceholderValues resolved;

  // The object with the seven keys (in ascending key order, as free-form values are written).
  Json to_json() const;
  // The object form (all seven keys required, other keys passed over) or the seven values as an array
  // in field order; a value of the wrong type, a missing key or an array of another length fails.
  static Result<Proposal, JsonError> read(const Json& value);

  // The request id followed by the preview's six fields.
  static Proposal of(std::string request_id, const ScriptPreview& preview);
  bool operator==(const Proposal&) const = default;
};

// The staged previews by request id.
class Proposals {
 public:
  Proposals() = default;
  Proposals(const Proposals&) = delete;
  Proposals& operator=(const Proposals&) = delete;

  // Stages the preview under a new random request id and answers the id.
  std::string stage(ScriptPreview preview);
  // A copy of the staged preview, left staged; nothing when the id is not staged.
  std::optional<ScriptPreview> find(std::string_view request_id) const;
  // Removes and answers the staged preview; nothing when the id is not staged.
  std::optional<ScriptPreview> take(std::string_view request_id);
  // Removes the entry if there is one.
  void forget(std::string_view request_id);
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, ScriptPreview> staged_;
};

// The proposal in a tool result's data under "local_action_proposal"; nothing when there is no data,
// no such member or it cannot be read.
std::optional<Proposal> parse_proposal(const engine::ToolResult& result);

} // namespace corvella::local_actions
