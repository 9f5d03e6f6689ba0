/*
 * Checks how the app picks its environment from a release flag, an optional settings file and the
 * process settings. Most of the rules sit in one table: a loop feeds its rows to resolve() and
 * compares either the whole resolution or the exact error text. Smaller tests cover the steps
 * around it: parsing and reading the file, filtering process variables, client id forms, matching
 * an address to its project, and the derived addresses and texts. The last two touch process-wide
 * state: one fills the stored environment, the other lets startup fail in a child process.
 */
#include "config/environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "corvella/build_settings.hpp"
#include "temp_dir.hpp"

namespace corvella {
namespace {

// Serves only as text in the expected messages: the table and the syntax test pass the contents in
// themselves, and the test that reads from disk uses a temporary folder.
const std::string kPath = "/src/corvella/.env.development.local";
// Has no trailing slash, the form supabase_base() returns. Parsed addresses do carry one, so
// comparisons with their text add it.
const std::string kTestUrl = std::string("https://") + build::kTestProjectRef + "." + build::kHostedBackendDomain;
// The same id as kClientLower in other case: a row that sets this one expects the lower-case one
// back.
const std::string kClientUpper = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string kClientLower = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
// USE_PRODUCTION_API is missing from this list, and a release row that sets only that name
// accordingly expects no note at all.
const std::string kOverrideNote =
    "environment overrides ignored: a release build always runs on production (CORVELLA_ENV, WEB_PLATFORM_URL, "
    "SUPABASE_ANON_KEY, SUPABASE_URL, OAUTH_CLIENT_ID)";

// The note names the web address in use: the built-in local one unless WEB_PLATFORM_URL says another.
std::string local_note(const std::string& reason, const std::string& web = build::kLocalWebUrl) {
  return reason + ": running LOCAL \u2014 web " + web +
         ", PRODUCTION database. Set CORVELLA_ENV=test to use the test project.";
}

// What a successful row must resolve to. The bases are compared with web_base() and
// supabase_base(), so they are written without a trailing slash. The anon key is not a field here;
// the loop checks it separately.
struct Expected {
  EnvironmentName name;
  std::string web_base;
  std::string supabase_base;
  std::string project;
  std::optional<std::string> oauth_client_id;
  // Compared as a whole, so number and order count, and an empty list demands that the resolution
  // says nothing.
  std::vector<std::string> notes;
};

// One row of the table. Whether ok is set decides which outcome is demanded: with it error is not
// looked at, without it the resolution must fail with exactly that text.
struct EnvCase {
  std::string what;
  bool release;
  // An empty map is a file without entries, which is not the same as no file: in development the
  // first gives the note "CORVELLA_ENV is not set in ...", the second "no environment file at
  // ...".
  std::optional<std::map<std::string, std::string>> file; // absent: no file
  // A name present here wins over the file even when its value is empty, so {"CORVELLA_ENV", ""}
  // differs from leaving the name out when the file sets it.
  ProcessSettings process;
  std::optional<Expected> ok; // the resolution, or
  std::string error;          // the error text
};

// Takes addresses and project from production(), so the rows follow the built-in values. The form
// of those values is checked in BuiltInValuesHaveTheirForms.
Expected production_expected(std::vector<std::string> notes = {}) {
  const Environment p = production();
  return {EnvironmentName::Production, p.web_base(), p.supabase_base(), p.project, std::nullopt, std::move(notes)};
}

// Local means a local web address on top of the production database, hence the production base and
// project. A row that overrides the web address has to pass it both here and to local_note().
Expected local_expected(std::vector<std::string> notes, std::string web = build::kLocalWebUrl) {
  const Environment p = production();
  return {EnvironmentName::Local, std::move(web), p.supabase_base(), p.project, std::nullopt, std::move(notes)};
}

Expected test_expected(std::optional<std::string> client = std::nullopt) {
  return {EnvironmentName::Test, "http://127.0.0.1:8080", kTestUrl, build::kTestProjectRef, std::move(client), {}};
}

// The least the test environment accepts: the rows that leave out the web address or the key
// expect an error naming the missing one.
const ProcessSettings kTestSettings{
    {"CORVELLA_ENV", "test"}, {"WEB_PLATFORM_URL", "http://127.0.0.1:8080"}, {"SUPABASE_ANON_KEY", "test-key"}};

// Works on its own copy, so the shared kTestSettings stays as it is for the next row. A name
// already there is replaced, as with CORVELLA_ENV, and a new one such as OAUTH_CLIENT_ID is added.
ProcessSettings with(ProcessSettings base, const std::string& name, const std::string& value) {
  base[name] = value;
  return base;
}

// Messages are compared letter for letter, so a change of wording in the resolver must be repeated
// here. Where several things are wrong, the row also fixes which is reported: a file with ZED and
// API fails on API, the first in the map's sorted order, not the first written.
std::vector<EnvCase> cases() {
  const std::string prod_web = production().web_base();
  // Already without its trailing slash, so the row that confirms it with "/" added shows that the
  // slash makes no difference.
  const std::string prod_supabase = production().supabase_base();
  // SUPABASE_URL never selects a project, it must agree with the one chosen. With kTestUrl as the
  // only setting the choice is local, which runs on the production database, so the address is
  // refused.
  return {
      // Release builds always resolve to production.
      {"release, only SUPABASE_URL",
       true,
       std::nullopt,
       {{"SUPABASE_URL", "https://x.example"}},
       production_expected({kOverrideNote}),
       ""},
      {"release, empty CORVELLA_ENV counts",
       true,
       std::nullopt,
       {{"CORVELLA_ENV", ""}},
       production_expected({kOverrideNote}),
       ""},
      {"release, only USE_PRODUCTION_API",
       true,
       std::nullopt,
       {{"USE_PRODUCTION_API", "1"}},
       production_expected(),
       ""},
      {"release, file with an entry",
       true,
       std::map<std::string, std::string>{{"FOO", "1"}},
       {},
       production_expected({kOverrideNote}),
       ""},
      {"release, empty file", true, std::map<std::string, std::string>{}, {}, production_expected(), ""},
      {"release, test asked", true, std::nullopt, kTestSettings, production_expected({kOverrideNote}), ""},
      // Development: choosing the environment.
      {"dev, Test with blanks", false, std::nullopt, with(kTestSettings, "CORVELLA_ENV", "  Test "), test_expected(),
       ""},
      {"dev, Staging",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "Staging"}},
       std::nullopt,
       "CORVELLA_ENV=\"staging\" is not an environment (use test or production)"},
      {"dev, empty CORVELLA_ENV, no file",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", ""}},
       local_expected({local_note("no environment file at " + kPath)}),
       ""},
      {"dev, file without CORVELLA_ENV",
       false,
       std::map<std::string, std::string>{},
       {},
       local_expected({local_note("CORVELLA_ENV is not set in " + kPath)}),
       ""},
      {"dev, empty process value hides the file's",
       false,
       std::map<std::string, std::string>{{"CORVELLA_ENV", "test"}},
       {{"CORVELLA_ENV", ""}},
       local_expected({local_note("CORVELLA_ENV is not set in " + kPath)}),
       ""},
      {"dev, settings from the file",
       false,
       std::map<std::string, std::string>{
           {"CORVELLA_ENV", "test"}, {"WEB_PLATFORM_URL", " http://127.0.0.1:8080 "}, {"SUPABASE_ANON_KEY", "k"}},
       {},
       test_expected(),
       ""},
      {"dev, production", false, std::nullopt, {{"CORVELLA_ENV", "PRODUCTION"}}, production_expected(), ""},
      {"dev, production with web override",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "production"}, {"WEB_PLATFORM_URL", "http://127.0.0.1:9000/"}},
       Expected{EnvironmentName::Production,
                "http://127.0.0.1:9000",
                prod_supabase,
                build::kProductionProjectRef,
                std::nullopt,
                {}},
       ""},
      {"dev, local with web override names that address in its note",
       false,
       std::nullopt,
       {{"WEB_PLATFORM_URL", "http://127.0.0.1:9000"}},
       local_expected({local_note("no environment file at " + kPath, "http://127.0.0.1:9000")},
                      "http://127.0.0.1:9000"),
       ""},
      // Retired and unknown settings.
      {"dev, USE_PRODUCTION_API=0",
       false,
       std::nullopt,
       {{"USE_PRODUCTION_API", "0"}},
       std::nullopt,
       "USE_PRODUCTION_API is no longer read \u2014 use CORVELLA_ENV=production"},
      {"dev, USE_PRODUCTION_API empty",
       false,
       std::nullopt,
       {{"USE_PRODUCTION_API", ""}},
       std::nullopt,
       "USE_PRODUCTION_API is no longer read \u2014 use CORVELLA_ENV=production"},
      {"dev, unknown file setting (first in order)",
       false,
       std::map<std::string, std::string>{{"ZED", "1"}, {"API", "1"}},
       {},
       std::nullopt,
       "API in " + kPath + " is not a setting this app reads"},
      {"dev, USE_PRODUCTION_API in the file",
       false,
       std::map<std::string, std::string>{{"USE_PRODUCTION_API", "1"}},
       {},
       std::nullopt,
       "USE_PRODUCTION_API in " + kPath + " is not a setting this app reads"},
      // Test environment requirements.
      {"dev, test without web",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "test"}, {"SUPABASE_ANON_KEY", "k"}},
       std::nullopt,
       "the test environment needs WEB_PLATFORM_URL"},
      {"dev, test without key",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "test"}, {"WEB_PLATFORM_URL", "http://127.0.0.1:8080"}},
       std::nullopt,
       "the test environment needs SUPABASE_ANON_KEY"},
      {"dev, test with upper-case client id", false, std::nullopt, with(kTestSettings, "OAUTH_CLIENT_ID", kClientUpper),
       test_expected(kClientLower), ""},
      {"dev, test with bad client id", false, std::nullopt, with(kTestSettings, "OAUTH_CLIENT_ID", "not-a-uuid"),
       std::nullopt, "OAUTH_CLIENT_ID=\"not-a-uuid\" is not an OAuth client id (a UUID)"},
      // Production and local refuse what belongs to another project.
      {"dev, production with client id",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "production"}, {"OAUTH_CLIENT_ID", kClientLower}},
       std::nullopt,
       "OAUTH_CLIENT_ID cannot be set for production: its client is built in once registered there"},
      {"dev, local with client id",
       false,
       std::nullopt,
       {{"OAUTH_CLIENT_ID", kClientLower}},
       std::nullopt,
       "OAUTH_CLIENT_ID cannot be set for local: its client is built in once registered there"},
      {"dev, production with another key",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "production"}, {"SUPABASE_ANON_KEY", "other"}},
       std::nullopt,
       "SUPABASE_ANON_KEY is set but is not the production project's key \u2014 remove it or pick that environment"},
      {"dev, local with the production key",
       false,
       std::nullopt,
       {{"SUPABASE_ANON_KEY", build::kProductionAnonKey}},
       local_expected({local_note("no environment file at " + kPath)}),
       ""},
      // SUPABASE_URL only confirms.
      {"dev, SUPABASE_URL with trailing slashes", false, std::nullopt,
       with(kTestSettings, "SUPABASE_URL", kTestUrl + "///"), test_expected(), ""},
      {"dev, production SUPABASE_URL matches",
       false,
       std::nullopt,
       {{"CORVELLA_ENV", "production"}, {"SUPABASE_URL", prod_supabase + "/"}},
       production_expected(),
       ""},
      {"dev, SUPABASE_URL of another project", false, std::nullopt,
       with(kTestSettings, "SUPABASE_URL", "https://other.example"), std::nullopt,
       "SUPABASE_URL=\"https://other.example\" is not the test project \u2014 remove it or pick that environment"},
      {"dev, SUPABASE_URL of production in local",
       false,
       std::nullopt,
       {{"SUPABASE_URL", kTestUrl}},
       std::nullopt,
       "SUPABASE_URL=\"" + kTestUrl + "\" is not the local project \u2014 remove it or pick that environment"},
      // Web platform URL checks.
      {"dev, ftp web URL", false, std::nullopt, with(kTestSettings, "WEB_PLATFORM_URL", "ftp://example.com"),
       std::nullopt, "WEB_PLATFORM_URL is not a valid URL: \"ftp://example.com\""},
      {"dev, web URL without host", false, std::nullopt, with(kTestSettings, "WEB_PLATFORM_URL", "mailto:a@b.c"),
       std::nullopt, "WEB_PLATFORM_URL is not a valid URL: \"mailto:a@b.c\""},
      {"dev, web URL not a URL",
       false,
       std::nullopt,
       {{"WEB_PLATFORM_URL", "local host"}},
       std::nullopt,
       "WEB_PLATFORM_URL is not a valid URL: \"local host\""},
  };
}

