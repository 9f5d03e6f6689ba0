#pragma once

// The files of the knowledge base: a document's PDF export from the web platform, a file uploaded into
// an organisation's knowledge base, fresh signed links to stored files, downloads of stored files, and
// PDFs the page already holds, saved into the person's download folder.
//
//   KnowledgeFileServices services = program_knowledge_file_services();
//   std::string pdf = TRY(knowledge_pdf(services, print_request_text));
//   auto path = TRY(knowledge_save_download(services, &pdf, call_headers));
//
// Nothing here holds a lock or keeps state between calls (the PDF export's client settings are fixed
// once). Saved files are always created new: an existing file is never replaced, a taken name goes on
// with " (2)" to " (999)". Tokens are never logged, only their lengths.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/app_error.hpp"
#include "http/http.hpp"
#include "util/atomic_file.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace corvella::knowledge {

// Where the person's files go: the folders the desktop names (none when unknown).
struct PathServices {
  std::optional<std::filesystem::path> home;
  // The desktop's own download folder (XDG_DOWNLOAD_DIR), when it names one.
  std::optional<std::filesystem::path> download_dir;
};

// The program's: XDG_DOWNLOAD_DIR when it is an absolute path, HOME (else the password database).
PathServices program_path_services();

struct KnowledgeFileServices {
  // The signed-in person's valid access token (renewed first when about to expire).
  std::function<AppResult<std::string>()> access_token;
  // The web platform base URL, every trailing "/" removed.
  std::string web_base;
  std::function<PathServices()> paths = program_path_services;
  // The upload and the link refresh have no time limit of their own: they end only when connecting
  // takes too long, or when the transfer stalls. The link refresh stalls below the low speed for the
  // stall time; the upload only when its bytes stop moving while it sends them (upload_stall_timeout):
  // once its last byte is out, the web platform's work on the file is never cut off.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::seconds stall_timeout{30};
  std::size_t stall_bytes_per_second = 1024;
  std::chrono::milliseconds upload_stall_timeout{std::chrono::seconds(60)};
  // Once the web platform's answer to an upload has begun, its whole body within this long, however
  // slowly its bytes come.
  std::chrono::milliseconds upload_answer_body_timeout{std::chrono::seconds(60)};
  // The download's limits: the connection, and the whole of each of its two requests.
  std::chrono::milliseconds download_connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds download_timeout{std::chrono::seconds(300)};
  // A PEM file of the only authorities to trust (a test's own https server); empty: the system's.
  std::string ca_file;

  // web_base + "/api/" + path without leading "/".
  std::string web_api(std::string_view path) const;
};

// The program's: the run environment's web platform and the stored sign-in.
KnowledgeFileServices program_knowledge_file_services();

// ---- PDF export ----

// The largest print request accepted (512 KiB) and the largest PDF (25 MiB).
inline constexpr std::size_t kMaxPrintRequestBytes = 524'288;
inline constexpr std::uint64_t kMaxPdfAnswerBytes = 26'214'400;

// The shared settings of the PDF export's requests, made once on first use: 70 seconds for each whole
// request, from its start until the body has been read.
struct PdfClient {
  std::chrono::milliseconds timeout{std::chrono::seconds(70)};
};
const PdfClient& pdf_client();

// The print request as a JSON object; Validation "the document is too large to print" (over 512 KiB)
// or "a print request must be a JSON object".
AppResult<Json> checked_body(std::string_view text);
// "api/knowledge/pdf" resolved against the base (RFC 3986); Config "the web server address is not a
// URL".
AppResult<std::string> pdf_url(std::string_view web_base);
// Nothing when the answer is a PDF within the limit; DocumentHttp with the status, Network "the server
// answered without a PDF" or "the PDF is larger than accepted", the first failing rule deciding.
AppResult<void> accepted_answer(std::uint16_t status, const std::optional<std::string>& content_type,
                                std::optional<std::uint64_t> length);
// "[KNOWLEDGE_PDF] -> 200 1234 bytes 87 ms", "[KNOWLEDGE_PDF] -> no answer 70000 ms".
std::string request_log_line(std::optional<std::uint16_t> status, std::optional<std::uint64_t> length,
                             std::chrono::nanoseconds elapsed);

// The PDF's bytes for a print request.
AppResult<std::string> knowledge_pdf(const KnowledgeFileServices& services, std::string_view body);

