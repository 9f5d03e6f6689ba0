// The knowledge-file routes of FakeWebPlatform: the PDF export, the file upload, the signed-link
// refresh, the download answer and the storage that serves the links.

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_web_platform.hpp"

namespace corvella::testing {

namespace {

// storage_link writes this value into each link and handle_storage compares against it, so both
// have to keep using the same constant or the links handed out stop opening.
constexpr const char* kLinkToken = "sig-s3cr3t-grant";

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// Seven is the length of "Bearer " with its space, so a header with nothing after the space is
// refused. The token itself is not compared with anything: one character is enough to pass.
bool has_bearer(const httplib::Request& request) {
  return request.get_header_value("Authorization").starts_with("Bearer ") &&
         request.get_header_value("Authorization").size() > 7;
}

// A multipart name as a browser-facing server reads it: '"', CR and LF come escaped as %22, %0D, %0A.
std::string form_unescaped(std::string name) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"%22", "\""}, {"%0D", "\r"}, {"%0A", "\n"}}) {
    // The search resumes behind the text just inserted, so a replacement is never scanned again. A
    // name sent as a%22b%22.pdf comes out as a"b".pdf, while other percent sequences stay as they
    // were sent.
    for (std::size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size())) {
      name.replace(at, from.size(), to);
    }
  }
  return name;
}

} // namespace

void FakeWebPlatform::route_knowledge_files() {
  // A starting answer for the export, so that a request made before answer_pdf_with gets a plain
  // 503.
  pdf_ = FakeHttpServer::respond(503, "no pdf answer set");
  server_.route("POST", "/api/knowledge/pdf", installed(pdf_));
  // Builds a route that looks into its slot on each request, so an override installed after
  // routing still takes effect and an empty slot falls back to the built-in handler. The slot is
  // captured by reference and must live as long as the route; the slots passed here are members.
  const auto overridable = [this](FakeHttpServer::Handler& slot,
                                  void (FakeWebPlatform::*own)(const httplib::Request&, httplib::Response&)) {
    return [this, &slot, own](const httplib::Request& request, httplib::Response& response) {
      FakeHttpServer::Handler handler;
      {
        // The handler is copied under the lock and called after it is released, because the
        // built-in handlers take mutex_ themselves.
        std::lock_guard lock(mutex_);
        handler = slot;
      }
      if (handler) return handler(request, response);
      (this->*own)(request, response);
    };
  };
  server_.route("POST", "/api/knowledge/upload", overridable(upload_override_, &FakeWebPlatform::handle_upload));
  server_.route("POST", "^/api/knowledge/documents/[^/]+/refresh-url$",
                overridable(refresh_url_override_, &FakeWebPlatform::handle_refresh_url));
  server_.route("GET", "^/api/knowledge/documents/[^/]+/download$",
                overridable(download_override_, &FakeWebPlatform::handle_download));
  server_.route("GET", "^/storage/v1/object/sign/knowledge/[^/]+$",
                overridable(storage_override_, &FakeWebPlatform::handle_storage));
}

// Appends without looking for the same id. The lookups take the first match, so an earlier file
// with that id keeps being served, including when a file put here as "doc-1" meets the first
// upload.
void FakeWebPlatform::put_stored_file(StoredFile file) {
  std::lock_guard lock(mutex_);
  stored_files_.push_back(std::move(file));
}

// Takes no lock, which lets handle_refresh_url and handle_download call it while they hold mutex_.
// It does not check that the document exists; handle_storage finds that out when the link is
// opened.
std::string FakeWebPlatform::storage_link(std::string_view document_id) const {
  return server_.url("/storage/v1/object/sign/knowledge/" + std::string(document_id) + "?token=" + kLinkToken);
}

std::vector<FakeWebPlatform::ReceivedUpload> FakeWebPlatform::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

void FakeWebPlatform::answer_pdf_with(FakeHttpServer::Handler handler) {
  install(pdf_, std::move(handler));
}
// Takes the place of handle_upload as a whole, so uploads answered this way are neither recorded
// in uploads() nor stored for download.
void FakeWebPlatform::answer_upload_with(FakeHttpServer::Handler handler) {
  install(upload_override_, std::move(handler));
}
// Replaces only the reply: handle_upload has already checked, recorded and stored the file when
// this runs. The delay from answer_uploads_after is skipped.
void FakeWebPlatform::answer_stored_uploads_with(FakeHttpServer::Handler answer) {
  std::lock_guard lock(mutex_);
  stored_upload_answer_ = std::move(answer);
}
// An upload copies the delay when it is recorded, so a change here does not affect one that is
// already waiting.
void FakeWebPlatform::answer_uploads_after(std::chrono::milliseconds work) {
  std::lock_guard lock(mutex_);
  upload_work_ = work;
}
void FakeWebPlatform::answer_refresh_url_with(FakeHttpServer::Handler handler) {
  install(refresh_url_override_, std::move(handler));
}
void FakeWebPlatform::answer_download_with(FakeHttpServer::Handler handler) {
  install(download_override_, std::move(handler));
}
void FakeWebPlatform::answer_storage_with(FakeHttpServer::Handler handler) {
  install(storage_override_, std::move(handler));
}