// An ASSERT that fails ends the whole test, so the rows after it are not run; a failed EXPECT lets
// the loop go on.
TEST(Environment, ResolveCaseTable) {
  for (const auto& c : cases()) {
    // All rows share the same checks, so only this label tells which row a failure belongs to.
    SCOPED_TRACE(c.what);
    // The path is given in both cases because the note about a missing file names it too.
    const EnvFile file = c.file ? EnvFile::read(kPath, *c.file) : EnvFile::missing(kPath);
    const auto result = resolve(c.release, file, c.process);
    // The result holds either a value or an error, so which one is there must be settled before
    // error() or the environment is read.
    if (!c.ok) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), c.error);
      continue;
    }
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // success.
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    const Environment& env = result->environment;
    EXPECT_EQ(env.name, c.ok->name);
    EXPECT_EQ(env.web_base(), c.ok->web_base);
    EXPECT_EQ(env.supabase_base(), c.ok->supabase_base);
    EXPECT_EQ(env.project, c.ok->project);
    EXPECT_EQ(env.oauth_client_id, c.ok->oauth_client_id);
    EXPECT_EQ(result->notes, c.ok->notes);
    // Local is included because it uses the production database and so needs that project's key.
    // For Test rows the key is not compared.
    if (env.name != EnvironmentName::Test) {
      EXPECT_EQ(env.anon_key, build::kProductionAnonKey);
    }
  }
}

