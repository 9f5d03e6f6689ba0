/*
 * Takes a configured manifest address and public key through to an installed release. `create`
 * validates the settings and keeps the parsed version and the decoded key for the later calls.
 * `check` turns the manifest into an offer, which `download_and_install` judges again before it
 * streams the archive into a file, verifies that file and unpacks it through the same descriptor.
 * Each stage stops at its first failure with an UpdaterError text, so a later stage can rely on
 * what the earlier ones accepted.
 */
#include "update/updater.hpp"

#include <charconv>

#include "corvella/build_settings.hpp"
#include "http/http.hpp"
#include "http/url.hpp"
#include "update/minisign.hpp"
#include "update/release_archive.hpp"
#include "update/release_download.hpp"
#include "update/release_install.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace corvella::update {

namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(30);
// A download that receives nothing for this long has stalled.
constexpr auto kDownloadStallLimit = std::chrono::seconds(60);

// An exact comparison, so the caller lowers the case first. The IPv6 address is matched with and
// without brackets, whichever form the URL's host comes in.
bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// https, and in a development build also http to this computer (the tests' own servers).
bool is_allowed_url(std::string_view text) {
  const auto url = WebUrl::parse(text);
  if (!url || url->host().empty()) return false;
  if (url->scheme() == "https") return true;
  return !build::kRelease && url->scheme() == "http" && is_loopback_host(to_lower_ascii(url->host()));
}

