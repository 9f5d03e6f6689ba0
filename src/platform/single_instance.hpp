#pragma once

// One running instance per user. The first launch holds a lock file and listens on a Unix socket in
// the user's private runtime folder; a later launch finds the lock taken and hands its command-line
// arguments to the running instance through the socket, then ends. Both sides check the peer's user
// id (SO_PEERCRED): arguments from another user are refused, and a launch never hands its arguments
// (which may carry a sign-in code) to a socket owned by someone else.
//
//   auto claim = TRY(InstanceLock::acquire(instance_folder()));
//   if (!claim) { TRY(hand_to_running_instance(instance_folder(), args)); return 0; }
//   auto server = TRY(InstanceServer::listen(instance_folder(), [&](auto args) { ... }));

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace corvella::platform {

// Why the single-instance machinery cannot be used (folder, lock, socket or hand-over), as a text for
// the log. A type of its own so that no failure text can pass for the instance folder's path.
struct InstanceError {
  std::string message;
};

// $XDG_RUNTIME_DIR/corvella, else <temp>/corvella-<uid>; created with mode 0700 and refused when it
// belongs to another user or others may enter it.
Result<std::filesystem::path, InstanceError> instance_folder();
// The same checks on a given folder (tests).
Result<std::filesystem::path, InstanceError> prepare_instance_folder(const std::filesystem::path& folder);

// The lock that makes a launch the primary instance; released when destroyed (or when the process ends).
class InstanceLock {
 public:
  // Absent when another live process holds the lock.
  static Result<std::optional<InstanceLock>, InstanceError> acquire(const std::filesystem::path& folder);
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The primary's listening socket; each accepted message (the arguments of one later launch) goes to the
// handler on the server's own thread. The thread serves every connection at once, each with its own
// deadline (2 seconds from its connection to its last byte): a launch that sends slowly is dropped at its
// deadline and never delays another.
class InstanceServer {
 public:
  using ArgumentsHandler = std::function<void(std::vector<std::string>)>;

  static Result<std::unique_ptr<InstanceServer>, InstanceError> listen(const std::filesystem::path& folder,
                                                                       ArgumentsHandler handler);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  InstanceServer(int fd, std::filesystem::path path, ArgumentsHandler handler);
  void serve();

  int fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  ArgumentsHandler handler_;
  std::thread thread_;
};

// Sends the arguments to the running instance and waits for its receipt (a few seconds at most, as
// the primary may still be starting its socket). Arguments larger than the instance takes (64 KiB as
// JSON) are refused before anything is sent, with a text that says so.
Result<void, InstanceError> hand_to_running_instance(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& arguments);

// A link as it may be logged: the user information ("user:password@"), every query value, every query
// parameter without "=" and any fragment replaced by "<redacted>", and control characters escaped so
// the link stays on its one log line: "corvella://<redacted>@auth/x?code=<redacted>&<redacted>".
std::string redact_link(std::string_view link);
// The arguments as one log text, each redacted, quoted and escaped: ["/usr/bin/corvella",
// "corvella://x?code=<redacted>"].
std::string redact_arguments(const std::vector<std::string>& arguments);

} // namespace corvella::platform