TEST(Environment, BuiltInValuesHaveTheirForms) {
  const Environment p = production();
  EXPECT_EQ(p.anon_key.size(), 208u);
  // Two dots split the key into three parts, the layout of a JSON Web Token.
  EXPECT_EQ(std::count(p.anon_key.begin(), p.anon_key.end(), '.'), 2);
  EXPECT_EQ(p.project.size(), 20u);
  EXPECT_EQ(std::string(build::kTestProjectRef).size(), 20u);
  EXPECT_EQ(p.web.scheme, "https");
  EXPECT_EQ(p.supabase.scheme, "https");
  EXPECT_FALSE(p.oauth_client_id.has_value());
  // The parsed text ends in the root slash that kTestUrl lacks.
  EXPECT_EQ(project_url().text, kTestUrl + "/");
  // The built-in production address and project must belong together, and the trailing slash in
  // the text must not get in the way.
  EXPECT_TRUE(check_binding(p.supabase.text, p.project).has_value());
}

TEST(Environment, FileSyntaxErrors) {
  EXPECT_EQ(parse_env_file(kPath, "# comment\n\nCORVELLA_ENV=test\nnonsense\n").error().to_string(),
            kPath + ":4 is not KEY=VALUE");
  // An equals sign alone is not enough: the name before it must not be empty.
  EXPECT_EQ(parse_env_file(kPath, "=value\n").error().to_string(), kPath + ":1 is not KEY=VALUE");
  // A repeated name is an error even with a different value, so neither the first nor the last one
  // silently wins. Windows line ends do not hide the repetition.
  EXPECT_EQ(parse_env_file(kPath, "A=1\r\nA=2\r\n").error().to_string(), "A is set twice in " + kPath);
  const auto ok = parse_env_file(kPath, "  # note\r\nCORVELLA_ENV = test\nWEB_PLATFORM_URL=http://h/?a=b\n\n");
  ASSERT_TRUE(ok.has_value());
  const std::map<std::string, std::string> expected{{"CORVELLA_ENV", " test"}, {"WEB_PLATFORM_URL", "http://h/?a=b"}};
  EXPECT_EQ(ok->settings, expected);
}

