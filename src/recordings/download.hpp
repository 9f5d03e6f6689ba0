#pragma once

// The recording download: the person picks the file in the system's save dialog, the audio is fetched
// from a signed address of the backend project's own storage (no token, no redirect followed) and
// streamed into a partial file that replaces the chosen file only when complete.

#include <chrono>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"

namespace corvella::recordings {

// The person's answer to the save dialog.
struct SaveChoice {
  enum class Kind {
    Chosen,    // `path` names the chosen file
    Cancelled, // the person cancelled
    Closed,    // the dialog ended without any answer (it could not be shown)
  };
  Kind kind = Kind::Closed;
  std::string path;
};

// The system's save dialog, asked from a worker thread; blocks until the dialog ends.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog with `suggested_name` as its file name and nothing else set.
  virtual SaveChoice ask(const std::string& suggested_name) = 0;
};

struct DownloadSetup {
  // The backend project URL: downloads come only from its host and port.
  std::string supabase_url;
  // A PEM file of the only authorities to trust; empty: the system's trust store.
  std::string ca_file;
  std::chrono::seconds connect_timeout{20};
  // A wait longer than this for the next data fails the download; there is no limit for the whole.
  std::chrono::seconds read_timeout{20};
};

// True when saved, false when the person cancelled the dialog (nothing sent).
AppResult<bool> recording_download(const DownloadSetup& setup, SaveDialog& dialog, std::string_view signed_url,
                                   std::string_view file_name);

} // namespace corvella::recordings
