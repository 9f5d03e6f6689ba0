/*
 * Checks how application settings travel between one JSON file and the AppConfig struct, using
 * load_config, update_config and save_config on a real temporary folder. The fixture redirects the
 * data folder through an environment variable, so the functions under test find the file by
 * themselves and the tests inspect the same path from outside. Most tests put exact bytes on disk,
 * make a call, then compare the struct, the whole error or the bytes left behind. Others use
 * threads, forked processes and a forced exit to check that changes are neither lost nor half
 * written. The last two need no file and check JSON conversion alone.
 */
#include "config/app_config.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace corvella {
namespace {

// The exact bytes a save of the defaults must produce: two-space indentation, fields in this order
// and no newline at the end. The unset practice_server_api_key does not appear at all, not even as
// null. Several tests compare the file with this text byte for byte, so a change to the defaults
// or to the writer's layout has to be made here too.
const std::string kDefaultsText = R"({
  "default_model": "claude-sonnet-4",
  "models": {
    "claude-sonnet-4": {
      "enabled": true,
      "api_key_stored": false
    },
    "gpt-4o": {
      "enabled": false,
      "api_key_stored": false
    },
    "ollama": {
      "enabled": false,
      "api_key_stored": false
    }
  },
  "tools": {
    "vireon": {
      "enabled": true,
      "configured": false,
      "settings": {}
    }
  }
})";

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened yields an empty string, not a failure.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. A load that
// follows directly therefore sees the complete text.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own data folder through XDG_DATA_HOME.
class ConfigTest : public ::testing::Test {
 protected:
  // The two paths are only computed here, and nothing is created in the data folder. Tests that
  // start without a file rely on that. The folder name must match the one config_dir() appends, or
  // the tests would look at a different file than the code does.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
    dir_ = temp_.path() / "corvella";
    file_ = dir_ / "config.json";
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Bypasses save_config so that a test can place malformed or unusual text. It has to create the
  // folder itself, because no call of the code under test may have run yet.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(dir_);
    write_text(file_, text);
  }

  testing_support::TempDir temp_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

TEST_F(ConfigTest, NoFileGivesTheDefaultsAndWritesNothing) {
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  // The sink keeps a reference to the local stream, so this logger must not stay the default after
  // the test returns.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_st>(log)));
  const auto config = load_config();
  // The old logger comes back before the first ASSERT, which would otherwise leave the function
  // early with the default logger still writing into a destroyed stream.
  spdlog::set_default_logger(previous);

  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(*config, AppConfig::defaults());
  EXPECT_NE(log.str().find("No config file found, using defaults"), std::string::npos);
  // Loading creates the folder as a side effect but not the file, so a first start leaves no
  // settings behind until something is saved.
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ConfigTest, SavedDefaultsHaveTheFileForm) {
  ASSERT_TRUE(save_config(AppConfig::defaults()));
  EXPECT_EQ(read_text(file_), kDefaultsText);
  EXPECT_EQ(*load_config(), AppConfig::defaults());
}

// Extra keys are dropped at the top level ("extra") and inside a model ("x"), while the content of
// a tool's settings is free-form and survives. The whitespace appended after the closing brace
// must be accepted, in contrast to other trailing text, which is an error.
TEST_F(ConfigTest, RoundTripKeepsSettingsAndDropsUndeclaredKeys) {
  write_file(
      R"({"extra": 1, "default_model": "gpt-4o", "models": {"m": {"enabled": true, "api_key_stored": true, "x": 0}},
    "tools": {"vireon": {"enabled": false, "configured": true,
      "settings": {"zeta": [1, {"b": 2, "a": null}], "host": "db.local", "port": 5432, "note": "Grüße"}}}} )"
      "\n \t\r\n");
  const auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->default_model, "gpt-4o");
  EXPECT_EQ(loaded->models.at("m"), (ModelConfig{true, true}));
  ASSERT_TRUE(save_config(*loaded));
  // The searches run on the raw text because a reload would hide both the dropped keys and the key
  // order.
  const std::string saved = read_text(file_);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
  EXPECT_EQ(saved.find("\"x\""), std::string::npos);
  EXPECT_NE(saved.find("Grüße"), std::string::npos);
  // Keys inside settings stand in ascending order, at every depth.
  EXPECT_LT(saved.find("\"host\""), saved.find("\"note\""));
  // The input has "b" before "a" inside an object that sits in an array, so this order can only
  // come from sorting on that inner level.
  EXPECT_LT(saved.find("\"a\""), saved.find("\"b\""));
  // The trailing whitespace of the input is not carried over, and the writer adds no newline of
  // its own.
  EXPECT_EQ(saved.back(), '}');
  EXPECT_EQ(*load_config(), *loaded);
}