// Goes through the three outcomes of one path in order: absent, readable, unreadable. Each step
// changes what the one before left on disk.
TEST(Environment, ReadingTheFile) {
  const testing_support::TempDir temp;
  const auto& dir = temp.path();
  const auto path = (dir / ".env.development.local").string();
  // A missing file is a success without settings, not an error, which is what lets development
  // start without one.
  const auto missing = read_env_file(path);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->settings.has_value());
  // The unnamed stream is destroyed at the end of this statement, so the text is written out and
  // the file closed before it is read back.
  std::ofstream(path) << "CORVELLA_ENV=test\n";
  const auto read = read_env_file(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->settings->at("CORVELLA_ENV"), "test");
  // A folder in the file's place cannot be read.
  std::filesystem::remove(path);
  // A folder fails to read even for root, whom missing read permission would not stop.
  std::filesystem::create_directory(path);
  const auto unreadable = read_env_file(path);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().to_string(), "cannot read " + path + ": Is a directory");
}

TEST(Environment, OauthClientForms) {
  const std::string simple = "3f2504e04f8911d39a0c0305e82c3301";
  // An accepted id keeps its form and only changes case: "{3F25...}" comes back as "{3f25...}",
  // with the braces and without turning into the plain form.
  for (const std::string& good :
       {simple, kClientLower, kClientUpper, "{" + kClientUpper + "}", "urn:uuid:" + kClientLower}) {
    const auto r = oauth_client(good);
    ASSERT_TRUE(r.has_value()) << good;
    std::string lowered = good;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    EXPECT_EQ(*r, lowered);
  }
  // Refused in turn: 31 digits, 33 digits, a missing last hyphen, braces around the form without
  // hyphens, a letter that is not hexadecimal, and empty text.
  for (const std::string& bad : {std::string("3f2504e04f8911d39a0c0305e82c330"), simple + "0",
                                 std::string("3f2504e0-4f89-11d3-9a0c0305e82c3301"), "{" + simple + "}",
                                 std::string("g") + simple.substr(1), std::string("")}) {
    EXPECT_FALSE(oauth_client(bad).has_value()) << bad;
  }
}

