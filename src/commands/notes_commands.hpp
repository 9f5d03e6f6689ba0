#pragma once

// The command bodies of the notes (list, read, create, update, remove on the web platform's notes
// service) and of the note drafts on the local disk (list, read, write, clear). None emits an event:
// changes saved elsewhere arrive through the realtime feed.

#include "auth/signed_in_access.hpp"
#include "commands/command.hpp"
#include "notes/notes_client.hpp"

namespace corvella::commands {

struct NotesCommands {
  CommandBody notes_list;
  CommandBody notes_get;
  CommandBody notes_create;
  CommandBody notes_update;
  CommandBody notes_remove;
  CommandBody note_draft_list;
  CommandBody note_draft_read;
  CommandBody note_draft_write;
  CommandBody note_draft_clear;
};

// `notes` reaches the notes service; `access` names the signed-in person whose drafts are meant.
NotesCommands make_notes_commands(notes::NotesAccess notes, SignedInAccess access);

} // namespace corvella::commands
