#pragma once

// The note drafts on the local disk: edits of one note that are not saved to the notes service yet, one
// compact JSON file per note in a private folder per signed-in person:
//
//   <root>/<person id>/<note id>.json      root and person folder 0700, draft files 0600
//
// Ids name folders and files only in their canonical UUID form, so every spelling of one id names one
// draft, and no text of the caller's ever becomes a path of its own ("../" is no UUID). Ids and the
// limits are checked before anything on disk is touched.
//
// A write goes to a temporary file of its own (a hidden name ending in ".tmp-<random>"), flushed to
// disk and renamed over the draft: a reader, or two writers of one note at once, never see a torn or
// mixed draft. The store holds nothing between calls and takes no lock; it never contacts the backend.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::notes {

inline constexpr std::uint32_t kDraftFormatVersion = 1;
// Limits in Unicode code points, checked on write. The text's limit is the one limit of a note's text:
// the notes service takes no longer one, and the front end's editor takes no edit past it (it counts
// UTF-16 units, never fewer than code points), so a draft holds whatever an editor shows.
inline constexpr std::size_t kDraftTitleLimit = 500;
inline constexpr std::size_t kDraftContentLimit = 150'000;
// The largest draft file read back: the limits above, each code point written as at most six bytes of
// JSON (a control character escaped), and room for the other fields.
inline constexpr std::size_t kDraftFileLimit = 8 * 1024 * 1024;

// One draft: the file's content, the write command's argument and the read command's answer.
struct NoteDraft {
  std::uint32_t version = kDraftFormatVersion; // stored as sent; only version 1 is read back
  std::string note_id;                         // kept in the spelling the front end sent
  std::string organization_id;
  std::optional<std::int64_t> base_revision;
  std::optional<std::string> title;
  std::optional<std::string> content_html;
  std::string updated_at; // never parsed

  static constexpr auto json_fields() {
    using R = NoteDraft;
    return record::describe<R>(
        "NoteDraft", Wording::Named, record::required("version", &R::version), record::required("noteId", &R::note_id),
        record::required("organizationId", &R::organization_id), record::nullable("baseRevision", &R::base_revision),
        record::optional("title", &R::title), record::optional("contentHtml", &R::content_html),
        record::required("updatedAt", &R::updated_at));
  }
  static Result<NoteDraft, JsonError> read(const Json& value) { return record::read<NoteDraft>(value); }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const NoteDraft&) const = default;
};

// Why a store operation failed.
struct DraftError {
  // An id is not a UUID; carries "user", "note" or "organization".
  struct InvalidId {
    std::string kind;
  };
  // The title or the content exceeds its limit.
  struct TooLarge {};
  // A stored draft of another format version (0 when it states none).
  struct UnknownVersion {
    std::uint32_t version = 0;
  };
  // The system's description of a file failure, or the JSON reader's of an unreadable draft.
  struct Io {
    std::string message;
  };
  std::variant<InvalidId, TooLarge, UnknownVersion, Io> reason;

  // InvalidId("note"), TooLarge, UnknownVersion(2), Io("...").
  std::string debug_string() const;
};

template <typename T>
using DraftResult = Result<T, DraftError>;

// The canonical form of a UUID in any standard spelling, or InvalidId naming `kind`.
DraftResult<std::string> canonical_id(std::string_view kind, std::string_view id);
// <folder>/<note id>.json; the id is already canonical.
std::filesystem::path draft_path(const std::filesystem::path& folder, std::string_view note_id);
// A draft file's bytes: Io for text that is no JSON or no draft record, UnknownVersion unless
// "version" is the integer 1.
DraftResult<NoteDraft> parse_draft(std::string_view bytes);
// Creates the folder with its parents when missing, then gives the folder itself mode 0700.
DraftResult<void> ensure_private_dir(const std::filesystem::path& path);

class DraftStore {
 public:
  explicit DraftStore(std::filesystem::path root) : root_(std::move(root)) {}

  // Every readable draft of the person, in the order the folder lists them; unreadable files are
  // skipped with a warning. No folder yet: none.
  DraftResult<std::vector<NoteDraft>> list(std::string_view user_id) const;
  // The person's draft of the note; none when there is none.
  DraftResult<std::optional<NoteDraft>> read(std::string_view user_id, std::string_view note_id) const;
  // Replaces the person's draft of the draft's own note. It is saved only once it would survive a crash:
  // a failed flush of the folder after the rename fails the write (the new draft is what readers see,
  // but the caller must not forget the text on the strength of it).
  DraftResult<void> write(std::string_view user_id, const NoteDraft& draft) const;
  // Removes the person's draft of the note; no draft is no failure.
  DraftResult<void> clear(std::string_view user_id, std::string_view note_id) const;

 private:
  std::filesystem::path root_;
};

} // namespace corvella::notes