TEST(Environment, ProjectOfHostAndBinding) {
  const std::string domain = build::kHostedBackendDomain;
  // The project is the single, non-empty label in front of the domain. Two labels, an empty one,
  // the bare domain or a foreign host give no project.
  EXPECT_EQ(project_of_host("abcdefghijklmnopqrst." + domain), "abcdefghijklmnopqrst");
  EXPECT_EQ(project_of_host("a.b." + domain), std::nullopt);
  EXPECT_EQ(project_of_host("." + domain), std::nullopt);
  EXPECT_EQ(project_of_host(domain), std::nullopt);
  EXPECT_EQ(project_of_host(production().supabase.host), build::kProductionProjectRef);
  EXPECT_EQ(project_of_host("example.com"), std::nullopt);

  EXPECT_TRUE(check_binding(kTestUrl, build::kTestProjectRef).has_value());
  EXPECT_EQ(check_binding("https://evil.example.com", "abc").error().to_string(),
            "the Supabase URL https://evil.example.com does not belong to project abc");
  // A valid address of one project with the name of another must fail, so the test database cannot
  // be paired with the production project.
  EXPECT_EQ(check_binding(kTestUrl, build::kProductionProjectRef).error().kind,
            EnvironmentError::Kind::ProjectMismatch);
  // An address that cannot be parsed ends in the same kind of error, so a caller has one case to
  // handle.
  EXPECT_EQ(check_binding("not a url", "abc").error().kind, EnvironmentError::Kind::ProjectMismatch);
}

