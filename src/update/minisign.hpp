#pragma once

// Checks a minisign signature of a downloaded file against the configured public key. Only the
// prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest of the file) is accepted, and the trusted
// comment must carry a valid global signature too, so a signature can neither be moved to another
// file nor have its comment changed. A successful check answers the trusted comment, the signer's own
// statement about the file, which the caller compares with what it expects.
//
//   const std::string comment = TRY(verify_minisign(public_key_text, signature_file_text, downloaded_bytes));
//   const std::string comment = TRY(verify_minisign_open_file(public_key_text, signature_file_text, fd));

#include <map>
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
// Fails saying what is wrong; success means the file is exactly what the key signed, and answers the
// trusted comment (the text after "trusted comment: ").
Result<std::string, SignatureError> verify_minisign(std::string_view public_key, std::string_view signature,
                                                    std::string_view message);

// The same for the whole contents of the open file `fd`, read in pieces from its start (by position, so
// the descriptor's own offset does not matter), so that a download is checked without being held in
// memory, and the bytes checked are those of this file whatever its name leads to meanwhile.
Result<std::string, SignatureError> verify_minisign_open_file(std::string_view public_key, std::string_view signature,
                                                              int fd);

// The fields of a trusted comment: "key:value" words separated by blanks or tabs ("timestamp:1700000000
// file:corvella-0.2.15-linux-x86_64.tar.gz version:0.2.15"). Words without a colon are passed over; the
// first word of a key counts.
std::map<std::string, std::string, std::less<>> trusted_comment_fields(std::string_view comment);

} // namespace corvella::update
