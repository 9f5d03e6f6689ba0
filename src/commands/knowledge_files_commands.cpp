#include "commands/knowledge_files_commands.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvella::commands {

namespace {

// "fileData" as the contract has it: a list of numbers from 0 to 255.
Result<std::string, CommandFailure> file_data(const ArgReader& args) {
  const auto numbers = TRY(args.required<std::vector<std::uint8_t>>("fileData"));
  return std::string(numbers.begin(), numbers.end());
}

} // namespace

KnowledgeFileCommands make_knowledge_file_commands(std::function<knowledge::KnowledgeFileServices()> services) {
  const auto shared = std::make_shared<const std::function<knowledge::KnowledgeFileServices()>>(std::move(services));
  KnowledgeFileCommands commands;
  commands.pdf = [shared](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    // Over the byte path the print request is the call's raw body; over the JSON path its argument.
    const std::string body = context.raw_body ? *context.raw_body : TRY(args.required<std::string>("body"));
    return bytes_reply(TRY(knowledge::knowledge_pdf((*shared)(), body)));
  };
  commands.upload_file = [shared](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    knowledge::FileUpload upload;
    // The byte path brings the file as the call's body; the JSON path as a list of numbers.
    if (context.raw_body) {
      upload.bytes = std::move(*context.raw_body);
    } else {
      upload.bytes = TRY(file_data(args));
    }
    upload.file_name = TRY(args.required<std::string>("fileName"));
    upload.file_type = TRY(args.required<std::string>("fileType"));
    upload.organization_id = TRY(args.required<std::string>("organizationId"));
    return TRY(knowledge::upload_knowledge_file((*shared)(), std::move(upload))).to_json();
  };
  commands.refresh_url = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto document_id = TRY(args.required<std::string>("documentId"));
    return TRY(knowledge::refresh_signed_url((*shared)(), document_id)).to_json();
  };
  commands.download = [shared](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto document_id = TRY(args.required<std::string>("documentId"));
    return OrderedJson(knowledge::path_text(TRY(knowledge::download_knowledge_file((*shared)(), document_id))));
  };
  commands.save_download = [shared](const CommandContext& context, const ArgReader&) -> CommandAnswer {
    return OrderedJson(knowledge::path_text(
        TRY(knowledge::knowledge_save_download((*shared)(), context.raw_body.get(), context.headers))));
  };
  return commands;
}

} // namespace corvella::commands
