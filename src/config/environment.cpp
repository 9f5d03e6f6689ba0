/*
 * Decides at start-up which web address and backend the program runs on, and keeps that choice for
 * the rest of the process. init gathers the process's settings and, in a development build, those
 * of the env file; resolve turns them into an Environment or an error, and store_environment
 * publishes it. After that environment() hands out the stored value; calling it earlier aborts. A
 * release build resolves to the built-in production values whatever the settings say.
 */
#include "config/environment.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "corvella/build_settings.hpp"
#include "errors/app_error.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

extern char** environ;

namespace corvella {

namespace {

constexpr std::string_view kCorvellaEnv = "CORVELLA_ENV";
constexpr std::string_view kWebPlatformUrl = "WEB_PLATFORM_URL";
constexpr std::string_view kSupabaseAnonKey = "SUPABASE_ANON_KEY";
constexpr std::string_view kSupabaseUrl = "SUPABASE_URL";
constexpr std::string_view kOauthClientId = "OAUTH_CLIENT_ID";
// Not an override name, yet settings_from keeps it so that resolve can see it and point to its
// replacement.
constexpr std::string_view kUseProductionApi = "USE_PRODUCTION_API";

// The names an override may use, in the order the release note lists them.
constexpr std::array<std::string_view, 5> kOverrideNames{kCorvellaEnv, kWebPlatformUrl, kSupabaseAnonKey, kSupabaseUrl,
                                                         kOauthClientId};

// Filters the process's variables in settings_from and refuses unknown file entries in resolve, so
// a new setting has to be added to kOverrideNames to be usable.
bool is_override_name(std::string_view name) {
  return std::find(kOverrideNames.begin(), kOverrideNames.end(), name) != kOverrideNames.end();
}

// The result is a view into the argument, so it must not outlive that text. "a/b//" becomes "a/b".
std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// What first and second hold depends on the kind, and to_string relies on that order: environment
// then setting for MissingSetting, setting then file for UnknownFileSetting.
EnvironmentError env_error(EnvironmentError::Kind kind, std::string first = {}, std::string second = {}) {
  return EnvironmentError{kind, std::move(first), std::move(second), 0};
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the text it hands out, so it is copied and then released with curl_free. A part
// that the URL lacks reads as absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// A development setting: the process value when the name is present there (even when empty), else the
// file's value; trimmed; empty counts as not set.
class SettingReader {
 public:
  // Both arguments are kept as references and must outlive the reader.
  SettingReader(const EnvFile& file, const ProcessSettings& process) : file_(file), process_(process) {}

  std::optional<std::string> get(std::string_view name) const {
    const std::string key(name);
    const std::string* raw = nullptr;
    // Presence decides, not content: with CORVELLA_ENV empty in the process and set to test in the
    // file, raw points at the empty value, get answers absent and the build runs as local.
    if (auto it = process_.find(key); it != process_.end()) {
      raw = &it->second;
    } else if (file_.settings) {
      if (auto in_file = file_.settings->find(key); in_file != file_.settings->end()) raw = &in_file->second;
    }
    if (raw == nullptr) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*raw);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }

 private:
  const EnvFile& file_;
  const ProcessSettings& process_;
};

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Groups of 8, 4, 4, 4 and 12 hex digits make 32, and the 4 hyphens between them bring the length
// to 36. The first hyphen is at index 8, the next at 8 + 1 + 4 = 13.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// Takes four spellings: 32 bare hex digits, the hyphenated form, that form in braces (36 + 2 = 38
// characters), and that form after a lower-case "urn:uuid:".
bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), is_hex);
  if (is_hyphenated_uuid(text)) return true;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.substr(0, kUrn.size()) == kUrn) return is_hyphenated_uuid(text.substr(kUrn.size()));
  return false;
}

// Refusing an empty name is also how parse_env_file catches a line without an equals sign, for
// which it passes an empty key.
bool is_setting_name(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string production_host() {
  const auto url = parse_any_url(build::kProductionSupabaseUrl);
  return url ? url->host : std::string();
}

// The process-wide cell. Filled once; read without locking afterwards (the pointer is published with
// release/acquire ordering, the value is never written again).
std::once_flag g_environment_once;
std::atomic<const Environment*> g_environment{nullptr};

} // namespace

