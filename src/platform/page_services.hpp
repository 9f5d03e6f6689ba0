#pragma once

// The desktop facilities behind the pages' own operations: the system's link opener, the clipboard and
// the file choosers. Each is an interface so that a test can put a recording one in the place of a
// facility whose effect it cannot observe (the browser a link opens in, a chooser waiting for a person).
//
//   PageServices services = system_page_services();  // xdg-open, the GTK clipboard and choosers
//   services.opener = std::make_shared<MyRecorder>(); // a test's own
//   shell.set_page_services(std::move(services));
//
// All three are called on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url_opener.hpp"
#include "util/result.hpp"

namespace corvella::platform {

// Hands a web or mail link to the system. Callers check the link first (check_openable_url): a test's
// recording opener stands in for the system's handler, not for that check.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual Result<void, OpenUrlError> open(std::string_view url) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void write_text(const std::string& text) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions; // without the dot: "pdf"
};

struct FileDialogRequest {
  bool save = false;      // a save chooser (one file name) instead of an open chooser
  bool multiple = false;  // open: several may be chosen
  bool directory = false; // open: folders instead of files
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

class FileDialogs {
 public:
  // The chosen paths, or nothing when the person cancelled.
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  virtual ~FileDialogs() = default;
  // Shows a chooser over the GtkWindow `parent` (void* keeps GTK out of this header; may be null) and
  // returns at once; `done` runs on the main thread when the chooser ends.
  virtual void choose(const FileDialogRequest& request, void* parent, Done done) = 0;
};

struct PageServices {
  std::shared_ptr<LinkOpener> opener;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<FileDialogs> dialogs;
};

// xdg-open, the GTK clipboard ("CLIPBOARD" selection) and GTK's file choosers.
PageServices system_page_services();

} // namespace corvella::platform
