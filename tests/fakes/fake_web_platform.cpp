#include "fakes/fake_web_platform.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvella::testing {

FakeWebPlatform::FakeWebPlatform() {
  chat_ = FakeHttpServer::respond(503, "no chat answer set");
  server_.route("POST", "/api/chat/stream", [this](const httplib::Request& request, httplib::Response& response) {
    FakeHttpServer::Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = chat_;
    }
    handler(request, response);
  });
  server_.start();
}

void FakeWebPlatform::replay_chat(std::string body, Chunking chunking, bool stall_after) {
  if (body.empty() && !stall_after) {
    // An empty chunk would end the chunked body early; an empty answer is simply an empty body.
    answer_chat(200, "", "text/event-stream");
    return;
  }
  std::vector<size_t> offsets = chunking ? chunking(body) : std::vector<size_t>{};
  auto handler =
      server_.sse_chunks(FakeHttpServer::split_at(body, std::move(offsets)), stall_after, std::chrono::milliseconds(0));
  std::lock_guard lock(mutex_);
  chat_ = std::move(handler);
}

void FakeWebPlatform::answer_chat(int status, std::string body, std::string content_type) {
  auto handler = FakeHttpServer::respond(status, std::move(body), std::move(content_type));
  std::lock_guard lock(mutex_);
  chat_ = std::move(handler);
}

void FakeWebPlatform::stall_chat() {
  auto handler = server_.stall();
  std::lock_guard lock(mutex_);
  chat_ = std::move(handler);
}

std::vector<RecordedRequest> FakeWebPlatform::chat_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path == "/api/chat/stream") out.push_back(std::move(request));
  }
  return out;
}

std::string FakeWebPlatform::load_transcript(std::string_view name) {
  const char* root = std::getenv("CORVELLA_TEST_DATA_DIR");
  std::string path = std::string(root != nullptr ? root : "tests") + "/fixtures/streams/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read transcript " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

FakeWebPlatform::Chunking FakeWebPlatform::every(size_t n) {
  return [n](std::string_view body) {
    std::vector<size_t> offsets;
    for (size_t at = n; at < body.size(); at += n) offsets.push_back(at);
    return offsets;
  };
}

FakeWebPlatform::Chunking FakeWebPlatform::at(std::vector<size_t> offsets) {
  return [offsets = std::move(offsets)](std::string_view) { return offsets; };
}

FakeWebPlatform::Chunking FakeWebPlatform::inside_each(std::string character) {
  return [character = std::move(character)](std::string_view body) {
    std::vector<size_t> offsets;
    for (size_t at = body.find(character); at != std::string_view::npos; at = body.find(character, at + 1)) {
      offsets.push_back(at + 1);
    }
    return offsets;
  };
}

std::vector<RecordedRequest> FakeWebPlatform::requests_under(std::string_view path_prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests())
    if (request.path.starts_with(path_prefix)) out.push_back(request);
  return out;
}

} // namespace corvella::testing
