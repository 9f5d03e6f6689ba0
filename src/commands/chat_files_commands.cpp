/*
 * Builds the command bodies through which the front end registers dropped files, binds them to a
 * chat, previews them, asks for actions and releases them. Each body checks its arguments, does
 * its work and answers JSON; all but the expansion of dropped paths share the one table passed in.
 * That table must outlive the returned commands, since they hold a plain pointer to it. A
 * reference comes from registration, and binding or reading then ties it to a session.
 */
#include "commands/chat_files_commands.hpp"

#include <spdlog/spdlog.h>

#include "chat_files/dropped_paths.hpp"
#include "util/text.hpp"

namespace corvella::commands {

namespace {

bool is_blank(std::string_view text) {
  return trim_unicode(text).empty();
}

template <typename Record>
OrderedJson json_list(const std::vector<Record>& records) {
  // Starting from an array makes an empty list answer [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const Record& record : records) out.push_back(record.to_json());
  return out;
}

} // namespace

ChatFilesCommands make_chat_files_commands(chat_files::FileRefTable& table, std::function<bool()> ready) {
  // The closures copy this pointer; capturing `table` by value would need a copy of the table,
  // which it forbids.
  chat_files::FileRefTable* refs = &table;
  ChatFilesCommands commands;

  // Every body locks the table once for all its table work (a registration only after reading the files)
  // and logs only after unlocking. Arguments are
  // used exactly as received; the blank tests only look at them.
  commands.file_refs_register = [refs](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto paths = TRY(args.required<std::vector<std::string>>("paths"));
    auto surface = TRY(args.required<std::string>("surfaceId"));
    if (paths.empty()) return fail(AppError::config("no files were given to register"));
    if (is_blank(surface)) return fail(AppError::config("a surface id is required"));
    auto examined = refs->register_paths(paths, surface);
    // One changed file fails the whole drop, so the front end gets either a reference for each
    // path or an error naming the file.
    if (!examined) {
      spdlog::warn("[REFS] a dropped file changed while it was read; nothing registered");
      return fail(AppError::file("\"" + examined.error().name + "\" changed while it was read; drop it again"));
    }
    const auto registered = std::move(examined).value();
    spdlog::info("[REFS] registered {} file(s) on surface {}", registered.size(), escaped_text(surface));
    return json_list(registered);
  };

  commands.file_refs_bind = [refs](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto ids = TRY(args.required<std::vector<std::string>>("refIds"));
    auto session = TRY(args.required<std::string>("sessionId"));
    if (is_blank(session)) return fail(AppError::config("a session id is required"));
    std::size_t usable = 0;
    {
      auto locked = refs->lock();
      for (const std::string& id : ids) {
        // An id that is unknown, forgotten or bound to another chat is passed over without failing
        // the command. A repeated id counts each time: the same free id given twice answers 2, as
        // the second resolve finds it bound to this very chat.
        if (locked.resolve(id, session)) ++usable;
      }
    }
    spdlog::debug("[REFS] bound {} of {} ref(s) to their chat", usable, ids.size());
    return OrderedJson(usable);
  };

  commands.file_refs_read = [refs](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("refId"));
    auto session = TRY(args.required<std::string>("sessionId"));
    if (is_blank(session)) return fail(AppError::config("a session id is required"));
    // The temporary lock lasts until the end of this statement, so the file is read under it and
    // the logging below runs without it. Reading also binds a free reference to the session, just
    // as file_refs_bind does.
    const chat_files::RefContents contents = refs->lock().read_for_display(id, session);
    if (const auto* ready = std::get_if<chat_files::RefContents::Ready>(&contents.state)) {
      spdlog::info("[REFS] read {} b64-char(s) of {} for the panel", ready->base64.size(), ready->media_type);
    } else {
      spdlog::info("[REFS] nothing to show: {}", std::get<chat_files::RefContents::Unavailable>(contents.state).reason);
    }
    return contents.to_json();
  };

  commands.list_file_actions = [refs, ready](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto ids = TRY(args.required<std::vector<std::string>>("refIds"));
    // Asked before the table is locked, so a slow readiness check does not hold up other commands.
    const bool integration_ready = ready();
    const auto actions = refs->lock().actions_for(ids, integration_ready);
    spdlog::info("[REFS] {} action(s) apply to {} ref(s)", actions.size(), ids.size());
    return json_list(actions);
  };

  commands.file_refs_release_ids = [refs](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto ids = TRY(args.required<std::vector<std::string>>("refIds"));
    return OrderedJson(refs->lock().release_ids(ids));
  };

  commands.file_refs_release = [refs](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto surface = TRY(args.required<std::string>("surfaceId"));
    // No blank test here, unlike in registration: a surface without entries simply answers 0.
    const std::size_t released = refs->lock().release_surface(surface);
    spdlog::info("[REFS] released {} ref(s) for surface {}", released, escaped_text(surface));
    return OrderedJson(released);
  };

  // Reads only the metadata of what was dropped; the table is not touched.
  commands.expand_dropped_paths = [](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto paths = TRY(args.required<std::vector<std::string>>("paths"));
    // An empty drop is refused as an error, so it cannot be mistaken for a drop that expanded to
    // nothing.
    if (paths.empty()) return fail(AppError::config("nothing was dropped"));
    return chat_files::expand_dropped_paths(paths).to_json();
  };

  return commands;
}

} // namespace corvella::commands
