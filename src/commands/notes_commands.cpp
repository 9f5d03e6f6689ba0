/*
 * Turns command arguments into calls on the notes service and on the local draft jobs, and their
 * results into JSON. Each body reads its arguments first, and TRY ends it with the failure of the
 * first step that fails. The note bodies each hold a copy of one service object. The draft bodies
 * hold the sign-in access instead and look up the current user on every run, because the draft
 * jobs take the user's id.
 */
#include "commands/notes_commands.hpp"

#include <spdlog/spdlog.h>

#include "notes/drafts/draft_jobs.hpp"
#include "notes/notes_service.hpp"

namespace corvella::commands {

namespace {

// The signed-in person's id; Unauthorized when nobody is signed in. Read from the stored sign-in
// without a request, so drafts work offline and with an expired token.
AppResult<std::string> signed_in_user(const SignedInAccess& access) {
  // Two cases are kept apart: a failure to read the sign-in is passed on as it is, while a
  // successful read that finds nobody becomes Unauthorized.
  auto user = TRY(access.signed_in_user_id());
  if (!user) return fail(AppError::unauthorized());
  return std::move(*user);
}

} // namespace

NotesCommands make_notes_commands(notes::NotesAccess notes_access, SignedInAccess access) {
  // This object ends with the function, so the lambdas below capture it by value. A capture by
  // reference would dangle as soon as the bodies are returned.
  const notes::NotesService service(std::move(notes_access));
  NotesCommands commands;

  commands.notes_list = [service](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto organization_id = TRY(args.required<std::string>("organizationId"));
    auto query = TRY(args.optional<std::string>("query"));
    auto cursor = TRY(args.optional<std::string>("cursor"));
    return TRY(service.list(organization_id, query, cursor)).to_json();
  };

  commands.notes_get = [service](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    const auto note = TRY(service.get(id));
    // A note that the service doesn't find is answered as null and not as a failure, so callers
    // have to handle both.
    return note ? note->to_json() : OrderedJson(nullptr);
  };

  commands.notes_create = [service](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto note = TRY(args.required<notes::CreateNote>("note"));
    return TRY(service.create(std::move(note))).to_json();
  };

  commands.notes_update = [service](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    auto patch = TRY(args.required<notes::UpdateNote>("patch"));
    return TRY(service.update(id, patch)).to_json();
  };

  commands.notes_remove = [service](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    TRY(service.remove(id));
    return OrderedJson(nullptr);
  };

  // The draft commands log no note id: ids and note text stay out of the log.
  commands.note_draft_list = [access](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const std::string user = TRY(signed_in_user(access));
    // The job refers to `user` by reference, which holds only while blocking returns after the job
    // has ended. The same goes for the other draft commands, whose jobs also refer to the note id
    // or the draft.
    const auto drafts =
        TRY(notes::blocking<std::vector<notes::NoteDraft>>([&] { return notes::note_draft_list_job(user); }));
    OrderedJson out = OrderedJson::array();
    for (const auto& draft : drafts) out.push_back(draft.to_json());
    spdlog::info("[DRAFT] list count={}", drafts.size());
    return out;
  };

  commands.note_draft_read = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto note_id = TRY(args.required<std::string>("noteId"));
    // The user is looked up after the argument is read, so a call without a noteId reports that
    // failure even when nobody is signed in.
    const std::string user = TRY(signed_in_user(access));
    const auto draft = TRY(
        notes::blocking<std::optional<notes::NoteDraft>>([&] { return notes::note_draft_read_job(user, note_id); }));
    return draft ? draft->to_json() : OrderedJson(nullptr);
  };

  commands.note_draft_write = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto draft = TRY(args.required<notes::NoteDraft>("draft"));
    const std::string user = TRY(signed_in_user(access));
    // The owner is the id from the stored sign-in, passed beside the draft, not an argument that
    // the caller could choose.
    TRY(notes::blocking<void>([&] { return notes::note_draft_write_job(user, draft); }));
    spdlog::debug("[DRAFT] write");
    return OrderedJson(nullptr);
  };

  commands.note_draft_clear = [access](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto note_id = TRY(args.required<std::string>("noteId"));
    const std::string user = TRY(signed_in_user(access));
    TRY(notes::blocking<void>([&] { return notes::note_draft_clear_job(user, note_id); }));
    spdlog::info("[DRAFT] clear");
    return OrderedJson(nullptr);
  };

  return commands;
}

} // namespace corvella::commands