// The practice server's key is an installation setting: absent in the defaults, read when the file
// names it, kept by every later change, and a value of another type is a fault of the file.
TEST_F(ConfigTest, ThePracticeServerKeyIsKeptAcrossChanges) {
  EXPECT_EQ(AppConfig::defaults().practice_server_api_key, std::nullopt);
  write_file(R"({"default_model": "gpt-4o", "models": {}, "tools": {}, "practice_server_api_key": "mnopqr"})");
  const auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->practice_server_api_key, std::optional<std::string>("mnopqr"));
  // The change touches only default_model. The key survives because update_config hands the
  // callback the settings loaded from the file and writes the whole struct back.
  ASSERT_TRUE(update_config([](AppConfig& config) -> AppResult<void> {
    config.default_model = "ollama";
    return {};
  }));
  const auto changed = load_config();
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(changed->default_model, "ollama");
  EXPECT_EQ(changed->practice_server_api_key, std::optional<std::string>("mnopqr"));

  // An explicit null reads the same as a missing key, whereas the number 12 below makes the entire
  // load fail instead of being ignored or converted.
  write_file(R"({"default_model": "gpt-4o", "models": {}, "tools": {}, "practice_server_api_key": null})");
  EXPECT_EQ(load_config()->practice_server_api_key, std::nullopt);
  write_file(R"({"default_model": "gpt-4o", "models": {}, "tools": {}, "practice_server_api_key": 12})");
  EXPECT_FALSE(load_config());
}

// One malformed input: a label for the trace, the file's bytes and the full error text expected
// from the load.
struct BadFile {
  std::string what;
  std::string text;
  std::string error;
};

// The messages are compared in full, including positions. In the truncated row the text is 18
// characters long, so the end of input is reported at column 18. In the duplicate row the second
// key closes at column 36 and the error names column 37, the colon after it.
TEST_F(ConfigTest, MalformedFilesAreErrorsAndStayUnchanged) {
  const std::string model_without_key = R"({"default_model":"a","models":{"m":{"enabled":true}},"tools":{}})";
  const std::vector<BadFile> cases{
      {"empty", "", "Failed to parse config file: EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", "Failed to parse config file: missing field `default_model`"},
      {"model without key", model_without_key, "Failed to parse config file: missing field `api_key_stored`"},
      {"trailing text", kDefaultsText + "\nx", "Failed to parse config file: trailing characters at line 25 column 1"},
      {"truncated",
       "{\"default_model\": ", "Failed to parse config file: EOF while parsing a value at line 1 column 18"},
      {"duplicate field", R"({"default_model":"a","default_model":"b","models":{},"tools":{}})",
       "Failed to parse config file: duplicate field `default_model` at line 1 column 37"},
      {"number", "5", "Failed to parse config file: invalid type: integer `5`, expected struct AppConfig"},
      {"short array", R"(["a", {}])",
       "Failed to parse config file: invalid length 2, expected struct AppConfig with 3 elements"},
      {"long array", R"(["a", {}, {}, 1])",
       "Failed to parse config file: invalid length 4, expected fewer elements in array"},
      {"string boolean", R"({"default_model":"a","models":{"m":{"enabled":"yes","api_key_stored":false}},"tools":{}})",
       "Failed to parse config file: invalid type: string \"yes\", expected a boolean"},
      {"models as array", R"({"default_model":"a","models":[],"tools":{}})",
       "Failed to parse config file: invalid type: sequence, expected a map"},
      {"tool as string", R"({"default_model":"a","models":{},"tools":{"t":"x"}})",
       "Failed to parse config file: invalid type: string \"x\", expected struct ToolConfig"},
      {"tool without settings", R"({"default_model":"a","models":{},"tools":{"t":{"enabled":true,"configured":true}}})",
       "Failed to parse config file: missing field `settings`"},
      {"not UTF-8", "{\"default_model\":\"\xff\"}", "Failed to read config file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row overwrites the file of the row before, so no row depends on what an earlier one
    // left.
    write_file(c.text);
    const auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), AppError::file(c.error));
    // A change cannot go through a malformed file either, and the file stays as it was.
    const auto updated = update_config([](AppConfig& config) -> AppResult<void> {
      // Were the callback's result ever saved, the byte comparison below would catch it. This
      // matters because replacing a damaged file with defaults plus one change would destroy
      // settings a user could still repair by hand.
      config.default_model = "changed";
      return {};
    });
    EXPECT_FALSE(updated);
    EXPECT_EQ(read_text(file_), c.text);
  }
}

