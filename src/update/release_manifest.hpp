#pragma once

// The release manifest the update server publishes (one JSON document at the configured address):
//
//   {
//     "version": "0.2.15",                        MAJOR.MINOR.PATCH of the offered release
//     "notes": "What changed",                    optional release notes
//     "pub_date": "2025-03-01T09:30:00Z",         optional publication time, RFC 3339
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../corvella-0.2.15-linux-x86_64.tar.gz",
//         "signature": "untrusted comment: ...\n...\ntrusted comment: ...\n...\n"
//       }
//     }
//   }
//
// Each platform names its release archive and the archive's minisign signature (the whole .minisig
// file as text). Keys the reader does not know are passed over.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/semantic_version.hpp"
#include "util/time.hpp"

namespace corvella::update {

struct ReleaseArchive {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;
  SemanticVersion semantic_version;
  std::optional<std::string> notes;
  std::optional<OffsetTime> pub_date;
  std::map<std::string, ReleaseArchive, std::less<>> platforms;
};

// What is wrong with a manifest document, as the text the updater passes on.
struct ManifestError {
  std::string message;
};

// Fails saying what is wrong with the document.
Result<ReleaseManifest, ManifestError> read_release_manifest(std::string_view text);

// The manifest's key for the platform this program was built for, e.g. "linux-x86_64".
std::string_view this_platform();

} // namespace corvella::update
