#pragma once

// Successful connection tests, parked in memory for less than 900 seconds under a fresh connection id,
// so that the saving and activation commands name a test instead of receiving the settings and the
// password again. At most 8 are kept; parking prunes the expired ones and then the oldest. Reading a
// parked result leaves it in place; take removes it. A password is wiped from memory when its entry is
// dropped. Nothing is ever written to disk.
//
// One instance lives as long as the program; the composition root owns it and hands it to the
// commands that test, save and activate connections.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connections/probe_records.hpp"
#include "connections/ssl_mode.hpp"

namespace corvella::connections {

class ParkedProbes {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::chrono::seconds kLifetime{900};
  static constexpr std::size_t kCapacity = 8;

  // `now` reads the monotonic clock; tests give a clock of their own.
  explicit ParkedProbes(Now now = &Clock::now);

  // Parks a successful test and answers its new connection id (a random UUID, lower case).
  std::string park(const ProbeParams& params, std::string kundennummer);

  // Each answers none for an unknown id and for an entry 900 seconds old or older.
  std::optional<ProbeParams> take(std::string_view id); // removes the entry, also an expired one
  std::optional<std::string> peek_secret(std::string_view id) const;
  std::optional<std::string> peek_kundennummer(std::string_view id) const;
  std::optional<WriteTarget> write_target(std::string_view id) const;
  // The transport mode the test passed with, which a saved connection keeps.
  std::optional<SslMode> peek_ssl_mode(std::string_view id) const;

  // Entries held, expired ones included until the next park prunes them.
  std::size_t size() const;

 private:
  struct Handle {
    ProbeParams params;
    std::string kundennummer;
    Clock::time_point parked_at;

    Handle(ProbeParams p, std::string k, Clock::time_point at);
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
  };
  using Map = std::map<std::string, Handle, std::less<>>;

  bool alive(const Handle& handle, Clock::time_point now) const;
  // The live entry of `id`, or nullptr; the caller holds the mutex.
  const Handle* live(std::string_view id) const;

  Now now_;
  mutable std::mutex mutex_;
  Map handles_;
};

} // namespace corvella::connections
