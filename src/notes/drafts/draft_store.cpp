/*
 * Keeps note drafts as JSON files and reads them back, reporting failures as DraftErrors. Every
 * store method first brings its ids into canonical form and names folders and files by that. Reads
 * go through read_draft_file and then parse_draft, which settles the format version before the
 * fields; a write checks the limits, makes both folders private, then replaces the file. Writing
 * and clearing count as done only once the folder entry is flushed too, except that clearing a
 * missing draft succeeds at once.
 */
#include "notes/drafts/draft_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <spdlog/spdlog.h>

#include "util/atomic_file.hpp"
#include "util/overloaded.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace corvella::notes {

namespace fs = std::filesystem;

namespace {

DraftError invalid_id(std::string_view kind) {
  return DraftError{DraftError::InvalidId{std::string(kind)}};
}

DraftError io(std::string message) {
  return DraftError{DraftError::Io{std::move(message)}};
}

// The system's description only: a filesystem_error's own text would name the path.
DraftError io(const std::error_code& error) {
  return io(error.message());
}

DraftError io_errno(int code) {
  return io(std::strerror(code));
}

// The format version a stored value states: the integer itself, 0 for anything else.
std::uint32_t stated_version(const Json& value) {
  if (!value.is_object()) return 0;
  const auto found = value.find("version");
  if (found == value.end() || !found->is_number_integer()) return 0;
  if (found->is_number_unsigned()) {
    // Numbers out of range become 0 and do not wrap: cast to 32 bits, 4294967297 would turn into 1
    // and pass for the current format.
    const auto number = found->get<std::uint64_t>();
    return number <= UINT32_MAX ? static_cast<std::uint32_t>(number) : 0;
  }
  return 0; // a negative number
}

// Flushes a folder's entries (a rename or a removal in it) to disk.
DraftResult<void> flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_errno(errno));
  const int flushed = ::fsync(fd);
  // Saved at once, because close may overwrite errno before the fsync failure is reported.
  const int error = errno;
  ::close(fd);
  if (flushed != 0) return fail(io_errno(error));
  return {};
}

// A draft file read as what it must be: a regular file of this program's size, never a link, a FIFO
// or a device (which could hang the read or never end). None when there is no such file.
DraftResult<std::optional<std::string>> read_draft_file(const fs::path& path) {
  auto bytes = read_regular_file(path, kDraftFileLimit);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  const std::error_code error = bytes.error();
  // Only absence counts as success without text; the other failures stay errors, so a caller does
  // not take an unreadable draft for a missing one.
  if (error == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  if (error == std::errc::too_many_symbolic_link_levels) return fail(io("the draft file is a link"));
  if (error == std::errc::invalid_argument) return fail(io("the draft file is not a regular file"));
  if (error == std::errc::file_too_large) {
    return fail(io("the draft file is larger than " + std::to_string(kDraftFileLimit) + " bytes"));
  }
  return fail(io(error));
}

bool too_long(const std::optional<std::string>& text, std::size_t limit) {
  // An absent text passes, and so does one of exactly the limit: a title of 500 code points is
  // accepted, one of 501 is not. A four-byte character counts once.
  return text && utf8_length(*text) > limit;
}

} // namespace

std::string DraftError::debug_string() const {
  return std::visit(Overloaded{
                        [](const InvalidId& e) { return "InvalidId(" + quoted_text(e.kind) + ")"; },
                        [](const TooLarge&) { return std::string("TooLarge"); },
                        [](const UnknownVersion& e) { return "UnknownVersion(" + std::to_string(e.version) + ")"; },
                        [](const Io& e) { return "Io(" + quoted_text(e.message) + ")"; },
                    },
                    reason);
}

DraftResult<std::string> canonical_id(std::string_view kind, std::string_view id) {
  auto canonical = canonical_uuid(id);
  if (!canonical) return fail(invalid_id(kind));
  return std::move(*canonical);
}

fs::path draft_path(const fs::path& folder, std::string_view note_id) {
  // Joining with an absolute path would discard the folder, so a note id must have been through
  // canonical_id before it gets here.
  return folder / (std::string(note_id) + ".json");
}