TEST(Environment, Accessors) {
  Environment env = production();
  env.web = *parse_url("http://127.0.0.1:8080");
  // All trailing slashes go, not just one: supabase_base() below expects none of the two left.
  env.supabase = *parse_url("http://127.0.0.1:9090//");
  EXPECT_EQ(env.web.text, "http://127.0.0.1:8080/");
  EXPECT_EQ(env.web_base(), "http://127.0.0.1:8080");
  EXPECT_EQ(env.supabase_base(), "http://127.0.0.1:9090");
  // Leading slashes are stripped before "/api/" is put in front, so "/chat" and "chat" give the
  // same address, and "///" leaves nothing after "/api/".
  EXPECT_EQ(env.web_api("/chat"), "http://127.0.0.1:8080/api/chat");
  EXPECT_EQ(env.web_api("chat"), "http://127.0.0.1:8080/api/chat");
  EXPECT_EQ(env.web_api("///"), "http://127.0.0.1:8080/api/");
  // The comparison covers the whole line, so adding anything to the banner, the key for example,
  // fails here.
  EXPECT_EQ(env.banner(), std::string("production \u00b7 web http://127.0.0.1:8080 \u00b7 supabase "
                                      "http://127.0.0.1:9090 \u00b7 project ") +
                              build::kProductionProjectRef);
  // The release flag is the argument, not the build's own. The text is compared as a whole, so the
  // order of the fields matters too.
  EXPECT_EQ(
      to_json_text(env.info(true).to_json()),
      std::string(R"({"name":"production","release":true,"webUrl":"http://127.0.0.1:8080","supabaseProjectRef":")") +
          build::kProductionProjectRef + "\"}");
}

TEST(Environment, SettingsFromKeepsOnlyTheSixNames) {
  const ProcessSettings expected{{"CORVELLA_ENV", "a=b"}, {"USE_PRODUCTION_API", ""}};
  // Names are case-sensitive, the first equals sign splits, so "a=b" survives as a value, and an
  // entry without one is dropped. An empty value is kept because resolve() treats it as set.
  EXPECT_EQ(settings_from({"CORVELLA_ENV=a=b", "corvella_env=x", "PATH=/bin", "USE_PRODUCTION_API=", "NOEQUALS"}),
            expected);
}

// The cell is shared by the whole process and keeps what it got first, so this test must be the
// first to store anything there; another test in this program that stores an environment would
// break it.
TEST(Environment, CellKeepsTheFirstValue) {
  Environment first = production();
  first.project = "first";
  Environment second = production();
  second.project = "second";
  EXPECT_TRUE(store_environment(first));
  EXPECT_FALSE(store_environment(second));
  EXPECT_EQ(environment().project, "first");
}

TEST(EnvironmentDeathTest, FailedInitExitsWith78) {
  // In a release build the retired setting is ignored, so startup would not exit and the check
  // below could not pass.
  if (build::kRelease) GTEST_SKIP() << "a release build always resolves";
  // The child starts the test program afresh instead of continuing from a fork, so it does not
  // inherit an environment stored by another test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs only in the child, so the variable does not leak into other tests. The anchors
  // in the pattern demand that this one line is all the child writes to standard error.
  EXPECT_EXIT(
      {
        setenv("USE_PRODUCTION_API", "1", 1);
        init_or_exit();
      },
      testing::ExitedWithCode(78),
      "^\\[ENV\\] cannot start: USE_PRODUCTION_API is no longer read \u2014 use CORVELLA_ENV=production\n$");
}

} // namespace
} // namespace corvella
