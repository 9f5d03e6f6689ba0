#pragma once

// Forms run events: the report of a batch of forms planned or imported in one call, as
// newline-delimited JSON. Every line is one compact object with "v" (the format version) and "event",
// its keys in ascending byte order at every level.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace vireon::change::run_events {

inline constexpr int kVersion = 1;

enum class FormStatus { Planned, Imported, Updated, Refused, Failed, NotAttempted };
enum class ReloadKind { NotNeeded, Server, Schemaversion, Failed };

std::string_view to_text(FormStatus status);
std::string_view to_text(ReloadKind kind);

// The outcome of one form, the input of "form_done".
struct FormOutcome {
  std::string file;
  FormStatus status = FormStatus::Planned;
  std::optional<std::string> kuerzel;
  std::string title;
  std::uint32_t pages = 0;
  std::uint32_t fields = 0;
  std::uint32_t kommandos = 0;
  std::uint32_t undecided = 0;
  std::uint32_t kept_edited = 0;
  std::string reason; // shown only for refused, failed and not_attempted
};

// One page's fields as (feldname, prefill) pairs, for `prefills_of`.
struct PagePrefills {
  std::int32_t page_number = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> fields;
};

// The envelope ("v", "event") plus every key of an object payload.
corvella::Json event(std::string_view kind, const corvella::Json& payload);

// The text form of an event: compact JSON, UTF-8 as it is, followed by one line feed.
std::string line(const corvella::Json& event);

corvella::Json batch_start(std::string_view mode, bool update, std::uint64_t files, std::string_view host,
                           std::string_view database, std::string_view kundennummer, std::string_view plan_id);
corvella::Json form_start(std::uint64_t i, std::uint64_t n, std::string_view file);
// One "prefill" event per field that has a prefill (an empty prefill included), in page and field order.
std::vector<corvella::Json> prefills_of(std::string_view file, const std::vector<PagePrefills>& pages);
corvella::Json form_done(std::uint64_t i, std::uint64_t n, const FormOutcome& outcome);
corvella::Json batch_done(const std::vector<FormStatus>& statuses, bool needs_owner, ReloadKind reload);

} // namespace vireon::change::run_events
