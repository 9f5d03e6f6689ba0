#pragma once

// Consent to send form PDFs. Before any PDF leaves the computer the person confirms the exact files;
// their content is fixed by SHA-256 digests in a grant that lives 900 seconds. The cloud parse asks
// authorise_send before each upload: each approved file may be sent once per grant, and only with the
// content, and from the chat session, it was approved in. Grants are held in memory only.
//
//   auto outcome = grant_consent(program_grants(), {"fr_1a2b"}, session, sources);   // {ok, grant_id, files}
//   if (auto refusal = program_grants().authorise_send(grant_id, session, "fr_1a2b", bytes)) ...;
//
// The table is one mutex around a map; no file or network access happens while it is held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/app_error.hpp"
#include "forms/pdf_inspection.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::forms {

inline constexpr std::chrono::seconds kGrantLifetime{900};
inline constexpr std::size_t kMaxGrants = 32;

// The refusals.
inline constexpr std::string_view kNoActiveTarget = "no_active_target";
inline constexpr std::string_view kFileUnavailable = "file_unavailable";
inline constexpr std::string_view kConsentMissing = "consent_missing";
inline constexpr std::string_view kConsentWrongSession = "consent_wrong_session";
inline constexpr std::string_view kFileNotApproved = "file_not_approved";
inline constexpr std::string_view kConsentAlreadyUsed = "consent_already_used";
inline constexpr std::string_view kFileChangedAfterApproval = "file_changed_after_approval";

// The answer of a consent: {ok true, grant_id, files} or {ok false, error_code}; absent members are
// left out.
struct GrantOutcome {
  bool ok = false;
  std::optional<std::string> grant_id;
  std::optional<std::uint64_t> files;
  std::optional<std::string> error_code;

  static constexpr auto json_fields() {
    using R = GrantOutcome;
    return record::describe<R>("GrantOutcome", Wording::Named, record::required("ok", &R::ok),
                               record::optional("grant_id", &R::grant_id), record::optional("files", &R::files),
                               record::optional("error_code", &R::error_code));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const GrantOutcome&) const = default;
};

// SHA-256 of the bytes as 64 lower-case hex characters.
std::string hash_bytes(std::string_view bytes);

// "cg_" and the 48-bit number made from a wall-clock reading: (seconds << 32 | nanoseconds) times the
// 64-bit golden-ratio constant, shifted right by 16; 0 before the Unix epoch.
std::uint64_t grant_id_number(std::chrono::system_clock::time_point now);

struct GrantClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

class GrantTable {
 public:
  explicit GrantTable(GrantClocks clocks = {}) : clocks_(std::move(clocks)) {}
  GrantTable(const GrantTable&) = delete;
  GrantTable& operator=(const GrantTable&) = delete;

  // Records a grant over (reference id, digest) pairs for a chat session, evicting the oldest grants
  // while 32 are held; a repeated reference keeps its last digest. Two grants at one clock reading get
  // different ids (the next free number is taken).
  std::string grant_in(std::string session, const std::vector<std::pair<std::string, std::string>>& approved);

  // None when this one send is authorised (and recorded as done); else the refusal code. Checks in
  // order: grant held, same session, file approved, not yet sent, same content.
  std::optional<std::string_view> authorise_send(std::string_view grant_id, std::string_view session,
                                                 std::string_view ref_id, std::string_view bytes);

  // The same with the content's digest (hash_bytes form) computed by the caller, for content read in
  // pieces that is never held whole.
  std::optional<std::string_view> authorise_digest(std::string_view grant_id, std::string_view session,
                                                   std::string_view ref_id, std::string_view digest);

  std::size_t held();

 private:
  struct Approval {
    std::string digest;
    bool used = false;
  };
  struct Grant {
    std::string session;
    std::map<std::string, Approval, std::less<>> approvals;
    std::chrono::steady_clock::time_point created;
  };

  // Under the lock: drops every grant 900 whole seconds old or older.
  void expire(std::chrono::steady_clock::time_point now);

  GrantClocks clocks_;
  std::mutex lock_;
  std::map<std::string, Grant, std::less<>> grants_;
};

// The program's one table, created empty on first use.
GrantTable& program_grants();

// Where a consent's files come from: the dropped-file table (resolving binds an unclaimed reference to
// the chat), the stored-PDF fetch, and whether a practice connection is active.
struct ConsentSources {
  chat_files::FileRefTable* refs = nullptr;
  StoredPdfFetch fetch;
  std::function<bool()> connection_active;
};

// forms_grant_consent: Config "nothing was approved" / "a session id is required" for empty
// arguments; otherwise the outcome. Files are digested before the table's lock is taken.
Result<GrantOutcome, AppError> grant_consent(GrantTable& grants, const std::vector<std::string>& ref_ids,
                                             const std::string& session_id, const ConsentSources& sources);

} // namespace corvella::forms
