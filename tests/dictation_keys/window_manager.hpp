#pragma once

// Openbox managing the windows of a windowed test's display, as on a desktop people have.

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace corvella::test {

// Openbox managing this display's windows while it lives.
class WindowManager {
 public:
  WindowManager() : display_(XOpenDisplay(nullptr)) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    running_ = until([&] {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data);
      if (data) XFree(data);
      return count == 1;
    });
  }
  ~WindowManager() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    XCloseDisplay(display_);
  }
  bool running() const { return running_; }
  // Whether `window` is on the screen (mapped by the manager), so that it can take the focus.
  bool shown(Window window) {
    return until([&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    });
  }
  // Whether the manager frames a new window within `limit`: it is not busy (reading the keymap, say).
  bool frames_a_window_within(std::chrono::milliseconds limit) {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    const bool framed = until(
        [&] {
          Window root = None, parent = None, *children = nullptr;
          unsigned n = 0;
          XQueryTree(display_, w, &root, &parent, &children, &n);
          if (children) XFree(children);
          return parent != root;
        },
        limit);
    XDestroyWindow(display_, w);
    XSync(display_, False);
    return framed;
  }

 private:
  // Polls `holds` until it does or `limit` passes; whether it held.
  template <typename Condition>
  static bool until(Condition holds, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polls the X server's state
    }
    return true;
  }

  Display* display_;
  pid_t pid_ = -1;
  bool running_ = false;
};

} // namespace corvella::test
