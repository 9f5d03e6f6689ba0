#pragma once

// The command bodies of dictation's web side: whether dictation is offered, the history (list, remove
// one, remove all) and the vocabulary (list, add, update, remove). The history and vocabulary commands
// fail with their own JSON value ({"code": ...}); `dictation_service` never fails. A malformed argument
// is refused with the bridge's argument text before any token is read.

#include <functional>

#include "commands/command.hpp"
#include "dictation/web/http_client.hpp"

namespace corvella::commands {

struct DictationCommands {
  CommandBody dictation_service;
  CommandBody dictation_history_list;
  CommandBody dictation_history_remove;
  CommandBody dictation_history_remove_all;
  CommandBody dictation_vocabulary_list;
  CommandBody dictation_vocabulary_add;
  CommandBody dictation_vocabulary_update;
  CommandBody dictation_vocabulary_remove;
};

// `access` gives the token, the web platform and the client when a command runs.
DictationCommands make_dictation_commands(std::function<dictation::DictationAccess()> access);

} // namespace corvella::commands
