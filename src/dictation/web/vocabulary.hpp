#pragma once

// The person's dictation vocabulary on the web platform, one per language: words and phrases with the
// ways they may sound. Four calls for the front end (list, add, update, remove), each one exchange under
// "/api/dictation/vocabulary"; nothing is kept, cached or retried here.
//
//   auto list = TRY(vocabulary::list(access, VocabularyLanguage::De));   // VocabularyError on failure
//
// Every exchange writes one line with its method, status and milliseconds; a token never reaches a
// log line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/web/http_client.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::dictation::vocabulary {

// The language of a vocabulary: no automatic choice here.
enum class VocabularyLanguage { De, En, Fr, It, Bg };
std::string_view language_text(VocabularyLanguage language);
Result<VocabularyLanguage, JsonError> read_language(const Json& value);
OrderedJson write_language(const VocabularyLanguage& language);

struct VocabularyEntry {
  std::string id;
  std::string content;
  std::vector<std::string> sounds_like;

  static constexpr auto json_fields() {
    using R = VocabularyEntry;
    return record::describe<R>("struct VocabularyEntry", Wording::Serde, record::required("id", &R::id),
                               record::required("content", &R::content),
                               record::omittable("soundsLike", &R::sounds_like));
  }
  static Result<VocabularyEntry, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const VocabularyEntry&) const = default;
};

struct VocabularyList {
  VocabularyLanguage language = VocabularyLanguage::De;
  // The web platform's entry limit, passed on unchanged.
  std::uint32_t limit = 0;
  std::vector<VocabularyEntry> entries;

  static constexpr auto json_fields() {
    using R = VocabularyList;
    return record::describe<R>(
        "struct VocabularyList", Wording::Serde,
        record::required("language", &R::language).read_with(&read_language).write_with(&write_language),
        record::required("limit", &R::limit), record::required("entries", &R::entries));
  }
  static Result<VocabularyList, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
};

struct NewVocabularyEntry {
  VocabularyLanguage language = VocabularyLanguage::De;
  std::string content;
  std::vector<std::string> sounds_like;

  static constexpr auto json_fields() {
    using R = NewVocabularyEntry;
    return record::describe<R>(
        "struct NewVocabularyEntry", Wording::Serde,
        record::required("language", &R::language).read_with(&read_language).write_with(&write_language),
        record::required("content", &R::content), record::omittable("soundsLike", &R::sounds_like));
  }
  static Result<NewVocabularyEntry, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
};

struct VocabularyChange {
  std::string content;
  std::vector<std::string> sounds_like;

  static constexpr auto json_fields() {
    using R = VocabularyChange;
    return record::describe<R>("struct VocabularyChange", Wording::Serde, record::required("content", &R::content),
                               record::omittable("soundsLike", &R::sounds_like));
  }
  static Result<VocabularyChange, JsonError> read(const Json& value);
  OrderedJson to_json() const { return record::write(*this); }
};

// The body of a successful add.
struct AddedBody {
  VocabularyEntry entry;

  static constexpr auto json_fields() {
    using R = AddedBody;
    return record::describe<R>("struct AddedBody", Wording::Serde, record::required("entry", &R::entry));
  }
  static Result<AddedBody, JsonError> read(const Json& value);
};

// The body of a successful update.
struct UpdatedBody {
  VocabularyEntry entry;

  static constexpr auto json_fields() {
    using R = UpdatedBody;
    return record::describe<R>("struct UpdatedBody", Wording::Serde, record::required("entry", &R::entry));
  }
  static Result<UpdatedBody, JsonError> read(const Json& value);
};

// The web platform's body of a refused request; only error "vocabulary" with a kind counts.
struct Refusal {
  std::string error;
  std::optional<std::string> kind;

  static constexpr auto json_fields() {
    using R = Refusal;
    return record::describe<R>("struct Refusal", Wording::Serde, record::required("error", &R::error),
                               record::optional("kind", &R::kind));
  }
  static Result<Refusal, JsonError> read(const Json& value);
};

// The failure of the vocabulary commands: {"code": ...}, and for SERVER {"code":"SERVER","status":500}.
struct VocabularyError {
  enum class Code {
    Unauthorized,
    Forbidden,
    Duplicate,
    Limit,
    TooLong,
    Invalid,
    NotFound,
    Unavailable,
    Server,
    Unreadable,
    Unreachable,
  };
  Code code = Code::Invalid;
  std::uint16_t status = 0; // SERVER only

  static VocabularyError of(Code code) { return {code, 0}; }
  static VocabularyError server(std::uint16_t status) { return {Code::Server, status}; }
  std::string_view code_text() const;
  OrderedJson to_json() const;
  bool operator==(const VocabularyError&) const = default;
};

// The four calls' addresses: list (the language as the query pair `language`), add, update and remove
// (the entry id as exactly one path segment).
struct ListTarget {
  VocabularyLanguage language;
};
struct AddTarget {};
struct UpdateTarget {
  std::string id;
};
struct RemoveTarget {
  std::string id;
};
using VocabularyTarget = std::variant<ListTarget, AddTarget, UpdateTarget, RemoveTarget>;

// On the base's scheme, host and port; none when it cannot be formed.
std::optional<std::string> vocabulary_url(const WebUrl& base, const VocabularyTarget& target);

struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// One exchange with the bearer token and the client's limit: the status and the body, or UNREACHABLE.
// Logs "[DICTATION] vocabulary {method} → {status} in {ms}ms", or the warning "[DICTATION] vocabulary
// {method} → no response in {ms}ms".
Result<Answer, VocabularyError> send(const DictationHttp& client, std::string_view method, const std::string& url,
                                     const std::string& token, const std::optional<OrderedJson>& body);

// A status that is not the call's success, with the refusal in the body.
VocabularyError error_from_response(std::uint16_t status, std::string_view body);

Result<VocabularyEntry, VocabularyError> added_from_response(std::string_view body);
Result<VocabularyEntry, VocabularyError> updated_from_response(std::string_view body);

// The person's token; any failure is UNAUTHORIZED.
Result<std::string, VocabularyError> vocabulary_bearer(const DictationAccess& access);

// The bodies of the four commands. Update and remove take a UUID in any usual spelling (sent
// canonical) and fail INVALID without any request otherwise.
Result<VocabularyList, VocabularyError> list(const DictationAccess& access, VocabularyLanguage language);
Result<VocabularyEntry, VocabularyError> add(const DictationAccess& access, const NewVocabularyEntry& entry);
Result<VocabularyEntry, VocabularyError> update(const DictationAccess& access, std::string_view id,
                                                const VocabularyChange& change);
Result<void, VocabularyError> remove(const DictationAccess& access, std::string_view id);

} // namespace corvella::dictation::vocabulary