std::string_view environment_name_text(EnvironmentName name) {
  switch (name) {
    case EnvironmentName::Production:
      return "production";
    case EnvironmentName::Test:
      return "test";
    case EnvironmentName::Local:
      return "local";
  }
  return "";
}

OrderedJson write_environment_name(const EnvironmentName& name) {
  return std::string(environment_name_text(name));
}

std::string Environment::supabase_base() const {
  return std::string(strip_trailing_slashes(supabase.text));
}

std::string Environment::web_base() const {
  return std::string(strip_trailing_slashes(web.text));
}

// Slashes are trimmed on both sides of the join, so the paths "/a/b" and "a/b" both give the web
// base followed by "/api/a/b".
std::string Environment::web_api(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return web_base() + "/api/" + std::string(path);
}

std::string Environment::banner() const {
  return fmt::format("{} \u00b7 web {} \u00b7 supabase {} \u00b7 project {}", environment_name_text(name), web_base(),
                     supabase_base(), project);
}

EnvironmentInfo Environment::info(bool release) const {
  return EnvironmentInfo{name, release, web_base(), project};
}

std::string EnvironmentError::to_string() const {
  switch (kind) {
    case Kind::UnknownEnvironment:
      return fmt::format("{}={} is not an environment (use test or production)", kCorvellaEnv, quoted_text(first));
    case Kind::MissingSetting:
      return fmt::format("the {} environment needs {}", first, second);
    case Kind::InvalidUrl:
      return fmt::format("{} is not a valid URL: {}", first, quoted_text(second));
    case Kind::UnknownFileSetting:
      return fmt::format("{} in {} is not a setting this app reads", first, second);
    case Kind::WrongSupabaseUrl:
      return fmt::format("{}={} is not the {} project \u2014 remove it or pick that environment", kSupabaseUrl,
                         quoted_text(second), first);
    case Kind::WrongAnonKey:
      return fmt::format("{} is set but is not the {} project's key \u2014 remove it or pick that environment",
                         kSupabaseAnonKey, first);
    case Kind::RetiredSetting:
      return fmt::format("{} is no longer read \u2014 use {}", first, second);
    case Kind::MalformedLine:
      return fmt::format("{}:{} is not KEY=VALUE", first, line);
    case Kind::DuplicateSetting:
      return fmt::format("{} is set twice in {}", first, second);
    case Kind::UnreadableFile:
      return fmt::format("cannot read {}: {}", first, second);
    case Kind::ProjectMismatch:
      return fmt::format("the Supabase URL {} does not belong to project {}", first, second);
    case Kind::InvalidClientId:
      return fmt::format("{}={} is not an OAuth client id (a UUID)", kOauthClientId, quoted_text(first));
    case Kind::ClientIdNotAllowed:
      return fmt::format("{} cannot be set for {}: its client is built in once registered there", kOauthClientId,
                         first);
  }
  return {};
}

// Splits at the first equals sign, so a value may contain more of them. When a name occurs twice
// the later entry wins.
ProcessSettings settings_from(const std::vector<std::string>& entries) {
  ProcessSettings out;
  for (const auto& entry : entries) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (is_override_name(name) || name == kUseProductionApi) out[name] = entry.substr(eq + 1);
  }
  return out;
}

ProcessSettings current_process_settings() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return settings_from(entries);
}