// Objects may also be written as arrays, with the values in field order: default_model, models,
// tools at the top, enabled and api_key_stored for a model, and enabled, configured, settings for
// a tool. So [true, false] becomes ModelConfig{true, false}, and the third element of "t" gives
// null settings, which are accepted.
TEST_F(ConfigTest, ArrayFormIsRead) {
  write_file(R"(["m", {"a": [true, false]}, {"t": [false, true, null]}])");
  const auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->models.at("a"), (ModelConfig{true, false}));
  EXPECT_TRUE(loaded->tools.at("t").settings.is_null());
}

TEST_F(ConfigTest, FolderInPlaceOfTheFileIsAReadFailure) {
  // Creates a directory named config.json. The load must report this as an error and not treat it
  // as a missing file, which would quietly give the defaults.
  std::filesystem::create_directories(file_);
  EXPECT_EQ(load_config().error(), AppError::file("Failed to read config file: Is a directory"));
}

// The target is a directory with something in it, so a finished temporary file cannot be renamed
// over it. The save has to report that and remove what it wrote.
TEST_F(ConfigTest, WriteFailureLeavesNoTemporaryFile) {
  std::filesystem::create_directories(file_ / "inside");
  EXPECT_EQ(save_config(AppConfig::defaults()).error(), AppError::file("Failed to write config file: Is a directory"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  // The one entry is the config.json directory itself. A temporary file left beside it would make
  // the count 2.
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, TextThatIsNotUtf8CannotBeSerialized) {
  ASSERT_TRUE(save_config(AppConfig::defaults()));
  AppConfig bad = AppConfig::defaults();
  // This is the first byte of a two-byte UTF-8 sequence without its second byte, so the string is
  // not valid text.
  bad.default_model = "\xc3";
  const auto saved = save_config(bad);
  ASSERT_FALSE(saved);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The rest of the message is left open.
  EXPECT_EQ(saved.error().text().rfind("Failed to serialize config: ", 0), 0u);
  // Serialization fails before the file is touched, so the earlier settings remain complete.
  EXPECT_EQ(read_text(file_), kDefaultsText);
}

TEST_F(ConfigTest, ConfigDirFailures) {
  // A regular file stands where the data folder should be, so creating a folder below it fails
  // with the system's "Not a directory".
  write_text(temp_.path() / "plain-file", "x");
  ::setenv("XDG_DATA_HOME", (temp_.path() / "plain-file").c_str(), 1);
  EXPECT_EQ(config_dir().error(), AppError::file("Failed to create config directory: Not a directory"));

  // Without XDG_DATA_HOME the folder lies under the home folder.
  ::unsetenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // The value is copied because the pointer from getenv may become invalid once setenv changes the
  // variable.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", temp_.path().c_str(), 1);
  // The result is stored first and asserted only after HOME is back, so a failing assertion cannot
  // leave the changed variable to later tests.
  const auto dir = config_dir();
  ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, temp_.path() / ".local" / "share" / "corvella");
}

// Each update reads the file, changes the struct and writes it back. Without a lock around the
// whole sequence, two threads could start from the same content and the later write would erase
// the earlier one.
TEST_F(ConfigTest, ConcurrentUpdatesLoseNoChange) {
  constexpr int kThreads = 8;
  constexpr int kChanges = 50;
  auto previous_level = spdlog::get_level();
  // Raises the threshold so that hundreds of updates do not flood the output with lower-level
  // messages. The old level is restored after the threads have ended.
  spdlog::set_level(spdlog::level::warn);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kChanges; ++i) {
        const auto updated = update_config([&](AppConfig& config) -> AppResult<void> {
          // Thread and change number make each key unique, so an overwritten update shows up as a
          // missing key instead of being hidden by another write to the same one.
          config.models[fmt::format("model-{}-{}", t, i)] = ModelConfig{true, i % 2 == 0};
          return {};
        });
        if (!updated) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  spdlog::set_level(previous_level);
  EXPECT_EQ(failures.load(), 0);
  const auto config = load_config();
  ASSERT_TRUE(config);
  // No file exists at the start, so the first update begins with the three default models. With 8
  // threads of 50 changes the result is 3 + 400 = 403.
  EXPECT_EQ(config->models.size(), 3u + kThreads * kChanges);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kChanges; ++i) EXPECT_EQ(config->models.count(fmt::format("model-{}-{}", t, i)), 1u);
  }
}

