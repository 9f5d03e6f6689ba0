#pragma once

// FakeDictationWeb: the web platform's dictation calls, installed on a FakeWebPlatform's server (kept
// apart from the other services of the fake so each area stays on its own). Every call answers as the
// test scripts it: a status and body, after a delay, or by closing the connection without any answer.
// Until a call is scripted it answers 503 "no dictation answer set".
//
//   FakeWebPlatform web;
//   FakeDictationWeb dictation(web);
//   dictation.answer(FakeDictationWeb::Call::Ticket, {201, R"({"sessionId":"s1",...})"});
//   dictation.answer(FakeDictationWeb::Call::Search, FakeDictationWeb::closing());
//   ...
//   dictation.answers(FakeDictationWeb::Call::Ticket, {{429, R"({"kind":"in_flight"})"}, {201, ...}});
//   auto sent = dictation.requests();   // every request under "/api/dictation/", in arrival order
//
// The routes are the absolute paths "/api/dictation/ticket", ".../relay-pass", ".../release",
// ".../transcripts" (POST: save, DELETE: delete), ".../transcripts/search" and ".../vocabulary" with or
// without an entry id; a request that misses them (a path below a base's folder) gets the server's 404
// and still shows in the log.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "fakes/fake_web_platform.hpp"

namespace corvella::testing {

class FakeDictationWeb {
 public:
  enum class Call { Ticket, RelayPass, Release, Save, Search, Delete, Vocabulary };

  struct Answer {
    int status = 200;
    std::string body;
    // Held this long before answering (a server slower than the client's limit).
    std::chrono::milliseconds delay{0};
    // Closes the connection without sending anything.
    bool close = false;
  };

  explicit FakeDictationWeb(FakeWebPlatform& web);

  // Every later request of the call gets this answer.
  void answer(Call call, Answer answer);
  // The next requests of the call get these answers in order; the last one stays for those after.
  void answers(Call call, std::vector<Answer> in_order);
  static Answer closing() { return Answer{0, {}, std::chrono::milliseconds(0), true}; }

  // The requests under "/api/dictation/" and those that missed them below a path, in arrival order.
  std::vector<RecordedRequest> requests() const;

  // A handler that answers as `answer` says, for other fake servers too (the relay's health endpoint).
  static FakeHttpServer::Handler handler(const FakeHttpServer& server, Answer answer);

 private:
  void serve(Call call, const httplib::Request& request, httplib::Response& response);

  FakeHttpServer& server_;
  mutable std::mutex mutex_;
  std::map<Call, std::deque<Answer>> answers_;
};

} // namespace corvella::testing
