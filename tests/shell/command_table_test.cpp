// The command table and the dispatcher without windows: names, running modes, exact matching, the
// argument failures and how answers travel.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <regex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "app/logging.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"

namespace corvella::commands {
namespace {

TEST(CommandTable, Holds164UniqueNamesOf16InPlaceCommands) {
  const CommandTable table = application_command_table();
  std::set<std::string_view> names;
  int in_place = 0;
  const std::regex shape("[a-z]+(_[a-z]+)*");
  for (const CommandEntry& entry : table.entries()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_GE(entry.name.size(), kMinNameLength) << entry.name;
    EXPECT_LE(entry.name.size(), kMaxNameLength) << entry.name;
    EXPECT_TRUE(std::regex_match(std::string(entry.name), shape)) << entry.name;
    if (entry.mode == RunMode::InPlace) ++in_place;
    EXPECT_EQ(table.find(entry.name), &entry);
  }
  EXPECT_EQ(names.size(), 164u);
  EXPECT_EQ(in_place, 16);
  for (const char* name : {"confirm_app_exit", "get_app_version", "environment_info", "restart_app",
                           "dictation_set_settings", "forms_note_approved_plan", "images_storage"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->mode, RunMode::InPlace) << name;
  }
  EXPECT_EQ(table.find("open_url")->mode, RunMode::Task);
}

// A size that no window can take is refused before anything is queued, with or without a window loop.
TEST(AnimateWindowResize, RefusesSizesThatAreNotFiniteAndAboveZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CommandTable table = application_command_table();
  const CommandEntry* entry = table.find("animate_window_resize");
  ASSERT_NE(entry, nullptr);
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"width", -5}, {"height", 1e12}, {"center", true}}, "Invalid window size -5 x 1000000000000"},
      {Json{{"width", 800}, {"height", 0}, {"center", false}}, "Invalid window size 800 x 0"},
      {Json{{"width", inf}, {"height", 600}, {"center", false}}, "Invalid window size inf x 600"},
      {Json{{"width", 800}, {"height", -inf}, {"center", true}}, "Invalid window size 800 x -inf"},
      {Json{{"width", nan}, {"height", 600}, {"center", true}}, "Invalid window size nan x 600"},
  };
  for (const auto& [args, start] : cases) {
    SCOPED_TRACE(args.dump());
    const CommandContext context{"animate_window_resize", "main", nullptr};
    const auto answer = entry->body(context, ArgReader("animate_window_resize", args));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().value, Json(start + ": the width and the height must be finite numbers above 0"));
  }
  // A valid size gets past the check and fails only for want of a window loop.
  const Json valid{{"width", 800}, {"height", 600}, {"center", true}};
  const auto answer =
      entry->body(CommandContext{"animate_window_resize", "main", nullptr}, ArgReader("animate_window_resize", valid));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().value, Json("Failed to dispatch to main thread: there is no window loop"));
}

TEST(CommandTable, MatchesNamesExactly) {
  const CommandTable table = application_command_table();
  for (const char* name : {"Open_url", "open_url ", " open_url", "open_ur", "open_urls", "OPEN_URL", "open-url", "",
                           "open_url\n", "list_skills_", "get_app_versio"}) {
    EXPECT_EQ(table.find(name), nullptr) << '"' << name << '"';
  }
  EXPECT_NE(table.find("open_url"), nullptr);
  const std::string with_nul("open_url\0", 9);
  EXPECT_EQ(table.find(with_nul), nullptr);
}

TEST(ArgReader, AnswersWithTheBridgeTexts) {
  const Json args = {{"url", "https://example.com"}, {"count", "seven"}, {"extra", true}};
  const ArgReader reader("open_url", args);
  EXPECT_EQ(reader.required<std::string>("url").value(), "https://example.com");

  auto missing = reader.required<std::string>("organizationId");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value, Json("command open_url missing required key organizationId"));

  auto wrong = reader.required<int>("count");
  ASSERT_FALSE(wrong);
  const std::string text = wrong.error().value.get<std::string>();
  EXPECT_TRUE(text.starts_with("invalid args `count` for command `open_url`: ")) << text;

  EXPECT_FALSE(reader.optional<std::string>("absent").value().has_value());
  const Json null_value = {{"v", nullptr}};
  EXPECT_FALSE(ArgReader("x_command", null_value).optional<int>("v").value().has_value());
  // A present null is not a value of a required text.
  EXPECT_FALSE(ArgReader("x_command", null_value).required<std::string>("v"));
}

// Collects the answers that a dispatcher sends through responders.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, std::string>> received;

  platform::Responder responder() {
    return platform::Responder([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      received.emplace_back(ok, std::move(text));
      changed.notify_all();
    });
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
  }
};

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  platform::WorkerPool pool(2);
  Dispatcher dispatcher(std::make_shared<CommandTable>(application_command_table()), pool, nullptr);
  Answers answers;
  platform::Invocation call{"Open_url", Json::object(), "main", answers.responder()};
  EXPECT_FALSE(dispatcher.dispatch(call));
  EXPECT_FALSE(call.responder.answered());
  call.responder.reject("done"); // settle it here so that its release does not answer later
}