// The settings lock holds across processes too: four processes, each with 32 threads, change the
// settings at the same time and every change survives.
TEST_F(ConfigTest, ConcurrentUpdatesOfSeveralProcessesLoseNoChange) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 32;
  constexpr int kChanges = 4;
  auto previous_level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  // The children wait at this gate until all of them exist, so their changes overlap.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit at the end of this block. Otherwise it would continue the
    // fork loop, and later run the fixture's cleanup and the remaining tests as a second copy of
    // the test program.
    if (child == 0) {
      ::close(gate[1]);
      // The read returns only when no process holds the write end any longer. That is why the
      // child closes its inherited copy first; if it kept it, it would wait for itself forever.
      char ignored = 0;
      (void)::read(gate[0], &ignored, 1); // ends when the parent closes its side
      std::atomic<int> failures{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([p, t, &failures] {
          for (int i = 0; i < kChanges; ++i) {
            const auto updated = update_config([&](AppConfig& config) -> AppResult<void> {
              config.models[fmt::format("model-{}-{}-{}", p, t, i)] = ModelConfig{true, false};
              return {};
            });
            if (!updated) ++failures;
          }
        });
      }
      for (auto& thread : threads) thread.join();
      ::_exit(failures.load() == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t child : children) {
    // A child reports through its exit status, since its memory, including the failure counter, is
    // separate from the parent's. WIFEXITED also rules out a child killed by a signal.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed to change the settings";
  }
  spdlog::set_level(previous_level);
  const auto config = load_config();
  ASSERT_TRUE(config) << config.error().message();
  // 4 processes with 32 threads of 4 changes give 512 models, and the three defaults make 515.
  EXPECT_EQ(config->models.size(), 3u + kProcesses * kThreads * kChanges);
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kChanges; ++i) {
        EXPECT_EQ(config->models.count(fmt::format("model-{}-{}-{}", p, t, i)), 1u) << p << " " << t << " " << i;
      }
    }
  }
}

// The callback alters the struct before it reports failure, so this shows that its error stops the
// write even when a change was already made. The error reaches the caller unchanged.
TEST_F(ConfigTest, FailedChangeWritesNothing) {
  ASSERT_TRUE(save_config(AppConfig::defaults()));
  const auto updated = update_config([](AppConfig& config) -> AppResult<void> {
    config.default_model = "half-done";
    return fail(AppError::validation("no"));
  });
  EXPECT_EQ(updated.error(), AppError::validation("no"));
  EXPECT_EQ(read_text(file_), kDefaultsText);
}

