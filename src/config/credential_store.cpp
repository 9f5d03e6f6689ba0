/*
 * Holds the process-wide pointer to the credential store, an in-memory store, and a fallback whose
 * operations fail. Callers fetch the store through credential_store() and then use it outside
 * g_store_mutex. That mutex guards the pointer alone, so a store has to do its own locking.
 */
#include "config/credential_store.hpp"

namespace corvella {

Result<std::optional<std::string>, KeychainFailure> InMemoryCredentialStore::read(std::string_view account) {
  const std::lock_guard lock(mutex_);
  // The map's std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  const auto it = items_.find(account);
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void, KeychainFailure> InMemoryCredentialStore::write(std::string_view account, std::string_view value) {
  const std::lock_guard lock(mutex_);
  items_.insert_or_assign(std::string(account), std::string(value));
  return {};
}

Result<bool, KeychainFailure> InMemoryCredentialStore::remove(std::string_view account) {
  const std::lock_guard lock(mutex_);
  const auto it = items_.find(account);
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

std::size_t InMemoryCredentialStore::size() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

namespace {

// Where no store was installed: every operation fails, so no secret is silently kept in memory only.
class NoCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view) override { return fail(failure()); }
  Result<void, KeychainFailure> write(std::string_view, std::string_view) override { return fail(failure()); }
  Result<bool, KeychainFailure> remove(std::string_view) override { return fail(failure()); }

 private:
  static KeychainFailure failure() { return {-1, "no credential store installed"}; }
};

std::mutex g_store_mutex;
std::shared_ptr<CredentialStore> g_store;

} // namespace

std::shared_ptr<CredentialStore> credential_store() {
  const std::lock_guard lock(g_store_mutex);
  // Covers both the time before an installation and an installed null pointer, so callers never
  // receive null.
  if (!g_store) g_store = std::make_shared<NoCredentialStore>();
  return g_store;
}

void install_credential_store(std::shared_ptr<CredentialStore> store) {
  const std::lock_guard lock(g_store_mutex);
  // Callers that fetched the earlier store keep it alive through their own shared_ptr and finish
  // on it.
  g_store = std::move(store);
}

} // namespace corvella
