#pragma once

// Which of the things a person brought into a chat a form import can take, and why the others cannot:
// dropped paths (a dropped folder is walked and reduced to its PDFs, at most 50 per import) and files
// the chat already knows by reference. Only metadata and the first five bytes of a file are read here;
// a PDF stored in a chat message, which can only be fetched whole, is dropped as soon as its length is
// known. A record made from a reference never carries a path.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_files/file_refs.hpp"
#include "chat_files/stored_pdf.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::forms {

inline constexpr std::size_t kPdfsPerImport = 50;
inline constexpr std::uint64_t kPdfSizeLimit = 10 * 1024 * 1024;

// One candidate file, or one note about a dropped folder (then `summary` is set).
struct PdfInspection {
  std::optional<std::string> ref_id;
  // Left out of the JSON form when none, so a reference-based record never shows a path.
  std::optional<std::string> path;
  std::string name;
  std::uint64_t bytes = 0;
  bool too_large = false;
  std::optional<std::string> unreadable;
  std::optional<std::string> from_folder;
  std::optional<std::string> summary;
  bool is_pdf = false;

  // Keys "ref_id", "path" (only when set), "name", "bytes", "too_large", "unreadable", "from_folder",
  // "summary", "is_pdf" in that order; the other optional members are written as null.
  static constexpr auto json_fields() {
    using R = PdfInspection;
    return record::describe<R>("PdfInspection", Wording::Named, record::nullable("ref_id", &R::ref_id),
                               record::optional("path", &R::path), record::required("name", &R::name),
                               record::required("bytes", &R::bytes), record::required("too_large", &R::too_large),
                               record::nullable("unreadable", &R::unreadable),
                               record::nullable("from_folder", &R::from_folder),
                               record::nullable("summary", &R::summary), record::required("is_pdf", &R::is_pdf));
  }
  OrderedJson to_json() const { return record::write(*this); }
  bool operator==(const PdfInspection&) const = default;
};

// One file: its size, whether it is larger than 10 MiB and whether it starts like a PDF, or why it
// cannot be used ("cannot be read: ...", "that is a folder, not a file", "that file is empty").
PdfInspection inspect_one(const std::string& path, const std::optional<std::string>& folder);

// The records of one dropped folder: its walk's refusals as notes, then its first 50 PDFs in walk order,
// then notes on the PDFs left out and the files that are not PDFs; "that folder contains no PDFs" first
// when no PDF was inspected.
std::vector<PdfInspection> expand_folder(const std::string& folder);

// Each dropped path in order: a folder as expand_folder, anything else as inspect_one.
std::vector<PdfInspection> inspect_dropped(const std::vector<std::string>& paths);

// Fetches a PDF stored in a chat message by its address, for a chat session; none when it cannot.
using StoredPdfFetch =
    std::function<std::optional<chat_files::StoredPdf>(std::string_view address, const std::string& session_id)>;

// One record per reference, in order. A "msg:" address is fetched only when `session_id` is given and
// not blank; any other reference is looked up in `refs` without binding it to a chat. What cannot be
// found is the "missing" record ("that file is no longer available").
std::vector<PdfInspection> inspect_refs(const std::vector<std::string>& ref_ids,
                                        const std::optional<std::string>& session_id, chat_files::FileRefTable& refs,
                                        const StoredPdfFetch& fetch);

} // namespace corvella::forms
