/*
 * Passes the page's document, recording and image commands on to the web platform operations and
 * turns their results into command answers. Most bodies read their arguments, ask for web access
 * for that one call and forward both; two templates cover the shapes that recur. Downloading a
 * recording also needs a save dialog and a download setup, which come from the same access bundle.
 * That bundle holds functions, so nothing is looked up until a command runs.
 */
#include "commands/documents_commands.hpp"

#include "commands/save_dialog.hpp"
#include "config/environment.hpp"
#include "documents/documents_client.hpp"
#include "images/images.hpp"
#include "platform/shell.hpp"
#include "recordings/recordings_api.hpp"

namespace corvella::commands {

namespace {

// Joins the two result types: an AppError becomes a command failure, and a value is moved into the
// ordered JSON that answers use.
CommandAnswer answer(AppResult<Json> result) {
  if (!result) return fail(CommandFailure::app(result.error()));
  return OrderedJson(std::move(result).value());
}

// A body that takes the document id and nothing else.
template <typename Operation>
CommandBody with_id(std::function<web_api::WebAccess()> web, Operation operation) {
  // The returned body owns its copies of web and operation, as it is called long after this
  // function has returned. A missing id ends the call before web access is asked for.
  return [web = std::move(web), operation](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    return answer(operation(web(), id));
  };
}

// A body that takes the document id and a "body" (any JSON value, checked by the operation).
template <typename Operation>
CommandBody with_id_and_body(std::function<web_api::WebAccess()> web, Operation operation) {
  return [web = std::move(web), operation](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    // Read as plain Json, so an object, a list or a number gets through here and the operation
    // decides what it accepts.
    auto body = TRY(args.required<Json>("body"));
    return answer(operation(web(), id, body));
  };
}

} // namespace

WebFilesAccess program_web_files_access() {
  WebFilesAccess access;
  access.web = [] { return web_api::program_web_access(); };
  access.save_dialog = [](const CommandContext& context) -> std::unique_ptr<recordings::SaveDialog> {
    // Shell pointer and label are copied out because the functions below outlive this call, and
    // the context may not.
    platform::Shell* shell = context.shell;
    const std::string label = context.window_label;
    // The dialog has to be worked from the shell's own loop, so its work is posted there instead
    // of being run on the calling thread.
    auto post = [shell](std::function<void()> work) {
      // Without a window loop the work is dropped, and with it the dialog's channel.
      if (shell != nullptr) shell->post_to([work = std::move(work)](platform::Shell&) { work(); });
    };
    // The dialog service and the native window are looked up when the dialog asks for its place,
    // not when it is made.
    auto place = [shell, label] { return ChooserPlace{shell->page_services().dialogs, shell->native_window(label)}; };
    return std::make_unique<MainThreadSaveDialog>(std::move(post), std::move(place));
  };
  access.download = [] {
    recordings::DownloadSetup setup;
    // Only the address is set from the environment; the other fields of the setup keep their
    // defaults.
    setup.supabase_url = environment().supabase.text;
    return setup;
  };
  return access;
}

DocumentsCommands make_documents_commands(WebFilesAccess access) {
  DocumentsCommands commands;
  // Copied out so that the bodies which need only web access do not carry the dialog and download
  // functions too.
  const auto web = access.web;

  commands.documents_refused = [](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto reason = TRY(args.required<std::string>("reason"));
    // Nothing is requested from the web platform: the reason is handed on and the answer is null.
    documents::documents_refused(reason);
    return OrderedJson(nullptr);
  };
  commands.documents_capabilities_many = [web](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto ids = TRY(args.required<std::vector<std::string>>("ids"));
    return answer(documents::documents_capabilities_many(web(), ids));
  };
  // The operation is given by name and runs with the id read by the template; the delete command
  // below differs in the operation alone.
  commands.documents_capabilities = with_id(web, documents::documents_capabilities);
  commands.documents_delete = with_id(web, documents::documents_delete);
  commands.documents_rename = [web](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    auto title = TRY(args.required<std::string>("title"));
    return answer(documents::documents_rename(web(), id, title));
  };
  commands.documents_share = with_id_and_body(web, documents::documents_share);
  commands.documents_create = [web](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto body = TRY(args.required<Json>("body"));
    return answer(documents::documents_create(web(), body));
  };
  commands.documents_edit_save = with_id_and_body(web, documents::documents_edit_save);
  commands.documents_edit_start = with_id_and_body(web, documents::documents_edit_start);
  commands.documents_edit_read = [web](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto id = TRY(args.required<std::string>("id"));
    // The page's name for this argument is "versionId", and the match must be exact. It is read
    // after the id, so with both missing the id is the one reported.
    auto version_id = TRY(args.required<std::string>("versionId"));
    return answer(documents::documents_edit_read(web(), id, version_id));
  };
  commands.documents_read = with_id(web, documents::documents_read);

  commands.recording_download = [access](const CommandContext& context, const ArgReader& args) -> CommandAnswer {
    auto signed_url = TRY(args.required<std::string>("signedUrl"));
    auto file_name = TRY(args.required<std::string>("fileName"));
    // The dialog belongs to this call and must stay alive until the download below has returned,
    // as that works through a reference to it.
    const auto dialog = access.save_dialog(context);
    auto saved = TRY(recordings::recording_download(access.download(), *dialog, signed_url, file_name));
    return OrderedJson(saved);
  };
  commands.recordings_request = [web](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto method = TRY(args.required<std::string>("method"));
    auto path = TRY(args.required<std::string>("path"));
    // The body is optional text and is forwarded as it came, without being parsed here; an absent
    // one stays absent.
    auto body = TRY(args.optional<std::string>("body"));
    auto forwarded = TRY(recordings::recordings_request(web(), method, path, body));
    return forwarded.to_json();
  };
  commands.images_storage = [](const CommandContext&, const ArgReader&) -> CommandAnswer {
    const Environment& env = environment();
    // Answered from the environment alone, so it takes no arguments and asks for no web access.
    return images::images_storage(env.supabase.text, env.anon_key).to_json();
  };
  commands.images_request = [web](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    auto method = TRY(args.required<std::string>("method"));
    auto path = TRY(args.required<std::string>("path"));
    auto body = TRY(args.optional<std::string>("body"));
    auto forwarded = TRY(images::images_request(web(), method, path, body));
    return forwarded.to_json();
  };
  return commands;
}

} // namespace corvella::commands
