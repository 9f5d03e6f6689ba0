/*
 * Describes files offered for a form import, one record per file, without importing them. Paths
 * come in through inspect_dropped, which sends folders to expand_folder and the rest to
 * inspect_one; reference ids come in through inspect_refs, which ends in inspect_one unless the
 * PDF is a stored one. Problems become fields of a record instead of errors, so one bad file does
 * not stop the others. A record with a summary is a note, not an inspected file.
 */
#include "forms/pdf_inspection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "chat_files/dropped_paths.hpp"
#include "util/text.hpp"

namespace corvella::forms {

namespace {

// Reference ids with this prefix are fetched through the caller's function; the others are looked
// up in the reference table.
constexpr std::string_view kStoredPdfPrefix = "msg:";

// A count is appended after a colon, so a count of 3 gives the code followed by ":3".
std::string with_count(const chat_files::WalkRejection& rejection) {
  if (!rejection.count) return rejection.code;
  return fmt::format("{}:{}", rejection.code, *rejection.count);
}

// The summary is what marks the record as a note: expand_folder looks for records without one to
// tell whether a PDF was found.
PdfInspection folder_note(std::string name, std::string summary, const std::string& folder) {
  PdfInspection note;
  note.name = std::move(name);
  note.summary = std::move(summary);
  note.from_folder = folder;
  return note;
}

PdfInspection missing_ref(const std::string& ref_id) {
  PdfInspection record;
  record.ref_id = ref_id;
  record.unreadable = "that file is no longer available";
  record.summary = "missing";
  return record;
}

} // namespace

// Returns early with a reason in unreadable when the path cannot be examined or is a folder,
// before size and type are looked at. stat follows symbolic links, so a link is judged by its
// target.
PdfInspection inspect_one(const std::string& path, const std::optional<std::string>& folder) {
  PdfInspection record;
  record.name = chat_files::name_of(path);
  if (!path.empty()) record.path = path;
  record.from_folder = folder;

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    record.unreadable = "cannot be read: " + std::error_code(errno, std::generic_category()).message();
    return record;
  }
  if (S_ISDIR(info.st_mode)) {
    record.unreadable = "that is a folder, not a file";
    return record;
  }
  record.bytes = static_cast<std::uint64_t>(info.st_size);
  // A file of exactly kPdfSizeLimit bytes is still accepted.
  record.too_large = record.bytes > kPdfSizeLimit;
  // Only a regular file is opened, without waiting, so a named pipe or a device never holds us up.
  record.is_pdf = chat_files::starts_like_a_pdf(path);
  if (record.bytes == 0) record.unreadable = "that file is empty";
  return record;
}

std::vector<PdfInspection> expand_folder(const std::string& folder) {
  const chat_files::Walked walked = chat_files::walk_folder(folder);
  std::vector<PdfInspection> out;
  for (const auto& rejection : walked.rejected)
    out.push_back(folder_note(rejection.name, with_count(rejection), folder));
  // A walk that found no files gives back just its rejections; the "no PDFs" note below is for
  // folders that held files.
  if (walked.files.empty()) return out;

  std::size_t pdfs = 0;
  std::size_t not_pdfs = 0;
  for (const std::string& file : walked.files) {
    if (!chat_files::starts_like_a_pdf(file)) {
      ++not_pdfs;
      continue;
    }
    // Counting goes on past the limit although inspection stops, so the note below can name the
    // rest: three PDFs over the limit give "3 more".
    if (++pdfs <= kPdfsPerImport) out.push_back(inspect_one(file, folder));
  }
  if (pdfs > kPdfsPerImport) {
    out.push_back(folder_note("",
                              fmt::format("{} more PDF(s) not included \u2014 one import takes at most {}",
                                          pdfs - kPdfsPerImport, kPdfsPerImport),
                              folder));
  }
  if (not_pdfs > 0)
    out.push_back(folder_note("", fmt::format("{} file(s) that are not PDFs were ignored", not_pdfs), folder));
  const bool any_file = std::any_of(out.begin(), out.end(), [](const PdfInspection& r) { return !r.summary; });
  // Put in front, so that it is read before the notes that explain it.
  if (!any_file) out.insert(out.begin(), folder_note("", "that folder contains no PDFs", folder));
  return out;
}

std::vector<PdfInspection> inspect_dropped(const std::vector<std::string>& paths) {
  std::vector<PdfInspection> out;
  for (const std::string& path : paths) {
    // A path that cannot be examined counts as no directory and goes to inspect_one, which records
    // the reason.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      auto records = expand_folder(path);
      out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    } else {
      out.push_back(inspect_one(path, std::nullopt));
    }
  }
  return out;
}

std::vector<PdfInspection> inspect_refs(const std::vector<std::string>& ref_ids,
                                        const std::optional<std::string>& session_id, chat_files::FileRefTable& refs,
                                        const StoredPdfFetch& fetch) {
  std::vector<PdfInspection> out;
  for (const std::string& ref_id : ref_ids) {
    if (std::string_view(ref_id).starts_with(kStoredPdfPrefix)) {
      // Without a session id, or with a blank one, fetch is not called and the reference is
      // reported as missing.
      const bool has_session = session_id && !trim_unicode(*session_id).empty();
      auto stored = has_session ? fetch(ref_id, *session_id) : std::nullopt;
      if (!stored) {
        out.push_back(missing_ref(ref_id));
        continue;
      }
      PdfInspection record;
      record.ref_id = ref_id;
      record.name = std::move(stored->name);
      record.bytes = stored->bytes.size();
      record.too_large = record.bytes > kPdfSizeLimit;
      // Set without looking at the bytes, unlike a file on disk, whose beginning is checked.
      record.is_pdf = true;
      out.push_back(std::move(record));
      continue; // the fetched bytes go with `stored` here
    }
    const auto path = refs.peek(ref_id);
    if (!path) {
      out.push_back(missing_ref(ref_id));
      continue;
    }
    PdfInspection record = inspect_one(*path, std::nullopt);
    record.ref_id = ref_id;
    // inspect_one filled in the path; it is removed so that the record names the file by its
    // reference id only.
    record.path.reset();
    out.push_back(std::move(record));
  }

  // The counts can overlap: an oversized text file is both not-pdf and too-large, so they may add
  // up to more than the number of references.
  std::size_t importable = 0, unreadable = 0, not_pdf = 0, too_large = 0;
  for (const auto& r : out) {
    if (r.is_pdf && !r.too_large && !r.unreadable) ++importable;
    if (r.unreadable) ++unreadable;
    if (!r.unreadable && !r.is_pdf) ++not_pdf;
    if (r.too_large) ++too_large;
  }
  spdlog::info("[REFS] inspected {} ref(s): {} importable, {} unreadable, {} not-pdf, {} too-large", out.size(),
               importable, unreadable, not_pdf, too_large);
  return out;
}

} // namespace corvella::forms
