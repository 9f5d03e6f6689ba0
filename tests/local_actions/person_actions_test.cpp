// The person's commands on local actions: the list, the preview that remembers what was shown, the run
// of exactly that script (fingerprint, recipe, one at a time, the slot freed on every path), the stop,
// and the answer to an approval card.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "local_actions/person_actions.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella::local_actions {
namespace {

using test::FakeProvider;
using test::recipe;

// Exercises the commands a person gives, against one shared LocalActionState. A preview prepares a
// recipe and keeps it as the shown script; a run must name that recipe and the script's
// fingerprint, takes the script out of the state, holds the single run slot until it ends and
// sends its lines to the event recorder. Order therefore matters: each run needs a preview before
// it. The closing tests cover the answer to a pending approval and the removal of a staged
// proposal.
class PersonActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installing succeeds although "refused" contains sudo, because the guard reads a script when
    // it is prepared and not when its provider is installed.
    provider_ = std::make_shared<FakeProvider>(
        "demo", std::vector<Recipe>{
                    recipe("hello", "echo \"hello {{who}}\"\necho -n -e 'a\\rb\\n'", {{"who", "you"}}),
                    recipe("fails", "echo oops\nexit 2"), recipe("long", "echo started\nping -c 100 -i 0.2 127.0.0.1"),
                    recipe("refused", "sudo \"{{who}}\"", {{"who", "you"}}), recipe("mine", "echo mine", {}, true)});
    provider_->set_values(PlaceholderValues{{"who", "world"}});
    ASSERT_TRUE(state_.providers.install({provider_}));
  }

  // Previews the recipe and runs it with the shown script's fingerprint.
  AppResult<RunOutcome> preview_and_run(std::string_view id) {
    auto preview = preview_local_action(state_, id);
    if (!preview) return fail(preview.error());
    return run_local_action(state_, id, fingerprint(preview->script), &events_);
  }

  // The acquire here is a real one and returns false at once if the slot is held. Without the
  // release this check would itself block the next run.
  bool slot_is_free() {
    if (!state_.run_slot.acquire()) return false;
    state_.run_slot.release();
    return true;
  }

  LocalActionState state_;
  std::shared_ptr<FakeProvider> provider_;
  corvella::test::EventRecorder events_;
};

// The answer when the state holds no shown script, either because none was previewed or because an
// earlier attempt took it.
const std::string kNotShown = "This script was not the one on screen, so nothing was run. Open it again.";
// The answer when a script was on screen but the recipe id or the fingerprint does not match it.
const std::string kNotTheShownOne =
    "This script is no longer the one that was shown, so nothing was run. Open it "
    "again and read it before approving.";

TEST_F(PersonActions, TheListShowsEveryAvailableRecipePersonOnlyIncluded) {
  const auto list = list_local_action_recipes(state_);
  // All five are listed, "refused" among them, since listing does not prepare a script and so
  // meets no guard.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[4].id, "mine");
  EXPECT_EQ(
      to_json_text(list[0].to_json()),
      R"({"id":"hello","title":"Title of hello","summary":"Summary of hello","integration":"demo","placeholders":[{"name":"who","source":"you"}]})");
  // A recipe without placeholders gives an empty array, not null and not a missing key.
  EXPECT_EQ(to_json_text(list[1].to_json().at("placeholders")), "[]");
  provider_->set_available(false);
  EXPECT_TRUE(list_local_action_recipes(state_).empty());
}

TEST_F(PersonActions, PreviewThenRunWithTheRightFingerprintStreamsLinesBeforeTheAnswer) {
  auto preview = preview_local_action(state_, "hello");
  ASSERT_TRUE(preview);
  // Bash receives the backslash and the letter r as two characters; its echo -e turns them into a
  // carriage return.
  EXPECT_EQ(preview->script, "echo \"hello world\"\necho -n -e 'a\\rb\\n'");
  // Compared as text with an ordered object, so the order of the keys counts as well as their
  // values.
  EXPECT_EQ(to_json_text(preview->to_json()), to_json_text(OrderedJson{{"recipe_id", "hello"},
                                                                       {"integration", "demo"},
                                                                       {"title", "Title of hello"},
                                                                       {"summary", "Summary of hello"},
                                                                       {"script", preview->script},
                                                                       {"resolved", {{"who", "world"}}}}));

  auto outcome = run_local_action(state_, "hello", fingerprint(preview->script), &events_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->succeeded);
  std::vector<std::string> lines;
  for (const auto& payload : events_.payloads("local-action-line")) lines.push_back(to_json_text(payload));
  // The second command prints a, a carriage return, b and a line feed. The bare carriage return
  // ends "a" with overwrite true, meaning that the next line replaces it; the line feed ends "b"
  // with false.
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"recipe_id":"hello","line":"hello world","overwrite":false})",
                                             R"({"recipe_id":"hello","line":"a","overwrite":true})",
                                             R"({"recipe_id":"hello","line":"b","overwrite":false})"}));
  EXPECT_TRUE(slot_is_free());
  // The shown script was taken: running it again needs a new preview.
  auto again = run_local_action(state_, "hello", fingerprint(preview->script), &events_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::validation(kNotShown));
}

