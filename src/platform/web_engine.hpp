#pragma once

// How the shell sets up WebKit. Every page is the application's own, served from memory, and the
// windows show one page each for the program's life: WebKit's defaults are made for a browser (a
// large memory cache, a web process per window, GPU drawing wherever GL can be had), and on a display
// without a GPU they cost a desktop assistant more memory than its pages do.
//
//   - cache model "document viewer": WebKit's smallest caches (nothing kept of resources no page uses
//     any more, no back-forward cache); the assets are in our memory anyway and nobody goes back;
//   - one web process for all windows: the shell creates every later window's view related to one
//     that exists, and pages are never moved to a process of their own on navigation;
//   - memory-pressure limits for the web and network processes, so a long session releases caches
//     before it grows large (never a kill: that would lose the chat on screen);
//   - GPU drawing only when the display takes GPU buffers and a GPU is there: otherwise GL would run
//     on the software rasteriser, costing memory and time for nothing.
//
// Nothing a page needs is switched off: scripts, the command bridge, local storage, drag-and-drop,
// the clipboard and transparent windows all work as with the defaults.

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace corvella::platform {

// What the display offers the web engine's drawing.
struct DisplayGraphics {
  // A GPU render node this process can open (/dev/dri/renderD*).
  bool render_node = false;
  // The display is a Wayland compositor (which takes GPU buffers).
  bool wayland = false;
  // The display is an X server that takes GPU buffers (DRI3); Xvfb, Xvnc and forwarded X do not.
  bool x11_gpu_buffers = false;
};

// Whether drawing the pages on the GPU helps: there is a GPU, and the display can show what it draws
// without copying every frame back through the CPU.
bool hardware_acceleration_helps(const DisplayGraphics& graphics);

// What the toolkit's default display offers. Main thread, toolkit initialised.
DisplayGraphics probe_display_graphics();

struct WebEngineSettings {
  bool hardware_acceleration = false;
  // The memory a web process may use before WebKit releases caches: from a third of it on, caches it
  // can rebuild; from half of it on, everything it can (WebKit's own thresholds).
  unsigned memory_limit_mib = 768;
};

// The settings for this display. Main thread, toolkit initialised.
WebEngineSettings choose_web_engine_settings();

// A web context set up as above. The caller owns the returned reference (g_object_unref).
WebKitWebContext* new_app_web_context(const WebEngineSettings& engine);

// Settings for one web view, to be given when the view is created ("settings"): with WebKitGTK 2.50 a
// view that shares its web process with another and has its drawing policy changed after it exists
// never runs its page's scripts.
// The caller owns the returned reference (g_object_unref).
WebKitSettings* new_web_view_settings(const WebEngineSettings& engine);

} // namespace corvella::platform
