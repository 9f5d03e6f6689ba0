#include "platform/file_drop.hpp"

#include <gtk/gtk.h>

#include <spdlog/spdlog.h>

namespace corvella::platform {

DragRoute choose_drag_route(bool source_in_this_process, bool offers_file_list) {
  if (source_in_this_process) return DragRoute::WebKit;
  return offers_file_list ? DragRoute::FileDrop : DragRoute::WebKit;
}

std::string_view drag_route_name(DragRoute route) {
  return route == DragRoute::WebKit ? "webkit" : "file-drop";
}

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // Not a file link, or a file of another machine.
    const bool local = path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0 ||
                                           g_strcmp0(host, g_get_host_name()) == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

Json file_drop_payload(const std::vector<std::string>& paths, int x, int y) {
  return Json{{"paths", paths}, {"position", Json{{"x", x}, {"y", y}}}};
}

// One drag over the view at a time: a display has one pointer, and a new drag begins with its own
// first move over the view.
struct FileDropTarget::State {
  GtkWidget* view = nullptr;
  Emit emit;

  GdkDragContext* context = nullptr; // the drag over the view (a reference is held while it lasts)
  DragRoute route = DragRoute::WebKit;
  int x = 0;
  int y = 0;
  bool data_requested = false;
  std::optional<std::vector<std::string>> paths; // once the source has sent its file list
  bool enter_sent = false;
  bool dropped = false;
  guint drop_time = 0;
  // GTK announces a leave also right before a drop; the leave is acted on only when no drop follows.
  guint leave_source = 0;

  void cancel_leave() {
    if (leave_source != 0) g_source_remove(leave_source);
    leave_source = 0;
  }

  void end() {
    cancel_leave();
    if (context != nullptr) g_object_unref(context);
    context = nullptr;
    paths.reset();
    data_requested = false;
    enter_sent = false;
    dropped = false;
  }

  void log_phase(std::string_view phase) const {
    spdlog::debug("[DRAG] route={} phase={}", drag_route_name(route), phase);
  }

  void request_file_list(guint time) {
    if (data_requested) return;
    data_requested = true;
    gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  }

  void begin(GdkDragContext* new_context, guint time) {
    // A leave still waiting belongs to the previous drag: it happened.
    if (leave_source != 0) finish_leave();
    end();
    context = GDK_DRAG_CONTEXT(g_object_ref(new_context));
    bool offers_file_list = false;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(new_context); target != nullptr; target = target->next) {
      if (GDK_POINTER_TO_ATOM(target->data) == uri_list) offers_file_list = true;
    }
    route = choose_drag_route(gtk_drag_get_source_widget(new_context) != nullptr, offers_file_list);
    log_phase("enter");
    // The paths are known only once the source has sent them; the page learns of the drag then.
    if (route == DragRoute::FileDrop) request_file_list(time);
  }

  void finish_leave() {
    leave_source = 0;
    if (context == nullptr || dropped) return;
    log_phase("exit");
    if (route == DragRoute::FileDrop && enter_sent) emit(kFileDragLeaveEvent, nullptr);
    end();
  }

  void deliver_drop(guint time) {
    const bool any = paths && !paths->empty();
    if (any) {
      emit(kFileDropEvent, file_drop_payload(*paths, x, y));
    } else if (enter_sent) {
      // Nothing usable was dropped: the page only learns that the drag is over.
      emit(kFileDragLeaveEvent, nullptr);
    }
    gtk_drag_finish(context, any, FALSE, time);
    end();
  }
};

struct FileDropTarget::Handlers {
  static gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->context != context) s->begin(context, time);
    s->cancel_leave();
    s->x = x;
    s->y = y;
    if (s->route == DragRoute::WebKit) return FALSE; // WebKit's own handler runs next
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static gboolean on_leave_idle(gpointer data) {
    static_cast<State*>(data)->finish_leave();
    return G_SOURCE_REMOVE;
  }

  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->context != context) return;
    if (s->route == DragRoute::FileDrop) g_signal_stop_emission_by_name(widget, "drag-leave");
    if (s->leave_source == 0) s->leave_source = g_idle_add(on_leave_idle, s);
  }

  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->context != context) s->begin(context, time);
    s->cancel_leave();
    s->dropped = true;
    s->log_phase("drop");
    if (s->route == DragRoute::WebKit) {
      s->end();
      return FALSE;
    }
    s->x = x;
    s->y = y;
    s->drop_time = time;
    if (s->paths) {
      s->deliver_drop(time);
    } else {
      s->request_file_list(time); // the drop is delivered when the list arrives
    }
    return TRUE;
  }

  static void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                      gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->context != context || s->route != DragRoute::FileDrop) return; // WebKit asked for it
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection); list != nullptr) {
      for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
      g_strfreev(list);
    }
    s->paths = local_paths_of_uris(uris);
    if (!s->enter_sent && !s->paths->empty()) {
      s->enter_sent = true;
      s->emit(kFileDragEnterEvent, file_drop_payload(*s->paths, s->x, s->y));
    }
    if (s->dropped) s->deliver_drop(s->drop_time);
  }
};

FileDropTarget::FileDropTarget(void* web_view, Emit emit) : state_(std::make_unique<State>()) {
  state_->view = GTK_WIDGET(g_object_ref(web_view));
  state_->emit = std::move(emit);
  // Connected handlers run before the web view's own (class) handlers of these signals, so a drag that
  // is ours never reaches WebKit, and one that is WebKit's passes through untouched.
  State* s = state_.get();
  g_signal_connect(s->view, "drag-motion", G_CALLBACK(Handlers::on_motion), s);
  g_signal_connect(s->view, "drag-leave", G_CALLBACK(Handlers::on_leave), s);
  g_signal_connect(s->view, "drag-drop", G_CALLBACK(Handlers::on_drop), s);
  g_signal_connect(s->view, "drag-data-received", G_CALLBACK(Handlers::on_data), s);
}

FileDropTarget::~FileDropTarget() {
  // By data, not by id: a destroyed view has already dropped its handlers.
  g_signal_handlers_disconnect_by_data(state_->view, state_.get());
  state_->end();
  g_object_unref(state_->view);
}

} // namespace corvella::platform