TEST_F(PersonActions, AWrongFingerprintOrRecipeRunsNothingAndEmptiesTheShownScript) {
  struct Attempt {
    std::string recipe_id;
    std::function<std::string(const std::string&)> fingerprint_of;
  };
  // One line feed too many, the right digest in upper case, and the right digest under another
  // recipe's id. The comparison is exact, so all three count as a different script.
  const std::vector<Attempt> attempts = {
      {"hello", [](const std::string& script) { return fingerprint(script + "\n"); }},
      {"hello", [](const std::string& script) { return to_upper_ascii(fingerprint(script)); }},
      {"fails", [](const std::string& script) { return fingerprint(script); }},
  };
  for (const Attempt& attempt : attempts) {
    auto preview = preview_local_action(state_, "hello");
    ASSERT_TRUE(preview);
    auto refused = run_local_action(state_, attempt.recipe_id, attempt.fingerprint_of(preview->script), &events_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::validation(kNotTheShownOne));
    // Even the right fingerprint comes too late here: the mismatch already took the shown script,
    // so a caller cannot keep guessing against one preview.
    auto right = run_local_action(state_, "hello", fingerprint(preview->script), &events_);
    ASSERT_FALSE(right);
    EXPECT_EQ(right.error(), AppError::validation(kNotShown));
    EXPECT_TRUE(slot_is_free());
  }
  // No line was ever sent, so none of the refused attempts got as far as printing.
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(PersonActions, OnlyTheLatestPreviewRunsAndAFailedPreviewKeepsIt) {
  auto first = preview_local_action(state_, "hello");
  ASSERT_TRUE(first);
  auto unknown = preview_local_action(state_, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::validation("No local action 'nope' is available"));
  provider_->set_values(fail(AppError::config("no server")));
  auto no_values = preview_local_action(state_, "hello");
  ASSERT_FALSE(no_values);
  // The provider's message comes back with "Configuration error:" in front of it and keeps its
  // kind.
  EXPECT_EQ(no_values.error(), AppError::config("Configuration error: no server"));
  // The provider still has no values at this point. The run succeeds because it uses the stored
  // script and does not prepare the recipe again.
  auto outcome = run_local_action(state_, "hello", fingerprint(first->script), &events_);
  ASSERT_TRUE(outcome);

  provider_->set_values(PlaceholderValues{{"who", "world"}});
  auto a = preview_local_action(state_, "hello");
  // This preview replaces the one for "hello", so the state remembers a single script and the
  // fingerprint of a is out of date.
  auto b = preview_local_action(state_, "fails");
  ASSERT_TRUE(a && b);
  auto run_a = run_local_action(state_, "hello", fingerprint(a->script), &events_);
  ASSERT_FALSE(run_a);
  EXPECT_EQ(run_a.error(), AppError::validation(kNotTheShownOne));
}

TEST_F(PersonActions, PreparationFailuresBecomeThePreviewsErrors) {
  provider_->set_values(PlaceholderValues{{"who", "$(id)"}});
  auto bad = preview_local_action(state_, "hello");
  ASSERT_FALSE(bad);
  // In "$(id)" the dollar sign is the character reported; the parentheses are not mentioned, as
  // one reason is enough to refuse a value.
  EXPECT_EQ(bad.error(), AppError::validation("The value for 'who' cannot be used because it contains `$`, which "
                                              "would change what the script does."));
  provider_->set_values(PlaceholderValues{});
  auto missing = preview_local_action(state_, "hello");
  ASSERT_FALSE(missing);
  // A missing value is a config error, while a forbidden one is a validation error, so the kind
  // tells a setup problem from bad content.
  EXPECT_EQ(missing.error(), AppError::config("'hello' needs a value for 'who' and none was available."));
  provider_->set_values(PlaceholderValues{{"who", "x"}});
  auto refused = preview_local_action(state_, "refused");
  ASSERT_FALSE(refused);
  // The kind is Internal because the recipe's own text is at fault, which neither the person nor
  // the settings can mend.
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Internal);
  EXPECT_TRUE(refused.error().text().starts_with(
      "The recipe 'refused' was refused by the script guard, which is a bug in the integration that ships it: `sudo`"));
}

TEST_F(PersonActions, AFailingScriptIsAnOutcomeAndFreesTheSlot) {
  auto outcome = preview_and_run("fails");
  ASSERT_TRUE(outcome);
  // The script's exit code 2 travels inside a successful result; an error is kept for runs that
  // did not take place.
  EXPECT_EQ(outcome->exit_code, 2);
  EXPECT_FALSE(outcome->succeeded);
  EXPECT_TRUE(slot_is_free());
}

