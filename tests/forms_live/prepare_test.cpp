// The live road's preparation before the person is asked: whether it applies at all, the refusals in
// their order, the acting user, the card's summary and the rows the block should leave.

#include <gtest/gtest.h>

#include "forms/live_write.hpp"
#include "live_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvella::forms {
namespace {

using ::vireon::change::Change;
using ::vireon::change::Rendered;

// Each test starts from services that would let the import through: a live connection, a Kürzel, a
// fixed clock and a stored two-page plan. A test then spoils one input and looks at what
// prepare_if_declared returns. The services hold lambdas over the fixture's members, so a change
// to inputs_ after construction takes effect at the next call.
class Prepare : public ::testing::Test {
 protected:
  Prepare() {
    services_.plans = &plans_;
    // The lambda captures this and reads inputs_ when it is called, not now. That is why inputs_
    // can be filled further down and changed inside a test.
    services_.env_inputs = [this]() -> AppResult<std::optional<connections::SidecarEnvInputs>> { return inputs_; };
    services_.active_target = [] {
      return std::optional<engine::WriteTarget>(engine::WriteTarget{"praxis-server", 5432, "vireon", "w", "100234"});
    };
    services_.client_version = std::string(test::kVersion);
    // A fixed clock: 1'741'076'102'000 ms is 2025-03-04 08:15:02 UTC, so the time stamped on the
    // changes does not depend on when the test runs.
    services_.now_ms = [] { return std::int64_t{1'741'076'102'000}; };
    connections::SidecarEnvInputs inputs;
    inputs.host = "praxis-server";
    inputs.user_kuerzel = std::string(test::kKuerzel);
    inputs.write_mode = "live";
    inputs_ = inputs;
    plan_id_ = plans_.store(test::two_page_form());
  }

  // Folds the nested result into one value: an empty outer optional becomes "connector road", a
  // held import becomes nullopt, and a refusal becomes its code. A test that expects a code
  // therefore also fails when the import was not taken up at all.
  std::optional<std::string_view> refusal(const Json& input) {
    auto prepared = prepare_if_declared(services_, kFormsImportOperation, input);
    if (!prepared) return "connector road";
    if (*prepared) return std::nullopt;
    return prepared->error().code;
  }
  Json input() const { return Json{{"plan_id", plan_id_}, {"answers", test::new_form_answers()}}; }

