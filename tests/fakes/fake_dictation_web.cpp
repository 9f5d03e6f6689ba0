/*
 * Plays back scripted answers for the dictation routes on a server borrowed from a
 * FakeWebPlatform. The constructor ties each method and path to a Call; a request then goes
 * through serve, which picks the answer under the mutex, and handler, which waits and then
 * responds or drops the connection. The routes capture this object and it holds the server by
 * reference, so both must stay alive while requests can arrive.
 */
#include "fakes/fake_dictation_web.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

namespace corvella::testing {

namespace {

// httplib offers no way to drop a request unanswered: the connection's socket is found among the
// process's descriptors by its two ports and shut down, so the client sees the connection close before
// any status line.
void close_connection(const httplib::Request& request, int server_port) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET)
      continue;
    // A listening socket has no peer, so it is skipped here and keeps accepting.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // When the client runs in this same process, its end of the connection has the two ports
    // swapped and does not match.
    if (ntohs(local.sin_port) == server_port && ntohs(peer.sin_port) == request.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

} // namespace

FakeDictationWeb::FakeDictationWeb(FakeWebPlatform& web) : server_(web.server()) {
  const auto route = [this](std::string method, std::string path, Call call) {
    server_.route(
        std::move(method), std::move(path),
        [this, call](const httplib::Request& request, httplib::Response& response) { serve(call, request, response); });
  };
  route("POST", "/api/dictation/ticket", Call::Ticket);
  route("GET", "/api/dictation/relay-pass", Call::RelayPass);
  route("POST", "/api/dictation/release", Call::Release);
  route("POST", "/api/dictation/transcripts", Call::Save);
  route("DELETE", "/api/dictation/transcripts", Call::Delete);
  route("POST", "/api/dictation/transcripts/search", Call::Search);
  route("*", "^/api/dictation/vocabulary(/.*)?$", Call::Vocabulary);
}

void FakeDictationWeb::answer(Call call, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[call] = {std::move(answer)};
}

void FakeDictationWeb::answers(Call call, std::vector<Answer> in_order) {
  std::lock_guard lock(mutex_);
  // An empty list leaves an empty queue, which serve answers with 503 as if nothing had been set.
  answers_[call] = std::deque<Answer>(in_order.begin(), in_order.end());
}

std::vector<RecordedRequest> FakeDictationWeb::requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests())
    if (request.path.find("/api/dictation/") != std::string::npos) out.push_back(std::move(request));
  return out;
}

FakeHttpServer::Handler FakeDictationWeb::handler(const FakeHttpServer& server, Answer answer) {
  return [&server, answer](const httplib::Request& request, httplib::Response& response) {
    const auto until = std::chrono::steady_clock::now() + answer.delay;
    // Sleeping in short steps lets a stopping server cut a long delay short.
    while (std::chrono::steady_clock::now() < until && !server.stopping())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (answer.close) {
      close_connection(request, server.port());
      return;
    }
    response.status = answer.status;
    if (!answer.body.empty()) response.set_content(answer.body, "application/json");
  };
}

void FakeDictationWeb::serve(Call call, const httplib::Request& request, httplib::Response& response) {
  Answer answer{503, "no dictation answer set"};
  {
    std::lock_guard lock(mutex_);
    if (const auto it = answers_.find(call); it != answers_.end() && !it->second.empty()) {
      answer = it->second.front();
      // The last answer is never removed: with 429 and 201 queued, the first request gets 429 and
      // all later ones 201.
      if (it->second.size() > 1) it->second.pop_front();
    }
  }
  // Runs after the lock is released, so a delayed answer does not hold up other calls or a test
  // setting new answers.
  handler(server_, std::move(answer))(request, response);
}

} // namespace corvella::testing
