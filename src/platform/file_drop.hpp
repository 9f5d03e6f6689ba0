#pragma once

// The drag hand-off of a web view. WebKit's own drag-and-drop serves drags that start inside the
// program (an element dragged within a page), and also drags from other programs that carry no file
// list (text dropped into a field). A drag of files from another program (a file manager) is ours:
// the page is told the files' paths through three events sent to that window only:
//
//   "file-drag-enter"  {"paths": ["/home/a/x.pdf", ...], "position": {"x": 12, "y": 40}}
//   "file-drag-leave"  null
//   "file-drop"        {"paths": [...], "position": {"x": 12, "y": 40}}
//
// Positions are in the web view's own coordinates. Paths are local file paths; links to anything but
// local files are left out of the list. Debug lines "[DRAG] route={} phase={}" mark enter, exit and
// drop (never the moves in between), with the route "webkit" or "file-drop".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace corvella::platform {

inline constexpr std::string_view kFileDragEnterEvent = "file-drag-enter";
inline constexpr std::string_view kFileDragLeaveEvent = "file-drag-leave";
inline constexpr std::string_view kFileDropEvent = "file-drop";

enum class DragRoute {
  // WebKit's own drag-and-drop (HTML drag events in the page).
  WebKit,
  // Our file-drop events.
  FileDrop,
};

// Which handling a drag gets: a drag whose source is a widget of this process is WebKit's; a drag from
// another program is ours when it offers a file list, WebKit's otherwise.
DragRoute choose_drag_route(bool source_in_this_process, bool offers_file_list);
std::string_view drag_route_name(DragRoute route);

// The local paths of a "text/uri-list" selection's URIs, in order; other URIs are skipped.
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

// The payload of "file-drag-enter" and "file-drop".
Json file_drop_payload(const std::vector<std::string>& paths, int x, int y);

// The hand-off installed on one web view (a GtkWidget, passed as void* to keep GTK out of this header).
// Main thread only. Lives no longer than the window it belongs to; removes its handlers when destroyed.
class FileDropTarget {
 public:
  using Emit = std::function<void(std::string_view event, const Json& payload)>;

  FileDropTarget(void* web_view, Emit emit);
  ~FileDropTarget();
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

  struct Handlers;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace corvella::platform
