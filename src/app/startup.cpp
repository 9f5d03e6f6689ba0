#include "app/startup.hpp"

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/builtin_context.hpp"
#include "app/deep_links.hpp"
#include "app/dictation_start.hpp"
#include "app/logging.hpp"
#include "app/menu.hpp"
#include "app/sign_in_migration.hpp"
#include "app/test_mode.hpp"
#include "app_context/application_context.hpp"
#include "app_context/platform_context.hpp"
#include "commands/dispatcher.hpp"
#include "commands/microphone_commands.hpp"
#include "config/environment.hpp"
#include "desktop/app_exit.hpp"
#include "dictation/shell/shell.hpp"
#include "dictation_bridge/pulse_host.hpp"
#include "errors/app_error.hpp"
#include "platform/secret_service_store.hpp"
#include "platform/shell.hpp"
#include "platform/shell_event_sink.hpp"
#include "platform/single_instance.hpp"
#include "startup/orchestrator_init.hpp"
#include "update/installed_program.hpp"
#include "update/release_install.hpp"
#include "update/update_checker.hpp"
#include "util/atomic_file.hpp"
#include "util/worker_pool.hpp"
#include "vireon/sidecar.hpp"

namespace corvella::app {
namespace {

struct ContextJob {
  const ContextBuilder* builder = nullptr;
  std::optional<Result<platform::AppContext, ContextBuildError>> result;
};

// The C library gives each thread that allocates an arena of its own, up to eight per processor. The
// program runs some eighty threads, nearly all of them idle; each arena keeps its first pages resident
// (about 4 MiB in all once signed in). Two arenas in all, which the threads share, are ample for the few
// threads that are busy at once; each thread's own cache still serves its small allocations without a
// lock.
void limit_allocator_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

void* run_context_job(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result.emplace((*job->builder)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(ContextBuildError{e.what()}));
  }
  return nullptr;
}

// What the setup hook starts beside logging and the banner.
struct SetupWork {
  LinkServices link_services;
  std::vector<std::string> launch_links;
  std::optional<std::string> single_instance_unavailable;
  std::shared_ptr<EventSink> events;
  // Runs background jobs that nobody waits for.
  WorkerPool* pool = nullptr;
  bool test_mode = false;
  std::shared_ptr<dictation::AudioHost> audio;
  std::shared_ptr<dictation::mic_test::Running> mic_tests;
};

[[noreturn]] void end_process(int status) {
  spdlog::shutdown();
  std::fflush(nullptr);
  // Detached command jobs may still wait on the network; the process ends without waiting for them.
  std::_Exit(status);
}

// Starts the installed program in place of this process: after an update that is the new program,
// which "/proc/self/exe" (the old, replaced file) is not. The program this process started from is
// the fallback when the installation holds none.
[[noreturn]] void restart_process(const std::filesystem::path& installed, const std::filesystem::path& started_from,
                                  char** argv) {
  spdlog::shutdown();
  std::fflush(nullptr);
  int failure = 0;
  for (const auto& program : {installed, started_from, std::filesystem::path("/proc/self/exe")}) {
    if (program.empty()) continue;
    execv(program.c_str(), argv);
    if (failure == 0) failure = errno;
  }
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(failure));
  std::_Exit(kStartupFailureStatus);
}

// The single-instance claim of this launch: the primary holds the lock (until the process ends) and
// later serves the socket; a later launch has handed its arguments over and ends.
struct InstanceClaim {
  std::optional<std::filesystem::path> folder;
  std::optional<platform::InstanceLock> lock;
  // Why this launch runs without the single-instance service (reported once logging exists).
  std::optional<std::string> unavailable;
};

InstanceClaim claim_instance(const std::vector<std::string>& arguments) {
  InstanceClaim claim;
  auto folder = platform::instance_folder();
  if (!folder) {
    // Without a private folder no launch can be reached safely; this one runs on its own.
    claim.unavailable = folder.error().message;
    return claim;
  }
  auto lock = platform::InstanceLock::acquire(*folder);
  if (!lock) {
    claim.unavailable = lock.error().message;
    return claim;
  }
  if (!lock->has_value()) {
    // Another instance runs: it gets this launch's arguments (a sign-in link among them) and this
    // launch ends. Starting a second instance instead would leave the link unanswered.
    auto handed = platform::hand_to_running_instance(*folder, arguments);
    if (!handed) {
      std::fprintf(stderr, "[SINGLE-INSTANCE] corvella is already running, but this launch could not reach it: %s\n",
                   handed.error().message.c_str());
      std::_Exit(kStartupFailureStatus);
    }
    std::fflush(nullptr);
    std::_Exit(0);
  }
  claim.folder = std::move(*folder);
  claim.lock.emplace(std::move(**lock));
  return claim;
}