DraftResult<NoteDraft> parse_draft(std::string_view bytes) {
  const auto value = parse_json(bytes);
  if (!value) return fail(io(value.error().to_string()));
  const std::uint32_t version = stated_version(*value);
  // Checked before the record is read, so a file of another format is reported by its version and
  // not as a broken record.
  if (version != kDraftFormatVersion) return fail(DraftError{DraftError::UnknownVersion{version}});
  auto draft = read_json<NoteDraft>(*value);
  if (!draft) return fail(io(draft.error().to_string()));
  return std::move(draft).value();
}

DraftResult<void> ensure_private_dir(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail(io(error));
  // Also a folder that existed before: drafts are nobody else's business.
  if (::chmod(path.c_str(), 0700) != 0) return fail(io_errno(errno));
  return {};
}

DraftResult<std::vector<NoteDraft>> DraftStore::list(std::string_view user_id) const {
  const fs::path folder = root_ / TRY(canonical_id("user", user_id));
  std::vector<NoteDraft> drafts;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error == std::errc::no_such_file_or_directory) return drafts;
  if (error) return fail(io(error));
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return fail(io(error));
    const fs::path& path = entries->path();
    // Temporary files, ".JSON" and hidden names without another dot are none of ours.
    if (path.extension() != ".json") continue;
    // Inside the lambda TRY leaves only the lambda, so one bad file costs its own entry and not
    // the whole list. A file deleted between the listing and the read also becomes an error here
    // and is skipped.
    auto draft = [&]() -> DraftResult<NoteDraft> {
      const auto bytes = TRY(read_draft_file(path));
      if (!bytes) return fail(io(std::make_error_code(std::errc::no_such_file_or_directory)));
      return parse_draft(*bytes);
    }();
    if (!draft) {
      spdlog::warn("[DRAFT] skipping an unreadable draft file: {}", draft.error().debug_string());
      continue;
    }
    drafts.push_back(std::move(draft).value());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were finished; this check keeps a partial list from passing as a whole one.
  if (error) return fail(io(error));
  return drafts;
}

DraftResult<std::optional<NoteDraft>> DraftStore::read(std::string_view user_id, std::string_view note_id) const {
  const fs::path folder = root_ / TRY(canonical_id("user", user_id));
  const std::string note = TRY(canonical_id("note", note_id));
  const auto bytes = TRY(read_draft_file(draft_path(folder, note)));
  if (!bytes) return std::optional<NoteDraft>{};
  return std::optional<NoteDraft>{TRY(parse_draft(*bytes))};
}

DraftResult<void> DraftStore::write(std::string_view user_id, const NoteDraft& draft) const {
  const fs::path folder = root_ / TRY(canonical_id("user", user_id));
  const std::string note = TRY(canonical_id("note", draft.note_id));
  // Only the check matters here: the canonical text is dropped, and the file keeps the
  // organization id as it was sent.
  TRY(canonical_id("organization", draft.organization_id));
  if (too_long(draft.title, kDraftTitleLimit) || too_long(draft.content_html, kDraftContentLimit)) {
    return fail(DraftError{DraftError::TooLarge{}});
  }
  const std::string text = to_json_text(draft.to_json());

  // The root comes first because ensure_private_dir sets the mode of the last folder alone; called
  // just for the person's folder, it would create a missing root with default permissions.
  TRY(ensure_private_dir(root_));
  TRY(ensure_private_dir(folder));
  auto written = write_file_atomically(draft_path(folder, note), text, 0600);
  if (!written) return fail(io(std::move(written).error().message));
  if (written->folder_flush_error) {
    // The new draft is what every reader sees now, but its survival of a crash is in doubt: not saved.
    spdlog::warn("[DRAFT] the drafts folder could not be flushed after a write: {}",
                 escaped_text(*written->folder_flush_error));
    return fail(io(*written->folder_flush_error));
  }
  return {};
}

DraftResult<void> DraftStore::clear(std::string_view user_id, std::string_view note_id) const {
  const fs::path folder = root_ / TRY(canonical_id("user", user_id));
  const std::string note = TRY(canonical_id("note", note_id));
  if (::unlink(draft_path(folder, note).c_str()) != 0) {
    // ENOENT also covers a person's folder that was never made; returning here matters, since
    // flush_folder would then fail to open it.
    if (errno == ENOENT) return {};
    return fail(io_errno(errno));
  }
  return flush_folder(folder);
}

} // namespace corvella::notes
