// The model's local-action tool: only model-offered recipes, previews that stage nothing, proposals
// staged under their own ids, and the Proposal record as the engine reads it back.

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "local_actions/local_action_tool.hpp"
#include "util/random.hpp"

namespace corvella::local_actions {
namespace {

using test::FakeProvider;
using test::recipe;

// Calls the model's tool against a fake provider and checks both the text and the data of its
// answers. The tool looks recipes up in the provider list and stages into the proposals object,
// which the tests share with it and read back to see what a call left behind. A proposal travels
// from execute through the result's data to parse_proposal, and its request id then takes the
// staged script out. The closing tests hand parse_proposal and Proposal::read JSON built by hand,
// so they need neither tool nor provider.
class LocalActionToolTest : public ::testing::Test {
 protected:
  // The final true on "install" keeps it from the model, so the pair tells an offered id from a
  // withheld one.
  void SetUp() override {
    provider_ = std::make_shared<FakeProvider>(
        "demo", std::vector<Recipe>{recipe("check", "ping -c 1 -- \"{{host}}\"", {{"host", "the server"}}),
                                    recipe("install", "echo install", {}, true)});
    provider_->set_values(PlaceholderValues{{"host", "10.0.0.9"}});
    ASSERT_TRUE(providers_.install({provider_}));
  }

  ProviderList providers_;
  Proposals proposals_;
  std::shared_ptr<FakeProvider> provider_;
  // Declared after the two objects it is built from. It exists before SetUp installs the provider
  // and still finds the recipe, so it must consult the list at each call and not copy it when
  // built.
  LocalActionTool tool_{providers_, proposals_};
};

TEST_F(LocalActionToolTest, ListsOnlyWhatTheModelMayName) {
  auto listed = tool_.execute("list", Json::object());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->success);
  EXPECT_EQ(listed->content, "1 prepared action(s) available.");
  // The whole text is compared, so an added key fails here too. A listing carries neither the
  // script nor the placeholder values.
  EXPECT_EQ(
      to_json_text(*listed->data),
      R"({"actions":[{"id":"check","integration":"demo","summary":"Summary of check","title":"Title of check"}]})");

  const auto definitions = tool_.get_definitions();
  ASSERT_EQ(definitions.size(), 3u);
  EXPECT_EQ(definitions[0].name, "local_action_list");
  EXPECT_EQ(
      to_json_text(definitions[2].input_schema),
      R"({"additionalProperties":false,"properties":{"id":{"description":"An id from local_action_list.","type":"string"}},"required":["id"],"type":"object"})");
  EXPECT_EQ(tool_.health_check().value(), engine::HealthStatus::connected());

  // A withheld recipe gets the same words as one whose provider is unavailable, so the answer does
  // not tell the model that "install" exists.
  for (const char* operation : {"preview", "propose"}) {
    auto hidden = tool_.execute(operation, Json{{"id", "install"}});
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), AppError::validation("No local action 'install' is available"));
  }
  EXPECT_EQ(proposals_.size(), 0u);
}

TEST_F(LocalActionToolTest, OffersNothingWhenOnlyPersonOnlyRecipesAreAvailable) {
  ProviderList providers;
  ASSERT_TRUE(providers.install(
      {std::make_shared<FakeProvider>("demo", std::vector<Recipe>{recipe("install", "echo install", {}, true)})}));
  const LocalActionTool tool(providers, proposals_);
  EXPECT_TRUE(tool.get_definitions().empty());
  EXPECT_EQ(tool.health_check().value(), engine::HealthStatus::needs_configuration(
                                             {"an enabled, configured integration that contributes an action"}));
  auto listed = tool.execute("list", Json::object());
  ASSERT_TRUE(listed);
  // Having nothing to offer is a successful answer with an empty array, not an error.
  EXPECT_EQ(listed->content, "No prepared actions are available on this machine.");
  EXPECT_EQ(to_json_text(*listed->data), R"({"actions":[]})");
}

TEST_F(LocalActionToolTest, PreviewShowsTheScriptAndStagesNothing) {
  auto preview = tool_.execute("preview", Json{{"id", "check"}});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->content, "The script 'Title of check' would run:\n\nping -c 1 -- \"10.0.0.9\"");
  EXPECT_EQ(
      to_json_text(*preview->data),
      R"({"id":"check","resolved":{"host":"10.0.0.9"},"script":"ping -c 1 -- \"10.0.0.9\"","summary":"Summary of check","title":"Title of check"})");
  EXPECT_EQ(proposals_.size(), 0u);
}