// The archive's file name: the last part of its URL's path, percent-decoded.
std::string archive_file_name(std::string_view url) {
  const std::string path = without_query(url);
  const auto slash = path.rfind('/');
  return percent_decode(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
}

// The signer's statement must name the offered release: its version and its archive's file name.
Result<void, UpdaterError> check_signed_statement(std::string_view comment, const FoundUpdate& update) {
  const auto fields = trusted_comment_fields(comment);
  const auto version = fields.find("version");
  const auto file = fields.find("file");
  if (version == fields.end() || file == fields.end()) {
    return fail(UpdaterError{"the release archive was refused: its signature's trusted comment names no " +
                             std::string(version == fields.end() ? "version" : "file") +
                             " (it must carry version:<version> and file:<archive file name>)"});
  }
  // Compared as parsed versions rather than as text, and a version that does not parse on either
  // side is refused like a mismatch.
  const auto signed_version = parse_semantic_version(version->second);
  const auto offered = parse_semantic_version(update.version);
  if (!signed_version || !offered || *signed_version != *offered) {
    return fail(UpdaterError{"the release archive was refused: its signature is for version " +
                             escaped_text(version->second) + ", not the offered " + escaped_text(update.version)});
  }
  // The expected name comes from the offer's URL after decoding, so the signed statement has to
  // carry the plain name, not the percent-encoded one. The match is exact, including case.
  const std::string expected_file = archive_file_name(update.archive.url);
  if (file->second != expected_file) {
    return fail(UpdaterError{"the release archive was refused: its signature is for the file " +
                             escaped_text(file->second) + ", not " + escaped_text(expected_file)});
  }
  return {};
}

UpdaterError http_failure(const HttpError& error) {
  return UpdaterError{escaped_text(error.message)};
}

// The whole header has to be a number that fits 64 bits. "12abc", an empty value or an overflowing
// one counts as not announced, and the download then goes on without a total.
std::optional<std::uint64_t> announced_length(const HttpResponse& head) {
  const auto text = head.headers.get("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

} // namespace

// The platform, the limits and the certificate file keep the defaults declared in the struct.
UpdaterSetup UpdaterSetup::from(const platform::AppContext& context) {
  return UpdaterSetup{context.updater, context.version};
}

// Settles everything that can be judged without the network, so a missing or malformed setting is
// reported before a request is made.
Result<Updater, UpdaterError> Updater::create(UpdaterSetup setup) {
  const platform::UpdaterSettings& settings = setup.settings;
  if (settings.endpoint.empty()) return fail(UpdaterError{"no release manifest address is configured"});
  if (!is_allowed_url(settings.endpoint)) {
    // The query is left out of the message, as it may carry values that do not belong in a log or
    // on screen.
    return fail(UpdaterError{"the release manifest address " + escaped_text(without_query(settings.endpoint)) +
                             " is not an https URL"});
  }
  if (settings.public_key.empty()) return fail(UpdaterError{"no update public key is configured"});
  const auto key_file = base64_decode(settings.public_key);
  if (!key_file) return fail(UpdaterError{"the update public key is not base64 text"});
  if (auto key = check_minisign_public_key(*key_file); !key) return fail(UpdaterError{key.error().message});
  const auto current = parse_semantic_version(setup.current_version);
  if (!current) return fail(UpdaterError{"the running version " + setup.current_version + " is not MAJOR.MINOR.PATCH"});
  if (settings.install_dir.empty() || settings.program_name.empty()) {
    return fail(UpdaterError{"the installation folder of the running program is not known"});
  }
  // `settings` refers into `setup`, so it must not be used once `setup` has been moved here.
  return Updater(std::move(setup), *current, *key_file);
}

Result<std::optional<FoundUpdate>, UpdaterError> Updater::check(const std::optional<CancellationToken>& cancel) const {
  HttpRequest request;
  request.url = setup_.settings.endpoint;
  request.headers.set("Accept", "application/json");
  request.timeout = kManifestTimeout;
  request.cancel = cancel;
  request.redirect_scope = RedirectScope::SameHostAndScheme;
  request.ca_file = setup_.ca_file;
  auto response = http_perform(request);
  if (!response) return fail(http_failure(response.error()));
  if (!response->ok()) return fail(http_failure(status_error(*response, request.url)));

  auto read = read_release_manifest(response->body);
  if (!read) return fail(UpdaterError{std::move(read).error().message});
  const ReleaseManifest& manifest = *read;
  // Being up to date is a success with an empty optional: running 1.4.0, a manifest with 1.4.0 or
  // 1.3.9 ends here. This comes before the platform lookup, so a missing archive for this platform
  // is an error only when the release is newer.
  if (!(manifest.semantic_version > current_)) return std::optional<FoundUpdate>{};
  const auto archive = manifest.platforms.find(setup_.platform);
  if (archive == manifest.platforms.end()) {
    return fail(UpdaterError{"the release manifest offers version " + manifest.version + " for no " + setup_.platform +
                             " archive"});
  }
  // Checked here so that an unusable offer is never announced; `download_and_install` repeats the
  // test because it accepts a FoundUpdate from any caller.
  if (!is_allowed_url(archive->second.url)) {
    return fail(UpdaterError{"the release manifest offers version " + manifest.version + " at " +
                             escaped_text(without_query(archive->second.url)) + ", which is not an https URL"});
  }
  return std::optional<FoundUpdate>{
      FoundUpdate{setup_.current_version, manifest.version, manifest.notes, manifest.pub_date, archive->second}};
}

Result<void, UpdaterError> Updater::download_and_install(const FoundUpdate& update, const OnPiece& on_piece,
                                                         const OnDownloaded& on_downloaded) const {
  // Never an older or the same release, whoever made this offer.
  const auto offered = parse_semantic_version(update.version);
  if (!offered || !(*offered > current_)) {
    return fail(UpdaterError{"the release " + escaped_text(update.version) + " is not newer than the running " +
                             setup_.current_version});
  }
  if (!is_allowed_url(update.archive.url)) {
    return fail(UpdaterError{"the release archive's address " + escaped_text(without_query(update.archive.url)) +
                             " is not an https URL"});
  }
  // Created before the request, so a folder that cannot take the file fails without anything being
  // downloaded.
  auto created = ArchiveDownloadFile::create_beside(setup_.settings.install_dir, setup_.download_limit);
  if (!created) return fail(UpdaterError{created.error().message});
  ArchiveDownloadFile& file = *created;

  // Both locals are shared by the two callbacks below, which hold them by reference, and are read
  // again after the transfer. They are declared ahead of `request` so that they outlive the
  // callbacks stored in it.
  std::optional<std::uint64_t> total;
  // Why the body was no longer taken (too large, not writable); the transfer then ends early.
  std::optional<DownloadFileError> refused;
  HttpRequest request;
  request.url = update.archive.url;
  request.stall_timeout = kDownloadStallLimit;
  request.redirect_scope = RedirectScope::SameHostAndScheme;
  request.ca_file = setup_.ca_file;
  // This callback has no return value to stop the transfer with. It records the refusal, and the
  // first call of `on_body` acts on it before any byte is kept.
  request.on_body_start = [&](const HttpResponse& head) {
    total = announced_length(head);
    if (total) {
      if (auto fits = file.check_announced(*total); !fits) refused = fits.error();
    }
  };
  request.on_body = [&](std::string_view piece) {
    if (refused) return false;
    if (auto kept = file.append(piece); !kept) {
      refused = kept.error();
      return false;
    }
    // Reported after the append, so progress counts only bytes the file has taken. The length is
    // that of this piece; a running total is the receiver's to keep.
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  auto response = http_perform(request);
  if (!response) return fail(http_failure(response.error()));
  if (!response->ok()) return fail(http_failure(status_error(*response, request.url)));
  // A good status says nothing about whether the body was taken to its end, so this test has to
  // come before the archive is announced as downloaded and verified.
  if (refused) return fail(UpdaterError{refused->message});
  if (on_downloaded) on_downloaded();

  // Nothing of the archive is read before its signature and the signed statement are accepted, and
  // what is read is the very file that was checked: the same open descriptor, which has no name.
  auto verified = verify_minisign_open_file(public_key_file_, update.archive.signature, file.fd());
  if (!verified) return fail(UpdaterError{"the release archive was refused: " + verified.error().message});
  // The signature alone would also accept an older archive signed with the same key. `*verified`
  // is the trusted comment it covers, and comparing that with the offer ties the file to this very
  // version and name.
  TRY(check_signed_statement(*verified, update));
  // Unpacked straight into the new installation as it is read: no member is held whole.
  auto installed = install_release_archive(file.fd(), setup_.archive_limits,
                                           InstallTarget{setup_.settings.install_dir, setup_.settings.program_name});
  if (!installed) return fail(UpdaterError{installed.error().message});
  return {};
}

} // namespace corvella::update
