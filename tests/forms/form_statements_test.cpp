// The statements of a planned form as the write runs and reports them, and who and where a write acts
// as: the acting user of a live write and the target a report names.

#include "forms/form_statements.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "forms/acting.hpp"
#include "support/log_capture.hpp"

namespace corvella::connector::forms {
namespace {

namespace change = vireon::change;
using change::Col;
using change::FormTable;

TEST(FormStatements, DisplayShowsValuesWithoutQuotesOrExponents) {
  struct Case {
    Col col;
    std::string shown;
  };
  // The index in each Col picks the kind: 0 for 64-bit and 1 for 32-bit integers, 2 for doubles, 3
  // for booleans, 4 for text. The first value lies one past 2^53 in magnitude, so a detour through
  // double would show it ending in 2 instead of 3. The values 1e20 and 1.5e-7 would get an
  // exponent from common number formatting.
  const Case cases[] = {
      {Col{std::in_place_index<0>, std::int64_t{-9007199254740993}}, "-9007199254740993"},
      {Col{std::in_place_index<1>, std::int32_t{-4}}, "-4"},
      {Col{std::in_place_index<2>, 2.0}, "2"},
      {Col{std::in_place_index<2>, 20.5}, "20.5"},
      {Col{std::in_place_index<2>, 0.1}, "0.1"},
      {Col{std::in_place_index<2>, 1e20}, "100000000000000000000"},
      {Col{std::in_place_index<2>, 1.5e-7}, "0.00000015"},
      {Col{std::in_place_index<3>, true}, "true"},
      {Col{std::in_place_index<3>, false}, "false"},
      {Col{std::in_place_index<4>, std::string("Grüße \"x\"")}, "Grüße \"x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.col), c.shown) << c.shown;
}

TEST(FormStatements, BindGivesEachKindItsOwnParameterType) {
  // The expected type comes from the PgParam factory of the same kind, so the test holds no type
  // numbers of its own. The call is qualified because argument-dependent lookup could also find
  // std::bind for a Col built on std types.
  EXPECT_EQ(forms::bind(Col{std::in_place_index<0>, std::int64_t{7}}).type, PgParam::of_int64(7).type);
  EXPECT_EQ(forms::bind(Col{std::in_place_index<1>, std::int32_t{7}}).type, PgParam::of_int32(7).type);
  EXPECT_EQ(forms::bind(Col{std::in_place_index<2>, 2.5}).type, PgParam::of_float64(2.5).type);
  // The boolean is checked by its text form, the word "true", and not by its type.
  EXPECT_EQ(forms::bind(Col{std::in_place_index<3>, true}).text, "true");
  EXPECT_EQ(forms::bind(Col{std::in_place_index<4>, std::string("a")}).type, PgParam::of_text("a").type);
}

TEST(FormStatements, RenderWritesInsertsLinksAndSameValueUpdates) {
  struct Case {
    change::PlannedOp op;
    std::string sql;
    std::vector<std::string> shown;
  };
  // The ident is bound as $1 ahead of the columns, so an insert with two columns has three
  // parameters and one without columns still has one. A link names its two key columns by table
  // and keeps the order of the keys. For SameValue{7, 9} the parameters swap: row 7 is to point at
  // 9, and SET comes before WHERE, so 9 is $1 and 7 is $2.
  const Case cases[] = {
      {change::op::Insert{FormTable::Formulartyp,
                          11,
                          {{"kuerzel", Col{std::in_place_index<4>, std::string("K")}},
                           {"fontsize", Col{std::in_place_index<2>, 18.0}}}},
       "INSERT INTO formulartyp (ident, kuerzel, fontsize) VALUES ($1, $2, $3)",
       {"11", "K", "18"}},
      {change::op::Insert{FormTable::EpaUploadVorlage, 9, {}},
       "INSERT INTO epauploadvorlage (ident) VALUES ($1)",
       {"9"}},
      {change::op::Link{FormTable::FormulartypCustomformularPages, {1, 3}},
       "INSERT INTO formulartyp_customformularpages (formulartyp_ident, customformularpages_ident) VALUES ($1, $2)",
       {"1", "3"}},
      {change::op::Link{FormTable::CustomformularPageImages, {3, 5}},
       "INSERT INTO customformularpage_images (customformularpage_ident, images_ident) VALUES ($1, $2)",
       {"3", "5"}},
      {change::op::Link{FormTable::CustomformularPageCustomformularElemente, {3, 7}},
       "INSERT INTO customformularpage_customformularelemente (customformularpage_ident, "
       "customformularelemente_ident) VALUES ($1, $2)",
       {"3", "7"}},
      {change::op::SameValue{7, 9},
       "UPDATE customformularelement SET samevalueelement_ident = $1 WHERE ident = $2",
       {"9", "7"}},
  };
  for (const auto& c : cases) {
    auto rendered = render(c.op);
    ASSERT_TRUE(rendered) << c.sql << ": " << rendered.error().message;
    EXPECT_EQ(rendered->sql, c.sql);
    EXPECT_EQ(rendered->shown, c.shown) << c.sql;
    // The bound values and their display texts are parallel lists; a report that pairs them by
    // position needs equal lengths.
    EXPECT_EQ(rendered->values.size(), c.shown.size());
  }

  // Two keys are given here, so the table is the one thing wrong. The next case has a proper
  // junction table and one key too many.
  EXPECT_EQ(render(change::op::Link{FormTable::Formulartyp, {1, 2}}).error().message,
            "Formulartyp is not a junction table");
  EXPECT_EQ(render(change::op::Link{FormTable::CustomformularPageImages, {1, 2, 3}}).error().message,
            "a junction row needs exactly two FKs");
}

TEST(FormActing, BuildActorNeedsTheKuerzelAndTheClientId) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Starts with neither value set and fills them in one at a time, which shows that the missing
  // Kürzel is reported before the missing client id.
  VireonConfig config;
  EXPECT_EQ(build_actor(config, 0).error(), ActorRefusal::NoChangerDeclared);
  EXPECT_EQ(to_text(build_actor(config, 0).error()), "no_changer_declared");
  config.user_kuerzel = "ABC";
  EXPECT_EQ(build_actor(config, 0).error(), ActorRefusal::ClientIdNotDeclared);
  EXPECT_EQ(to_text(build_actor(config, 0).error()), "client_id_not_declared");
  config.client_id = "client-7";
  auto actor = build_actor(config, 1765966500123ULL); // 2025-12-17 10:15:00.123 UTC
  ASSERT_TRUE(actor) << to_text(actor.error());
  EXPECT_EQ(actor->user_kuerzel, "ABC");
  EXPECT_EQ(actor->client_id, "client-7");
  // The time is written in the local zone with its offset, so 10:15 UTC becomes 11:15 +0100 in
  // Berlin's winter. The 123 milliseconds are dropped.
  EXPECT_EQ(actor->time, "2025-12-17 11:15:00 +0100");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(FormActing, TheTargetNeedsAReadableKundennummer) {
  VireonConfig config;
  config.host = "db.praxis";
  config.port = 5433;
  config.database = "vireon";
  config.username = "vireon_rw";
  // The Kundennummer arrives as a Result, so the caller can pass on a failed read as it is; the
  // other four members come from the configuration.
  const auto target = acting_target(config, Result<std::string, KundennummerError>(std::string("100234")));
  EXPECT_EQ(target, (vireon::change::WriteTarget{"db.praxis", 5433, "vireon", "vireon_rw", "100234"}));
  EXPECT_EQ(to_json_text(target->to_json()),
            R"({"host":"db.praxis","port":5433,"database":"vireon","username":"vireon_rw","kundennummer":"100234"})");

  // A number made of blanks identifies no practice, so it gives no target, just like a failed
  // read.
  EXPECT_EQ(acting_target(config, Result<std::string, KundennummerError>(std::string(" \t"))), std::nullopt);
  test::LogCapture log;
  EXPECT_EQ(acting_target(config, Result<std::string, KundennummerError>(
                                      fail(KundennummerError{KundennummerError::Kind::Missing, {}}))),
            std::nullopt);
  // A failed read yields no target and no error to the caller. The log line with the reason code
  // is what tells the two apart.
  EXPECT_NE(log.text().find("[FORMS] could not read the practice identity, so this write names no target: "
                            "no_kundennummer"),
            std::string::npos);
}

} // namespace
} // namespace corvella::connector::forms