// ---- File upload ----

struct UploadDocumentMetadata {
  std::string id;
  std::string title;
  std::string file_type;
  std::string original_file_url;

  static constexpr auto json_fields() {
    using R = UploadDocumentMetadata;
    return record::describe<R>("struct UploadDocumentMetadata", Wording::Serde, record::required("id", &R::id),
                               record::required("title", &R::title), record::required("fileType", &R::file_type),
                               record::required("originalFileUrl", &R::original_file_url));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct UploadResponse {
  bool success = false;
  std::optional<std::string> error;
  std::optional<UploadDocumentMetadata> document;

  static constexpr auto json_fields() {
    using R = UploadResponse;
    return record::describe<R>("struct UploadResponse", Wording::Serde, record::required("success", &R::success),
                               record::optional("error", &R::error), record::optional("document", &R::document));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

// The start of the error of an upload that may have been stored.
inline constexpr std::string_view kUploadNotConfirmed =
    "Upload not confirmed: the file was sent, but no complete answer came. It may have been stored - reload the "
    "documents to check before uploading it again";

struct FileUpload {
  std::string bytes; // handed over to the request, not copied
  std::string file_name;
  std::string file_type;
  std::string organization_id;
};

// Sends the file as the multipart parts "file" and "organizationId" to "knowledge/upload". A refusal of
// the web platform is a reply with success false and its text, not an error. A call whose file went out
// whole but whose answer never came, or whose accepting answer broke off in its body (cut, or not whole
// within upload_answer_body_timeout), may have stored the file: Network kUploadNotConfirmed (with the
// transport's text), never a plain failure, so the documents are looked at before it is sent again.
AppResult<UploadResponse> upload_knowledge_file(const KnowledgeFileServices& services, FileUpload upload);

// ---- Signed links and downloads ----

struct RefreshSignedUrlResponse {
  std::string url;
  std::int64_t expires_at = 0;

  static constexpr auto json_fields() {
    using R = RefreshSignedUrlResponse;
    return record::describe<R>("struct RefreshSignedUrlResponse", Wording::Serde, record::required("url", &R::url),
                               record::required("expiresAt", &R::expires_at));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

AppResult<RefreshSignedUrlResponse> refresh_signed_url(const KnowledgeFileServices& services,
                                                       std::string_view document_id);

// Fetches the document's stored file into the download folder; the saved file's full path.
AppResult<std::filesystem::path> download_knowledge_file(const KnowledgeFileServices& services,
                                                         std::string_view document_id);

// ---- Saved files ----

// The largest PDF saved (50 MiB).
inline constexpr std::size_t kMaxSavedPdfBytes = 52'428'800;

// The download folder, created when missing; Internal "Downloads folder is not available" or "Cannot
// create Downloads folder: {}".
AppResult<std::filesystem::path> downloads_dir(const PathServices& paths);

// A file name without control characters, path separators, leading dots, dashes and blanks, at most
// 120 characters; "document" when nothing is left.
std::string safe_file_name(std::string_view name);

// Why a file could not be saved: the system's error and its text.
struct SaveError {
  std::error_code code;
  std::string message;
};

// The name `name` in `folder` when it is free, else "stem (n).ext" for the first free n from 2 to 999,
// each kept within the file system's 255 bytes (the stem cut at a character's end). Only EEXIST moves
// on to the next number.
Result<std::filesystem::path, SaveError> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                                       std::string_view bytes);
// The next free numbered name as save_new_file chooses it, for a file that is already complete: the
// partial file takes the first free name; nothing is ever replaced.
Result<std::filesystem::path, SaveError> commit_as_new_file(PartFile& file, const std::filesystem::path& folder,
                                                            std::string_view name);

// Validation "The PDF is empty" / "The PDF is larger than 50 MB"; the saved path as name.pdf.
AppResult<std::filesystem::path> save_pdf_into(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes);

// The percent-decoded "x-file-name" header; Validation "The file name is missing" or "The file name is
// not readable".
AppResult<std::string> file_name_from_headers(const HttpHeaders& headers);

// Saves the call's raw body as a PDF (Validation "Expected the PDF as raw bytes" when the call brought
// none).
AppResult<std::filesystem::path> knowledge_save_download(const KnowledgeFileServices& services,
                                                         const std::string* raw_body, const HttpHeaders& headers);

// The path as the page receives it: bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace corvella::knowledge
