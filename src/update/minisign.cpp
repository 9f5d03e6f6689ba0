/*
 * Checks a prehashed minisign signature over data in memory or in an open file and returns its
 * trusted comment once both signatures in it hold. The two public verify functions share
 * verify_prehashed and differ only in the callback that computes the digest. Control runs from the
 * key through the signature's layout and key id to the digest, then to the file signature and last
 * to the one over the comment. trusted_comment_fields splits such a comment into fields and
 * verifies nothing itself.
 */
#include "update/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::update {

namespace {

// The id sits between two algorithm letters and the key or signature bytes, so a public key
// decodes to 2 + 8 + 32 = 42 bytes and a signature to 2 + 8 + 64 = 74.
constexpr std::size_t kKeyIdSize = 8;

// The lines are views into the text, which must outlive them. Blank lines in between are kept, but
// a final line break adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// substr shortens to what is there, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kNotAPublicKey = "the update public key is not a minisign public key";

// The key's bytes: "Ed" + key id + 32-byte Ed25519 public key; nothing when the text is no such key.
std::optional<std::string> read_public_key(std::string_view public_key) {
  std::string_view key_line;
  // Takes the first line that is neither empty nor the comment, so a bare key line works as well
  // as a whole key file. If there is none, the empty key_line cannot pass the size check below.
  for (auto line : lines_of(public_key)) {
    if (!line.empty() && !starts_with(line, "untrusted comment:")) {
      key_line = line;
      break;
    }
  }
  auto key = base64_decode(key_line);
  if (!key || key->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || !starts_with(*key, "Ed")) {
    return std::nullopt;
  }
  return key;
}

} // namespace

// Uses the same reader as the verification, so a key that passes here is not refused there as
// malformed.
Result<void, SignatureError> check_minisign_public_key(std::string_view public_key) {
  if (!read_public_key(public_key)) return fail(SignatureError{std::string(kNotAPublicKey)});
  return {};
}

namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// Checks the signature against the BLAKE2b-512 digest of the signed file, which `digest_of_file` computes
// only once the key and the signature have been read: a malformed one fails before the file is read.
Result<std::string, SignatureError> verify_prehashed(
    std::string_view public_key, std::string_view signature,
    const std::function<Result<Digest, SignatureError>()>& digest_of_file) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return fail(SignatureError{"the signature library could not start"});
  const std::optional<std::string> read_key = read_public_key(public_key);
  if (!read_key) return fail(SignatureError{std::string(kNotAPublicKey)});
  const std::string& key = *read_key;

  // The signature file: untrusted comment, signature line, trusted comment, global signature.
  const auto lines = lines_of(signature);
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: ")) {
    return fail(SignatureError{"the update signature is malformed"});
  }
  const auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 2 + kKeyIdSize + crypto_sign_BYTES) {
    return fail(SignatureError{"the update signature is malformed"});
  }
  // The key carries "Ed" but a prehashed signature "ED". The other kind signs the file itself, so
  // checking it against a digest could not succeed.
  if (!starts_with(*sig, "ED")) return fail(SignatureError{"the update signature is not of the prehashed kind"});
  // The id proves nothing; it only lets a wrong key be reported apart from a changed file. The
  // size checks above guarantee that both sides hold these eight bytes.
  if (std::memcmp(sig->data() + 2, key.data() + 2, kKeyIdSize) != 0) {
    return fail(SignatureError{"the update signature was made with another key"});
  }
  // Both pointers reach into the decoded strings, past 2 + 8 = 10 bytes, and hold only while key
  // and sig live.
  const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 2 + kKeyIdSize);
  const auto* detached = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdSize);

  const Digest digest = TRY(digest_of_file());
  if (crypto_sign_verify_detached(detached, digest.data(), digest.size(), pk) != 0) {
    return fail(SignatureError{"the update signature does not match the file"});
  }

  // The global signature covers the file signature and the trusted comment's text.
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail(SignatureError{"the update signature is malformed"});
  // The signed bytes are the 64 raw signature bytes followed directly by the comment without its
  // prefix. This ties the comment to this one signature, so a comment taken from another signature
  // file fails.
  std::string signed_comment(reinterpret_cast<const char*>(detached), crypto_sign_BYTES);
  signed_comment.append(lines[2].substr(std::strlen("trusted comment: ")));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  pk) != 0) {
    return fail(SignatureError{"the update signature's trusted comment was changed"});
  }
  return std::string(lines[2].substr(std::strlen("trusted comment: ")));
}

} // namespace

Result<std::string, SignatureError> verify_minisign(std::string_view public_key, std::string_view signature,
                                                    std::string_view message) {
  return verify_prehashed(public_key, signature, [message]() -> Result<Digest, SignatureError> {
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    return digest;
  });
}

Result<std::string, SignatureError> verify_minisign_open_file(std::string_view public_key, std::string_view signature,
                                                              int fd) {
  return verify_prehashed(public_key, signature, [fd]() -> Result<Digest, SignatureError> {
    crypto_generichash_state state;
    // The output length given here must equal the one given to the final call, and matches the
    // digest of the in-memory variant.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(64 * 1024);
    off_t offset = 0;
    while (true) {
      // pread takes its own offset, so hashing starts at byte 0 wherever the descriptor stands and
      // leaves its position unchanged.
      const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
      if (got < 0) {
        // An interrupted read has moved nothing, so it is repeated at the same offset.
        if (errno == EINTR) continue;
        return fail(SignatureError{"the downloaded file cannot be read"});
      }
      if (got == 0) break;
      // A read may fill only part of the buffer, so just the bytes received are hashed: 100000
      // bytes can arrive as 65536 and 34464, then 0 ends the loop.
      crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got));
      offset += got;
    }
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
  });
}

std::map<std::string, std::string, std::less<>> trusted_comment_fields(std::string_view comment) {
  std::map<std::string, std::string, std::less<>> fields;
  std::size_t at = 0;
  while (at < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    auto end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view word = comment.substr(start, end - start);
    const auto colon = word.find(':');
    // Splits at the first colon, and emplace keeps the first of repeated names: "file:a:b note :x
    // file:c" gives only file = "a:b".
    if (colon != std::string_view::npos && colon > 0)
      fields.emplace(std::string(word.substr(0, colon)), std::string(word.substr(colon + 1)));
    at = end;
  }
  return fields;
}

} // namespace corvella::update
