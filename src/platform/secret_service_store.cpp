/*
 * Reads, writes and deletes credentials with libsecret's synchronous calls, which block the
 * calling thread until the service answers. Each method copies the account into a null-terminated
 * string, finds the item by service and account, and turns a GError into a KeychainFailure. An
 * absent item is not a failure: read gives an empty optional and remove gives false.
 */
#include "platform/secret_service_store.hpp"

#include <libsecret/secret.h>

namespace corvella {

namespace {

// Items are matched by service and account only; the schema name is not part of the match, so an item
// keeps being found whatever schema name wrote it.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.corvella.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// Takes ownership of a non-null error; the message is copied before the error is freed.
KeychainFailure take_failure(GError* error) {
  KeychainFailure failure{error->code, error->message != nullptr ? error->message : "unknown Secret Service error"};
  g_error_free(error);
  return failure;
}

const std::string kService(kCredentialService);

} // namespace

Result<std::optional<std::string>, KeychainFailure> SecretServiceStore::read(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kService.c_str(),
                                                          "account", name.c_str(), nullptr);
  // A null value alone also means no such item, so the error has to be checked first.
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fail(take_failure(error));
  }
  if (value == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Copying by length keeps embedded null bytes, and it must happen before the unref, which may
  // free the data.
  std::string out(data != nullptr ? data : "", data != nullptr ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>{std::move(out)};
}

Result<void, KeychainFailure> SecretServiceStore::write(std::string_view account, std::string_view value) {
  const std::string name(account);
  const std::string label = kService + ": " + name;
  // An empty view may have a null data pointer, so "" is passed instead. The secret value keeps
  // its own copy.
  SecretValue* secret =
      secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                    "service", kService.c_str(), "account", name.c_str(), nullptr);
  // Released before the error check, so both outcomes drop it.
  secret_value_unref(secret);
  if (error != nullptr) return fail(take_failure(error));
  return {};
}

Result<bool, KeychainFailure> SecretServiceStore::remove(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", kService.c_str(), "account",
                                                      name.c_str(), nullptr);
  if (error != nullptr) return fail(take_failure(error));
  return removed != FALSE;
}

} // namespace corvella
