// A person's pointer and keyboard on the test's own display, through the X test extension: clicks on
// an element of the main page and key chords, as real input events (user gestures for the page).
// Include it last: the X headers' macros (None, Bool, Status) would clash with names in other headers.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

#include "ui/program_driver.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvella::ui_driver {

using DisplayConnection = std::unique_ptr<Display, int (*)(Display*)>;

inline DisplayConnection open_display() {
  return DisplayConnection(XOpenDisplay(nullptr), XCloseDisplay);
}

// Clicks the middle of the main page's element `selector`. Where the page lies on the screen is read
// off a pointer move: the page reports where in it the pointer arrived. The window may still be
// growing after the sign-in, so a press that did not land on the element is tried again; whether it
// landed.
inline bool click_page_element(Control& control, const std::string& selector) {
  const DisplayConnection connection = open_display();
  if (!connection) return false;
  Display* display = connection.get();
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  for (int attempt = 0; attempt < 5; ++attempt) {
    control.ask(
        eval("window.__pointer = null; window.__pressed = null; "
             "document.addEventListener('mousemove', (e) => (window.__pointer = [e.clientX, e.clientY]), "
             "{ once: true }); document.addEventListener('mousedown', (e) => (window.__pressed = "
             "!!e.target.closest('" +
             selector + "')), { once: true }); return true"));
    // The main window is centred on the screen, so its page lies under the screen's middle.
    XTestFakeMotionEvent(display, -1, width / 2 - 1 - attempt, height / 2, CurrentTime);
    XTestFakeMotionEvent(display, -1, width / 2, height / 2, CurrentTime);
    XFlush(display);
    const Json pointer = control.ask_until(
        eval("return window.__pointer"), [](const Json& v) { return v.is_array(); }, std::chrono::seconds(10));
    const Json box = control.ask(eval("const r = document.querySelector('" + selector +
                                      "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]"));
    if (!pointer["value"].is_array() || !box["value"].is_array()) continue;
    const auto at = [](const Json& v, int i) { return static_cast<int>(v[i].get<double>()); };
    XTestFakeMotionEvent(display, -1, width / 2 - at(pointer["value"], 0) + at(box["value"], 0),
                         height / 2 - at(pointer["value"], 1) + at(box["value"], 1), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    const Json pressed = control.ask_until(
        eval("return window.__pressed"), [](const Json& v) { return v.is_boolean(); }, std::chrono::seconds(5));
    if (pressed["value"] == true) return true;
  }
  return false;
}

// Presses the keys in order and lets them go in reverse (a chord such as Control+K); whether the
// display took them. With `hold`, the display keeps the keys down that long before the first one
// comes up, as a person's fingers do (the X server delays the release; the test does not wait).
inline bool press_keys(std::initializer_list<KeySym> keys,
                       std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
  const DisplayConnection connection = open_display();
  if (!connection) return false;
  Display* display = connection.get();
  for (const KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  unsigned long delay = static_cast<unsigned long>(hold.count());
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, delay);
    delay = CurrentTime;
  }
  XFlush(display);
  return true;
}

// Turns the wheel under the pointer by `notches` steps, up or down; whether the display took them.
inline bool turn_wheel(int notches, bool up) {
  const DisplayConnection connection = open_display();
  if (!connection) return false;
  Display* display = connection.get();
  const unsigned int button = up ? 4 : 5;
  for (int i = 0; i < notches; ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XFlush(display);
  return true;
}

} // namespace corvella::ui_driver
