#include "update/updater.hpp"

#include <charconv>

#include "http/http.hpp"
#include "update/minisign.hpp"
#include "update/release_archive.hpp"
#include "update/release_download.hpp"
#include "update/release_install.hpp"
#include "util/encoding.hpp"

namespace corvella::update {

namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(30);
// A download that receives nothing for this long has stalled.
constexpr auto kDownloadStallLimit = std::chrono::seconds(60);

bool is_web_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

std::optional<std::uint64_t> announced_length(const HttpResponse& head) {
  const auto text = head.headers.get("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

} // namespace

UpdaterSetup UpdaterSetup::from(const platform::AppContext& context) {
  return UpdaterSetup{context.updater, context.version};
}

Result<Updater, UpdaterError> Updater::create(UpdaterSetup setup) {
  const platform::UpdaterSettings& settings = setup.settings;
  if (settings.endpoint.empty()) return fail(UpdaterError{"no release manifest address is configured"});
  if (!is_web_url(settings.endpoint)) {
    return fail(UpdaterError{"the release manifest address " + without_query(settings.endpoint) +
                             " is not an http or https URL"});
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
  return Updater(std::move(setup), *current, *key_file);
}

Result<std::optional<FoundUpdate>, UpdaterError> Updater::check(const std::optional<CancellationToken>& cancel) const {
  HttpRequest request;
  request.url = setup_.settings.endpoint;
  request.headers.set("Accept", "application/json");
  request.timeout = kManifestTimeout;
  request.cancel = cancel;
  auto response = http_perform(request);
  if (!response) return fail(UpdaterError{response.error().message});
  if (!response->ok()) return fail(UpdaterError{status_error(*response, request.url).message});

  auto read = read_release_manifest(response->body);
  if (!read) return fail(UpdaterError{std::move(read).error().message});
  const ReleaseManifest& manifest = *read;
  if (!(manifest.semantic_version > current_)) return std::optional<FoundUpdate>{};
  const auto archive = manifest.platforms.find(setup_.platform);
  if (archive == manifest.platforms.end()) {
    return fail(UpdaterError{"the release manifest offers version " + manifest.version + " for no " + setup_.platform +
                             " archive"});
  }
  return std::optional<FoundUpdate>{
      FoundUpdate{setup_.current_version, manifest.version, manifest.notes, manifest.pub_date, archive->second}};
}

Result<void, UpdaterError> Updater::download_and_install(const FoundUpdate& update, const OnPiece& on_piece,
                                                         const OnDownloaded& on_downloaded) const {
  auto created = ArchiveDownloadFile::create_beside(setup_.settings.install_dir, setup_.download_limit);
  if (!created) return fail(UpdaterError{created.error().message});
  ArchiveDownloadFile& file = *created;

  std::optional<std::uint64_t> total;
  // Why the body was no longer taken (too large, not writable); the transfer then ends early.
  std::optional<DownloadFileError> refused;
  HttpRequest request;
  request.url = update.archive.url;
  request.stall_timeout = kDownloadStallLimit;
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
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  auto response = http_perform(request);
  if (!response) return fail(UpdaterError{response.error().message});
  if (!response->ok()) return fail(UpdaterError{status_error(*response, request.url).message});
  if (refused) return fail(UpdaterError{refused->message});
  if (on_downloaded) on_downloaded();

  // Nothing of the archive is read before its signature is accepted.
  if (auto verified = verify_minisign_file(public_key_file_, update.archive.signature, file.path()); !verified) {
    return fail(UpdaterError{"the release archive was refused: " + verified.error().message});
  }
  const auto entries = read_release_archive_file(file.path());
  if (!entries) return fail(UpdaterError{entries.error().message});
  auto installed = install_release(*entries, InstallTarget{setup_.settings.install_dir, setup_.settings.program_name});
  if (!installed) return fail(UpdaterError{installed.error().message});
  return {};
}

} // namespace corvella::update
