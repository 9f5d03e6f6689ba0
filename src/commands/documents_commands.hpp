#pragma once

// The command bodies of the web platform's documents, images and recordings: each reads its
// arguments, then hands them to its proxy (documents, images, recordings) with the person's access.

#include <functional>
#include <memory>

#include "commands/command.hpp"
#include "recordings/download.hpp"
#include "web_api/web_access.hpp"

namespace corvella::commands {

// What the bodies work with; the program's reads the token store and the run environment, and asks the
// shell's save dialog.
struct WebFilesAccess {
  std::function<web_api::WebAccess()> web;
  // The save dialog of the calling window (null shell: a dialog that cannot be opened).
  std::function<std::unique_ptr<recordings::SaveDialog>(const CommandContext&)> save_dialog;
  // The download's settings (backend project URL, trust store, time-outs).
  std::function<recordings::DownloadSetup()> download;
};

WebFilesAccess program_web_files_access();

struct DocumentsCommands {
  CommandBody documents_refused;
  CommandBody documents_capabilities_many;
  CommandBody documents_capabilities;
  CommandBody documents_delete;
  CommandBody documents_rename;
  CommandBody documents_share;
  CommandBody documents_create;
  CommandBody documents_edit_save;
  CommandBody documents_edit_start;
  CommandBody documents_edit_read;
  CommandBody documents_read;
  CommandBody recording_download;
  CommandBody recordings_request;
  CommandBody images_storage;
  CommandBody images_request;
};

DocumentsCommands make_documents_commands(WebFilesAccess access);

} // namespace corvella::commands
