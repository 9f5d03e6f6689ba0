// The floor of the shell's memory (built for bench_shell_startup, not part of CTest):
//   bench_bare_web_view [--webkit-defaults] [--size WIDTHxHEIGHT] [address]
// One window of the main window's size at start (or of the given size: the signed-in window is
// larger, and the engine's drawing buffers grow with the window) with one web view on a blank page (or
// on `address`, to measure what a page of one's own costs the same way), set up by the shell's own
// web-engine settings (or, with --webkit-defaults, by WebKit's defaults). Prints the line the shell logs when
// the main page has loaded, so the benchmark measures both alike, and runs until ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

#include "platform/web_engine.hpp"

int main(int argc, char** argv) {
  int next = 1;
  const bool webkit_defaults = argc > next && std::string_view(argv[next]) == "--webkit-defaults";
  if (webkit_defaults) ++next;
  int width = 450, height = 580;
  if (argc > next + 1 && std::string_view(argv[next]) == "--size") {
    if (std::sscanf(argv[next + 1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
      std::fprintf(stderr, "--size takes WIDTHxHEIGHT, such as 1200x800\n");
      return 2;
    }
    next += 2;
  }
  const char* address = argc > next ? argv[next] : "about:blank";
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display (is DISPLAY set?)\n");
    return 1;
  }
  const corvella::platform::WebEngineSettings engine = corvella::platform::choose_web_engine_settings();
  WebKitWebContext* context =
      webkit_defaults ? webkit_web_context_new() : corvella::platform::new_app_web_context(engine);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitSettings* settings =
      webkit_defaults ? webkit_settings_new() : corvella::platform::new_web_view_settings(engine);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("[WINDOW] main: page loaded\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, address);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
