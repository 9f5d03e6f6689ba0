// Measures how the program's own clients end against slow and silent servers on loopback, with the
// program's own limits: the embeddings call against a service that never answers (one 60-second
// time-out), a 2 MiB file upload that the web platform answers 40 s after its last byte, an invitation
// that the web platform creates and answers 40 s after the request, and an invitation the web platform
// never answers (ended by the answer limit, 300 s, as "not confirmed"). The four run at once; the
// whole run takes about five minutes. Prints each call's outcome and its time.
//
// Run: build/bin/bench_slow_servers   (not part of ctest)

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "fakes/fake_embeddings_api.hpp"
#include "fakes/fake_web_platform.hpp"
#include "knowledge/embeddings/embeddings_client.hpp"
#include "knowledge/knowledge_files.hpp"
#include "organizations/invitations.hpp"

using namespace corvella;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Figure {
  std::string call;
  std::string outcome;
  double seconds = 0;
};

Figure timed(std::string call, const std::function<std::string()>& run) {
  const auto started = Clock::now();
  std::string outcome = run();
  return {std::move(call), std::move(outcome), std::chrono::duration<double>(Clock::now() - started).count()};
}

// A handler that answers after `work`, the time the web platform spends on a request it has received.
testing::FakeHttpServer::Handler after(testing::FakeHttpServer& server, std::chrono::seconds work, int status,
                                       std::string body) {
  return [&server, work, status, body](const httplib::Request&, httplib::Response& response) {
    const auto done = Clock::now() + work;
    while (Clock::now() < done && !server.stopping()) std::this_thread::sleep_for(50ms);
    response.status = status;
    response.set_content(body, "application/json");
  };
}

} // namespace

int main() {
  spdlog::set_level(spdlog::level::off);

  testing::FakeEmbeddingsApi embeddings("sk-bench");
  embeddings.server().route("POST", "/v1/embeddings", embeddings.server().stall());
  embeddings.start();

  testing::FakeWebPlatform uploads;
  uploads.answer_uploads_after(40s);
  testing::FakeWebPlatform slow_invites;
  slow_invites.answer_invites_with(after(slow_invites.server(), 40s, 201, R"({"success":true})"));
  testing::FakeWebPlatform silent_invites;
  silent_invites.answer_invites_with(silent_invites.server().stall());

  const auto token = [] { return AppResult<std::string>(std::string("bench-token")); };

  std::vector<std::future<Figure>> running;
  running.push_back(std::async(std::launch::async, [&] {
    return timed("embeddings, silent service", [&] {
      knowledge::EmbeddingsSettings settings = knowledge::EmbeddingsSettings::program();
      settings.base_url = embeddings.base_url();
      const auto answer = knowledge::EmbeddingsClient("sk-bench", settings).embed_text("Blutdruck");
      return answer ? std::string("answered")
                    : "failed: " + answer.error().message() + " (" +
                          std::to_string(embeddings.server().requests().size()) + " request(s))";
    });
  }));
  running.push_back(std::async(std::launch::async, [&] {
    return timed("upload 2 MiB, answered 40 s after its last byte", [&] {
      knowledge::KnowledgeFileServices services;
      services.access_token = token;
      services.web_base = uploads.base_url();
      const auto reply = knowledge::upload_knowledge_file(
          services, knowledge::FileUpload{std::string(2 * 1024 * 1024, 'p'), "Befund.pdf", "application/pdf", "org-1"});
      if (!reply) return "failed: " + reply.error().message();
      if (!reply.value().success) return "refused: " + reply.value().error.value_or("");
      return "stored as " + (reply.value().document ? reply.value().document->id : std::string("(no document)"));
    });
  }));
  running.push_back(std::async(std::launch::async, [&] {
    return timed("create invite, answered 40 s after the request", [&] {
      org::InvitationAccess access;
      access.access_token = token;
      access.web_url = slow_invites.base_url();
      const auto created = org::create_organization_invite(access, "org-1", {"b@example.test", "member"});
      if (!created) return "failed: " + created.error().message();
      return std::string(created.value().success ? "created" : "success false");
    });
  }));
  running.push_back(std::async(std::launch::async, [&] {
    return timed("create invite, never answered", [&] {
      org::InvitationAccess access;
      access.access_token = token;
      access.web_url = silent_invites.base_url();
      const auto created = org::create_organization_invite(access, "org-1", {"c@example.test", "member"});
      if (!created) return "ended: " + created.error().message();
      return std::string("created");
    });
  }));

  for (auto& figure : running) {
    const Figure done = figure.get();
    std::printf("%-50s %9.1f s  %s\n", done.call.c_str(), done.seconds, done.outcome.c_str());
  }
  return 0;
}
