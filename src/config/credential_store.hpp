#pragma once

// Where the program's secrets live: a store of text values addressed by account name, all under the one
// service "corvella". The real store is the desktop's Secret Service (platform/secret_service_store);
// tests install an InMemoryCredentialStore.
//
// The operations every subsystem calls (get_credential, set_credential, ...) are in
// config/credentials.hpp; they log and turn store failures into AppError. A store never logs values.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella {

inline constexpr std::string_view kCredentialService = "corvella";

// A failure of the underlying store: its numeric code and its own description.
struct KeychainFailure {
  int code = 0;
  std::string description;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The item's data (bytes as stored); absent when no item exists for the account.
  virtual Result<std::optional<std::string>, KeychainFailure> read(std::string_view account) = 0;
  // Stores the value, replacing an existing item in one step: a failed write leaves the old value.
  virtual Result<void, KeychainFailure> write(std::string_view account, std::string_view value) = 0;
  // Removes the item; true when one existed.
  virtual Result<bool, KeychainFailure> remove(std::string_view account) = 0;
};

// A store in memory, for tests. Thread-safe.
class InMemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view account) override;
  Result<void, KeychainFailure> write(std::string_view account, std::string_view value) override;
  Result<bool, KeychainFailure> remove(std::string_view account) override;

  // Number of items held (for tests that check nothing else was touched).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
};

// The process-wide store, installed by start-up (the Secret Service) or by a test; until then every
// operation fails.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process-wide store (tests install an in-memory one before using the credential helpers).
void install_credential_store(std::shared_ptr<CredentialStore> store);

} // namespace corvella