// The setup hook: everything runs on the main thread once the loop's windows exist.
Result<void, platform::ShellError> setup(platform::Shell& shell, const std::vector<std::string>& environment_notes,
                                         const SetupWork& work, std::optional<update::UpdateChecker>& update_checker) {
  if (auto installed = install_logging(); !installed) {
    return fail(platform::ShellError{installed.error().message});
  }
  if (log_tool_content()) {
    spdlog::warn(
        "{}=1 — tool inputs and outputs will be written to the log VERBATIM, including any patient data returned "
        "by vireon queries. Lines are tagged [CONTENT]. This log is now a copy of that data: it is written to stdout "
        "(redirected to logs/desktop-app.log by scripts/start-dev.sh) and must be handled, shared and deleted "
        "accordingly. Unset the variable to return to metadata-only logging.",
        "CORVELLA_LOG_TOOL_CONTENT");
  }
  std::string rule;
  for (int i = 0; i < 45; ++i) rule += "\u2501";
  spdlog::info("{}", rule);
  spdlog::info("  corvella starting up...");
  spdlog::info("{}", rule);
  spdlog::info("[ENV] {}", environment().banner());
  for (const std::string& note : environment_notes) spdlog::warn("[ENV] {}", note);
  if (work.single_instance_unavailable) {
    spdlog::warn("[SINGLE-INSTANCE] not available ({}); a later launch starts another instance",
                 *work.single_instance_unavailable);
  }
  migrate_legacy_login_at_start();
  // The engine, its tools and the connector are prepared in the background; the windows and the
  // commands do not wait for them.
  work.pool->spawn([] { startup::initialize_orchestrator(startup::program_orchestrator_parts()); });
  // A browser may have started the program with a sign-in link; it is handled once the loop runs.
  if (!work.launch_links.empty()) {
    shell.post_to([links = work.launch_links, services = work.link_services](platform::Shell&) {
      on_deep_link_urls(services, links);
    });
  }
  // Dictation, now that the run environment is known: its indicator, key monitor and task.
  start_dictation(shell, *work.pool, work.events, work.audio, work.mic_tests);
  // Where dictation does not run ("local"), the test mode still opens the indicator to check its page.
  if (work.test_mode) open_test_windows(shell);
  update_checker.emplace(update::start_update_checker(update::UpdaterSetup::from(shell.context()), work.events));
  return {};
}

} // namespace

Result<platform::AppContext, ContextBuildError> application_context() {
  // A program built without the front end (CORVELLA_BUILD_UI off) runs with the small built-in pages.
  if (app_context::embedded_asset_table().find("/index.html") == nullptr) return builtin_app_context();
  // The run environment is resolved before the context is built: the pages may load media from this
  // run's storage, wherever it is.
  auto context = app_context::build_application_context(environment().supabase_base());
  if (!context) return fail(ContextBuildError{context.error().message});
  return app_context::platform_context(*context);
}

Result<platform::AppContext, ContextBuildError> build_context_on_large_stack(const ContextBuilder& builder) {
  ContextJob job;
  job.builder = &builder;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::_Exit(kStartupFailureStatus);
  }
  pthread_join(thread, nullptr);
  if (!job.result) return fail(ContextBuildError{"no context was built"});
  return std::move(*job.result);
}

