/*
 * Offers the model two operations on the PDFs stored in a chat: listing them with the actions that
 * apply, and proposing one action for some of them. Both entry points, with and without a chat,
 * lead into run, which reads the chat's files afresh and hands them to list_from or propose_among.
 * Those two ask the table through actions_for, so a proposal is checked by the same rule that
 * produced the list. No result is kept between calls, and a refusal travels as an ordinary result,
 * not as an error.
 */
#include "chat_files/file_action_tool.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "auth/signed_in_access.hpp"
#include "chat_files/stored_pdf.hpp"
#include "util/text.hpp"

namespace corvella::chat_files {

// The extern declaration in the header gives this constant external linkage; without it, a const
// at namespace scope would be local to this translation unit and other users would not link.
const std::string_view kNoFilesText =
    "No file in this chat is available for a local action.      If the person refers to a file you can see in "
    "the conversation, it was not registered for      actions \u2014 say what you can about it, but do not offer "
    "to run an action on it.";

namespace {

constexpr std::string_view kNeedsIds = "A proposal needs an action id and at least one file id from file_action_list.";

engine::ToolResult refused(std::string content) {
  return engine::ToolResult{false, std::move(content), std::nullopt};
}

} // namespace

std::vector<ToolDefinition> FileActionTool::get_definitions() const {
  std::vector<ToolDefinition> out;
  out.push_back(ToolDefinition{
      "file_action_list",
      "The files in this chat that are AVAILABLE FOR A LOCAL ACTION, and which actions apply to each. Not every "
      "file the person can see is here: this lists what is registered for actions, which is what "
      "`file_action_propose` accepts. Read-only: this neither sends nor changes anything. Use it before proposing, "
      "so you propose something that actually fits what they asked for.",
      Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}});
  // The schema requires both fields, but propose_among does not rely on that and checks their
  // presence and types again.
  out.push_back(ToolDefinition{
      "file_action_propose",
      "Ask the person to run an action on files they dropped. This does NOT run it and does NOT send anything: "
      "they are shown exactly which files would leave this machine and they decide. If they decline, accept that "
      "and do not propose it again unprompted. A `form-import-declined` block in the chat IS that decline: propose "
      "again only when the person asks for the import in a later message.",
      Json{{"type", "object"},
           {"properties",
            Json{{"action_id", Json{{"type", "string"}, {"description", "An id from file_action_list."}}},
                 {"ref_ids", Json{{"type", "array"},
                                  {"items", Json{{"type", "string"}}},
                                  {"description", "Which dropped files, by the ids file_action_list gave."}}}}},
           {"required", Json::array({"action_id", "ref_ids"})},
           {"additionalProperties", false}}});
  return out;
}

// With no chat, chat_refs yields nothing: "list" then answers with kNoFilesText, and "propose" is
// refused because no id can be a known one.
AppResult<engine::ToolResult> FileActionTool::execute(std::string_view operation, Json input) const {
  return run(operation, input, std::nullopt);
}

AppResult<engine::ToolResult> FileActionTool::execute_in_chat(std::string_view operation, Json input,
                                                              std::string session_id) const {
  return run(operation, input, std::move(session_id));
}

AppResult<engine::HealthStatus> FileActionTool::health_check() const {
  if (ready_()) return engine::HealthStatus::connected();
  return engine::HealthStatus::needs_configuration({"an enabled, configured connector that contributes a file action"});
}

engine::ToolResult FileActionTool::run(std::string_view operation, const Json& input,
                                       const std::optional<std::string>& chat) const {
  if (operation == "list") return list_from(chat_refs(chat));
  if (operation == "propose") {
    std::vector<std::string> known;
    // Only the ids matter for checking a proposal. They come from the chat as it stands now, so an
    // id from an earlier list counts only while its PDF is still found there.
    for (FileRef& ref : chat_refs(chat)) known.push_back(std::move(ref.ref_id));
    return propose_among(input, known);
  }
  return refused(fmt::format("'{}' is not something this tool does. It offers list and propose.", operation));
}

