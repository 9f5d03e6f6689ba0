#pragma once

// Shared set-up of the knowledge-entry tests: the knowledge-core harness with the fake backend's entry
// table and procedures, a fake embeddings API of the test's own (its key stored in the keychain), a
// selected organisation, and the background tasks the commands start run on threads the test joins.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_embeddings_api.hpp"
#include "knowledge/embeddings/embeddings_provider.hpp"
#include "knowledge/knowledge_entries.hpp"
#include "knowledge_core/knowledge_support.hpp"
#include "organizations/command_answers.hpp"

namespace corvella::knowledge_test {

inline constexpr const char* kEmbeddingsKey = "sk-entries-3c9d";

// The tasks a command started, each on a thread of its own until the test waits for them to end.
class StartedTasks {
 public:
  ~StartedTasks() { wait(); }
  knowledge::TaskStarter starter() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
      ++started_;
    };
  }
  // Waits until every task started so far has ended.
  void wait() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    for (auto& thread : running) thread.join();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  int started_ = 0;
};

class EntriesTest : public KnowledgeTest {
 protected:
  EntriesTest() : api_(kEmbeddingsKey) { api_.start(); }

  void SetUp() override {
    KnowledgeTest::SetUp();
    backend().serve_knowledge_entries();
    backend().set_rows(std::string(knowledge::kEntryVersionsTable), {});
    services_.embeddings = knowledge::EmbeddingsSettings{api_.base_url(), [](std::chrono::milliseconds) {}};
    commands_ = commands::make_knowledge_commands(services_);
    ASSERT_TRUE(set_credential(knowledge::kOpenAiKeyCredential, kEmbeddingsKey));
  }
  void TearDown() override {
    tasks_.wait();
    backend().set_rows(std::string(knowledge::kEntryVersionsTable), {});
    KnowledgeTest::TearDown();
  }

  void select_organization(const std::string& id = "org-1") {
    state_.select_organization(knowledge::Organization{id, "Praxis Nord", "praxis-nord", SystemTime{}},
                               knowledge::UserRole::Owner);
  }
  // Signed in as u-1 with org-1 selected.
  void sign_in_with_organization() {
    store_program_sign_in("u-1");
    select_organization();
  }

  // Runs a command with the tasks it starts kept in tasks_.
  commands::CommandAnswer call(const commands::CommandBody& body, std::string_view name, const Json& args) {
    commands::CommandContext context{std::string(name), "main", nullptr};
    context.spawn = tasks_.starter();
    return body(context, commands::ArgReader(name, args));
  }
  commands::CommandAnswer upload(const Json& args) { return call(commands_.upload, "knowledge_upload", args); }
  commands::CommandAnswer get_entry(const Json& args) { return call(commands_.get_entry, "knowledge_get_entry", args); }
  commands::CommandAnswer search(const Json& args) { return call(commands_.search, "knowledge_search", args); }

  // The requests sent to the backend with this method and path.
  static std::vector<testing::RecordedRequest> sent_to(const std::string& method, const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& request : sent())
      if (request.method == method && request.path == path) out.push_back(request);
    return out;
  }

  testing::FakeEmbeddingsApi api_;
  StartedTasks tasks_;
};

// A stored kb_entry_versions row with every required column.
inline Json entry_row(const std::string& id, const std::string& org = "org-1") {
  return Json{{"id", id},
              {"document_id", "doc-" + id},
              {"version_number", 1},
              {"title", "Titel " + id},
              {"content", "Inhalt " + id},
              {"content_format", "html"},
              {"tags", {"a"}},
              {"is_published", true},
              {"organization_id", org},
              {"is_shared", false},
              {"created_by", "u-1"},
              {"created_at", "2026-03-01T10:00:00+01:00"},
              {"is_stale", false}};
}

} // namespace corvella::knowledge_test