Result<EnvFile, EnvironmentError> parse_env_file(const std::string& path, std::string_view text) {
  std::map<std::string, std::string> settings;
  std::size_t number = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Steps over the line break. On the last line end is text.size(), so pos passes it and the
    // loop stops: for the 7 bytes A=1, line break, B=2, pos goes 0, 4, 8.
    pos = end + 1;
    // Counted before blank lines and comments are skipped, so an error gives the line's place in
    // the whole file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view content = trim_unicode(line);
    if (content.empty() || content.front() == '#') continue;
    const auto eq = content.find('=');
    const std::string_view key =
        eq == std::string_view::npos ? std::string_view() : trim_unicode(content.substr(0, eq));
    if (!is_setting_name(key)) {
      EnvironmentError error = env_error(EnvironmentError::Kind::MalformedLine, path);
      error.line = number;
      return fail(std::move(error));
    }
    // emplace leaves an existing entry alone and answers false, which reveals the duplicate.
    // Blanks after the equals sign stay in the value until SettingReader trims them.
    if (!settings.emplace(std::string(key), std::string(content.substr(eq + 1))).second) {
      return fail(env_error(EnvironmentError::Kind::DuplicateSetting, std::string(key), path));
    }
  }
  return EnvFile::read(path, std::move(settings));
}

Result<EnvFile, EnvironmentError> read_env_file(const std::string& path) {
  auto read = read_whole_file(path);
  if (!read) {
    // A file that does not exist is a normal case; other read failures are errors, so an existing
    // file is not passed over silently.
    if (read.error() == std::errc::no_such_file_or_directory) return EnvFile::missing(path);
    return fail(env_error(EnvironmentError::Kind::UnreadableFile, path, read.error().message()));
  }
  const std::string& text = *read;
  if (!is_valid_utf8(text)) {
    return fail(env_error(EnvironmentError::Kind::UnreadableFile, path, "stream did not contain valid UTF-8"));
  }
  return parse_env_file(path, text);
}

std::string env_file_path() {
  std::string dir = build::kDevSettingsDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + ".env.development.local";
}

std::optional<ParsedUrl> parse_any_url(std::string_view value) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string text(value);
  // CURLU_NON_SUPPORT_SCHEME makes curl accept schemes it cannot transfer; narrowing to http and
  // https is left to parse_url. The copy in text supplies the terminating null that a string_view
  // does not guarantee.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl parsed;
  parsed.scheme = to_lower_ascii(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  parsed.host = to_lower_ascii(url_part(url.get(), CURLUPART_HOST).value_or(""));
  // Host names compare without case; keep the normalised text in the same form.
  if (!parsed.host.empty()) curl_url_set(url.get(), CURLUPART_HOST, parsed.host.c_str(), 0);
  auto normalised = url_part(url.get(), CURLUPART_URL);
  if (!normalised) return std::nullopt;
  parsed.text = std::move(*normalised);
  return parsed;
}

// The error names WEB_PLATFORM_URL because resolve passes on failures for that setting only;
// production and project_url also call this function but abort on failure.
Result<ParsedUrl, EnvironmentError> parse_url(std::string_view value) {
  auto parsed = parse_any_url(value);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    return fail(env_error(EnvironmentError::Kind::InvalidUrl, std::string(kWebPlatformUrl), std::string(value)));
  }
  return std::move(*parsed);
}

// Lowers the letters but keeps the spelling, so braces, hyphens and the urn prefix stay as given.
Result<std::string, EnvironmentError> oauth_client(std::string_view value) {
  if (!is_uuid_text(value)) return fail(env_error(EnvironmentError::Kind::InvalidClientId, std::string(value)));
  return to_lower_ascii(value);
}

// A hosted project's reference is the single label before the hosted domain. With D for that
// domain, "abc.D" gives "abc", while "a.b.D" is turned down because its head contains a dot. The
// production host is compared separately, so it is recognised even when it lies outside that
// domain.
std::optional<std::string> project_of_host(std::string_view host) {
  const std::string suffix = std::string(".") + build::kHostedBackendDomain;
  if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix) {
    const std::string_view head = host.substr(0, host.size() - suffix.size());
    if (!head.empty() && head.find('.') == std::string_view::npos) return std::string(head);
  }
  if (host == production_host()) return std::string(build::kProductionProjectRef);
  return std::nullopt;
}

