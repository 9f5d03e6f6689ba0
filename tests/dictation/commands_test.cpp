// The dictation commands of the settings screen and the indicator, against recording hooks: what they
// answer, what they write, and which engine calls they make in which order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "commands/dictation_shell_commands.hpp"
#include "support/log_capture.hpp"

namespace corvella::commands {
namespace {

namespace d = dictation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Gives each owner a fresh directory and deletes it with its contents at destruction, so settings
// written by one test cannot reach another.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-commands-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string's own buffer, so after success the
    // pattern itself holds the real folder name.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code reports file system errors through it instead of throwing
    // them out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Hooks that write down every engine call as a line.
struct Recorder {
  // First member, so the fixture's aggregate initialisation with one path fills it and leaves the
  // others at their defaults.
  std::filesystem::path folder;
  bool folder_fails = false;
  // Window position in physical pixels, then the scale. At scale 2 the origin 200, 100 lies at
  // 100, 50 in logical points, which the close area test builds on.
  std::optional<WindowPlace> place = WindowPlace{200, 100, 2};
  std::vector<std::string> calls;

  // The lambdas hold a pointer to this recorder, so it must stay at its address and outlive the
  // commands built from them. They read the folder, the failure switch and the window place at
  // call time, so a test can change these after the commands exist.
  DictationHooks hooks() {
    DictationHooks h;
    h.config_dir = [this]() -> AppResult<std::filesystem::path> {
      if (folder_fails) return fail(AppError::config("no home"));
      return folder;
    };
    h.set_choice = [this](d::Mode mode, d::Language language) {
      calls.push_back("choice " + std::string(d::mode_text(mode)) + " " + std::string(d::language_text(language)));
    };
    // An absent name is written as "-", which keeps "no microphone" visible as a call of its own.
    h.set_microphone = [this](std::optional<std::string> name) { calls.push_back("microphone " + name.value_or("-")); };
    h.set_enabled = [this](bool on) { calls.push_back(on ? "enabled on" : "enabled off"); };
    h.retry_fn_monitor = [this] { calls.push_back("retry"); };
    h.set_organization = [this](std::optional<std::string> id) { calls.push_back("organization " + id.value_or("-")); };
    h.status = [] {
      d::DictationStatus s;
      // Permission code 7 comes out as "denied" in the status answer checked below.
      s.microphone = std::string(d::microphone_permission(7));
      s.hold_key = "Menu";
      return s;
    };
    h.request_accessibility = [this] { calls.push_back("ask accessibility"); };
    h.request_microphone = [this] { calls.push_back("ask microphone"); };
    // Only a question, so it leaves no line in the calls: a key refused here is told apart from
    // one that was tried and refused by use_hold_key.
    h.hold_key_accepted = [](const std::string& key) { return key == "Menu" || key == "F13" || key == "Print"; };
    // Print is grabbed by the desktop.
    h.use_hold_key = [this](const std::string& key) -> std::optional<std::string> {
      // Recorded before the outcome is decided, so a refused key still shows up. A returned string
      // is the reason for refusal; nullopt means the key is now in use.
      calls.push_back("use " + key);
      if (key == "Print") return std::string("another program already uses this key");
      return std::nullopt;
    };
    h.card_close_at = [this](std::string_view kind, const d::Rect& area) {
      calls.push_back("card " + std::string(kind) + " " + rect_debug(area));
    };
    h.window_place = [this](const CommandContext&) { return place; };
    return h;
  }
};

// Outcome of one command. The text is serialised JSON for success and failure alike, so an error
// message appears with its quotes and an empty answer as "null".
struct Run {
  CommandAnswer answer;
  std::string text() const { return answer ? answer->dump() : answer.error().value.dump(); }
};

// Runs a command body directly, without a dispatcher. The window label matters only to commands
// that check who is calling, hence the default.
Run call(const CommandBody& body, std::string_view name, const Json& args, std::string window = "main") {
  CommandContext context;
  context.command = std::string(name);
  context.window_label = std::move(window);
  return Run{body(context, ArgReader(name, args))};
}

// Member order matters: the recorder needs the folder's path and the commands need the recorder's
// hooks. Destruction runs in reverse, so the commands go before the recorder their hooks point to.
class DictationCommandsTest : public ::testing::Test {
 protected:
  TempFolder temp;
  Recorder recorder{temp.path()};
  DictationShellCommands commands = make_dictation_shell_commands(recorder.hooks());
  // The same file the commands use, because the config_dir hook returns this folder.
  std::filesystem::path file() const { return d::settings_path(temp.path()); }
};

TEST_F(DictationCommandsTest, GetSettingsAnswersTheDefaultsWithoutAFileOrAFolder) {
  const std::string defaults =
      R"({"enabled":true,"mode":"general","generalLanguage":null,"medicalLanguage":"en","microphone":null,)"
      R"("everSucceeded":false,"interfaceLanguage":"de","holdKey":"Menu"})";
  EXPECT_EQ(call(commands.dictation_get_settings, "dictation_get_settings", Json::object()).text(), defaults);
  // With no folder to look in, reading still answers the defaults instead of an error; saving is
  // stricter, as the refusal test shows.
  recorder.folder_fails = true;
  EXPECT_EQ(call(commands.dictation_get_settings, "dictation_get_settings", Json::object()).text(), defaults);
}

TEST_F(DictationCommandsTest, SetSettingsWritesThenTellsTheEngineChoiceMicrophoneAndSwitchInThisOrder) {
  // Neither value can be sent with the settings, so finding "fr" and true in the answer proves
  // that saving keeps what is already in the file.
  ASSERT_TRUE(d::save_interface_language(file(), d::Language::Fr));
  ASSERT_TRUE(d::mark_succeeded(file()));
  // Two values come back changed: the medical language "bg" falls back to "en", and the microphone
  // name loses its surrounding spaces.
  const auto run = call(commands.dictation_set_settings, "dictation_set_settings",
                        Json{{"enabled", false},
                             {"mode", "medical"},
                             {"medicalLanguage", "bg"},
                             {"microphone", "  Desk Mic "},
                             {"holdKey", "F13"}});
  ASSERT_TRUE(run.answer) << run.text();
  EXPECT_EQ(
      run.text(),
      R"({"enabled":false,"mode":"medical","generalLanguage":null,"medicalLanguage":"en","microphone":"Desk Mic",)"
      R"("everSucceeded":true,"interfaceLanguage":"fr","holdKey":"F13"})");
  // The key is in use before the settings are written.
  EXPECT_THAT(recorder.calls, ElementsAre("use F13", "choice medical en", "microphone Desk Mic", "enabled off"));
  EXPECT_EQ(d::load_from(file()).hold_key, "F13");

  // General without its own language takes the interface language; "auto" stays auto; an absent hold
  // key keeps the stored one.
  recorder.calls.clear();
  // No microphone is sent here and an explicit null in the next call; both must reach the engine
  // as "microphone -". Neither call names a hold key, so no "use" line may appear.
  ASSERT_TRUE(call(commands.dictation_set_settings, "dictation_set_settings",
                   Json{{"enabled", true}, {"mode", "general"}, {"medicalLanguage", "de"}})
                  .answer);
  ASSERT_TRUE(call(commands.dictation_set_settings, "dictation_set_settings",
                   Json{{"enabled", true},
                        {"mode", "general"},
                        {"generalLanguage", "auto"},
                        {"medicalLanguage", "de"},
                        {"microphone", nullptr}})
                  .answer);
  EXPECT_THAT(recorder.calls, ElementsAre("choice general fr", "microphone -", "enabled on", "choice general auto",
                                          "microphone -", "enabled on"));
  EXPECT_EQ(d::load_from(file()).hold_key, "F13");
}

// One rejected request. The text needs to be only a part of the error: the hold key cases give the
// whole quoted message, the others just the offending word.
struct Refusal {
  const char* name;
  Json args;
  std::string text;
};

TEST_F(DictationCommandsTest, SetSettingsRefusesWithoutWritingOrTellingTheEngine) {
  const std::vector<Refusal> cases = {
      {"modifier hold key",
       Json{{"enabled", true}, {"mode", "general"}, {"medicalLanguage", "en"}, {"holdKey", "Shift_L"}},
       "\"hold key must be a non-modifier key: Shift_L\""},
      {"hold key another program grabs",
       Json{{"enabled", true}, {"mode", "general"}, {"medicalLanguage", "en"}, {"holdKey", "Print"}},
       "\"hold key Print cannot be used: another program already uses this key\""},
      {"mode in capitals", Json{{"enabled", true}, {"mode", "General"}, {"medicalLanguage", "en"}}, "General"},
      {"missing enabled", Json{{"mode", "general"}, {"medicalLanguage", "en"}}, "enabled"},
  };
  // The calls are not cleared between cases, so the single check after the loop covers all four
  // together.
  for (const auto& c : cases) {
    const auto run = call(commands.dictation_set_settings, "dictation_set_settings", c.args);
    EXPECT_FALSE(run.answer) << c.name;
    EXPECT_THAT(run.text(), HasSubstr(c.text)) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Only the refused key was tried.
  EXPECT_THAT(recorder.calls, ElementsAre("use Print"));

  recorder.calls.clear();
  // The request itself is valid and names no hold key, so the folder is the only cause of failure.
  // Its message becomes the answer, and the engine must not hear of settings that were not saved.
  recorder.folder_fails = true;
  const auto run = call(commands.dictation_set_settings, "dictation_set_settings",
                        Json{{"enabled", true}, {"mode", "general"}, {"medicalLanguage", "en"}});
  EXPECT_EQ(run.text(), Json(AppError::config("no home").message()).dump());
  EXPECT_THAT(recorder.calls, IsEmpty());
}

TEST_F(DictationCommandsTest, InterfaceLanguageIsNeverAutoAndAlwaysRetellsTheChoice) {
  EXPECT_EQ(
      call(commands.dictation_set_interface_language, "dictation_set_interface_language", Json{{"language", "auto"}})
          .text(),
      "\"an interface language is never automatic\"");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The second round stores the language already in the file, yet the choice must be sent again.
  // It reads "general en" because general mode has no language of its own here and takes the
  // interface language.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        call(commands.dictation_set_interface_language, "dictation_set_interface_language", Json{{"language", "en"}})
            .text(),
        "null");
  }
  EXPECT_THAT(recorder.calls, ElementsAre("choice general en", "choice general en"));
  EXPECT_EQ(d::load_from(file()).interface_language, d::Language::En);
}

TEST_F(DictationCommandsTest, PermissionsAreAskedThenTheMonitorRetried) {
  EXPECT_EQ(
      call(commands.dictation_request_permission, "dictation_request_permission", Json{{"permission", "accessibility"}})
          .text(),
      "null");
  EXPECT_EQ(
      call(commands.dictation_request_permission, "dictation_request_permission", Json{{"permission", "microphone"}})
          .text(),
      "null");
  // The capital M shows that names are matched exactly. An unknown name must neither ask for
  // anything nor retry the monitor, which the list of calls below confirms.
  for (const char* other : {"Microphone", "camera"}) {
    EXPECT_EQ(
        call(commands.dictation_request_permission, "dictation_request_permission", Json{{"permission", other}}).text(),
        Json(std::string("unknown permission: ") + other).dump());
  }
  EXPECT_THAT(recorder.calls, ElementsAre("ask accessibility", "retry", "ask microphone", "retry"));
}

TEST_F(DictationCommandsTest, StatusAndOrganizationGoStraightToTheShell) {
  EXPECT_EQ(call(commands.dictation_status, "dictation_status", Json::object()).text(),
            R"({"available":false,"fnMonitorRunning":false,"accessibility":false,"typingBlocked":false,)"
            R"("typingBlockedBy":null,"microphone":"denied","holdKey":"Menu","toolkitAccessibility":null})");
  call(commands.dictation_set_organization, "dictation_set_organization", Json{{"organizationId", "org-1"}});
  call(commands.dictation_set_organization, "dictation_set_organization", Json{{"organizationId", nullptr}});
  // A missing organizationId counts the same as null: both clear the organization.
  call(commands.dictation_set_organization, "dictation_set_organization", Json::object());
  EXPECT_THAT(recorder.calls, ElementsAre("organization org-1", "organization -", "organization -"));
}

TEST_F(DictationCommandsTest, TheCloseAreaComesOnlyFromThePlacedIndicator) {
  // The area is relative to the indicator's page, in logical points.
  const Json report{{"kind", "offline"}, {"x", 10}, {"y", 20}, {"width", 16}, {"height", 16}};
  test::LogCapture log;
  // A report from the wrong window is answered with null, not with an error; only the log tells
  // that it was dropped.
  EXPECT_EQ(call(commands.dictation_card_close_rect, "dictation_card_close_rect", report, "main").text(), "null");
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] card \u2715 reported by window \"main\", ignored"));
  EXPECT_THAT(recorder.calls, IsEmpty());

  call(commands.dictation_card_close_rect, "dictation_card_close_rect", report, "dictation-indicator");
  // The window's origin is divided by the scale and added to the reported corner: 200 / 2 + 10 =
  // 110 and 100 / 2 + 20 = 70. Width and height are already in points and stay 16.
  EXPECT_THAT(recorder.calls, ElementsAre("card offline Rect { x: 110.0, y: 70.0, width: 16.0, height: 16.0 }"));
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] card \u2715 of offline at Rect { x: 110.0, y: 70.0"));

  // A place the window system cannot give, or a scale that is no positive finite number, drops the report.
  recorder.calls.clear();
  // Infinity needs its own case: 1080 / infinity is 0, so without the check the area would land at
  // a believable but wrong 10, 20.
  for (const std::optional<WindowPlace> place :
       {std::optional<WindowPlace>(), std::optional<WindowPlace>(WindowPlace{1080, 1424, 0}),
        std::optional<WindowPlace>(WindowPlace{1080, 1424, std::numeric_limits<double>::infinity()})}) {
    recorder.place = place;
    EXPECT_EQ(
        call(commands.dictation_card_close_rect, "dictation_card_close_rect", report, "dictation-indicator").text(),
        "null");
  }
  // Checked once after the loop, so it holds for all three places.
  EXPECT_THAT(recorder.calls, IsEmpty());
  EXPECT_THAT(log.text(), HasSubstr("[DICTATION] card \u2715: the indicator window's place is unknown, ignored"));
}

} // namespace
} // namespace corvella::commands
