/*
 * Connects the page's dictation commands to the web side's history and vocabulary operations. A
 * body reads its arguments, calls the access function for that one call and passes the result to
 * the operation. A success is turned into JSON, while an operation's error goes through a shared
 * helper that keeps its JSON form. No state is held between calls apart from the copied access
 * function.
 */
#include "commands/dictation_commands.hpp"

#include "dictation/web/history.hpp"
#include "dictation/web/ticket.hpp"
#include "dictation/web/vocabulary.hpp"

namespace corvella::commands {

namespace {

namespace history = dictation::history;
namespace vocabulary = dictation::vocabulary;

// The outcome filter as an argument: only "typed" or "not_typed".
struct FilterArgument {
  // The wrapper gives args.optional a type with its own static read, which here hands the work to
  // read_filter. The list command takes the plain filter out again before it calls history.
  history::HistoryFilter value;
  static Result<FilterArgument, JsonError> read(const Json& json) {
    return FilterArgument{TRY(history::read_filter(json))};
  }
};

template <typename E>
CommandFailure failure_of(const E& error) {
  // The error is written out as text and parsed again to get from its own JSON form to the Json
  // that CommandFailure is built from. Being a template, it serves history and vocabulary errors
  // alike.
  return CommandFailure(Json::parse(to_json_text(error.to_json())));
}

} // namespace

DictationCommands make_dictation_commands(std::function<dictation::DictationAccess()> access) {
  DictationCommands commands;

  // The lambdas capture access by copy, so they stay usable after make_dictation_commands has
  // returned.
  commands.dictation_service = [access](const CommandContext&, const ArgReader&) -> CommandAnswer {
    return OrderedJson(std::string(dictation::service_text(dictation::dictation_service(access()))));
  };

  commands.dictation_history_list = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto cursor = TRY(args.optional<history::HistoryCursor>("cursor"));
    const auto query = TRY(args.optional<std::string>("query"));
    const auto filter = TRY(args.optional<FilterArgument>("outcome"));
    // An absent filter must reach history as nullopt, so the wrapped value is unpacked only when
    // there is one. Cursor and query are passed on as the optionals they were read into.
    const auto page = history::list(access(), cursor, query,
                                    filter ? std::optional<history::HistoryFilter>(filter->value) : std::nullopt);
    if (!page) return fail(failure_of(page.error()));
    return page->to_json();
  };

  commands.dictation_history_remove = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto removed = history::remove_one(access(), id);
    if (!removed) return fail(failure_of(removed.error()));
    // The page gets the value that the removal returned, not a fixed null as after a vocabulary
    // removal.
    return OrderedJson(removed.value());
  };

  commands.dictation_history_remove_all = [access](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const auto removed = history::remove_all(access());
    if (!removed) return fail(failure_of(removed.error()));
    return OrderedJson(removed.value());
  };

  commands.dictation_vocabulary_list = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    // The reader is passed as a function, so a language it refuses ends the call here, before
    // access is used.
    const auto language = TRY(args.required("language", &vocabulary::read_language));
    const auto listed = vocabulary::list(access(), language);
    if (!listed) return fail(failure_of(listed.error()));
    return listed->to_json();
  };

  commands.dictation_vocabulary_add = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto entry = TRY(args.required("entry", &vocabulary::NewVocabularyEntry::read));
    const auto added = vocabulary::add(access(), entry);
    if (!added) return fail(failure_of(added.error()));
    return added->to_json();
  };

  commands.dictation_vocabulary_update = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto change = TRY(args.required("change", &vocabulary::VocabularyChange::read));
    // The id picks the entry and the change travels separately, so the id is not part of what
    // VocabularyChange reads.
    const auto updated = vocabulary::update(access(), id, change);
    if (!updated) return fail(failure_of(updated.error()));
    return updated->to_json();
  };

  commands.dictation_vocabulary_remove = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto id = TRY(args.required<std::string>("id"));
    const auto removed = vocabulary::remove(access(), id);
    if (!removed) return fail(failure_of(removed.error()));
    // A removal has no entry to hand back, so success is answered with null.
    return OrderedJson(nullptr);
  };

  return commands;
}

} // namespace corvella::commands
