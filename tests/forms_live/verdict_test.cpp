// The verdict of a live write from the rows read back, the send's status and the rows the block should
// leave; and the report the model, the log and the audit receive.

#include <gtest/gtest.h>

#include "forms/change_verify.hpp"
#include "forms/live_write.hpp"

namespace corvella::forms {
namespace {

using outcome::Incomplete;
using outcome::Landed;
using outcome::ManyOfOurs;
using outcome::NoResponse;
using outcome::ReadBackFailed;
using outcome::RefusedNothingWritten;
using outcome::WroteButNotFound;
using outcome::WroteDespiteRefusal;

// Builds the read-back from created and updated rows. Tests about created rows alone can leave the
// second list out.
Recovered rows(std::vector<Created> created, std::vector<Created> updated = {}) {
  return Recovered{std::move(created), std::move(updated)};
}

TEST(Verdict, TheTableOfOutcomes) {
  const Created form{"Formulartyp", 901};
  const Created page{"CustomFormularPage", 7};
  // The first map holds the rows expected to be created, the second those to be updated. Here no
  // update is expected, so any updated row found is a difference.
  const Counts form_and_page{{{"Formulartyp", 1}, {"CustomFormularPage", 1}}, {}};
  const Counts two_pages{{{"Formulartyp", 1}, {"CustomFormularPage", 2}}, {}};
  struct Case {
    std::string name;
    // None stands for a send that got no answer, which is a different thing from a refusal with a
    // status.
    std::optional<std::uint16_t> status;
    ReadBack read_back;
    Counts expected;
    Outcome verdict;
  };
  // The rows found weigh more than the status. Two forms give ManyOfOurs whether the server
  // accepted, refused or stayed silent, and a complete set of rows counts as Landed even without
  // an answer. The status matters when one form is found, where a refusal turns it into
  // WroteDespiteRefusal, and when nothing is found, where 500, 201 and no answer give three
  // different outcomes. WroteButNotFound carries a status only where the server refused.
  const std::vector<Case> cases = {
      {"landed", 200, rows({form, page}), form_and_page, Landed{901}},
      {"one page short", 200, rows({form, page}), two_pages,
       Incomplete{{{ChangeKind::Create, "CustomFormularPage", 2, 1}}, 901}},
      {"two forms, refused", 500, rows({form, {"Formulartyp", 902}}), form_and_page, ManyOfOurs{{901, 902}}},
      {"two forms, accepted", 200, rows({form, {"Formulartyp", 902}}), form_and_page, ManyOfOurs{{901, 902}}},
      {"two forms, no answer", std::nullopt, rows({form, {"Formulartyp", 902}}), form_and_page, ManyOfOurs{{901, 902}}},
      {"refused, nothing", 500, rows({}), form_and_page, RefusedNothingWritten{500}},
      {"accepted, nothing", 201, rows({}), form_and_page, WroteButNotFound{}},
      {"no answer, nothing", std::nullopt, rows({}), form_and_page, NoResponse{}},
      {"refused, form written", 409, rows({form, page}), form_and_page, WroteDespiteRefusal{901, 409}},
      {"no answer, landed", std::nullopt, rows({form, page}), form_and_page, Landed{901}},
      {"no answer, landed short", std::nullopt, rows({form}), form_and_page,
       Incomplete{{{ChangeKind::Create, "CustomFormularPage", 1, 0}}, 901}},
      {"unexpected update", 200, rows({form, page}, {{"CustomFormularPage", 7}}), form_and_page,
       Incomplete{{{ChangeKind::Update, "CustomFormularPage", 0, 1}}, 901}},
      {"lower-case form is no form", 500, rows({{"formulartyp", 901}}), form_and_page, WroteButNotFound{500}},
      // Rows of this client without a form: something was written, whatever the server said.
      {"refused, rows without form", 500, rows({page}), form_and_page, WroteButNotFound{500}},
      {"no answer, updates without form", std::nullopt, rows({}, {page}), form_and_page, WroteButNotFound{}},
      {"read-back failed", 200, fail(ReadBackFailure{}), form_and_page, ReadBackFailed{}},
  };
  for (const auto& c : cases) {
    // The case's name is printed on failure, since the outcomes alone would not tell which row of
    // the table broke.
    EXPECT_EQ(verdict_complete(c.status, c.read_back, c.expected), c.verdict) << c.name;
  }
}

TEST(Verdict, MismatchesListCreatedTypesThenUpdatedTypesEachAscending) {
  // Given out of alphabetical order on purpose of the check: the differences have to come out
  // sorted by type whatever order they were written in.
  const Counts expected{{{"Formulartyp", 1}, {"CustomFormularPage", 2}, {"CustomFormularElement", 4}},
                        {{"CustomFormularPage", 2}, {"Formulartyp", 1}}};
  // Traced for the created rows: Formulartyp is 1 of 1 and drops out, CustomFormularElement is 1
  // of 4, CustomFormularPage 0 of 2, and EpaUploadVorlage was found once though none was expected.
  // Too many rows are reported just like too few.
  const Recovered found = rows({{"Formulartyp", 901}, {"CustomFormularElement", 1}, {"EpaUploadVorlage", 3}},
                               {{"Formulartyp", 901}, {"CustomFormularBGImage", 5}});
  const Outcome verdict = verdict_complete(200, found, expected);
  // Create comes before Update as a group, so CustomFormularPage appears twice, once in each. The
  // 901 at the end is the ident of the created form.
  EXPECT_EQ(verdict, (Outcome{Incomplete{{{ChangeKind::Create, "CustomFormularElement", 4, 1},
                                          {ChangeKind::Create, "CustomFormularPage", 2, 0},
                                          {ChangeKind::Create, "EpaUploadVorlage", 0, 1},
                                          {ChangeKind::Update, "CustomFormularBGImage", 0, 1},
                                          {ChangeKind::Update, "CustomFormularPage", 2, 0}},
                                         901}}));
  // A type with 0 on one side and missing on the other is no difference.
  EXPECT_TRUE(differences({{"A", 0}}, {}, ChangeKind::Create).empty());
  // The fields are given as expected, then found: 4 and 3. The text comparison also fixes the
  // order of the keys.
  EXPECT_EQ(CountMismatch({ChangeKind::Create, "CustomFormularElement", 4, 3}).to_json().dump(),
            R"({"kind":"Create","entity_type":"CustomFormularElement","expected":4,"found":3})");
}

TEST(Verdict, ThePracticeIsConfirmedByItsTrimmedCustomerNumber) {
  // nullopt means the practice is confirmed. Blanks and line ends are trimmed on both sides, so
  // "12345 " and " 12345\n" both match 12345.
  EXPECT_EQ(confirm_practice("12345 ", std::optional<std::string>("12345")), std::nullopt);
  EXPECT_EQ(confirm_practice("12345", std::optional<std::string>(" 12345\n")), std::nullopt);
  EXPECT_EQ(confirm_practice("12345", std::optional<std::string>("12346")), LiveCode{"verify_practice_changed"});
  // A blank or absent number gives verify_practice_unconfirmed, because there is nothing to
  // compare. verify_practice_changed is kept for two numbers that are both present and differ.
  EXPECT_EQ(confirm_practice(" ", std::optional<std::string>("12345")), LiveCode{"verify_practice_unconfirmed"});
  EXPECT_EQ(confirm_practice("12345", std::nullopt), LiveCode{"verify_practice_unconfirmed"});
}

TEST(LiveReport, EachVerdictItsReportAndAuditLine) {
  const std::vector<CountMismatch> short_page = {{ChangeKind::Create, "CustomFormularPage", 2, 1}};
  struct Case {
    // A verdict is either a LiveCode, reported by its code alone, or an Outcome, which can add
    // details such as ident, status or mismatches.
    Verdict verdict;
    std::string json;
    std::string detail;
  };
  // In this table imported is true for Landed alone. Retrying is called safe in two cases: the
  // server could not be reached, or it refused and no rows were found. Wherever rows may exist, as
  // with no answer or a failed read-back, a second send could create the form twice, so
  // safe_to_retry is false. Optional keys appear only when the outcome has a value for them:
  // WroteButNotFound has "status" with 500 and no such key without it.
  const std::vector<Case> cases = {
      {LiveCode{"live_plan_already_sent"},
       R"({"outcome":"live_plan_already_sent","imported":false,"safe_to_retry":false})", "live_plan_already_sent"},
      {LiveCode{"live_server_unreachable"},
       R"({"outcome":"live_server_unreachable","imported":false,"safe_to_retry":true})", "live_server_unreachable"},
      {Outcome{Landed{901}}, R"({"outcome":"live_landed","imported":true,"safe_to_retry":false,"ident":901})",
       "live_landed ident=901"},
      {Outcome{WroteButNotFound{}},
       R"({"outcome":"verify_wrote_but_not_found","imported":false,"safe_to_retry":false})",
       "verify_wrote_but_not_found"},
      {Outcome{WroteButNotFound{500}},
       R"({"outcome":"verify_wrote_but_not_found","imported":false,"safe_to_retry":false,"status":500})",
       "verify_wrote_but_not_found status=500"},
      {Outcome{RefusedNothingWritten{422}},
       R"({"outcome":"verify_refused_nothing_written","imported":false,"safe_to_retry":true,"status":422})",
       "verify_refused_nothing_written status=422"},
      {Outcome{WroteDespiteRefusal{901, 500}},
       R"({"outcome":"verify_wrote_despite_refusal","imported":false,"safe_to_retry":false,"ident":901,"status":500})",
       "verify_wrote_despite_refusal ident=901 status=500"},
      {Outcome{ReadBackFailed{}}, R"({"outcome":"verify_read_back_failed","imported":false,"safe_to_retry":false})",
       "verify_read_back_failed"},
      {Outcome{ManyOfOurs{{901, 902}}},
       R"({"outcome":"verify_many_of_ours","imported":false,"safe_to_retry":false,"idents":[901,902]})",
       "verify_many_of_ours idents=901,902"},
      {Outcome{NoResponse{}}, R"({"outcome":"verify_no_response","imported":false,"safe_to_retry":false})",
       "verify_no_response"},
      {Outcome{Incomplete{short_page, 901}},
       R"({"outcome":"verify_incomplete","imported":false,"safe_to_retry":false,"ident":901,"mismatches":)"
       R"([{"kind":"Create","entity_type":"CustomFormularPage","expected":2,"found":1}]})",
       "verify_incomplete ident=901 found/expected=Create:CustomFormularPage:1/2"},
  };
  for (const auto& c : cases) {
    const LiveReport report = live_report(c.verdict);
    // Compared as text, so the order of the keys is part of what is tested.
    EXPECT_EQ(report.to_json().dump(), c.json);
    EXPECT_EQ(audit_detail(report), c.detail);
  }
  // Naming a report twice keeps the last names: X and Y are replaced, and each key still appears
  // once.
  const LiveReport landed = named(named(live_report(Outcome{Landed{901}}), "X", "Y"), "EINW1", "Einwilligung");
  EXPECT_EQ(landed.to_json().dump(),
            R"({"outcome":"live_landed","imported":true,"safe_to_retry":false,"ident":901,"kuerzel":"EINW1",)"
            R"("title":"Einwilligung"})");
  // Several mismatches are joined without spaces.
  LiveReport two = live_report(Outcome{Incomplete{
      {{ChangeKind::Create, "CustomFormularPage", 2, 1}, {ChangeKind::Update, "CustomFormularElement", 3, 4}}, 901}});
  // The audit line puts found before expected, the reverse of the struct: the page entry {2, 1}
  // reads 1/2 and the element entry {3, 4} reads 4/3.
  EXPECT_EQ(
      audit_detail(two),
      "verify_incomplete ident=901 found/expected=Create:CustomFormularPage:1/2,Update:CustomFormularElement:4/3");
}

} // namespace
} // namespace corvella::forms
