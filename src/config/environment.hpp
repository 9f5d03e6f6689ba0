#pragma once

// The run environment: which web platform and which cloud backend project the program talks to.
//
// Resolved once at start (init) and stored in a process-wide once-only cell; every part that builds a
// URL or a backend client reads it through environment(). A release build always runs on the built-in
// production environment and ignores every override; a development build chooses from the process
// environment and the development settings file ".env.development.local".
//
// resolve() is the pure decision, so tests drive it with a table of inputs; tests that need an
// environment build one directly (pointing at fake servers) rather than going through init().

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella {

enum class EnvironmentName { Production, Test, Local };

// "production", "test" or "local".
std::string_view environment_name_text(EnvironmentName name);

// A URL as the URL parser normalised it (an origin without a path ends with "/"), with its scheme and
// host (both lower-case).
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string host;

  bool operator==(const ParsedUrl&) const = default;
};

// What the front end sees of the environment.
OrderedJson write_environment_name(const EnvironmentName& name);

struct EnvironmentInfo {
  EnvironmentName name = EnvironmentName::Production;
  bool release = false;
  std::string web_url;
  std::string supabase_project_ref;

  static constexpr auto json_fields() {
    using R = EnvironmentInfo;
    return record::describe<R>("EnvironmentInfo", Wording::Named,
                               record::required("name", &R::name).write_with(&write_environment_name),
                               record::required("release", &R::release), record::required("webUrl", &R::web_url),
                               record::required("supabaseProjectRef", &R::supabase_project_ref));
  }
  OrderedJson to_json() const { return record::write(*this); }
};

struct Environment {
  EnvironmentName name = EnvironmentName::Production;
  ParsedUrl web;      // web platform base URL
  ParsedUrl supabase; // backend project URL
  std::string anon_key;
  std::string project; // backend project reference; also names the token accounts
  std::optional<std::string> oauth_client_id;

  // The URLs without trailing "/".
  std::string supabase_base() const;
  std::string web_base() const;
  // web_base + "/api/" + path without leading "/".
  std::string web_api(std::string_view path) const;
  // "<name> · web <web_base> · supabase <supabase_base> · project <project>".
  std::string banner() const;
  EnvironmentInfo info(bool release) const;

  bool operator==(const Environment&) const = default;
};

struct EnvironmentError {
  enum class Kind {
    UnknownEnvironment,
    MissingSetting,
    InvalidUrl,
    UnknownFileSetting,
    WrongSupabaseUrl,
    WrongAnonKey,
    RetiredSetting,
    MalformedLine,
    DuplicateSetting,
    UnreadableFile,
    ProjectMismatch,
    InvalidClientId,
    ClientIdNotAllowed,
  };

  Kind kind;
  // The values the text is built from, by kind (see to_string()):
  //   UnknownEnvironment: first = value;  MissingSetting: first = environment, second = variable
  //   InvalidUrl: first = variable, second = value;  UnknownFileSetting: first = key, second = path
  //   WrongSupabaseUrl: first = environment, second = value;  WrongAnonKey: first = environment
  //   RetiredSetting: first = old name, second = replacement;  MalformedLine: first = path, line
  //   DuplicateSetting: first = key, second = path;  UnreadableFile: first = path, second = error
  //   ProjectMismatch: first = URL, second = project;  InvalidClientId: first = value
  //   ClientIdNotAllowed: first = environment
  std::string first;
  std::string second;
  std::size_t line = 0;

  std::string to_string() const;
  bool operator==(const EnvironmentError&) const = default;
};

// The development settings file: Missing (not read; path only) or Read (path and its settings).
struct EnvFile {
  std::string path;
  std::optional<std::map<std::string, std::string>> settings; // absent: Missing

  static EnvFile missing(std::string path) { return {std::move(path), std::nullopt}; }
  static EnvFile read(std::string path, std::map<std::string, std::string> settings) {
    return {std::move(path), std::move(settings)};
  }
};

// The process environment reduced to the six names the resolution looks at.
using ProcessSettings = std::map<std::string, std::string>;

struct Resolved {
  Environment environment;
  std::vector<std::string> notes; // warnings, in the order they arose
};

// Keeps only CORVELLA_ENV, WEB_PLATFORM_URL, SUPABASE_ANON_KEY, SUPABASE_URL, OAUTH_CLIENT_ID and
// USE_PRODUCTION_API (exact, case-sensitive names) from "NAME=VALUE" entries.
ProcessSettings settings_from(const std::vector<std::string>& entries);
// The same for this process's environment.
ProcessSettings current_process_settings();

// Parses the development settings file's text: one KEY=VALUE per line; blank lines and lines starting
// with "#" are skipped; no quoting; lines are numbered from 1.
Result<EnvFile, EnvironmentError> parse_env_file(const std::string& path, std::string_view text);
// Reads the file: Missing when it does not exist, UnreadableFile when it cannot be read.
Result<EnvFile, EnvironmentError> read_env_file(const std::string& path);

// The path text of the development settings file of this build.
std::string env_file_path();

// The pure resolution.
Result<Resolved, EnvironmentError> resolve(bool release, const EnvFile& file, const ProcessSettings& settings);

// The built-in production environment.
Environment production();
// The test project's URL: "https://" + test reference + "." + hosted backend domain.
ParsedUrl project_url();
// An http or https URL with a host, else InvalidUrl naming WEB_PLATFORM_URL.
Result<ParsedUrl, EnvironmentError> parse_url(std::string_view value);
// Any URL the parser accepts (any scheme); absent when it does not parse.
std::optional<ParsedUrl> parse_any_url(std::string_view value);
// A UUID in one of its usual text forms, returned with ASCII letters lower-cased; else InvalidClientId.
Result<std::string, EnvironmentError> oauth_client(std::string_view value);
// The URL's host must map to `project`; else ProjectMismatch.
Result<std::monostate, EnvironmentError> check_binding(std::string_view url, std::string_view project);
// The project reference a backend host belongs to, if any.
std::optional<std::string> project_of_host(std::string_view host);

// Resolves the environment of this process (build flavour, settings file, process environment) and
// stores it in the process-wide cell. Called once at start, on the main thread.
Result<Resolved, EnvironmentError> init();
// init(); on failure writes "[ENV] cannot start: <text>" to standard error and ends the process with
// status 78 (kEnvironmentExitStatus).
Resolved init_or_exit();
inline constexpr int kEnvironmentExitStatus = 78;

// Stores an environment in the process-wide cell unless it is already filled (the first value stays).
// Returns whether this call stored it. init() uses it; tests use it to give a process its environment.
bool store_environment(Environment environment);
// The stored environment. Reading it before it was stored is a programming error: the process aborts.
const Environment& environment();
bool environment_is_set();

} // namespace corvella