TEST_F(LocalActionToolTest, TwoProposalsGetTwoIdsAndTheEngineReadsThemBack) {
  auto first = tool_.execute("propose", Json{{"id", "check"}});
  auto second = tool_.execute("propose", Json{{"id", "check"}});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->content, "Waiting for the person to approve 'Title of check'. Nothing has run.");
  const auto a = parse_proposal(*first);
  const auto b = parse_proposal(*second);
  ASSERT_TRUE(a && b);
  // The same recipe with the same values still gets a new id, because the id belongs to the act of
  // staging and not to the content.
  EXPECT_NE(a->request_id, b->request_id);
  EXPECT_TRUE(is_uuid(a->request_id));
  EXPECT_EQ(a->request_id, to_lower_ascii(a->request_id));
  EXPECT_EQ(proposals_.size(), 2u);
  EXPECT_EQ(a->script, "ping -c 1 -- \"10.0.0.9\"");
  EXPECT_EQ(a->integration, "demo");
  EXPECT_EQ(a->resolved, (PlaceholderValues{{"host", "10.0.0.9"}}));

  const auto staged = proposals_.take(a->request_id);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->script, a->script);
  // The first take removed the entry, so one approval cannot be used twice.
  EXPECT_FALSE(proposals_.take(a->request_id));
}

TEST_F(LocalActionToolTest, RefusesUnknownOperationsAndInputsWithoutAnId) {
  // Operation names are matched with their case, and the error repeats the name as given behind
  // the tool's prefix.
  auto unknown = tool_.execute("List", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::validation("Unknown operation: local_action_List"));
  // Three ways to lack a usable id: the key is absent, its value is a number, or the input is no
  // object. The refusal names the operation that was asked for.
  for (const Json& input : {Json::object(), Json{{"id", 5}}, Json::array()}) {
    EXPECT_EQ(tool_.execute("preview", input).error(), AppError::validation("preview needs an 'id'"));
    EXPECT_EQ(tool_.execute("propose", input).error(), AppError::validation("propose needs an 'id'"));
  }
  provider_->set_available(false);
  EXPECT_EQ(tool_.execute("propose", Json{{"id", "check"}}).error(),
            AppError::validation("No local action 'check' is available"));
  EXPECT_EQ(proposals_.size(), 0u);
}

// Each text field has a value of its own, so two fields read in the wrong order would show up in
// the comparison.
Json proposal_object() {
  return Json{{"request_id", "r"}, {"recipe_id", "c"}, {"integration", "i"},      {"title", "t"},
              {"summary", "s"},    {"script", "echo"}, {"resolved", {{"a", "1"}}}};
}

engine::ToolResult with_data(std::optional<Json> data) {
  engine::ToolResult result = engine::ToolResult::succeeded("x");
  result.data = std::move(data);
  return result;
}

TEST(ParseProposal, ReadsTheObjectOrArrayFormAndNothingElse) {
  // The array form has no keys, so its meaning rests on this field order: request id, recipe id,
  // integration, title, summary, script, resolved. Reordering the members would change how such
  // arrays are read.
  const Proposal expected{"r", "c", "i", "t", "s", "echo", {{"a", "1"}}};
  Json extra = proposal_object();
  extra["more"] = true;
  const Json array = Json::array({"r", "c", "i", "t", "s", "echo", {{"a", "1"}}});
  EXPECT_EQ(parse_proposal(with_data(Json{{"local_action_proposal", proposal_object()}})), expected);
  // An unknown key is ignored, so a proposal that carries more fields can still be read.
  EXPECT_EQ(parse_proposal(with_data(Json{{"local_action_proposal", extra}})), expected);
  EXPECT_EQ(parse_proposal(with_data(Json{{"local_action_proposal", array}})), expected);

  Json no_resolved = proposal_object();
  no_resolved.erase("resolved");
  Json short_array = array;
  // Index 6 is the resolved map, the last of seven elements, so a shorter array is refused rather
  // than filled with defaults.
  short_array.erase(6);
  for (const auto& data : std::vector<std::optional<Json>>{
           std::nullopt, Json{{"other", 1}}, Json::array(), Json{{"local_action_proposal", no_resolved}},
           Json{{"local_action_proposal", short_array}}, Json{{"local_action_proposal", "text"}}}) {
    // Each of these gives an empty optional, without telling absent data from a malformed
    // proposal.
    EXPECT_EQ(parse_proposal(with_data(data)), std::nullopt) << (data ? data->dump() : "no data");
  }
}

TEST(ProposalRead, NamesTheFaultLikeTheReader) {
  Json no_resolved = proposal_object();
  no_resolved.erase("resolved");
  EXPECT_EQ(Proposal::read(no_resolved).error().message, "missing field `resolved`");
  Json no_title_no_script = proposal_object();
  no_title_no_script.erase("title");
  no_title_no_script.erase("script");
  // Of two missing fields the one that comes first in the field order is named: title before
  // script.
  EXPECT_EQ(Proposal::read(no_title_no_script).error().message, "missing field `title`");
  Json numeric_script = proposal_object();
  numeric_script["script"] = 5;
  numeric_script.erase("title");
  // The title is missing here as well, yet the script's type is reported. Values are checked as
  // they are met, and missing fields are looked for only after that.
  EXPECT_EQ(Proposal::read(numeric_script).error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(to_json_text(Proposal::read(proposal_object())->to_json()), to_json_text(proposal_object()));
}

} // namespace
} // namespace corvella::local_actions
