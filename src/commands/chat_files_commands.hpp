#pragma once

// The command bodies of the dropped-file table: register dropped files, bind references to a chat,
// read one for the preview panel, list the file actions that apply, release references by id or by
// surface; and the expansion of a drop from the system into its files. None emits an event.

#include <functional>

#include "chat_files/file_refs.hpp"
#include "commands/command.hpp"

namespace corvella::commands {

struct ChatFilesCommands {
  CommandBody file_refs_register;
  CommandBody file_refs_bind;
  CommandBody file_refs_read;
  CommandBody list_file_actions;
  CommandBody file_refs_release_ids;
  CommandBody file_refs_release;
  CommandBody expand_dropped_paths;
};

// `table` must outlive the bodies (the program passes chat_files::file_refs()); `ready` says whether the
// practice-system integration that offers the file action is enabled and configured.
ChatFilesCommands make_chat_files_commands(chat_files::FileRefTable& table, std::function<bool()> ready);

} // namespace corvella::commands
