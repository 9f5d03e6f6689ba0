// The digest of learned discoveries in the engine's system prompt: its sections from a list, and the
// read of the most-used discoveries from the fake backend (the request, the digest, a failed read).

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "discoveries/discoveries_digest.hpp"
#include "engine/system_prompt.hpp"
#include "services/services_support.hpp"
#include "support/log_capture.hpp"
#include "util/encoding.hpp"

namespace corvella::discoveries {
namespace {

using services_test::backend;

// The text ahead of the first section, shared by the expected values below. It opens with two line
// breaks and a rule, so it can follow other prompt text directly, and ends with a blank line, so a
// section heading can follow at once.
constexpr std::string_view kHead =
    "\n\n---\n\n## LEARNED KNOWLEDGE (Tier 1: Top 20 by Usage)\n\n"
    "> This is Tier 1 (always loaded). Use `vireon_search_discoveries` for Tier 2 (on-demand).\n\n";

// Sets only the four fields the format tests vary; the others keep their defaults. An unset sql
// and an empty one are different inputs: the first gives no SQL block, the second gives an empty
// one.
Discovery made(DiscoveryCategory category, std::optional<std::string> entity, std::string text,
               std::optional<std::string> sql = std::nullopt) {
  Discovery out;
  out.category = category;
  out.entity = std::move(entity);
  out.discovery = std::move(text);
  out.sql_example = std::move(sql);
  return out;
}

// The lengths are written as numbers, so changing kHead and the formatter together still fails
// here until the numbers are changed too.
TEST(DiscoveriesDigestFormat, HeaderAndTierNoteHaveTheirFixedLengths) {
  // One entry is needed, because an empty list gives no header at all.
  const std::string digest = format_discoveries_as_markdown({made(DiscoveryCategory::Correction, "x", "y")});
  ASSERT_TRUE(digest.starts_with(kHead));
  // 7 characters for the rule with its line breaks, 46 for the heading and 2 line breaks after it
  // make 55; the note and its blank line add the other 91.
  EXPECT_EQ(digest.find("> This"), 55u);
  EXPECT_EQ(kHead.size(), 55u + 91u);
}

// One input list and the exact text it must give.
struct FormatCase {
  const char* name;
  std::vector<Discovery> discoveries;
  std::string expected; // after the header, or the whole text when empty input
};

TEST(DiscoveriesDigestFormat, SectionsInFixedOrderEachLeftOutWhenEmpty) {
  using C = DiscoveryCategory;
  // Each expected value is the complete digest. Sections without entries must leave no heading
  // behind, and the last section still ends with a blank line.
  const std::vector<FormatCase> cases = {
      {"no discoveries: no header either", {}, ""},
      {"only corrections",
       {made(C::Correction, "terminart", "Use kuerzel"), made(C::Correction, std::nullopt, "B")},
       std::string(kHead) + "### Corrections\n\n- **terminart**: Use kuerzel\n- **General**: B\n\n"},
      {"a constraint without an entity shows '-' between backticks; its SQL is not shown",
       {made(C::Constraint, std::nullopt, "Max 10 | chars\nsecond", "SELECT 1")},
       std::string(kHead) + "### Field Constraints\n\n| Entity | Constraint |\n|--------|------------|\n| `-` | Max 10 "
                            "| chars\nsecond |\n\n"},
      {"a pattern without an entity is 'General'; an empty example still gets its block",
       {made(C::Pattern, std::nullopt, "Join via id", ""), made(C::Pattern, "todo", "No SQL")},
       std::string(kHead) + "### SQL Patterns\n\n**General**: Join via id\n```sql\n\n```\n\n**todo**: No SQL\n\n"},
      {"read order: correction, operation, pattern, constraint; written: constraints, patterns, operations, "
       "corrections; read order kept within a section",
       {made(C::Correction, "c1", "fix one"), made(C::Operation, "o1", "two steps", "UPDATE a SET b = 1"),
        made(C::Pattern, "p1", "pattern one", "SELECT *\nFROM x"), made(C::Constraint, "k1", "first"),
        made(C::Constraint, "k2", "second"), made(C::Correction, "c2", "fix two")},
       std::string(kHead) +
           "### Field Constraints\n\n| Entity | Constraint |\n|--------|------------|\n| `k1` | first |\n| `k2` | "
           "second |\n\n"
           "### SQL Patterns\n\n**p1**: pattern one\n```sql\nSELECT *\nFROM x\n```\n\n"
           "### Operations Without Dedicated Tools\n\n**o1**: two steps\n```sql\nUPDATE a SET b = 1\n```\n\n"
           "### Corrections\n\n- **c1**: fix one\n- **c2**: fix two\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as a whole, so section order, blank lines and the order of entries are checked at
    // once.
    EXPECT_EQ(format_discoveries_as_markdown(c.discoveries), c.expected);
  }
}

// Builds the prompt with and without a digest and compares the two around the core knowledge.
TEST(DiscoveriesDigestFormat, TheDigestFollowsCoreKnowledgeAfterOneLineBreak) {
  const std::string digest = format_discoveries_as_markdown({made(DiscoveryCategory::Pattern, "p", "q")});
  const std::string with = engine::build_system_prompt(digest);
  const std::string without = engine::build_system_prompt("");
  const std::string core(engine::core_knowledge());
  // The single line break belongs to the prompt, not to the digest; the digest adds its own two
  // from the start of kHead.
  EXPECT_NE(with.find(core + "\n" + digest), std::string::npos);
  EXPECT_NE(without.find(core + "\n"), std::string::npos);
  // The sizes differ by exactly the digest, so nothing else in the prompt appears or goes away
  // with it.
  EXPECT_EQ(with.size(), without.size() + digest.size());
}

// A row as the backend stores it. Entity and SQL are taken as Json so that a test can pass nullptr
// for a null column. All rows share their timestamps; only the usage count can rank them.
Json row(std::string id, std::string category, Json entity, std::string text, int usage, Json sql = nullptr) {
  return Json{{"id", std::move(id)},
              {"user_id", "u-1"},
              {"category", std::move(category)},
              {"entity", std::move(entity)},
              {"discovery", std::move(text)},
              {"sql_example", std::move(sql)},
              {"verified", false},
              {"usage_count", usage},
              {"created_at", "2026-03-11T08:15:00+00:00"},
              {"last_used_at", "2026-03-11T08:15:00+00:00"}};
}

// Loads through a real DiscoveryStore against the fake backend, signed in as u-1.
class DiscoveriesDigestLoad : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    backend().set_max_rows(0);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // token.
    ASSERT_TRUE(set_supabase_access_token(backend().issue_token("u-1", "u-1@example.test")));
  }
  // Built at each call rather than kept as a member, so a test can change the credentials first.
  static DiscoveryStore store() { return DiscoveryStore(signed_in_access()); }
};

// Offers 24 rows for a limit of 20: the four distinct ones rank first with usage 50 to 20, which
// leaves 16 places for the 20 rare ones.
TEST_F(DiscoveriesDigestLoad, ReadsTheTwentyMostUsedIntoTheFourSections) {
  std::vector<Json> rows = {row("d-1", "correction", "terminart", "Use kuerzel, not name", 50),
                            row("d-2", "operation", nullptr, "Two steps", 40, "UPDATE x SET y = 1"),
                            row("d-3", "pattern", "ressource", "Join on id", 30, "SELECT 1"),
                            row("d-4", "constraint", "terminart.kuerzel", "Maximum 10 characters", 20)};
  // Rarely used ones beyond the twentieth stay out of the digest.
  for (int i = 0; i < 20; ++i) rows.push_back(row("r-" + std::to_string(i), "constraint", "rare", "rare", 1));
  backend().set_rows("llm_discoveries", rows);
  test::LogCapture log;

  const std::string digest = load_discoveries_markdown(store());

  std::string rare;
  // The rare rows all have usage 1 and the same text, so it does not matter which 16 of them the
  // backend picks.
  for (int i = 0; i < 16; ++i) rare += "| `rare` | rare |\n";
  // Usage decides which rows are read and their order within a section, not the order of sections:
  // the correction has the highest usage and still comes last.
  EXPECT_EQ(digest, std::string(kHead) +
                        "### Field Constraints\n\n| Entity | Constraint |\n|--------|------------|\n"
                        "| `terminart.kuerzel` | Maximum 10 characters |\n" +
                        rare +
                        "\n### SQL Patterns\n\n**ressource**: Join on id\n```sql\nSELECT 1\n```\n\n"
                        "### Operations Without Dedicated Tools\n\n**General**: Two steps\n```sql\nUPDATE x SET y = "
                        "1\n```\n\n"
                        "### Corrections\n\n- **terminart**: Use kuerzel, not name\n\n");
  const auto requests = backend().server().requests();
  // Stops here unless there was exactly one request, since the checks below index into the list.
  ASSERT_EQ(requests.size(), 1u);
  // Decoded first, so the checks do not depend on which characters of the query were escaped.
  const std::string query = percent_decode(requests[0].query);
  EXPECT_EQ(requests[0].path, "/rest/v1/llm_discoveries");
  EXPECT_NE(query.find("order=usage_count.desc"), std::string::npos) << query;
  EXPECT_NE(query.find("limit=20"), std::string::npos) << query;
  EXPECT_NE(log.text().find("[SUPABASE] get_top_discoveries \u2192 GET /rest/v1/llm_discoveries?limit=20"),
            std::string::npos);
  EXPECT_NE(log.text().find("[SUPABASE] get_top_discoveries \u2192 returned 20 discoveries (requested 20)"),
            std::string::npos);
  EXPECT_EQ(log.text().find("[warning]"), std::string::npos) << log.text();
}

// An empty table and a failed read both give an empty string; only the log tells them apart, so
// the absence of a warning is the point here.
TEST_F(DiscoveriesDigestLoad, NoDiscoveriesGiveTheEmptyDigestWithoutAWarning) {
  backend().set_rows("llm_discoveries", {});
  test::LogCapture log;
  EXPECT_EQ(load_discoveries_markdown(store()), "");
  EXPECT_EQ(log.text().find("[warning]"), std::string::npos) << log.text();
}

TEST_F(DiscoveriesDigestLoad, AFailedReadGivesTheEmptyDigestAndOneWarning) {
  // A readable row is in place, so the empty digest below can only come from the failed read.
  backend().set_rows("llm_discoveries", {row("d-1", "pattern", "p", "q", 3)});
  backend().script("GET", "/rest/v1/llm_discoveries", {testing::FakeAnswer{500, R"({"message":"boom"})"}});
  test::LogCapture log;

  EXPECT_EQ(load_discoveries_markdown(store()), "");

  const std::string text = log.text();
  const auto warning = text.find("[warning] Failed to load discoveries from Supabase: ");
  ASSERT_NE(warning, std::string::npos) << text;
  // The second search starts one character past the first hit, so any further warning would be
  // found.
  EXPECT_EQ(text.find("[warning]", warning + 1), std::string::npos) << text;
  // The count line follows a failed read as well, with 0 as its count.
  EXPECT_NE(text.find("returned 0 discoveries (requested 20)"), std::string::npos) << text;
}

TEST_F(DiscoveriesDigestLoad, NobodySignedInGivesTheEmptyDigestAndAWarningWithoutARequest) {
  // Replaces the store holding the token from SetUp with an empty one, before store() is called.
  install_credential_store(std::make_shared<InMemoryCredentialStore>());
  test::LogCapture log;
  EXPECT_EQ(load_discoveries_markdown(store()), "");
  EXPECT_NE(log.text().find("[warning] Failed to load discoveries from Supabase: "), std::string::npos);
  // No client, no read: the line after the read is not written.
  EXPECT_EQ(log.text().find("returned"), std::string::npos) << log.text();
  // The refusal happens before anything goes out: the backend saw no request.
  EXPECT_TRUE(backend().server().requests().empty());
}

} // namespace
} // namespace corvella::discoveries
