#pragma once

// The updater facility: created from the configured release manifest address and public key, the
// running version and the installation it replaces. `check` fetches the manifest and says whether it
// offers a newer release (by semantic version) for this platform; `download_and_install` downloads
// that release's archive into a file beside the installation (at most the download limit; see
// release_download.hpp), checks its minisign signature against the configured key before anything is
// unpacked, and installs it by replacing the installation folder, unpacking it straight into the new
// folder (see release_install.hpp).
// A release installs only when its signature's trusted comment names it: "version:<X.Y.Z>" equal to the
// version the manifest offers (which must be newer than the running one) and "file:<name>" equal to
// the last part of the archive's URL. Manifest and archive come over https only (a development build
// also takes http to this computer, for tests), and a redirect stays on the scheme, the host and the
// port of the address it came from.
// Every check creates a fresh facility; it holds no state between calls.
//
//   auto updater = TRY(Updater::create(UpdaterSetup::from(shell.context())));
//   if (auto found = TRY(updater.check()); found) TRY(updater.download_and_install(*found, on_piece, on_done));

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell_context.hpp"
#include "update/release_archive.hpp"
#include "update/release_download.hpp"
#include "update/release_manifest.hpp"
#include "util/cancellation.hpp"
#include "util/result.hpp"
#include "util/semantic_version.hpp"
#include "util/time.hpp"

namespace corvella::update {

// What an updater is created from: the application context's updater settings as they are, plus
// what the settings do not say (the running version and the platform whose archive it installs).
struct UpdaterSetup {
  platform::UpdaterSettings settings;
  std::string current_version; // the running version, MAJOR.MINOR.PATCH
  std::string platform = std::string(this_platform());
  // The largest release archive a download may bring, in bytes (tests lower it).
  std::uint64_t download_limit = kDownloadLimit;
  // How much an archive may unpack to, and how many members it may hold (tests lower them).
  ArchiveLimits archive_limits;
  // A PEM file of the only certificate authorities to trust; empty: the system's (tests give their own).
  std::string ca_file;

  // The settings of the application context and its version.
  static UpdaterSetup from(const platform::AppContext& context);
};

// A newer release the manifest offers.
struct FoundUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<OffsetTime> date;
  ReleaseArchive archive;
};

// Why the updater cannot be created, or why a check or an installation failed: a text naming the
// cause, which the update checks put behind their own prefix.
struct UpdaterError {
  std::string message;
};

class Updater {
 public:
  // Called for every piece of the archive as it arrives, with the size the server announced (if any).
  using OnPiece = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
  // Called once the whole archive has arrived, before its signature is checked.
  using OnDownloaded = std::function<void()>;

  // Fails with a clear text when the address, the key, the version or the installation is missing or
  // unusable.
  static Result<Updater, UpdaterError> create(UpdaterSetup setup);

  // The newer release, or nothing when the running version is up to date. `cancel` ends a waiting
  // request at once.
  Result<std::optional<FoundUpdate>, UpdaterError> check(const std::optional<CancellationToken>& cancel = {}) const;

  Result<void, UpdaterError> download_and_install(const FoundUpdate& update, const OnPiece& on_piece,
                                                  const OnDownloaded& on_downloaded) const;

 private:
  Updater(UpdaterSetup setup, SemanticVersion current, std::string public_key_file)
      : setup_(std::move(setup)), current_(current), public_key_file_(std::move(public_key_file)) {}

  UpdaterSetup setup_;
  SemanticVersion current_;
  std::string public_key_file_; // the decoded minisign public-key file
};

} // namespace corvella::update
