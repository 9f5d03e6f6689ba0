#pragma once

// The dictation history the web platform keeps for the person: the save of one finished dictation,
// and one page of entries (searched, filtered by outcome), the removal of one entry and of all, for
// the front end. Each is one exchange under "/api/dictation/transcripts"; nothing is kept, cached or
// retried here, and the paging cursor is the web platform's, passed through unchanged.
//
//   auto page = TRY(history::list(access, cursor, query, filter));    // HistoryError on failure
//   history::save_history(access, {text, session_id, Outcome::Inserted, Language::De});
//
// Every exchange writes one line with its method, status and milliseconds; a token never reaches a
// log line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/core/language.hpp"
#include "dictation/core/typing.hpp"
#include "dictation/web/http_client.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::dictation::history {

// How a stored dictation ended, as the history writes it: the wire names of Outcome.
Result<Outcome, JsonError> read_outcome(const Json& value);
OrderedJson write_outcome(const Outcome& outcome);

// The outcome filter of a search.
enum class HistoryFilter { Typed, NotTyped };
Result<HistoryFilter, JsonError> read_filter(const Json& value);
std::string_view filter_text(HistoryFilter filter);

struct HistoryItem {
  std::string id;
  std::string text;
  Outcome outcome = Outcome::Inserted;
  Language language = Language::Auto;
  // As the web platform writes it; never parsed.
  std::string created_at;

  static constexpr auto json_fields() {
    using R = HistoryItem;
    return record::describe<R>(
        "struct HistoryItem", Wording::Serde, record::required("id", &R::id), record::required("text", &R::text),
        record::required("outcome", &R::outcome).read_with(&read_outcome).write_with(&write_outcome),
        record::required("language", &R::language).read_with(&read_language).write_with(&write_language),
        record::required("createdAt", &R::created_at));
  }
  static Result<HistoryItem, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const HistoryItem&) const = default;
};

// Where the next page starts; opaque to the program.
struct HistoryCursor {
  std::string before;
  std::string before_id;

  static constexpr auto json_fields() {
    using R = HistoryCursor;
    return record::describe<R>("struct HistoryCursor", Wording::Serde, record::required("before", &R::before),
                               record::required("beforeId", &R::before_id));
  }
  static Result<HistoryCursor, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const HistoryCursor&) const = default;
};

struct HistoryPage {
  std::vector<HistoryItem> items;
  std::optional<HistoryCursor> next_cursor;

  static constexpr auto json_fields() {
    using R = HistoryPage;
    return record::describe<R>("struct HistoryPage", Wording::Serde, record::required("items", &R::items),
                               record::nullable("nextCursor", &R::next_cursor));
  }
  static Result<HistoryPage, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
};

struct DeletedBody {
  std::uint32_t deleted = 0;

  static constexpr auto json_fields() {
    using R = DeletedBody;
    return record::describe<R>("struct DeletedBody", Wording::Serde, record::required("deleted", &R::deleted));
  }
  static Result<DeletedBody, JsonError> read(const Json& value);
};

// What the web platform may send with a 404.
struct ApiErrorBody {
  std::string error;

  static constexpr auto json_fields() {
    using R = ApiErrorBody;
    return record::describe<R>("struct ApiErrorBody", Wording::Serde, record::required("error", &R::error));
  }
  static Result<ApiErrorBody, JsonError> read(const Json& value);
};

// The failure of the history commands: {"code": ...}, and for SERVER {"code":"SERVER","status":502}.
struct HistoryError {
  enum class Code { Unauthorized, Forbidden, NotFound, Unavailable, Invalid, Server, Unreadable, Unreachable };
  Code code = Code::Invalid;
  std::uint16_t status = 0; // SERVER only

  static HistoryError of(Code code) { return {code, 0}; }
  static HistoryError server(std::uint16_t status) { return {Code::Server, status}; }
  std::string_view code_text() const;
  OrderedJson to_json() const;
  bool operator==(const HistoryError&) const = default;
};

// What a history URL addresses: the search, one entry (its canonical id) or all entries.
struct SearchTarget {};
struct OneTarget {
  std::string id;
};
struct AllTarget {};
using HistoryTarget = std::variant<SearchTarget, OneTarget, AllTarget>;

// "/api/dictation/transcripts/search", or "/api/dictation/transcripts" with the one query pair id=...
// or all=true, on the base's scheme, host and port; none when it cannot be formed.
std::optional<std::string> history_url(const WebUrl& base, const HistoryTarget& target);

// {"cursor":{...},"outcome":...,"q":...}, each only when given (q only when not empty once trimmed).
OrderedJson search_body(const std::optional<HistoryCursor>& cursor, const std::optional<std::string>& query,
                        const std::optional<HistoryFilter>& filter);

struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// One exchange with the bearer token and the client's limit: the status and the body, or UNREACHABLE.
// Logs "[DICTATION] history {method} → {status} in {ms}ms" (and an error line for 400), or the warning
// "[DICTATION] history {method} → no response in {ms}ms".
Result<Answer, HistoryError> send(const DictationHttp& client, std::string_view method, const std::string& url,
                                  const std::string& token, const std::optional<OrderedJson>& body);

// The deletion of one entry or all: the `deleted` count of a 200.
Result<std::uint32_t, HistoryError> delete_(const HistoryTarget& target, const DictationHttp& client,
                                            const WebUrl& base, const std::string& token);

// A status that is not the call's success; the body is read only for 404.
HistoryError error_from_response(std::uint16_t status, std::string_view body);

// The person's token; any failure is UNAUTHORIZED.
Result<std::string, HistoryError> history_bearer(const DictationAccess& access);

// The bodies of dictation_history_list, dictation_history_remove and dictation_history_remove_all.
Result<HistoryPage, HistoryError> list(const DictationAccess& access, const std::optional<HistoryCursor>& cursor,
                                       const std::optional<std::string>& query,
                                       const std::optional<HistoryFilter>& filter);
// `id` must be a UUID (any usual spelling, sent canonical); INVALID without any request otherwise.
Result<std::uint32_t, HistoryError> remove_one(const DictationAccess& access, std::string_view id);
Result<std::uint32_t, HistoryError> remove_all(const DictationAccess& access);

// One finished dictation as the save step stores it.
struct SavedEntry {
  std::string text;
  std::optional<std::string> session_id;
  Outcome outcome = Outcome::Inserted;
  Language language = Language::Auto;

  // Keys in lexical order, which is how the web platform's own writer orders them.
  static constexpr auto json_fields() {
    using R = SavedEntry;
    return record::describe<R>("struct SavedEntry", Wording::Serde,
                               record::required("language", &R::language).write_with(&write_language),
                               record::required("outcome", &R::outcome).write_with(&write_outcome),
                               record::nullable("sessionId", &R::session_id), record::required("text", &R::text));
  }
};

// {"language","outcome","sessionId","text"}: sorted keys, sessionId null when there is none, the text
// unchanged.
std::string saved_entry_body(const SavedEntry& entry);

// The save step of a finished dictation, run by the dictation task as a detached job: one POST to
// "/api/dictation/transcripts". It only logs how that went: "[DICTATION] history saved" for 201, else the
// warning "[DICTATION] history not saved: {}" with the URL's, the token's or the client's error text, or
// "status 200 OK".
void save_history(const DictationAccess& access, const SavedEntry& entry);

} // namespace corvella::dictation::history
