#pragma once

// The tool group "knowledge": the model saves learnings to the knowledge base of the person's
// organisation and searches it. None of the work happens here: each call goes to the web platform's
// "tools/execute" with the stored access token and the organisation chosen in the knowledge state, and
// the platform's answer becomes the model's text.
//
//   KnowledgeTool tool(knowledge_access());
//   auto result = TRY(tool.execute("save", Json{{"title", "..."}, {"content", "..."}}));
//
// No request leaves without a stored token and a chosen organisation. The token, the model's input and
// the platform's result never reach a log line as such: their FNV-1a fingerprints do, and the texts only
// where tool-content logging is switched on (LoggableContent).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/tool.hpp"

namespace corvella::knowledge {

// What the tool needs of the program, read afresh on every call.
struct KnowledgeAccess {
  // The stored backend access token (not renewed); none when nobody is signed in.
  std::function<AppResult<std::optional<std::string>>()> stored_token;
  // The organisation chosen in the knowledge state.
  std::function<AppResult<std::string>()> current_organization_id;
  // The web platform's API URL of a path ("{base}/api/{path}").
  std::function<std::string(std::string_view path)> web_api;
  // The whole of each request, the answer's body included.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// The keychain's token of the run environment's project, the process-wide knowledge state, the run
// environment's web platform, 30 seconds.
KnowledgeAccess knowledge_access();

class KnowledgeTool : public engine::Tool {
 public:
  explicit KnowledgeTool(KnowledgeAccess access) : access_(std::move(access)) {}

  std::string name() const override { return "knowledge"; }
  std::string description() const override {
    return "Save and search team knowledge base. Use knowledge_save to record learnings, knowledge_search to find "
           "existing knowledge.";
  }
  std::vector<ToolDefinition> get_definitions() const override;
  // "save"/"knowledge_save" and "search"/"knowledge_search" (exact); any other name fails with
  // Validation before anything is sent.
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override;
  // "needs_configuration" with "supabase_auth" without a token, with "organization_selection" without a
  // chosen organisation, else "connected"; the platform is not asked. Fails only when the keychain does.
  AppResult<engine::HealthStatus> health_check() const override;

  // One POST of {"input","organization_id","tool_name"} to "tools/execute"; `tool_name` is the full
  // operation name.
  AppResult<engine::ToolResult> execute_via_api(std::string_view tool_name, const Json& input) const;

 private:
  KnowledgeAccess access_;
};

// The process-wide instance, created on first use.
std::shared_ptr<const KnowledgeTool> knowledge_tool();

} // namespace corvella::knowledge