TEST_F(ConfigTest, CrashBetweenWriteAndRenameKeepsTheOldFile) {
  ASSERT_TRUE(save_config(AppConfig::defaults()));
  AppConfig changed = AppConfig::defaults();
  changed.default_model = "gpt-4o";
  // Prepared before the fork, so the child has nothing to do but the file write itself.
  const std::string new_text = *app_config_to_text(changed);

  // The child process writes the new settings and dies just before the rename.
  const pid_t child = ::fork();
  // The child passes a hook that write_file_atomically calls after writing the temporary file and
  // before renaming it. The hook ends the process at once, with no destructors, so neither the
  // temporary file nor the fixture's folder is cleaned up by the child.
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)write_file_atomically(file_, new_text, 0666, [] { ::_exit(9); });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 9 can come only from the hook. A status of 0 would mean that the write returned without
  // reaching it, and the checks below would then prove nothing about a crash.
  ASSERT_EQ(WEXITSTATUS(status), 9);

  EXPECT_EQ(read_text(file_), kDefaultsText);
  const auto loaded = load_config();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, AppConfig::defaults());
  // The next save still succeeds beside the left-over temporary file.
  ASSERT_TRUE(save_config(changed));
  EXPECT_EQ(load_config()->default_model, "gpt-4o");
}

// Settings text for one tool and the error its conversion must give. The text has to be valid
// JSON, because the test dereferences the parse result without a check.
struct VireonCase {
  std::string what;
  std::string settings;
  std::string error; // empty: read succeeds
};

// The port shows how messages differ: an integer outside 0 to 65535, such as 70000 or -1, is an
// invalid value, while a string or 5432.5 is an invalid type. Extra keys such as "connections" are
// ignored, and the array form takes host, port, database, username and ssl_mode in that order.
TEST(VireonSettingsRead, Cases) {
  const std::vector<VireonCase> cases{
      {"default empty object", "{}", "missing field `host`"},
      {"port as text", R"({"host":"h","port":"5432","database":"d","username":"u","ssl_mode":"prefer"})",
       "invalid type: string \"5432\", expected u16"},
      {"port out of range", R"({"host":"h","port":70000,"database":"d","username":"u","ssl_mode":"prefer"})",
       "invalid value: integer `70000`, expected u16"},
      {"negative port", R"({"host":"h","port":-1,"database":"d","username":"u","ssl_mode":"prefer"})",
       "invalid value: integer `-1`, expected u16"},
      {"fractional port", R"({"host":"h","port":5432.5,"database":"d","username":"u","ssl_mode":"prefer"})",
       "invalid type: floating point `5432.5`, expected u16"},
      {"no ssl mode", R"({"host":"h","port":5432,"database":"d","username":"u"})", "missing field `ssl_mode`"},
      {"null", "null", "invalid type: null, expected struct VireonSettings"},
      {"short array", R"(["h", 5432])", "invalid length 2, expected struct VireonSettings with 5 elements"},
      {"with connections", R"({"host":"h","port":5432,"database":"d","username":"u","ssl_mode":"require",
          "connections":[{"id":"x"}],"active":"x"})",
       ""},
      {"array form", R"(["h", 5432, "d", "u", "require"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_vireon_settings(*parse_json(c.settings));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // The successful rows describe the same five values, so one expected struct serves for them.
      EXPECT_EQ(*read, (VireonSettings{"h", 5432, "d", "u", "require"}));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

// Same fields and order as the saved file, but without any whitespace, and again without the unset
// practice_server_api_key.
TEST(AppConfigJson, CompactFormForTheFrontEnd) {
  EXPECT_EQ(to_json_text(app_config_to_json(AppConfig::defaults())),
            R"({"default_model":"claude-sonnet-4","models":{"claude-sonnet-4":{"enabled":true,"api_key_stored":false},)"
            R"("gpt-4o":{"enabled":false,"api_key_stored":false},"ollama":{"enabled":false,"api_key_stored":false}},)"
            R"("tools":{"vireon":{"enabled":true,"configured":false,"settings":{}}}})");
}

} // namespace
} // namespace corvella
