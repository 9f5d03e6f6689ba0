#pragma once

// The tool group "file_action": the model learns which PDFs of the current chat an action can take
// (today one, importing PDF forms into the practice system) and asks the person to run it on some of
// them. The PDFs are those stored in the person's own messages of the chat, read afresh from the chat
// history at every call and named "msg:<message id>:<n>".
//
// The tool runs nothing, sends nothing and stages nothing: a proposal is checked and answered, and the
// front end shows it to the person, who decides. Every refusal is an answer with success false; no
// operation fails.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_files/file_refs.hpp"
#include "engine/tool.hpp"
#include "history/chat_store.hpp"

namespace corvella::chat_files {

class FileActionTool : public engine::Tool {
 public:
  // `store` reads the chat's messages; `table` and `ready` decide which actions apply (`ready`: whether
  // the practice-system integration is enabled and configured, asked at every call).
  FileActionTool(history::ChatStore store, FileRefTable& table, std::function<bool()> ready)
      : store_(std::move(store)), table_(&table), ready_(std::move(ready)) {}

  std::string name() const override { return "file_action"; }
  std::string description() const override {
    return "Files the person dropped into this chat, and actions they can approve for them.";
  }
  std::vector<ToolDefinition> get_definitions() const override;
  // Without a chat there are no files.
  AppResult<engine::ToolResult> execute(std::string_view operation, Json input) const override;
  AppResult<engine::ToolResult> execute_in_chat(std::string_view operation, Json input,
                                                std::string session_id) const override;
  // Connected while the integration is enabled and configured; never an error.
  AppResult<engine::HealthStatus> health_check() const override;

  // "list" and "propose" (exact); anything else is answered as not offered.
  engine::ToolResult run(std::string_view operation, const Json& input, const std::optional<std::string>& chat) const;
  // The chat's stored PDFs; a chat that cannot be loaded is logged and has none.
  std::vector<FileRef> chat_refs(const std::optional<std::string>& chat) const;
  engine::ToolResult list_from(const std::vector<FileRef>& files) const;
  engine::ToolResult propose_among(const Json& input, const std::vector<std::string>& known_ids) const;

 private:
  std::vector<FileAction> actions_for(const std::vector<std::string>& ref_ids) const;

  history::ChatStore store_;
  FileRefTable* table_;
  std::function<bool()> ready_;
};

// The answer of "list" in a chat without stored PDFs (233 bytes, with two runs of six spaces).
extern const std::string_view kNoFilesText;

// The process-wide instance: the person's chat history, the process-wide table and the settings file.
std::shared_ptr<const FileActionTool> file_action_tool();

} // namespace corvella::chat_files