// Succeeds only when the URL's host maps to this very project. A URL that does not parse, has no
// host or maps to no project fails with the same ProjectMismatch.
Result<std::monostate, EnvironmentError> check_binding(std::string_view url, std::string_view project) {
  const auto parsed = parse_any_url(url);
  if (parsed && !parsed->host.empty()) {
    const auto owner = project_of_host(parsed->host);
    if (owner && *owner == project) return std::monostate{};
  }
  return fail(env_error(EnvironmentError::Kind::ProjectMismatch, std::string(url), std::string(project)));
}

Environment production() {
  auto web = parse_url(build::kProductionWebUrl);
  auto supabase = parse_url(build::kProductionSupabaseUrl);
  if (!web || !supabase) {
    // The built-in values are fixed at build time; a value that does not parse is a defect of the build.
    std::fprintf(stderr, "[ENV] built-in production URLs do not parse\n");
    std::abort();
  }
  return Environment{EnvironmentName::Production,  std::move(*web), std::move(*supabase), build::kProductionAnonKey,
                     build::kProductionProjectRef, std::nullopt};
}

// Joins the test project's reference and the hosted domain into a host, the form that
// project_of_host takes apart again during check_binding.
ParsedUrl project_url() {
  auto url = parse_url(std::string("https://") + build::kTestProjectRef + "." + build::kHostedBackendDomain);
  if (!url) {
    std::fprintf(stderr, "[ENV] built-in test project URL does not parse\n");
    std::abort();
  }
  return std::move(*url);
}

Result<Resolved, EnvironmentError> resolve(bool release, const EnvFile& file, const ProcessSettings& settings) {
  using Kind = EnvironmentError::Kind;
  Resolved resolved;

  // Overrides lead to a note and nothing else here, so a leftover variable does not stop a release
  // build from starting.
  if (release) {
    const bool any_set = std::any_of(kOverrideNames.begin(), kOverrideNames.end(),
                                     [&](std::string_view name) { return settings.count(std::string(name)) > 0; });
    if (any_set || (file.settings && !file.settings->empty())) {
      resolved.notes.push_back(
          fmt::format("environment overrides ignored: a release build always runs on production ({})",
                      fmt::join(kOverrideNames, ", ")));
    }
    resolved.environment = production();
    return resolved;
  }

  // Development build.
  if (file.settings) {
    // Only the file needs this check, since settings_from has already dropped the process's other
    // variables.
    for (const auto& [name, value] : *file.settings) { // std::map: ascending order
      if (!is_override_name(name)) return fail(env_error(Kind::UnknownFileSetting, name, file.path));
    }
  }
  // Presence alone is refused, even with an empty value. In the file the same name has already
  // failed as unknown.
  if (settings.count(std::string(kUseProductionApi)) > 0) {
    return fail(env_error(Kind::RetiredSetting, std::string(kUseProductionApi), "CORVELLA_ENV=production"));
  }

  const SettingReader read(file, settings);
  // Stays Local when CORVELLA_ENV is absent or blank. The word "local" itself is refused below as
  // an unknown environment.
  EnvironmentName name = EnvironmentName::Local;
  if (const auto chosen = read.get(kCorvellaEnv)) {
    std::string lowered = to_lower_ascii(*chosen);
    if (lowered == "production") {
      name = EnvironmentName::Production;
    } else if (lowered == "test") {
      name = EnvironmentName::Test;
    } else {
      return fail(env_error(Kind::UnknownEnvironment, std::move(lowered)));
    }
  }
  // Why the build runs LOCAL; the note is written once the web address in use is known.
  std::optional<std::string> local_reason;
  if (!read.get(kCorvellaEnv)) {
    local_reason = file.settings ? fmt::format("{} is not set in {}", kCorvellaEnv, file.path)
                                 : fmt::format("no environment file at {}", file.path);
  }
  const std::string name_text(environment_name_text(name));

  Environment env;
  if (name == EnvironmentName::Production || name == EnvironmentName::Local) {
    // Both environments use the production database, so only the built-in key fits: repeating it
    // is accepted, and a different one is refused rather than ignored.
    if (const auto key = read.get(kSupabaseAnonKey); key && *key != build::kProductionAnonKey) {
      return fail(env_error(Kind::WrongAnonKey, name_text));
    }
    if (read.get(kOauthClientId)) return fail(env_error(Kind::ClientIdNotAllowed, name_text));
    const std::string web_text =
        read.get(kWebPlatformUrl)
            .value_or(name == EnvironmentName::Production ? build::kProductionWebUrl : build::kLocalWebUrl);
    auto web = TRY(parse_url(web_text));
    // Replaces the whole record, so the web address and the name have to be set after it. Local
    // thereby keeps the production Supabase URL, key and project.
    env = production();
    env.web = std::move(web);
    env.name = name;
    if (local_reason) {
      resolved.notes.push_back(
          fmt::format("{}: running LOCAL \u2014 web {}, PRODUCTION database. Set {}=test to use the test project.",
                      *local_reason, web_text, kCorvellaEnv));
    }
  } else {
    // The test environment has no built-in web address or anon key, so both must be set; the
    // client id is optional.
    const auto web_text = read.get(kWebPlatformUrl);
    if (!web_text) return fail(env_error(Kind::MissingSetting, name_text, std::string(kWebPlatformUrl)));
    env.name = name;
    env.web = TRY(parse_url(*web_text));
    env.supabase = project_url();
    const auto key = read.get(kSupabaseAnonKey);
    if (!key) return fail(env_error(Kind::MissingSetting, name_text, std::string(kSupabaseAnonKey)));
    env.anon_key = *key;
    env.project = build::kTestProjectRef;
    if (const auto client = read.get(kOauthClientId)) env.oauth_client_id = TRY(oauth_client(*client));
  }

  // This setting can confirm the chosen project but not change it. Trailing slashes are ignored on
  // both sides because the normalised URL may end in one that the setting lacks.
  if (const auto url = read.get(kSupabaseUrl)) {
    if (strip_trailing_slashes(*url) != strip_trailing_slashes(env.supabase.text)) {
      return fail(env_error(Kind::WrongSupabaseUrl, name_text, *url));
    }
  }
  // The project is also part of the account names under which credentials.cpp stores the tokens,
  // so a URL of another project would pair a backend with the wrong tokens.
  TRY(check_binding(env.supabase.text, env.project));

  resolved.environment = std::move(env);
  return resolved;
}

