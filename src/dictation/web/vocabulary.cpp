/*
 * Carries out the vocabulary commands against the web platform. list, add, update and remove each
 * go through call, which fetches the token, forms the address with vocabulary_url, makes one
 * exchange with send and compares the status with the one the command expects. Another status goes
 * to error_from_response, which combines it with the refusal in the body. On success the command
 * reads its own record from the body, except remove, which expects none. Failures reach the caller
 * as a VocabularyError, most of them passed up by TRY.
 */
#include "dictation/web/vocabulary.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "dictation/core/wire.hpp"
#include "errors/ids.hpp"
#include "util/encoding.hpp"
#include "util/serde_record.hpp"

namespace corvella::dictation::vocabulary {

namespace {

// The order must match VocabularyLanguage: language_text uses the enumerator as an index, and
// read_language turns a position back into an enumerator.
constexpr std::array<std::string_view, 5> kLanguageTexts{"de", "en", "fr", "it", "bg"};

VocabularyError unreadable() {
  return VocabularyError::of(VocabularyError::Code::Unreadable);
}

// One call of a command: the token, the address, the exchange, and the exact success status.
Result<Answer, VocabularyError> call(const DictationAccess& access, std::string_view method,
                                     const VocabularyTarget& target, const std::optional<OrderedJson>& body,
                                     std::uint16_t success) {
  // The token comes first, so a signed-out person gets Unauthorized even when the address could
  // not be formed either.
  const std::string token = TRY(vocabulary_bearer(access));
  const auto base = access.base();
  // A missing base and an address that cannot be formed share one outcome, Invalid, and nothing is
  // sent.
  const auto url = base ? vocabulary_url(*base, target) : std::nullopt;
  if (!url) return fail(VocabularyError::of(VocabularyError::Code::Invalid));
  Answer answer = TRY(send(*access.http, method, *url, token, body));
  // The comparison is exact: a 200 for an add, which expects 201, becomes a server error with
  // status 200.
  if (answer.status != success) return fail(error_from_response(answer.status, answer.body));
  return answer;
}

} // namespace

std::string_view language_text(VocabularyLanguage language) {
  return kLanguageTexts[static_cast<std::size_t>(language)];
}

Result<VocabularyLanguage, JsonError> read_language(const Json& value) {
  return static_cast<VocabularyLanguage>(TRY(read_variant(value, kLanguageTexts)));
}

OrderedJson write_language(const VocabularyLanguage& language) {
  return OrderedJson(std::string(language_text(language)));
}

Result<VocabularyEntry, JsonError> VocabularyEntry::read(const Json& value) {
  return record::read_serde<VocabularyEntry>(value);
}
Result<VocabularyList, JsonError> VocabularyList::read(const Json& value) {
  return record::read_serde<VocabularyList>(value);
}
Result<NewVocabularyEntry, JsonError> NewVocabularyEntry::read(const Json& value) {
  return record::read_serde<NewVocabularyEntry>(value);
}
Result<VocabularyChange, JsonError> VocabularyChange::read(const Json& value) {
  return record::read_serde<VocabularyChange>(value);
}
Result<AddedBody, JsonError> AddedBody::read(const Json& value) {
  return record::read_serde<AddedBody>(value);
}
Result<UpdatedBody, JsonError> UpdatedBody::read(const Json& value) {
  return record::read_serde<UpdatedBody>(value);
}
Result<Refusal, JsonError> Refusal::read(const Json& value) {
  return record::read_serde<Refusal>(value);
}

// The table is indexed by the enumerator, so a new Code needs its text at the same position, and
// the array's size must grow with it.
std::string_view VocabularyError::code_text() const {
  static constexpr std::array<std::string_view, 11> codes{"UNAUTHORIZED", "FORBIDDEN",  "DUPLICATE",  "LIMIT",
                                                          "TOO_LONG",     "INVALID",    "NOT_FOUND",  "UNAVAILABLE",
                                                          "SERVER",       "UNREADABLE", "UNREACHABLE"};
  return codes[static_cast<std::size_t>(code)];
}

OrderedJson VocabularyError::to_json() const {
  OrderedJson out{{"code", std::string(code_text())}};
  // The status is written only for Server; the other codes carry 0, which would tell the front end
  // nothing.
  if (code == Code::Server) out["status"] = status;
  return out;
}

// AddTarget has no branch because it uses the plain collection address. A new kind of target would
// fall through to that address as well, so it needs a branch of its own.
std::optional<std::string> vocabulary_url(const WebUrl& base, const VocabularyTarget& target) {
  std::string reference = "/api/dictation/vocabulary";
  if (const auto* listed = std::get_if<ListTarget>(&target)) {
    reference += "?language=" + form_encode(language_text(listed->language));
  } else if (const auto* updated = std::get_if<UpdateTarget>(&target)) {
    // Encoding keeps a "/" or "?" inside the id from starting another segment or a query.
    reference += "/" + percent_encode_path_segment(updated->id);
  } else if (const auto* removed = std::get_if<RemoveTarget>(&target)) {
    reference += "/" + percent_encode_path_segment(removed->id);
  }
  const auto url = base.resolve(reference);
  if (!url) return std::nullopt;
  return url->text();
}

Result<Answer, VocabularyError> send(const DictationHttp& client, std::string_view method, const std::string& url,
                                     const std::string& token, const std::optional<OrderedJson>& body) {
  // A steady clock keeps the measured time right when the system's clock is set during the
  // exchange.
  const auto started = std::chrono::steady_clock::now();
  DictationCall request{std::string(method), url, token, std::nullopt};
  // List and remove pass no body, so the field stays unset for them.
  if (body) request.json_body = to_json_text(*body);
  auto response = client.send(request);
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // Status 0 marks a failure before any answer head came in; a failure with a status goes on to
  // the line that logs it.
  if (!response && response.error().status == 0) {
    spdlog::warn("[DICTATION] vocabulary {} → no response in {}ms", method, elapsed);
    return fail(VocabularyError::of(VocabularyError::Code::Unreachable));
  }
  // The head arrived (also when the body then broke off).
  const long status = response ? response->status : response.error().status;
  spdlog::info("[DICTATION] vocabulary {} → {} in {}ms", method, status, elapsed);
  // A body that broke off is Unreachable too, although the line above has already logged its
  // status, which may be 200.
  if (!response) return fail(VocabularyError::of(VocabularyError::Code::Unreachable));
  return Answer{static_cast<std::uint16_t>(status), std::move(response->body)};
}

// The status picks the group and the refusal's kind refines it. A body that cannot be read, or one
// with another error text, leaves kind empty; an empty kind equals none of the texts compared
// below, so the general case of that status applies.
VocabularyError error_from_response(std::uint16_t status, std::string_view body) {
  using Code = VocabularyError::Code;
  const auto refusal = read_body<Refusal>(body);
  std::optional<std::string> kind;
  if (refusal && refusal->error == "vocabulary") kind = refusal->kind;
  switch (status) {
    case 400:
      return VocabularyError::of(kind == "too_long" ? Code::TooLong : Code::Invalid);
    case 401:
      return VocabularyError::of(Code::Unauthorized);
    case 403:
      return VocabularyError::of(Code::Forbidden);
    case 404:
      // A 404 has two meanings: with kind "not_found" the entry is missing, without it the
      // vocabulary itself is unavailable.
      return VocabularyError::of(kind == "not_found" ? Code::NotFound : Code::Unavailable);
    case 409:
      if (kind == "limit") return VocabularyError::of(Code::Limit);
      if (kind == "duplicate") return VocabularyError::of(Code::Duplicate);
      // A conflict of an unknown kind keeps its number, so it is reported as SERVER with status
      // 409.
      return VocabularyError::server(status);
    case 503:
      // Treated like an exchange that got no answer, so the caller cannot tell the two apart by
      // the code.
      return VocabularyError::of(Code::Unreachable);
    default:
      return VocabularyError::server(status);
  }
}

// The status has been checked by call before this runs. Unreadable therefore means that the
// platform reported success but its entry could not be read, so the add may have taken effect.
Result<VocabularyEntry, VocabularyError> added_from_response(std::string_view body) {
  auto added = read_body<AddedBody>(body);
  if (!added) return fail(unreadable());
  return std::move(added->entry);
}

Result<VocabularyEntry, VocabularyError> updated_from_response(std::string_view body) {
  auto updated = read_body<UpdatedBody>(body);
  if (!updated) return fail(unreadable());
  return std::move(updated->entry);
}

// The reason the token could not be had is dropped here.
Result<std::string, VocabularyError> vocabulary_bearer(const DictationAccess& access) {
  auto token = access.web.access_token();
  if (!token) return fail(VocabularyError::of(VocabularyError::Code::Unauthorized));
  return std::move(token).value();
}

Result<VocabularyList, VocabularyError> list(const DictationAccess& access, VocabularyLanguage language) {
  const Answer answer = TRY(call(access, "GET", ListTarget{language}, std::nullopt, 200));
  auto listed = read_body<VocabularyList>(answer.body);
  if (!listed) return fail(unreadable());
  return std::move(listed).value();
}

Result<VocabularyEntry, VocabularyError> add(const DictationAccess& access, const NewVocabularyEntry& entry) {
  const Answer answer = TRY(call(access, "POST", AddTarget{}, entry.to_json(), 201));
  return added_from_response(answer.body);
}

Result<VocabularyEntry, VocabularyError> update(const DictationAccess& access, std::string_view id,
                                                const VocabularyChange& change) {
  // The id is checked before call runs, so a malformed one gives Invalid even when nobody is
  // signed in. The canonical form is what goes into the address.
  const auto canonical = parse_id("dictation", id);
  if (!canonical) return fail(VocabularyError::of(VocabularyError::Code::Invalid));
  const Answer answer = TRY(call(access, "PATCH", UpdateTarget{canonical.value()}, change.to_json(), 200));
  return updated_from_response(answer.body);
}

Result<void, VocabularyError> remove(const DictationAccess& access, std::string_view id) {
  const auto canonical = parse_id("dictation", id);
  if (!canonical) return fail(VocabularyError::of(VocabularyError::Code::Invalid));
  // Only the outcome counts: TRY passes a failure on, and the answer itself is discarded.
  TRY(call(access, "DELETE", RemoveTarget{canonical.value()}, std::nullopt, 204));
  return {};
}

} // namespace corvella::dictation::vocabulary
