/*
 * Records which files a person approved for sending and lets each approval be spent once.
 * grant_consent digests the chosen files and passes reference and digest pairs to grant_in, which
 * stores them under a new grant id. Before a send, authorise_send digests the bytes in hand and
 * authorise_digest compares that with the stored value. Both sides must use the same lower-case
 * hex form, since digests are compared as text. The table's methods share one mutex, and granting
 * and authorising drop expired grants first.
 */
#include "forms/consent.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::forms {

namespace {

constexpr std::string_view kStoredPdfPrefix = "msg:";

std::string grant_id_text(std::uint64_t number) {
  return fmt::format("cg_{:x}", number);
}

} // namespace

std::string hash_bytes(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return to_hex(digest.finish());
}

std::uint64_t grant_id_number(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // What is left after whole seconds is below 1,000,000,000, which fits in 30 bits, so the OR
  // below cannot disturb the seconds. One second and 5 ns give 4294967301.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const std::uint64_t x =
      (static_cast<std::uint64_t>(seconds.count()) << 32) | static_cast<std::uint64_t>(nanos.count());
  return (x * 0x9E3779B97F4A7C15ull) >> 16;
}

// The caller must already hold lock_, which is not recursive. The cast cuts fractions off, so a
// grant aged 899.9 seconds counts as 899 and stays.
void GrantTable::expire(std::chrono::steady_clock::time_point now) {
  std::erase_if(grants_, [now](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.created) >= kGrantLifetime;
  });
}

std::string GrantTable::grant_in(std::string session,
                                 const std::vector<std::pair<std::string, std::string>>& approved) {
  const std::lock_guard guard(lock_);
  const auto now = clocks_.monotonic();
  expire(now);
  // Stops at 31 held, so the new grant makes 32 at most.
  while (grants_.size() >= kMaxGrants) {
    const auto oldest = std::min_element(grants_.begin(), grants_.end(), [](const auto& a, const auto& b) {
      return a.second.created < b.second.created;
    });
    grants_.erase(oldest);
  }
  // Two grants at one clock reading would share an id and the later would silently replace the
  // earlier; the next free number keeps both.
  std::uint64_t number = grant_id_number(clocks_.wall());
  // The mask below keeps a stepped number within 48 bits: after ffffffffffff comes 0.
  std::string id = grant_id_text(number);
  while (grants_.contains(id)) id = grant_id_text(++number & 0xFFFF'FFFF'FFFFull);

  Grant grant{std::move(session), {}, now};
  for (const auto& [ref_id, digest] : approved) grant.approvals[ref_id] = Approval{digest, false};
  grants_.emplace(id, std::move(grant));
  return id;
}

std::optional<std::string_view> GrantTable::authorise_send(std::string_view grant_id, std::string_view session,
                                                           std::string_view ref_id, std::string_view bytes) {
  // The digest is computed before the lock is taken, so a large file does not hold up other
  // callers.
  return authorise_digest(grant_id, session, ref_id, hash_bytes(bytes));
}

std::optional<std::string_view> GrantTable::authorise_digest(std::string_view grant_id, std::string_view session,
                                                             std::string_view ref_id, std::string_view digest) {
  const std::lock_guard guard(lock_);
  expire(clocks_.monotonic());
  const auto grant = grants_.find(grant_id);
  if (grant == grants_.end()) return kConsentMissing;
  if (grant->second.session != session) return kConsentWrongSession;
  const auto approval = grant->second.approvals.find(ref_id);
  if (approval == grant->second.approvals.end()) return kFileNotApproved;
  if (approval->second.used) return kConsentAlreadyUsed;
  if (approval->second.digest != digest) return kFileChangedAfterApproval;
  // Set under the same lock as the checks, so two simultaneous sends cannot both pass. A refusal
  // returns earlier and leaves the approval unspent.
  approval->second.used = true;
  return std::nullopt;
}

std::size_t GrantTable::held() {
  const std::lock_guard guard(lock_);
  return grants_.size();
}

GrantTable& program_grants() {
  // Never deleted, so the table stays usable while other static objects are destroyed at exit.
  static GrantTable* const table = new GrantTable();
  return *table;
}

Result<GrantOutcome, AppError> grant_consent(GrantTable& grants, const std::vector<std::string>& ref_ids,
                                             const std::string& session_id, const ConsentSources& sources) {
  if (ref_ids.empty()) return fail(AppError::config("nothing was approved"));
  if (trim_unicode(session_id).empty()) return fail(AppError::config("a session id is required"));
  if (!sources.connection_active())
    return GrantOutcome{false, std::nullopt, std::nullopt, std::string(kNoActiveTarget)};

  // Each file is digested in pieces (a stored PDF arrives whole from the backend and is dropped once
  // digested), so no size of file is ever held here.
  std::vector<std::pair<std::string, std::string>> approved;
  for (const std::string& ref_id : ref_ids) {
    std::optional<std::string> digest;
    if (std::string_view(ref_id).starts_with(kStoredPdfPrefix)) {
      // A stored PDF that cannot be fetched leaves the digest empty; the reference is not then
      // tried in the dropped-file table.
      if (const auto stored = sources.fetch(ref_id, session_id)) digest = hash_bytes(stored->bytes);
    } else if (const auto path = sources.refs->resolve(ref_id, session_id)) {
      digest = chat_files::content_hash_of(*path);
    }
    if (!digest) {
      spdlog::info("[CONSENT] refused {} file(s): {}", ref_ids.size(), kFileUnavailable);
      // One unavailable file refuses the whole request, and since grant_in has not run, no partial
      // grant exists.
      return GrantOutcome{false, std::nullopt, std::nullopt, std::string(kFileUnavailable)};
    }
    approved.emplace_back(ref_id, std::move(*digest));
  }
  const std::string grant_id = grants.grant_in(session_id, approved);
  spdlog::info("[CONSENT] granted {} for {} file(s)", grant_id, approved.size());
  return GrantOutcome{true, grant_id, approved.size(), std::nullopt};
}

} // namespace corvella::forms
