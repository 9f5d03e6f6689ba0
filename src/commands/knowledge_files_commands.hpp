#pragma once

// The command bodies of the knowledge base's files: the PDF export (a raw byte reply), the file upload
// (the file's bytes as the raw body of a byte-path call, or as the argument "fileData", a list of
// numbers), fresh signed links, downloads, and saving a PDF the page holds (the raw body, its name in the
// call header "x-file-name").

#include "commands/command.hpp"
#include "knowledge/knowledge_files.hpp"

namespace corvella::commands {

struct KnowledgeFileCommands {
  CommandBody pdf;           // {"body"} or the raw body -> the PDF's bytes
  CommandBody upload_file;   // {"fileData"?, "fileName", "fileType", "organizationId"} -> UploadResponse
  CommandBody refresh_url;   // {"documentId"} -> {"url", "expiresAt"}
  CommandBody download;      // {"documentId"} -> the saved file's path
  CommandBody save_download; // raw body, header "x-file-name" -> the saved file's path
};

// `services` is asked at each call, so the run environment is read only once commands run.
KnowledgeFileCommands make_knowledge_file_commands(std::function<knowledge::KnowledgeFileServices()> services);

} // namespace corvella::commands
