/*
 * Turns the manifest text into a ReleaseManifest in one pass: the JSON is parsed, each field is
 * read through a RecordReader and checked, and the first fault ends the reading. Faults reported
 * by the JSON layer are worded by manifest_error, faults of meaning where they are found. A bad
 * entry for one platform fails the whole document, even on a machine that needs another.
 */
#include "update/release_manifest.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace corvella::update {

namespace {

ManifestError manifest_error(const JsonError& error) {
  return {"the release manifest is not readable: " + escaped_text(error.to_string())};
}

Result<ReleaseArchive, ManifestError> read_archive(const Json& value, const std::string& platform) {
  auto reader = RecordReader::object(value, "platform " + platform);
  if (!reader) return fail(manifest_error(reader.error()));
  ReleaseArchive archive;
  auto url = reader->required<std::string>("url");
  if (!url) return fail(manifest_error(url.error()));
  auto signature = reader->required<std::string>("signature");
  if (!signature) return fail(manifest_error(signature.error()));
  archive.url = std::move(*url);
  archive.signature = std::move(*signature);
  return archive;
}

} // namespace

Result<ReleaseManifest, ManifestError> read_release_manifest(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return fail(manifest_error(document.error()));
  auto reader = RecordReader::object(*document, "release manifest");
  if (!reader) return fail(manifest_error(reader.error()));

  ReleaseManifest manifest;
  auto version = reader->required<std::string>("version");
  if (!version) return fail(manifest_error(version.error()));
  manifest.version = std::move(*version);
  // The text is kept as written beside its parsed form, and both are set only from a version that
  // parses.
  auto semantic = parse_semantic_version(manifest.version);
  if (!semantic)
    return fail(ManifestError{"the release manifest's version " + escaped_text(manifest.version) +
                              " is not MAJOR.MINOR.PATCH"});
  manifest.semantic_version = *semantic;

  auto notes = reader->optional<std::string>("notes");
  if (!notes) return fail(manifest_error(notes.error()));
  manifest.notes = std::move(*notes);

  auto date = reader->optional<std::string>("pub_date");
  if (!date) return fail(manifest_error(date.error()));
  // The outer result tells whether the key could be read, the inner optional whether it was there.
  // An absent date leaves pub_date empty; one that does not parse fails the manifest.
  if (*date) {
    manifest.pub_date = parse_rfc3339_with_offset(**date);
    if (!manifest.pub_date)
      return fail(
          ManifestError{"the release manifest's pub_date " + escaped_text(**date) + " is not an RFC 3339 time"});
  }

  auto platforms = reader->required<Json>("platforms");
  if (!platforms) return fail(manifest_error(platforms.error()));
  if (!platforms->is_object()) return fail(ManifestError{"the release manifest's platforms are not an object"});
  for (const auto& [platform, entry] : platforms->items()) {
    // Platform names are not checked against a list, so entries for unknown platforms are kept
    // too.
    manifest.platforms.emplace(platform, TRY(read_archive(entry, platform)));
  }
  return manifest;
}

// Chosen when the program is compiled. The fallback matches only a manifest that has that very
// key.
std::string_view this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

} // namespace corvella::update
