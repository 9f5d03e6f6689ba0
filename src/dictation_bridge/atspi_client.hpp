#pragma once

// Questions to the accessibility bus about the focused element of one application, over a D-Bus
// connection of the client's own.
//
// The client never talks to applications other than the one asked about: the registry names the
// applications, the bus daemon says which process owns each name, and only the names of the asked
// process get a question. Every call has a short time limit, so a busy or stopped application costs at
// most that limit per question, and the calls may run on any thread: the connection is not the one the
// process's own toolkit serves its accessible widgets on, so no request to those widgets is ever
// answered on the asking thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvella::dictation_bridge {

// One accessible object: the bus name of its application and its object path.
struct AtspiObject {
  std::string bus_name;
  std::string path;
};

// What the focused element says about itself.
struct FocusedElement {
  AtspiObject object;
  AtspiObject application;
  std::uint32_t role = 0;
  // The role's name, as the application words it ("text", "password text", ...).
  std::string role_name;
  // Its object attributes ("text-input-type": "password", ...).
  std::map<std::string, std::string> attributes;
};

class AtspiClient {
 public:
  explicit AtspiClient(std::chrono::milliseconds call_limit);
  ~AtspiClient();
  AtspiClient(const AtspiClient&) = delete;
  AtspiClient& operator=(const AtspiClient&) = delete;

  // The focused element in the active window of the process `pid`; none when the process exposes
  // none, or does not answer in time, or the accessibility bus is not there.
  std::optional<FocusedElement> focused_in(pid_t pid);
  // What `element` (of `application`) says about itself now; none when it does not answer.
  std::optional<FocusedElement> describe(const AtspiObject& element, const AtspiObject& application);
  // The caret's offset in the element's text; none when it has no text or does not answer.
  std::optional<std::int32_t> caret_offset(const AtspiObject& object);
  // The element's text from `start` to `end` (characters).
  std::optional<std::string> text(const AtspiObject& object, std::int32_t start, std::int32_t end);
  // The accessible name of an object (an application's name for its root).
  std::optional<std::string> name(const AtspiObject& object);

  struct Connection;

 private:
  std::chrono::milliseconds call_limit_;
  std::unique_ptr<Connection> connection_;
  // Process ids of the bus names asked about before; a unique bus name is never given to another.
  std::map<std::string, pid_t> pids_;
};

// Whether the focused element is a field for a secret, by any sign a toolkit gives: the password role
// (by number or by name), or the input type "password" in its object attributes (web engines say it
// there, also of a password field that shows its text).
bool is_secret_field(const FocusedElement& element);

} // namespace corvella::dictation_bridge
