// Another program that drags, for the file-drop test: a pointer driven through the X test extension
// presses at one point, moves to another and either releases there (drop) or moves back first (leave).
// Given file URIs, it first shows a small window at the screen's top-left corner that offers them as a
// file list, and the press lands on that window; without them it only drives the pointer (for a drag
// inside another program's window).
//
//   file_drag_source <from-x> <from-y> <to-x> <to-y> drop|leave [<file-uri>...]
//
// Prints "done" when the pointer has been released.

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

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
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &plan);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