TEST_F(PersonActions, ASecondRunWhileOneRunsIsRefusedAndTheStopEndsTheFirst) {
  stop_local_action(state_); // nothing runs: no effect
  auto long_preview = preview_local_action(state_, "long");
  ASSERT_TRUE(long_preview);
  // The run blocks until its script ends, so it needs a thread of its own. The lambda refers to
  // long_preview, which stays alive until the get below.
  auto running = std::async(std::launch::async, [&] {
    return run_local_action(state_, "long", fingerprint(long_preview->script), &events_);
  });
  // The first line proves that the long run holds the slot. A hundred pings 0.2 seconds apart last
  // about 20 seconds, which leaves time for the second attempt.
  ASSERT_TRUE(corvella::test::eventually([&] { return !events_.payloads("local-action-line").empty(); },
                                         std::chrono::seconds(10)));

  // Previewing is allowed during a run: the running script has already left the shown place, so
  // this one does not disturb it.
  auto shown = preview_local_action(state_, "hello");
  ASSERT_TRUE(shown);
  auto second = run_local_action(state_, "hello", fingerprint(shown->script), &events_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            AppError::validation("Another action is already running. Stop it before starting a new one."));

  stop_local_action(state_);
  // A stopped run still returns an outcome, so the caller learns whether the stop was confirmed.
  auto first = running.get();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->cancelled);
  EXPECT_TRUE(first->stop_confirmed);
  EXPECT_FALSE(first->succeeded);
  EXPECT_TRUE(slot_is_free());

  // The refused second attempt left its shown script in place.
  auto later = run_local_action(state_, "hello", fingerprint(shown->script), &events_);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->succeeded);
}

TEST_F(PersonActions, AScriptTheGuardRefusesAtRunTimeIsAValidationErrorAndFreesTheSlot) {
  // A shown script that no longer passes: the run refuses it with every reason.
  state_.shown_script.show(ScriptPreview{"hello", "demo", "t", "s", "sudo ls\nrm x", {}});
  // The fingerprint is taken from the same text that was just stored, so the shown-script check
  // passes and the refusal can only come from the guard.
  auto refused = run_local_action(state_, "hello", fingerprint("sudo ls\nrm x"), &events_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Validation);
  EXPECT_TRUE(refused.error().text().starts_with("The script was refused before running: `sudo` runs"));
  // Reasons are joined with "; ", so the one for rm follows the one for sudo in a single message.
  EXPECT_NE(refused.error().text().find("; `rm` deletes."), std::string::npos);
  EXPECT_TRUE(slot_is_free());
}

TEST(RespondToLocalAction, DeliversTheDecisionItBuilds) {
  struct Case {
    bool approved;
    std::optional<std::string> organization;
    engine::Decision expected;
    bool warns;
  };
  // On approval a blank or absent organisation becomes an empty one and is warned about, while "
  // org-1 " keeps its blanks. On refusal the organisation is passed on as given, absent or not,
  // without a warning.
  const std::vector<Case> cases = {
      {true, std::string("   "), engine::Decision::approved(""), true},
      {true, std::nullopt, engine::Decision::approved(""), true},
      {true, std::string(" org-1 "), engine::Decision::approved(" org-1 "), false},
      {false, std::nullopt, engine::Decision::denied(std::nullopt), false},
      {false, std::string("org-2"), engine::Decision::denied(std::string("org-2")), false},
  };
  for (const Case& c : cases) {
    // A new broker for each case, because "req-1" can be answered once. It has to be registered
    // before the answer, or there would be nobody to deliver to.
    engine::PendingApprovals broker;
    auto answer = broker.register_request("req-1");
    corvella::test::LogCapture log;
    ASSERT_TRUE(respond_to_local_action(broker, "req-1", c.approved, c.organization));
    EXPECT_EQ(answer.receive_for(std::chrono::seconds(5)), c.expected);
    // Comparing the search result with warns checks both sides: the warning must appear where
    // expected and be absent elsewhere.
    EXPECT_EQ(log.text().find("approved with NO active organisation (request req-1)") != std::string::npos, c.warns);
    EXPECT_NE(
        log.text().find(fmt::format("the person answered {} for request req-1", c.approved ? "APPROVE" : "DECLINE")),
        std::string::npos);
    auto twice = respond_to_local_action(broker, "req-1", c.approved, c.organization);
    ASSERT_FALSE(twice);
    // The first answer used up the entry, so a second click is reported as an error and cannot
    // change the decision.
    EXPECT_EQ(twice.error(), AppError::internal("unknown or already-answered write approval 'req-1'"));
  }
}

TEST(ForgetProposal, RemovesOnlyTheNamedEntry) {
  LocalActionState state;
  const std::string id = state.proposals.stage(ScriptPreview{"r", "i", "t", "s", "echo", {}});
  // Forgetting an id that is not staged does nothing, so the caller need not check first.
  forget_proposal(state, "not-staged");
  EXPECT_EQ(state.proposals.size(), 1u);
  forget_proposal(state, id);
  EXPECT_EQ(state.proposals.size(), 0u);
}

} // namespace
} // namespace corvella::local_actions