// The first call wins: a later one gets false and its argument is dropped. Calls that arrive while
// the first is running wait until it has finished.
bool store_environment(Environment environment) {
  bool stored = false;
  std::call_once(g_environment_once, [&] {
    // Lives for the rest of the process; never freed so that readers never see it go away.
    g_environment.store(new Environment(std::move(environment)), std::memory_order_release);
    stored = true;
  });
  return stored;
}

bool environment_is_set() {
  return g_environment.load(std::memory_order_acquire) != nullptr;
}

// The reference stays valid until the process ends, so callers may hold on to it, as
// clear_supabase_tokens does with the project.
const Environment& environment() {
  const Environment* env = g_environment.load(std::memory_order_acquire);
  if (env == nullptr) {
    std::fprintf(stderr, "[ENV] the run environment was read before it was resolved\n");
    std::abort();
  }
  return *env;
}

Result<Resolved, EnvironmentError> init() {
  const std::string path = env_file_path();
  const ProcessSettings settings = current_process_settings();
  EnvFile file = EnvFile::missing(path);
  // A release build does not open the file, so it stays marked as missing and a malformed one
  // cannot keep the program from starting.
  if (!build::kRelease) file = TRY(read_env_file(path));
  auto resolved = TRY(resolve(build::kRelease, file, settings));
  store_environment(resolved.environment);
  return resolved;
}

// Returns only on success. Otherwise the reason goes to stderr and the process ends with
// kEnvironmentExitStatus before this call has stored an environment.
Resolved init_or_exit() {
  auto resolved = init();
  if (!resolved) {
    std::fprintf(stderr, "[ENV] cannot start: %s\n", resolved.error().to_string().c_str());
    std::fflush(stderr);
    std::exit(kEnvironmentExitStatus);
  }
  return std::move(resolved).value();
}

} // namespace corvella
