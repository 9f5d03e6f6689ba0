#pragma once

// What the windowed key tests share: the fixture application as a child process whose log lines the
// test waits for, a person at the keyboard (XTest on a connection of the test's own), and the key
// actions the monitor forwarded.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "dictation/keys/key_monitor.hpp"

namespace corvella::test {

inline std::string fixture_path() {
  const char* bin = std::getenv("CORVELLA_BIN_DIR");
  return std::string(bin ? bin : ".") + "/dictation_keys_fixture";
}

// A child application that logs lines ("ready <window id> ..." first) and reads commands on its standard
// input: the GTK fixture by default, else `argv`. `log_fifo`: the named pipe it logs to instead of its
// standard output (a program in a terminal, whose output is the terminal's).
class FixtureApp {
 public:
  explicit FixtureApp(const std::string& mode = "main") : FixtureApp(std::vector<std::string>{fixture_path(), mode}) {}
  explicit FixtureApp(const std::vector<std::string>& argv, std::string log_fifo = "")
      : log_fifo_(std::move(log_fifo)) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = fdopen(to_child[1], "w");
    int log_fd = from_child[0];
    if (!log_fifo_.empty()) {
      close(log_fd);
      log_fd = -1;
    }
    reader_ = std::thread([this, fd = log_fd]() mutable {
      if (fd < 0) fd = open(log_fifo_.c_str(), O_RDONLY);
      if (fd < 0) return;
      FILE* output = fdopen(fd, "r");
      char* line = nullptr;
      size_t size = 0;
      ssize_t got = 0;
      while ((got = getline(&line, &size, output)) > 0) {
        std::string text(line, static_cast<size_t>(got));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
        changed_.notify_all();
      }
      free(line);
      fclose(output);
    });
    const auto ready = wait_line([](const std::string& l) { return l.rfind("ready ", 0) == 0; });
    if (ready) window_ = std::stoul(ready->substr(6));
  }
  ~FixtureApp() {
    send("quit");
    fclose(input_);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
    }
    // A log pipe nobody opened for writing: opening it lets the reader go on to its end.
    if (!log_fifo_.empty()) {
      const int fd = open(log_fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    reader_.join();
  }

  void send(const std::string& command) {
    std::fprintf(input_, "%s\n", command.c_str());
    std::fflush(input_);
  }
  // The first line (after those already consumed) that satisfies `want`; later waits start after it.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& want,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (; next_ < lines_.size(); ++next_) {
        if (want(lines_[next_])) {
          found = lines_[next_++];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<std::string> wait_exact(const std::string& line) {
    return wait_line([&](const std::string& l) { return l == line; });
  }
  // Echoes a marker and gives every line logged before it: all events before the marker are handled.
  std::vector<std::string> lines_until_marker(const std::string& word) {
    const size_t from = [&] {
      std::lock_guard lock(mutex_);
      return next_;
    }();
    send("marker " + word);
    wait_exact("marker " + word);
    std::lock_guard lock(mutex_);
    return std::vector<std::string>(lines_.begin() + static_cast<long>(from),
                                    lines_.begin() + static_cast<long>(next_));
  }
  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }

 private:
  std::string log_fifo_;
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  unsigned long window_ = 0;
};

// A person at the keyboard: XTest key events from a connection of the test's own.
class Person {
 public:
  Person() : display_(XOpenDisplay(nullptr)) {}
  ~Person() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void press(KeySym sym) { key(sym, true); }
  void release(KeySym sym) { key(sym, false); }
  void tap(KeySym sym) {
    press(sym);
    release(sym);
  }
  void focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // A click of the first button at a point of the screen, in the server's pixels.
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  // The whole keyboard held by this connection, as a password prompt or a terminal's secure keyboard
  // entry holds it; whether the server gave it.
  bool grab_keyboard() {
    const int status =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(display_, False);
    return status == GrabSuccess;
  }
  void ungrab_keyboard() {
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
  }
  // A key grabbed on the root window by this connection, as a desktop grabs its screenshot key.
  void grab_key(KeySym sym) {
    for (unsigned mods : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(display_, XKeysymToKeycode(display_, sym), mods, DefaultRootWindow(display_), False, GrabModeAsync,
               GrabModeAsync);
    XSync(display_, False);
  }
  // This connection as the desktop's XSETTINGS manager, announcing Gdk/WindowScalingFactor (a later call
  // changes it).
  void announce_window_scale(std::int32_t scale) {
    if (settings_window_ == 0) {
      settings_window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
      XSetSelectionOwner(display_, XInternAtom(display_, "_XSETTINGS_S0", False), settings_window_, CurrentTime);
    }
    std::vector<unsigned char> data;
    const auto put32 = [&](std::uint32_t v) {
      for (int k = 0; k < 4; ++k) data.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    const std::string name = "Gdk/WindowScalingFactor";
    data = {0, 0, 0, 0}; // least significant byte first
    put32(++settings_serial_);
    put32(1);
    data.push_back(0); // an integer
    data.push_back(0);
    data.push_back(static_cast<unsigned char>(name.size()));
    data.push_back(0);
    data.insert(data.end(), name.begin(), name.end());
    while (data.size() % 4 != 0) data.push_back(0);
    put32(settings_serial_);
    put32(static_cast<std::uint32_t>(scale));
    const Atom settings = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(display_, settings_window_, settings, settings, 8, PropModeReplace, data.data(),
                    static_cast<int>(data.size()));
    XSync(display_, False);
  }

 private:
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  Display* display_;
  Window settings_window_ = 0;
  std::uint32_t settings_serial_ = 0;
};

// A bus daemon of the test's own, announced in the environment variable `variable` (the session or
// the system bus) to the bridge and to the children started after it. The desktop's settings are kept
// in memory from then on: on a session bus of its own a settings write would otherwise still reach the
// settings file of the person running the suite (the toolkit's accessibility switch, say) and outlive
// the test.
class PrivateBus {
 public:
  explicit PrivateBus(const char* variable) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* reader = fdopen(out[0], "r");
    char line[512] = {};
    if (fgets(line, sizeof line, reader)) address_ = line;
    fclose(reader);
    while (!address_.empty() && (address_.back() == '\n')) address_.pop_back();
    setenv(variable, address_.c_str(), 1);
  }
  ~PrivateBus() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The key actions the monitor forwarded, in order.
class ForwardedActions {
 public:
  dictation::KeyActionSender sender() {
    return [this](dictation::KeyActionMsg msg) {
      std::lock_guard lock(mutex_);
      actions_.push_back(msg.action);
      changed_.notify_all();
      return true;
    };
  }
  std::optional<dictation::Action> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !actions_.empty(); })) return std::nullopt;
    const dictation::Action action = actions_.front();
    actions_.pop_front();
    return action;
  }
  std::vector<dictation::Action> pending() {
    std::lock_guard lock(mutex_);
    return {actions_.begin(), actions_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<dictation::Action> actions_;
};

} // namespace corvella::test