TEST(Dispatcher, APendingTaskCommandFailsWithAnErrorBodyString) {
  platform::WorkerPool pool(2);
  Dispatcher dispatcher(std::make_shared<CommandTable>(application_command_table()), pool, nullptr);
  Answers answers;
  platform::Invocation call{"list_sessions", Json::object(), "main", answers.responder()};
  ASSERT_TRUE(dispatcher.dispatch(call));
  ASSERT_TRUE(answers.wait_for(1));
  const auto& [ok, text] = answers.received[0];
  EXPECT_FALSE(ok);
  // The failure value is a JSON string whose content is the error body.
  const Json failure = parse_json(text).value();
  ASSERT_TRUE(failure.is_string()) << text;
  const Json body = parse_json(failure.get<std::string>()).value();
  EXPECT_EQ(body["code"], "INTERNAL_ERROR");
  EXPECT_NE(body["message"].get<std::string>().find("list_sessions is not available yet"), std::string::npos);
  EXPECT_TRUE(body.contains("details"));
}

TEST(Dispatcher, TwoQuickCallsOfATaskEachGetTheirOwnAnswerInFinishingOrder) {
  Answers answers;
  // Echoes `value`; a call with `after_answers` finishes only once that many answers have arrived.
  auto echo = [&answers](const CommandContext&, const ArgReader& args) -> CommandAnswer {
    const auto value = TRY(args.required<std::string>("value"));
    const auto after = TRY(args.optional<int>("after_answers"));
    if (after && !answers.wait_for(static_cast<std::size_t>(*after))) {
      return fail(CommandFailure::text("the other answer did not arrive"));
    }
    return OrderedJson(value);
  };
  std::vector<CommandEntry> entries = application_command_table().entries();
  entries.push_back({"test_echo_slowly", RunMode::Task, echo});
  platform::WorkerPool pool(4);
  Dispatcher dispatcher(std::make_shared<CommandTable>(std::move(entries)), pool, nullptr);
  platform::Invocation slow{"test_echo_slowly", Json{{"value", "first"}, {"after_answers", 1}}, "main",
                            answers.responder()};
  platform::Invocation quick{"test_echo_slowly", Json{{"value", "second"}}, "main", answers.responder()};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatcher.dispatch(slow));
  ASSERT_TRUE(dispatcher.dispatch(quick));
  // Dispatching a task does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_TRUE(answers.wait_for(2));
  EXPECT_EQ(answers.received[0], std::make_pair(true, std::string("\"second\"")));
  EXPECT_EQ(answers.received[1], std::make_pair(true, std::string("\"first\"")));
}

TEST(Dispatcher, UnreadableArgumentsStopTheBodyBeforeItActs) {
  std::atomic<int> ran{0};
  std::vector<CommandEntry> entries;
  entries.push_back(
      {"test_needs_value", RunMode::InPlace, [&ran](const CommandContext&, const ArgReader& args) -> CommandAnswer {
         const auto value = TRY(args.required<std::string>("someValue"));
         ++ran;
         return OrderedJson(value);
       }});
  platform::WorkerPool pool(1);
  Dispatcher dispatcher(std::make_shared<CommandTable>(std::move(entries)), pool, nullptr);
  Answers answers;
  platform::Invocation missing{"test_needs_value", Json::object(), "main", answers.responder()};
  platform::Invocation wrong{"test_needs_value", Json{{"someValue", 3}}, "main", answers.responder()};
  ASSERT_TRUE(dispatcher.dispatch(missing));
  ASSERT_TRUE(dispatcher.dispatch(wrong));
  ASSERT_TRUE(answers.wait_for(2));
  EXPECT_EQ(answers.received[0].second, "\"command test_needs_value missing required key someValue\"");
  EXPECT_TRUE(answers.received[1].second.starts_with("\"invalid args `someValue` for command `test_needs_value`: "));
  EXPECT_EQ(ran.load(), 0);
}

TEST(Dispatcher, ABodyThatThrowsStillAnswers) {
  std::vector<CommandEntry> entries;
  entries.push_back({"test_throws_now", RunMode::InPlace, [](const CommandContext&, const ArgReader&) -> CommandAnswer {
                       throw std::runtime_error("boom");
                     }});
  platform::WorkerPool pool(1);
  Dispatcher dispatcher(std::make_shared<CommandTable>(std::move(entries)), pool, nullptr);
  Answers answers;
  platform::Invocation call{"test_throws_now", Json::object(), "main", answers.responder()};
  ASSERT_TRUE(dispatcher.dispatch(call));
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_FALSE(answers.received[0].first);
  EXPECT_NE(answers.received[0].second.find("INTERNAL_ERROR"), std::string::npos);
}

TEST(LogLevel, OnlyAWholeLevelNameChoosesTheLevel) {
  using spdlog::level::level_enum;
  const std::vector<std::pair<std::optional<std::string_view>, level_enum>> cases = {
      {std::nullopt, level_enum::info},
      {"", level_enum::info},
      {"DEBUG", level_enum::debug},
      {"trace", level_enum::trace},
      {"Off", level_enum::off},
      {"warn", level_enum::warn},
      {"error", level_enum::err},
      {"info,mcp=debug", level_enum::info},
      {"corvella=debug", level_enum::info},
      {" debug", level_enum::info},
      {"warning", level_enum::info},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(app::log_level_from(value), expected) << (value ? *value : "<unset>");
  }
}

} // namespace
} // namespace corvella::commands
