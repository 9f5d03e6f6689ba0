/*
 * Keeps the settings of successful tests in a map under random ids, each stamped with the time it
 * was parked. Parking makes room, first by age and then by count, while the peeks treat an expired
 * entry as missing and leave it in place. The public calls take the mutex before they touch the
 * map and hand back copies, so no caller holds a pointer into it.
 */
#include "connections/parked_probes.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "util/random.hpp"

namespace corvella::connections {

ParkedProbes::Handle::Handle(ProbeParams p, std::string k, Clock::time_point at)
    : params(std::move(p)), kundennummer(std::move(k)), parked_at(at) {}

ParkedProbes::Handle::~Handle() {
  // The whole buffer: a short password lives inside the string object itself.
  OPENSSL_cleanse(params.password.data(), params.password.capacity());
}

ParkedProbes::ParkedProbes(Now now) : now_(std::move(now)) {}

// The age is cut to whole seconds: 899.9 s counts as 899 and is alive, 900.0 s is not.
bool ParkedProbes::alive(const Handle& handle, Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::seconds>(now - handle.parked_at) < kLifetime;
}

// The pointer is good only until the entry is erased, so callers copy what they need before they
// release the mutex.
const ParkedProbes::Handle* ParkedProbes::live(std::string_view id) const {
  auto it = handles_.find(id);
  if (it == handles_.end() || !alive(it->second, now_())) return nullptr;
  return &it->second;
}

std::string ParkedProbes::park(const ProbeParams& params, std::string kundennummer) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  // Expired entries go first, so that they never cost a live one its place.
  std::erase_if(handles_, [&](const auto& entry) { return !alive(entry.second, now); });
  if (handles_.size() >= kCapacity) {
    auto oldest = std::min_element(handles_.begin(), handles_.end(), [](const auto& a, const auto& b) {
      return a.second.parked_at < b.second.parked_at;
    });
    // One erase is enough, because each park adds a single entry and the map never exceeds 8.
    handles_.erase(oldest);
  }
  std::string id = uuid_v4();
  // Built in place, since a Handle can be neither copied nor moved.
  handles_.try_emplace(id, params, std::move(kundennummer), now);
  return id;
}

std::optional<ProbeParams> ParkedProbes::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(id);
  if (it == handles_.end()) return std::nullopt;
  std::optional<ProbeParams> params;
  // Copied out before the erase destroys the entry; an expired one is erased too, but nothing is
  // returned.
  if (alive(it->second, now_())) params = it->second.params;
  handles_.erase(it);
  return params;
}

std::optional<std::string> ParkedProbes::peek_secret(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Handle* handle = live(id);
  if (handle == nullptr) return std::nullopt;
  return handle->params.password;
}

std::optional<std::string> ParkedProbes::peek_kundennummer(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Handle* handle = live(id);
  if (handle == nullptr) return std::nullopt;
  return handle->kundennummer;
}

std::optional<WriteTarget> ParkedProbes::write_target(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Handle* handle = live(id);
  if (handle == nullptr) return std::nullopt;
  const ProbeParams& p = handle->params;
  return WriteTarget{p.host, p.port, p.database, p.username, handle->kundennummer};
}

std::optional<SslMode> ParkedProbes::peek_ssl_mode(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const Handle* handle = live(id);
  if (handle == nullptr) return std::nullopt;
  // A test is parked only after its mode was read; the fallback is never weaker than the default.
  return parse_ssl_mode(handle->params.ssl_mode).value_or(kDefaultSslMode);
}

std::size_t ParkedProbes::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

} // namespace corvella::connections