std::vector<RecordedRequest> FakeWebPlatform::pdf_requests() const {
  return requests_under("/api/knowledge/pdf");
}
std::vector<RecordedRequest> FakeWebPlatform::storage_requests() const {
  return requests_under("/storage/");
}

void FakeWebPlatform::handle_upload(const httplib::Request& request, httplib::Response& response) {
  if (!has_bearer(request)) return answer_json(response, 401, {{"error", "unauthorized"}});
  if (!request.has_file("file") || !request.has_file("organizationId")) {
    return answer_json(response, 400, {{"error", "file and organizationId are required"}});
  }
  const httplib::MultipartFormData file = request.get_file_value("file");
  ReceivedUpload upload;
  upload.file_name = form_unescaped(file.filename);
  upload.content_type = file.content_type;
  upload.bytes = file.content;
  upload.organization_id = request.get_file_value("organizationId").content;
  // httplib keeps the parts in a multimap, so the names are listed in sorted order, not as sent,
  // and a name sent twice appears twice.
  for (const auto& [name, part] : request.files) upload.part_names.push_back(name);
  std::string id;
  std::chrono::milliseconds work{0};
  FakeHttpServer::Handler answer;
  {
    // Recording, numbering and storing share one lock, so two uploads at once cannot get the same
    // id. The count is read after the push, which makes the first id "doc-1". The file can be
    // downloaded from here on, even while the uploader still waits for its answer.
    std::lock_guard lock(mutex_);
    uploads_.push_back(upload);
    id = "doc-" + std::to_string(uploads_.size());
    stored_files_.push_back(StoredFile{id, upload.file_name, upload.bytes});
    work = upload_work_;
    answer = stored_upload_answer_;
  }
  if (answer) return answer(request, response);
  // The whole request has arrived: the service works on it before it answers.
  const auto done = std::chrono::steady_clock::now() + work;
  // Waits in slices of at most 50 ms so that a stopping server is noticed soon: 120 ms of work
  // sleeps about 50, 50 and 20. With no work set the loop body is not entered. Stopping ends the
  // wait early, and the 200 answer is still written.
  while (std::chrono::steady_clock::now() < done && !server_.stopping()) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                                              done - std::chrono::steady_clock::now()));
  }
  answer_json(response, 200,
              {{"entry",
                {{"id", id},
                 {"title", upload.file_name},
                 {"file_type", upload.content_type},
                 {"original_file_url", storage_link(id)}}}});
}

void FakeWebPlatform::handle_refresh_url(const httplib::Request& request, httplib::Response& response) {
  if (!has_bearer(request)) return answer_json(response, 401, {{"error", "unauthorized"}});
  const std::string id = request.path.substr(std::string("/api/knowledge/documents/").size());
  // For /api/knowledge/documents/doc-1/refresh-url the line above leaves "doc-1/refresh-url", and
  // the cut at the first slash leaves "doc-1".
  const std::string document_id = id.substr(0, id.find('/'));
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(stored_files_.begin(), stored_files_.end(),
                                 [&](const StoredFile& file) { return file.document_id == document_id; });
  if (!known) return answer_json(response, 404, {{"error", "not_found"}});
  // The link is the same one on each refresh and handle_storage checks no expiry, so links given
  // out earlier go on working.
  answer_json(response, 200, {{"url", storage_link(document_id)}, {"expiresAt", 1'893'456'000}});
}

void FakeWebPlatform::handle_download(const httplib::Request& request, httplib::Response& response) {
  if (!has_bearer(request)) return answer_json(response, 401, {{"error", "unauthorized"}});
  const std::string rest = request.path.substr(std::string("/api/knowledge/documents/").size());
  const std::string document_id = rest.substr(0, rest.find('/'));
  // Held until the answer is built, because the iterator points into stored_files_ and an upload's
  // push_back could move the elements.
  std::lock_guard lock(mutex_);
  const auto file = std::find_if(stored_files_.begin(), stored_files_.end(),
                                 [&](const StoredFile& stored) { return stored.document_id == document_id; });
  if (file == stored_files_.end()) return answer_json(response, 404, {{"error", "not_found"}});
  nlohmann::json answer{{"url", storage_link(document_id)}};
  // A file stored without a name gives an answer with the url alone, with no empty or null
  // filename in it.
  if (file->filename) answer["filename"] = *file->filename;
  answer_json(response, 200, answer);
}

// Asks for no bearer header, since the token in the link is the grant. A link without the
// parameter reads as an empty token and gets the same 400 as a wrong one.
void FakeWebPlatform::handle_storage(const httplib::Request& request, httplib::Response& response) {
  if (request.get_param_value("token") != kLinkToken) return answer_json(response, 400, {{"error", "no grant"}});
  const std::string document_id = request.path.substr(request.path.rfind('/') + 1);
  std::lock_guard lock(mutex_);
  const auto file = std::find_if(stored_files_.begin(), stored_files_.end(),
                                 [&](const StoredFile& stored) { return stored.document_id == document_id; });
  if (file == stored_files_.end()) return answer_json(response, 404, {{"error", "Object not found"}});
  response.status = 200;
  // The type is fixed, whatever content type the upload declared; that one is kept only in the
  // ReceivedUpload.
  response.set_content(file->bytes, "application/octet-stream");
}

} // namespace corvella::testing
