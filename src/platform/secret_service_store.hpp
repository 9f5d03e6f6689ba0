#pragma once

// The credential store on the desktop's Secret Service (libsecret): one item per account, with the
// attributes service="corvella" and account=<name>. Items go to the default collection (the login
// keyring), so they persist across runs like the keychain items they stand in for.

#include "config/credential_store.hpp"

namespace corvella {

class SecretServiceStore : public CredentialStore {
 public:
  Result<std::optional<std::string>, KeychainFailure> read(std::string_view account) override;
  // libsecret's store replaces the data of an item with the same attributes in one call.
  Result<void, KeychainFailure> write(std::string_view account, std::string_view value) override;
  Result<bool, KeychainFailure> remove(std::string_view account) override;
};

} // namespace corvella
