/*
 * Turns a history command into one HTTP exchange and its result into a value or a HistoryError.
 * list, remove_one and remove_all get the token from history_bearer, form the address with
 * history_url, run send, and check the status before parsing the body. A status other than 200
 * goes to error_from_response, while a 200 whose body does not parse becomes Unreadable.
 * save_history calls the client directly instead of send and reports only to the log. Apart from
 * constant text tables the functions share no state; the token source, base URL and client arrive
 * in DictationAccess.
 */
#include "dictation/web/history.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "dictation/core/wire.hpp"
#include "errors/ids.hpp"
#include "util/encoding.hpp"
#include "util/serde_record.hpp"
#include "util/text.hpp"

namespace corvella::dictation::history {

namespace {

// read_outcome casts the position found here straight to Outcome, so the order must follow the
// enumerators: "kept" at 1 gives the Outcome whose value is 1. Writing takes its text from
// outcome_text instead, so a new outcome has to be added in both places.
constexpr std::array<std::string_view, 3> kOutcomeTexts{"inserted", "kept", "not_typed"};
// Used in both directions: "not_typed" is read as position 1, which is HistoryFilter::NotTyped,
// and filter_text indexes back with the same 1. Reordering only the enum or only this table would
// swap the filters.
constexpr std::array<std::string_view, 2> kFilterTexts{"typed", "not_typed"};

// Truncates, so 1999 microseconds count as 1. The unsigned cast relies on the steady clock, whose
// later reading is never below an earlier one.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace

Result<Outcome, JsonError> read_outcome(const Json& value) {
  return static_cast<Outcome>(TRY(read_variant(value, kOutcomeTexts)));
}

OrderedJson write_outcome(const Outcome& outcome) {
  return OrderedJson(std::string(outcome_text(outcome)));
}

Result<HistoryFilter, JsonError> read_filter(const Json& value) {
  return static_cast<HistoryFilter>(TRY(read_variant(value, kFilterTexts)));
}

std::string_view filter_text(HistoryFilter filter) {
  return kFilterTexts[static_cast<std::size_t>(filter)];
}

Result<HistoryItem, JsonError> HistoryItem::read(const Json& value) {
  return record::read_serde<HistoryItem>(value);
}
Result<HistoryCursor, JsonError> HistoryCursor::read(const Json& value) {
  return record::read_serde<HistoryCursor>(value);
}
Result<HistoryPage, JsonError> HistoryPage::read(const Json& value) {
  return record::read_serde<HistoryPage>(value);
}
Result<DeletedBody, JsonError> DeletedBody::read(const Json& value) {
  return record::read_serde<DeletedBody>(value);
}
Result<ApiErrorBody, JsonError> ApiErrorBody::read(const Json& value) {
  return record::read_serde<ApiErrorBody>(value);
}

std::string_view HistoryError::code_text() const {
  // Follows the order of Code: Invalid has the value 4 and picks "INVALID". A new code needs its
  // text at the same position, or the index picks a wrong text or runs past the end.
  static constexpr std::array<std::string_view, 8> codes{"UNAUTHORIZED", "FORBIDDEN", "NOT_FOUND",  "UNAVAILABLE",
                                                         "INVALID",      "SERVER",    "UNREADABLE", "UNREACHABLE"};
  return codes[static_cast<std::size_t>(code)];
}

OrderedJson HistoryError::to_json() const {
  OrderedJson out{{"code", std::string(code_text())}};
  if (code == Code::Server) out["status"] = status;
  return out;
}

std::optional<std::string> history_url(const WebUrl& base, const HistoryTarget& target) {
  std::string reference;
  if (std::holds_alternative<SearchTarget>(target)) {
    reference = "/api/dictation/transcripts/search";
  } else if (const auto* one = std::get_if<OneTarget>(&target)) {
    reference = "/api/dictation/transcripts?id=" + form_encode(one->id);
  } else {
    // Reached by whatever is neither a search nor one entry. A new alternative in HistoryTarget
    // needs its own branch above, or a DELETE for it would address all entries.
    reference = "/api/dictation/transcripts?all=true";
  }
  const auto url = base.resolve(reference);
  if (!url) return std::nullopt;
  return url->text();
}

OrderedJson search_body(const std::optional<HistoryCursor>& cursor, const std::optional<std::string>& query,
                        const std::optional<HistoryFilter>& filter) {
  // Starts as an object so that a first page without query or filter still sends {}.
  OrderedJson body = OrderedJson::object();
  if (cursor) body["cursor"] = cursor->to_json();
  if (filter) body["outcome"] = std::string(filter_text(*filter));
  if (query) {
    // A view into *query, copied into the body while the query is still alive. "  tea " is sent as
    // "tea"; a query of spaces alone leaves q out, the same as no query.
    const std::string_view trimmed = trim_unicode(*query);
    if (!trimmed.empty()) body["q"] = std::string(trimmed);
  }
  return body;
}

Result<Answer, HistoryError> send(const DictationHttp& client, std::string_view method, const std::string& url,
                                  const std::string& token, const std::optional<OrderedJson>& body) {
  const auto started = std::chrono::steady_clock::now();
  DictationCall call{std::string(method), url, token, std::nullopt};
  if (body) call.json_body = to_json_text(*body);
  auto response = client.send(call);
  const auto elapsed = whole_milliseconds(std::chrono::steady_clock::now() - started);
  // An error with status 0 means that no response head came. An error with another status means
  // the head arrived but the exchange still failed, so that status is logged below first.
  if (!response && response.error().status == 0) {
    spdlog::warn("[DICTATION] history {} → no response in {}ms", method, elapsed);
    return fail(HistoryError::of(HistoryError::Code::Unreachable));
  }
  // The head arrived (also when the body then broke off).
  const long status = response ? response->status : response.error().status;
  spdlog::info("[DICTATION] history {} → {} in {}ms", method, status, elapsed);
  if (status == 400) spdlog::error("[DICTATION] history {}: the web refused this app's request as invalid", method);
  // Comes after the logging on purpose: a 200 whose body broke off is logged as 200, yet the
  // caller gets Unreachable because there is no complete body to read.
  if (!response) return fail(HistoryError::of(HistoryError::Code::Unreachable));
  return Answer{static_cast<std::uint16_t>(status), std::move(response->body)};
}

Result<std::uint32_t, HistoryError> delete_(const HistoryTarget& target, const DictationHttp& client,
                                            const WebUrl& base, const std::string& token) {
  const auto url = history_url(base, target);
  if (!url) return fail(HistoryError::of(HistoryError::Code::Invalid));
  const Answer answer = TRY(send(client, "DELETE", *url, token, std::nullopt));
  // Only 200 counts as success. A 204, for instance, passes through error_from_response to its
  // default case and becomes SERVER with status 204.
  if (answer.status != 200) return fail(error_from_response(answer.status, answer.body));
  const auto deleted = read_body<DeletedBody>(answer.body);
  if (!deleted) return fail(HistoryError::of(HistoryError::Code::Unreadable));
  return deleted->deleted;
}

HistoryError error_from_response(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 400:
      return HistoryError::of(HistoryError::Code::Invalid);
    case 401:
      return HistoryError::of(HistoryError::Code::Unauthorized);
    case 403:
      return HistoryError::of(HistoryError::Code::Forbidden);
    case 404: {
      // Two meanings share the 404: the body {"error":"not_found"} says the entry does not exist,
      // while another error text or a body that does not parse gives Unavailable.
      const auto refusal = read_body<ApiErrorBody>(body);
      return HistoryError::of(refusal && refusal->error == "not_found" ? HistoryError::Code::NotFound
                                                                       : HistoryError::Code::Unavailable);
    }
    default:
      return HistoryError::server(status);
  }
}

Result<std::string, HistoryError> history_bearer(const DictationAccess& access) {
  auto token = access.web.access_token();
  if (!token) return fail(HistoryError::of(HistoryError::Code::Unauthorized));
  return std::move(token).value();
}

Result<HistoryPage, HistoryError> list(const DictationAccess& access, const std::optional<HistoryCursor>& cursor,
                                       const std::optional<std::string>& query,
                                       const std::optional<HistoryFilter>& filter) {
  // The token comes before the address, so when both fail the caller sees Unauthorized, not
  // Invalid.
  const std::string token = TRY(history_bearer(access));
  const auto base = access.base();
  const auto url = base ? history_url(*base, SearchTarget{}) : std::nullopt;
  if (!url) return fail(HistoryError::of(HistoryError::Code::Invalid));
  const Answer answer = TRY(send(*access.http, "POST", *url, token, search_body(cursor, query, filter)));
  if (answer.status != 200) return fail(error_from_response(answer.status, answer.body));
  auto page = read_body<HistoryPage>(answer.body);
  if (!page) return fail(HistoryError::of(HistoryError::Code::Unreadable));
  return std::move(page).value();
}

Result<std::uint32_t, HistoryError> remove_one(const DictationAccess& access, std::string_view id) {
  // Checked before the token is fetched, so a malformed id gives Invalid even when nobody is
  // signed in.
  const auto canonical = parse_id("dictation", id);
  if (!canonical) return fail(HistoryError::of(HistoryError::Code::Invalid));
  const std::string token = TRY(history_bearer(access));
  const auto base = access.base();
  if (!base) return fail(HistoryError::of(HistoryError::Code::Invalid));
  return delete_(OneTarget{canonical.value()}, *access.http, *base, token);
}

Result<std::uint32_t, HistoryError> remove_all(const DictationAccess& access) {
  const std::string token = TRY(history_bearer(access));
  const auto base = access.base();
  if (!base) return fail(HistoryError::of(HistoryError::Code::Invalid));
  return delete_(AllTarget{}, *access.http, *base, token);
}

std::string saved_entry_body(const SavedEntry& entry) {
  return to_json_text(record::write(entry));
}

void save_history(const DictationAccess& access, const SavedEntry& entry) {
  const std::string body = saved_entry_body(entry);
  // The same absolute path the list and the removals use, so a base with a folder path never stores
  // entries where the list does not look.
  const auto url = web_address(access, "/api/dictation/transcripts");
  if (!url) {
    spdlog::warn("[DICTATION] history not saved: the web platform URL cannot serve as a base");
    return;
  }
  const auto token = access.web.access_token();
  if (!token) {
    spdlog::warn("[DICTATION] history not saved: {}", token.error().message());
    return;
  }
  // Sets no timeout, so the client's own request limit applies.
  DictationCall call{"POST", *url, token.value(), body};
  const auto response = access.http->send(call);
  if (!response) {
    spdlog::warn("[DICTATION] history not saved: {}", response.error().message);
    return;
  }
  // Only 201 means stored; a 200 falls through to the warning.
  if (response->status == 201) {
    spdlog::info("[DICTATION] history saved");
    return;
  }
  spdlog::warn("[DICTATION] history not saved: status {}", status_with_reason(response->status));
}

} // namespace corvella::dictation::history
