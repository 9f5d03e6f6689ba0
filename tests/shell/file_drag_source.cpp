// Another program that drags, for the file-drop test: a pointer driven through the X test extension
// presses at one point, moves to another and either releases there (drop) or moves back first (leave).
// Given file URIs, it first shows a small window at the screen's top-left corner that offers them as a
// file list, and the press lands on that window; without them it only drives the pointer (for a drag
// inside another program's window).
//
//   file_drag_source <from-x> <from-y> <to-x> <to-y> drop|leave [<file-uri>...]
//
// On the target the pointer waits until a line (or the end) arrives on the standard input: the test
// lets go once the window under the pointer has taken the drag in, as a person waits for the cursor to
// show that the drop will be taken. Driving another program's drag (no file URIs), the pointer keeps
// moving by a pixel while it waits, as a hand does: that program may begin its drag, or answer a move,
// after the pointer arrived, and a drag learns where the pointer is only from a move (one made while
// the drag waits for the answer to the one before is not passed on). A drag of its own file list
// stays still and tells the window the target's point once more, as soon as the window has answered
// the moves before, so that the drop lands where the pointer is. Prints "at target" when it waits
// there, and "done" when the pointer has been released.

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Plan {
  int from_x = 0;
  int from_y = 0;
  int target_x = 0;
  int target_y = 0;
  bool drop = true;
  std::vector<std::string> uris;
  std::vector<std::pair<int, int>> path; // pointer positions after the press
  std::size_t next = 0;
  std::size_t hold = 0; // the position in `path` at which the pointer waits until told to go on
  bool told = false;
  bool waiting = false;
  bool nudged = false;            // one pixel off the target's point while it waits
  GdkDragContext* drag = nullptr; // the drag of its own file list, once begun
  bool placed = false;            // that drag has told the window the target's point while there
  int phase = 0;
};

Display* display() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

void move_to(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

void button(bool press) {
  XTestFakeButtonEvent(display(), 1, press ? True : False, CurrentTime);
  XFlush(display());
}

// One tick on the target while the pointer waits there; false once it may go on.
bool hold_on_target(Plan* plan) {
  const auto [x, y] = plan->path[plan->hold - 1];
  if (plan->uris.empty()) {
    // Another program's drag: a move every tick, back onto the point once told to go on.
    if (plan->told && !plan->nudged) return false;
    plan->nudged = !plan->nudged && !plan->told;
    move_to(plan->nudged ? x - 1 : x, plan->nudged ? y - 1 : y);
  } else if (!plan->placed) {
    // Its own drag, once the pointer's moves here have been handled: the point is sent unless the
    // drag still waits for the window's answer to the move before (then it is tried on the next tick).
    if (plan->drag == nullptr || gdk_events_pending()) return true;
    GdkDragContext* drag = plan->drag;
    plan->placed = !gdk_drag_motion(drag, gdk_drag_context_get_dest_window(drag), gdk_drag_context_get_protocol(drag),
                                    x, y, gdk_drag_context_get_suggested_action(drag),
                                    gdk_drag_context_get_actions(drag), GDK_CURRENT_TIME);
    if (!plan->placed) return true;
  } else if (plan->told) {
    return false;
  }
  if (!plan->waiting) {
    std::printf("at target\n");
    std::fflush(stdout);
    plan->waiting = true;
  }
  return true;
}

gboolean step(gpointer data) {
  auto* plan = static_cast<Plan*>(data);
  switch (plan->phase) {
    case 0:
      move_to(plan->from_x, plan->from_y);
      plan->phase = 1;
      return G_SOURCE_CONTINUE;
    case 1:
      button(true);
      plan->phase = 2;
      return G_SOURCE_CONTINUE;
    case 2:
      if (plan->next == plan->hold && hold_on_target(plan)) return G_SOURCE_CONTINUE;
      if (plan->next < plan->path.size()) {
        move_to(plan->path[plan->next].first, plan->path[plan->next].second);
        ++plan->next;
        return G_SOURCE_CONTINUE;
      }
      button(false);
      plan->phase = 3;
      return G_SOURCE_CONTINUE;
    default:
      std::printf("done\n");
      std::fflush(stdout);
      gtk_main_quit();
      return G_SOURCE_REMOVE;
  }
}

gboolean on_told(GIOChannel*, GIOCondition, gpointer data) {
  static_cast<Plan*>(data)->told = true;
  return G_SOURCE_REMOVE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* plan = static_cast<Plan*>(data);
  std::vector<gchar*> uris;
  for (auto& uri : plan->uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

// Lets the window settle before the pointer moves; then one pointer event every 60 ms.
void start_driving(Plan* plan) {
  g_timeout_add(
      500,
      [](gpointer data) {
        g_timeout_add(60, step, data);
        return G_SOURCE_REMOVE;
      },
      plan);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  start_driving(static_cast<Plan*>(data));
  return FALSE;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: file_drag_source <from-x> <from-y> <to-x> <to-y> drop|leave [<file-uri>...]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Plan plan;
  plan.from_x = std::atoi(argv[1]);
  plan.from_y = std::atoi(argv[2]);
  plan.target_x = std::atoi(argv[3]);
  plan.target_y = std::atoi(argv[4]);
  plan.drop = std::string(argv[5]) == "drop";
  for (int i = 6; i < argc; ++i) plan.uris.emplace_back(argv[i]);
  // Away from the press in small steps (a drag starts after a few pixels), over to the target, a few
  // moves on the target, and for a leave back to the start again.
  const int x0 = plan.from_x + 20;
  const int y0 = plan.from_y + 20;
  for (int i = 1; i <= 4; ++i) plan.path.emplace_back(plan.from_x + 5 * i, plan.from_y + 5 * i);
  const int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    plan.path.emplace_back(x0 + (plan.target_x - x0) * i / steps, y0 + (plan.target_y - y0) * i / steps);
  }
  for (int i = 1; i <= 3; ++i) plan.path.emplace_back(plan.target_x + i, plan.target_y + i);
  plan.hold = plan.path.size();
  if (!plan.drop) {
    for (int i = 1; i <= steps; ++i) {
      plan.path.emplace_back(plan.target_x + (plan.from_x - plan.target_x) * i / steps,
                             plan.target_y + (plan.from_y - plan.target_y) * i / steps);
    }
  }
  // Never hang a test run.
  g_timeout_add_seconds(
      30,
      [](gpointer) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_told, &plan);
  g_io_channel_unref(input);
  if (plan.uris.empty()) {
    start_driving(&plan);
    gtk_main();
    return 0;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 150, 150);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), &plan);
  g_signal_connect(area, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer data) {
                     auto* plan = static_cast<Plan*>(data);
                     if (plan->drag == nullptr) plan->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
                   }),
                   &plan);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &plan);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