void run(int argc, char** argv, const StartupOptions& options) {
  const bool test_mode = test_mode_requested();
  // A write past a file-size limit fails with its error (and nothing already saved is lost) instead of
  // ending the program.
  ignore_file_size_signal();
  limit_allocator_arenas(); // before any thread starts
  // 1. The run environment and the credential store; nothing else exists yet.
  Resolved resolved = init_or_exit();
  install_credential_store(options.credentials ? options.credentials : std::make_shared<SecretServiceStore>());
  const std::vector<std::string> arguments(argv, argv + argc);

  // One instance per user: a later launch hands its arguments to the running one and ends here.
  InstanceClaim instance = claim_instance(arguments);

  // 2. The toolkit and the application context.
  if (auto toolkit = platform::Shell::init_toolkit(); !toolkit) {
    std::fprintf(stderr, "error while building the application: %s\n", toolkit.error().message.c_str());
    std::_Exit(kStartupFailureStatus);
  }
  const ContextBuilder builder = options.build_context ? options.build_context : ContextBuilder(application_context);
  auto context = build_context_on_large_stack(builder);
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 context.error().message.c_str());
    std::_Exit(kStartupFailureStatus);
  }

  // The installation an update replaces, and a restart starts from, is the running program's unless
  // the context names another.
  const std::filesystem::path started_from = update::running_program_path().value_or(std::filesystem::path());
  if (!started_from.empty()) update::complete_install_settings(context->updater, started_from);
  // What an update that was interrupted (the program ended mid-way) left beside the installation.
  if (!context->updater.install_dir.empty()) update::remove_update_leftovers(context->updater.install_dir);

  // 3. The application: menu, run events, the command dispatcher on the shared worker pool.
  platform::Shell shell(std::move(context).value());
  shell.set_menu(application_menu(), on_menu_event);
  shell.set_run_event_handler([](platform::Shell& s, const platform::RunEvent& event) {
    // A key monitor refused for lack of trust starts at the first window focus after it was granted.
    if (event.kind == platform::RunEventKind::Focused) dictation::retry_fn_monitor();
    return desktop::on_run_event(s, event);
  });
  desktop::set_connector_shutdown(options.connector_shutdown ? options.connector_shutdown
                                                             : [] { vireon::vireon_sidecar().shutdown(); });
  WorkerPool pool(WorkerPool::default_size());
  auto table = std::make_shared<commands::CommandTable>(commands::application_command_table());
  // Events of commands and background work reach the pages through the shell.
  const auto events = std::make_shared<platform::ShellEventSink>(shell);
  // The microphone is PulseAudio's; the one running microphone test is stopped, and its reader has
  // emitted its last event, before the event sink goes.
  const auto audio_host = dictation_bridge::pulse_audio_host();
  const auto mic_tests = std::make_shared<dictation::mic_test::Running>(audio_host);
  commands::install_microphone_commands(*table, commands::make_microphone_commands(audio_host, mic_tests));
  const std::unique_ptr<dictation::mic_test::Running, void (*)(dictation::mic_test::Running*)> mic_tests_end(
      mic_tests.get(), [](dictation::mic_test::Running* running) { running->shut_down(); });
  follow_interface_language(*table);
  if (options.adjust_commands) options.adjust_commands(*table);
  commands::Dispatcher dispatcher(table, pool, &shell, events);
  shell.set_command_handler(
      [&dispatcher](platform::Invocation& invocation) { return dispatcher.dispatch(invocation); });

  // Links: later launches' arguments arrive on the instance socket's thread and are handled on the main
  // thread; links this launch was started with are handled once the loop runs.
  SetupWork work;
  work.link_services = shell_link_services(shell, pool);
  work.launch_links = links_among_arguments(arguments);
  work.single_instance_unavailable = instance.unavailable;
  work.events = events;
  work.pool = &pool;
  work.test_mode = test_mode;
  work.audio = audio_host;
  work.mic_tests = mic_tests;
  std::unique_ptr<platform::InstanceServer> instance_server;
  if (instance.folder) {
    auto server = platform::InstanceServer::listen(
        *instance.folder, [&shell, services = work.link_services](std::vector<std::string> later) {
          shell.post_to([services, later = std::move(later)](platform::Shell&) { on_second_launch(services, later); });
        });
    if (server) {
      instance_server = std::move(server).value();
    } else {
      work.single_instance_unavailable = server.error().message;
    }
  }

  const auto test_control = test_mode ? start_test_mode(shell) : nullptr;

  // 4. The loop, with the setup hook run once its windows exist.
  auto notes = std::move(resolved.notes);
  std::optional<update::UpdateChecker> update_checker;
  auto status = shell.run([&](platform::Shell& s) { return setup(s, notes, work, update_checker); });
  if (!status) {
    std::fprintf(stderr, "Failed to setup app: %s\n", status.error().message.c_str());
    end_process(kStartupFailureStatus);
  }
  if (status.value() == platform::Shell::kRestartStatus) {
    restart_process(update::program_to_restart(shell.context().updater), started_from, argv);
  }
  end_process(status.value());
}

} // namespace corvella::app
