#include "recordings/download.hpp"

#include <optional>

#include <spdlog/spdlog.h>

#include "http/http.hpp"
#include "recordings/recordings_api.hpp"
#include "recordings/save.hpp"

namespace corvella::recordings {

namespace {

AppError not_downloaded() {
  return AppError::network("the recording could not be downloaded");
}

// Where the body goes while it arrives: the partial file, created with the first data, and the first
// failure of the file work (which stops the transfer).
struct Sink {
  std::filesystem::path target;
  std::optional<PartFile> file;
  std::optional<AppError> failure;

  bool take(std::string_view bytes) {
    if (!file) {
      auto created = PartFile::create(target);
      if (!created) {
        failure = not_saved();
        return false;
      }
      file.emplace(std::move(created).value());
    }
    if (auto written = file->write(bytes); !written) {
      failure = not_saved();
      return false;
    }
    return true;
  }
};

} // namespace

AppResult<bool> recording_download(const DownloadSetup& setup, SaveDialog& dialog, std::string_view signed_url,
                                   std::string_view file_name) {
  const WebUrl url = TRY(allowed_download_url(signed_url, setup.supabase_url));

  const SaveChoice choice = dialog.ask(suggested_file_name(file_name));
  if (choice.kind == SaveChoice::Kind::Closed) return fail(AppError::file("the save dialog could not be opened"));
  if (choice.kind == SaveChoice::Kind::Cancelled) return false;
  // A target that can hold no partial file beside it is refused before anything is sent.
  if (choice.path.empty()) return fail(not_saved());
  const std::filesystem::path target(choice.path);
  if (auto part = part_path(target); !part) return fail(part.error());

  Sink sink{target, std::nullopt, std::nullopt};
  HttpRequest request;
  request.url = url.text();
  request.connect_timeout = setup.connect_timeout;
  request.stall_timeout = setup.read_timeout;
  // A redirect could lead to another host: its answer must never land on disk.
  request.follow_redirects = false;
  request.ca_file = setup.ca_file;
  request.on_body = [&sink](std::string_view bytes) { return sink.take(bytes); };

  auto response = http_perform(request);
  if (sink.failure) return fail(*sink.failure);
  if (!response) {
    const long status = response.error().status;
    if (status >= 200 && status < 300) return fail(AppError::network("the download was interrupted"));
    if (status != 0) spdlog::warn("[RECORDINGS] download -> {}", status);
    return fail(not_downloaded());
  }
  if (!response.value().ok()) {
    spdlog::warn("[RECORDINGS] download -> {}", response.value().status);
    return fail(not_downloaded());
  }
  // An empty recording brings no data: its file is created here.
  if (!sink.file) {
    auto created = PartFile::create(target);
    if (!created) return fail(not_saved());
    sink.file.emplace(std::move(created).value());
  }
  if (!sink.file->commit()) return fail(not_saved());
  spdlog::info("[RECORDINGS] download -> saved");
  return true;
}

} // namespace corvella::recordings
