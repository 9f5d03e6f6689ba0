#pragma once

// Checks a minisign signature of a downloaded file against the configured public key. Only the
// prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest of the file) is accepted, and the trusted
// comment must carry a valid global signature too, so a signature can neither be moved to another
// file nor have its comment changed.
//
//   TRY(verify_minisign(public_key_text, signature_file_text, downloaded_bytes));
//   TRY(verify_minisign_file(public_key_text, signature_file_text, downloaded_file));

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvella::update {

// What is wrong with a key or a signature, as a text the updater passes on. A type of its own so that
// no refusal text can be taken for a key or a file.
struct SignatureError {
  std::string message;
};

// Whether `public_key` (as for verify_minisign) is a usable minisign public key; fails as
// verify_minisign would.
Result<void, SignatureError> check_minisign_public_key(std::string_view public_key);

// public_key: the base64 key line of a minisign public key file (the line alone, or the whole file
// with its "untrusted comment:" line). signature: the whole ".minisig" file.
// Fails saying what is wrong; success means the file is exactly what the key signed.
Result<void, SignatureError> verify_minisign(std::string_view public_key, std::string_view signature,
                                             std::string_view message);

// The same for the contents of `file`, read in pieces, so that a download is checked without being held
// in memory.
Result<void, SignatureError> verify_minisign_file(std::string_view public_key, std::string_view signature,
                                                  const std::filesystem::path& file);

} // namespace corvella::update