std::vector<FileRef> FileActionTool::chat_refs(const std::optional<std::string>& chat) const {
  if (!chat) return {};
  auto messages = store_.get_messages(*chat);
  if (!messages) {
    spdlog::warn("[STORED-PDF] could not list this chat's stored PDFs: {}", messages.error().message());
    return {};
  }
  return stored_pdf_refs(messages.value());
}

std::vector<FileAction> FileActionTool::actions_for(const std::vector<std::string>& ref_ids) const {
  // Asked anew each time, so a list made while the integration was on does not carry a later
  // proposal through once it is off.
  const bool ready = ready_();
  return table_->actions_for(ref_ids, ready);
}

engine::ToolResult FileActionTool::list_from(const std::vector<FileRef>& files) const {
  if (files.empty()) return engine::ToolResult::succeeded(std::string(kNoFilesText));
  std::vector<std::string> ids;
  for (const FileRef& file : files) ids.push_back(file.ref_id);
  // Stays empty when the integration is not ready, while the files below are still listed.
  Json actions = Json::array();
  for (const FileAction& action : actions_for(ids)) actions.push_back(Json(action.to_json()));
  Json listed = Json::array();
  for (const FileRef& file : files) {
    listed.push_back(Json{{"bytes", file.bytes}, {"name", file.name}, {"ref_id", file.ref_id}});
  }
  return engine::ToolResult::succeeded(to_json_text(Json{{"actions", actions}, {"files", listed}}));
}

engine::ToolResult FileActionTool::propose_among(const Json& input, const std::vector<std::string>& known_ids) const {
  std::string action_id;
  std::vector<std::string> wanted;
  if (input.is_object()) {
    if (auto it = input.find("action_id"); it != input.end() && it->is_string()) action_id = it->get<std::string>();
    if (auto it = input.find("ref_ids"); it != input.end() && it->is_array()) {
      // Entries that are not strings and ids foreign to this chat are dropped without a message,
      // and the rest go on. With "msg:a:1" known, ["msg:a:1", 7, "msg:b:1"] leaves just "msg:a:1".
      // This check matters because the table accepts any id beginning with "msg:" without looking
      // it up.
      for (const Json& id : *it) {
        if (!id.is_string()) continue;
        const auto& text = id.get_ref<const std::string&>();
        if (std::find(known_ids.begin(), known_ids.end(), text) != known_ids.end()) wanted.push_back(text);
      }
    }
  }
  // Trimming serves only this test for a blank id; the comparison below uses the text as given, so
  // an id with a space around it matches no action.
  if (trim_unicode(action_id).empty() || wanted.empty()) return refused(std::string(kNeedsIds));

  const std::vector<FileAction> actions = actions_for(wanted);
  auto action = std::find_if(actions.begin(), actions.end(), [&](const FileAction& a) { return a.id == action_id; });
  if (action == actions.end()) {
    return refused(fmt::format(
        "'{}' is not available for those files. Call file_action_list and propose only an action it offers.",
        action_id));
  }
  // Keeps the rule that a proposal names at least one file, whatever way the table builds its
  // actions.
  if (action->ref_ids_applicable.empty()) {
    return refused(fmt::format("None of those files can be used with '{}'.", action_id));
  }
  // The ids come from the action, not from the request, so files the action cannot take are left
  // out of what the person is shown.
  const Json proposal{{"action_id", action->id},
                      {"integration", action->integration},
                      {"label_key", action->label_key},
                      {"note", "Proposed to the person. They decide; nothing has been sent."},
                      {"proposed", true},
                      {"ref_ids", action->ref_ids_applicable}};
  return engine::ToolResult::succeeded(to_json_text(proposal));
}

std::shared_ptr<const FileActionTool> file_action_tool() {
  // Built once, on first use. The call to file_refs() completes the table's construction before
  // the tool's own, so at exit the table is destroyed after the static pointer to the tool that
  // refers to it.
  static const auto tool =
      std::make_shared<const FileActionTool>(history::ChatStore(signed_in_access()), file_refs(), file_actions_ready);
  return tool;
}

} // namespace corvella::chat_files
