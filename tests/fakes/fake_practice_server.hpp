#pragma once

// FakePracticeServer: the practice server's HTTP interface on a FakeHttpServer, committing the change
// blocks it receives into the table `change` of a real practice database, the way the practice server
// records every committed change: one row per entity created ("Create") or changed ("Update"), with an
// ever-growing revision, the practice's new ident and the writing client's id.
//
//   FakePracticeServer practice(libpq_conninfo(port, admin, "verify-full", database));
//   practice.start();
//   services.server.port = practice.port();
//   practice.behave({.status = 500});          // commit, then answer 500
//   practice.start_on(8080);                   // where the real program looks (at host 127.0.0.1)
//
// GET /vireon_live/serverstatus answers {"revision": <the revision counter>, "updateInProgress": false,
// "serverNumber": "S-1"} unless a behaviour says otherwise; PUT /vireon_live/change/commitBlockAtomic
// commits as the behaviour says. Every request is recorded by the underlying FakeHttpServer.

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/fake_http_server.hpp"

namespace corvella::testing {

class FakePracticeServer {
 public:
  struct Behaviour {
    // The commit's answer.
    int status = 200;
    // Whether the block's rows are written at all.
    bool commit = true;
    // How often the block is written (2: two forms of the same client).
    int copies = 1;
    // Leaves the form's own row out (every other row is written).
    bool without_form = false;
    // Leaves out the first created row of this class.
    std::optional<std::string> drop_one_of;
    // Commits, then never answers (until the server stops).
    bool stall_answer = false;
    // After the commit, holds an exclusive lock on `change` until release_lock() or the end.
    bool lock_after_commit = false;
    // The status resource's answer, when not the default.
    std::optional<int> status_code;
    std::optional<std::string> status_body;
  };

  explicit FakePracticeServer(std::string conninfo);
  ~FakePracticeServer();
  FakePracticeServer(const FakePracticeServer&) = delete;
  FakePracticeServer& operator=(const FakePracticeServer&) = delete;

  void start();
  // On the practice server's own fixed port, for the real program, which always asks 8080 at the
  // practice's host; throws when the port is taken.
  void start_on(int port);
  int port() const { return http_.port(); }
  FakeHttpServer& http() { return http_; }

  void behave(Behaviour behaviour);
  // Called after a block's rows were committed, before the answer.
  void on_commit(std::function<void()> callback);
  // Locks `change` exclusively now (an open transaction of its own), until release_lock().
  void lock_change_table();
  void release_lock();
  // The commit requests received so far.
  std::size_t commits() const;

 private:
  void commit(const httplib::Request& request, httplib::Response& response);
  std::string status_body();

  std::string conninfo_;
  FakeHttpServer http_;
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::function<void()> on_commit_;
  std::int64_t next_ident_ = 901;
  std::size_t commits_ = 0;
  std::unique_ptr<PGconn, decltype(&PQfinish)> lock_{nullptr, &PQfinish};
};

} // namespace corvella::testing