  PlanCache plans_;
  LiveServices services_;
  std::optional<connections::SidecarEnvInputs> inputs_;
  std::string plan_id_;
};

TEST_F(Prepare, OnlyTheFormImportOnALiveConnectionTakesTheLiveRoad) {
  // The connection is live here, so the operation's name alone keeps this call off the live road.
  EXPECT_FALSE(prepare_if_declared(services_, "vireon_import_terminarten", input()));
  // The mode is compared exactly, without trimming or case folding: "Live" and " live" count as
  // not live, just like an absent mode.
  for (const std::optional<std::string> mode :
       {std::optional<std::string>("offline"), std::optional<std::string>("Live"), std::optional<std::string>(" live"),
        std::optional<std::string>()}) {
    inputs_->write_mode = mode;
    EXPECT_FALSE(prepare_if_declared(services_, kFormsImportOperation, input())) << mode.value_or("absent");
  }
  // Success with an empty optional means there is no active connection. That differs from the
  // error in the next test, which refuses the import.
  inputs_.reset();
  EXPECT_FALSE(prepare_if_declared(services_, kFormsImportOperation, input()));
}

// A connection that cannot be read may be live: the import is refused, never sent down the
// connector's road, and the log names why.
TEST_F(Prepare, AnUnreadableActiveConnectionRefusesTheImportWithItsReason) {
  services_.env_inputs = []() -> AppResult<std::optional<connections::SidecarEnvInputs>> {
    // Only the error side of the result is set. An empty optional in its place would send the
    // import down the connector's road.
    return fail(AppError::keychain("the keyring is locked"));
  };
  corvella::test::LogCapture log;
  EXPECT_EQ(refusal(input()), std::optional<std::string_view>("live_connection_unreadable"));
  EXPECT_NE(log.text().find("the active connection could not be read"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("the keyring is locked"), std::string::npos) << log.text();
  // Another operation stays the connector's.
  EXPECT_FALSE(prepare_if_declared(services_, "vireon_import_terminarten", input()));
}

TEST_F(Prepare, AHeldImportCarriesTheBlockTheActorAndTheActivePractice) {
  auto prepared = prepare_if_declared(services_, kFormsImportOperation, input());
  // Two layers are tested: the outer one says the live road applies, the inner one that nothing
  // refused. Both must hold before the double dereference below.
  ASSERT_TRUE(prepared && *prepared);
  const Held& held = **prepared;
  EXPECT_EQ(held.plan_id, plan_id_);
  EXPECT_EQ(held.kuerzel, "EINW1");
  EXPECT_EQ(held.title, "Einwilligung");
  EXPECT_EQ(held.actor.user_kuerzel, test::kKuerzel);
  EXPECT_EQ(held.actor.client_id, test::kClientId);
  // Without this the loop below would pass on an empty block and prove nothing.
  ASSERT_FALSE(held.rendered.changes.empty());
  for (const Change& change : held.rendered.changes) {
    EXPECT_EQ(change.clientId, test::kClientId);
    // The actor's time is taken once and stamped on each change, so the whole block carries one
    // time.
    EXPECT_EQ(change.time, held.actor.time);
  }
  EXPECT_EQ(held.summary, summarise(held.rendered));
  ASSERT_TRUE(held.target);
  EXPECT_EQ(held.target->kundennummer, "100234");
}

TEST_F(Prepare, TheRefusalsInTheirOrder) {
  // The cache takes any JSON. The numeric kuerzel is noticed only when the plan is read back as a
  // form, hence live_spec_unreadable and not live_plan_expired.
  const std::string unreadable = plans_.store(Json{{"kuerzel", 3}});
  Json unrenderable = test::two_page_form();
  // An empty background still reads as a form, so this plan gets past the reading step and is
  // refused later as live_spec_invalid.
  unrenderable["pages"][0]["background_image"] = "";
  const std::string invalid = plans_.store(unrenderable);

  // A missing id, an id that is no string and an id the cache does not hold all end in the same
  // code.
  EXPECT_EQ(refusal(Json{{"answers", test::new_form_answers()}}), "live_plan_expired");
  EXPECT_EQ(refusal(Json{{"plan_id", 5}, {"answers", test::new_form_answers()}}), "live_plan_expired");
  EXPECT_EQ(refusal(Json{{"plan_id", "fp_0"}, {"answers", test::new_form_answers()}}), "live_plan_expired");
  EXPECT_EQ(refusal(Json{{"plan_id", unreadable}, {"answers", test::new_form_answers()}}), "live_spec_unreadable");
  // Answers that are no array count as none: the decision refuses with its own code.
  EXPECT_EQ(refusal(Json{{"plan_id", plan_id_}, {"answers", Json::object()}}), "decision_no_answer");
  EXPECT_EQ(refusal(Json{{"plan_id", invalid}, {"answers", test::new_form_answers()}}), "live_spec_invalid");

  inputs_->user_kuerzel = "   ";
  EXPECT_EQ(refusal(input()), "live_no_identity");
  // Without a Kürzel the plan is not even looked at.
  inputs_->user_kuerzel.reset();
  // An empty input has no plan_id, which gave live_plan_expired above. Getting live_no_identity
  // instead shows that the identity is tested first.
  EXPECT_EQ(refusal(Json::object()), "live_no_identity");
}

TEST(ActorFor, TheTrimmedKuerzelTheClientIdAndLocalTime) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // The 999 ms are cut off, not rounded up: the expected time still ends in 09:15:02.
  const auto actor = actor_for("0.2.14", "  ab@example.com ", 1'741'076'102'999);
  ASSERT_TRUE(actor);
  EXPECT_EQ(actor->user_kuerzel, "ab@example.com");
  EXPECT_EQ(actor->client_id, "corvella/0.2.14/ab@example.com");
  EXPECT_EQ(actor->time, "2025-03-04 09:15:02 +0100");
  // A time too large to be a calendar date falls back to the epoch, which is 01:00:00 in Berlin's
  // winter time.
  EXPECT_EQ(actor_for("0.2.14", "ab", std::numeric_limits<std::int64_t>::max())->time, "1970-01-01 01:00:00 +0100");
  EXPECT_EQ(actor_for(" ", "ab", 0).error(), LiveCode{"live_no_identity"});
  // A Kürzel that is not blank can still be refused, with the same code as a blank one.
  EXPECT_EQ(actor_for("0.2.14", "x - [y]", 0).error(), LiveCode{"live_no_identity"});
  ::unsetenv("TZ");
  ::tzset();
}

// Sets just the fields that the summary and the row counts are tested on; the rest keep their
// defaults.
Change of(std::string class_name, std::string kind, std::optional<std::string> state = std::nullopt) {
  Change c;
  c.class_ = std::move(class_name);
  c.changeClass = std::move(kind);
  c.jsonOfNewState = std::move(state);
  return c;
}

// Class and kind together form the key: the two page inserts merge into one entry with count 2,
// while the form's insert and its later update stay apart.
TEST(Summarise, OneEntryPerClassAndKindInOrderOfFirstAppearance) {
  const Rendered block{{of("Formulartyp", "Insert"), of("CustomFormularPage", "Insert"),
                        of("CustomFormularPage", "Insert"), of("Formulartyp", "Update")},
                       {}};
  EXPECT_EQ(summarise(block),
            (std::vector<engine::PlannedChange>{
                {"Formulartyp", "Insert", 1}, {"CustomFormularPage", "Insert", 2}, {"Formulartyp", "Update", 1}}));
}

TEST(ExpectedRows, InsertsAndUpdatesThatSayMoreThanTheirIdent) {
  const Rendered block{{of("Formulartyp", "Insert"), of("CustomFormularPage", "Insert"),
                        of("CustomFormularPage", "Update", R"({"ident":-2})"),
                        of("CustomFormularPage", "Update", R"( {"ident":-2,"x":1} )"),
                        of("CustomFormularElement", "Update", "not json"), of("CustomFormularElement", "Update", "{}"),
                        of("CustomFormularElement", "Update"), of("EpaUploadVorlage", "Delete")},
                       {}};
  // The first map counts created rows, the second updated ones. The page update holding only its
  // ident is left out and the one with "x" counts. Of the three element updates one counts, and
  // the delete appears in neither map.
  EXPECT_EQ(expected_rows(block), (Counts{{{"CustomFormularPage", 1}, {"Formulartyp", 1}},
                                          {{"CustomFormularElement", 1}, {"CustomFormularPage", 1}}}));
}

} // namespace
} // namespace corvella::forms
