// Consent grants: their lifetime on an injected clock, eviction, one send per approved file, the
// content and session checks, and consent over files dropped into the table.

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "chat_files/file_refs.hpp"
#include "config/temp_dir.hpp"
#include "forms/consent.hpp"

namespace corvella::forms {
namespace {

using namespace std::chrono_literals;

// The two clocks move separately: mono decides how old a grant is, wall supplies the number in its
// id. A test can therefore age a grant without changing ids, and the other way round.
struct FakeClocks {
  std::chrono::steady_clock::time_point mono{};
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{} + 1'700'000'000s;
  // Both readers capture this and look at the fields on each call, so later changes to them reach
  // the table. The struct must stay in place for as long as the table is used.
  GrantClocks clocks() {
    return GrantClocks{[this] { return mono; }, [this] { return wall; }};
  }
};

TEST(ConsentGrants, EachSendIsCheckedInOrderAndAuthorisedOnce) {
  const std::string pdf = "%PDF-1.7 original";
  const std::string edited = "%PDF-1.7 edited";
  struct Step {
    std::string label;
    std::chrono::seconds age;
    std::string session;
    std::string ref;
    std::string bytes;
    std::optional<std::string_view> expected;
  };
  // Each row runs on a fresh grant of {"fr_a", "msg:m:0"} given in session "s-1", after `age`.
  const Step steps[] = {
      {"fresh", 0s, "s-1", "fr_a", pdf, std::nullopt},
      {"at 899 s", 899s, "s-1", "fr_a", pdf, std::nullopt},
      {"at 900 s", 900s, "s-1", "fr_a", pdf, kConsentMissing},
      {"another chat", 0s, "s-2", "fr_a", pdf, kConsentWrongSession},
      {"spaces differ", 0s, " s-1 ", "fr_a", pdf, kConsentWrongSession},
      {"another file", 0s, "s-1", "fr_b", pdf, kFileNotApproved},
      {"edited", 0s, "s-1", "fr_a", edited, kFileChangedAfterApproval},
      {"stored pdf", 0s, "s-1", "msg:m:0", edited, std::nullopt},
  };
  for (const auto& step : steps) {
    FakeClocks clocks;
    GrantTable table(clocks.clocks());
    // The two files are approved with different contents: "fr_a" with pdf, "msg:m:0" with edited.
    // That is why the same edited bytes are refused for the first and accepted for the second.
    const std::string id = table.grant_in("s-1", {{"fr_a", hash_bytes(pdf)}, {"msg:m:0", hash_bytes(edited)}});
    // Only the monotonic clock moves. A grant is good for less than 900 seconds: at 899 it still
    // authorises, at exactly 900 it is treated as missing.
    clocks.mono += step.age;
    EXPECT_EQ(table.authorise_send(id, step.session, step.ref, step.bytes), step.expected) << step.label;
  }

  // One send per file; a refused changed content does not use the file up.
  FakeClocks clocks;
  GrantTable table(clocks.clocks());
  const std::string id = table.grant_in("s-1", {{"fr_a", hash_bytes(pdf)}});
  // The order of these calls matters: the refused content comes first, and the next line shows
  // that the one send is still available afterwards.
  EXPECT_EQ(table.authorise_send(id, "s-1", "fr_a", edited), kFileChangedAfterApproval);
  EXPECT_EQ(table.authorise_send(id, "s-1", "fr_a", pdf), std::nullopt);
  EXPECT_EQ(table.authorise_send(id, "s-1", "fr_a", pdf), kConsentAlreadyUsed);
  EXPECT_EQ(table.authorise_send("cg_0", "s-1", "fr_a", pdf), kConsentMissing);
}

TEST(ConsentGrants, IdsAreDistinctAndTheOldestOf33IsEvicted) {
  FakeClocks clocks;
  GrantTable table(clocks.clocks());
  std::vector<std::string> ids;
  const auto first_reading = clocks.wall;
  // The table holds 32 grants, so the 33rd pushes out exactly one.
  for (int i = 0; i < 33; ++i) {
    // Gives each grant its own age, so that "oldest" is well defined. The total of 33 seconds
    // stays far below the 900 second lifetime, so a missing grant here was evicted and not
    // expired.
    clocks.mono += 1s;
    // The first two grants at one wall-clock reading: each still gets its own id.
    if (i >= 2) clocks.wall += std::chrono::microseconds(1);
    ids.push_back(table.grant_in("s-1", {{"fr_a", hash_bytes("x")}}));
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 33u);
  EXPECT_EQ(ids[0], fmt::format("cg_{:x}", grant_id_number(first_reading)));
  // The second grant saw the same wall clock as the first, so its number was raised by one to keep
  // the ids apart.
  EXPECT_EQ(ids[1], fmt::format("cg_{:x}", grant_id_number(first_reading) + 1));
  EXPECT_EQ(table.held(), 32u);
  EXPECT_EQ(table.authorise_send(ids[0], "s-1", "fr_a", "x"), kConsentMissing) << "the oldest went";
  // The second oldest still authorises, which shows that eviction stopped after one grant.
  EXPECT_EQ(table.authorise_send(ids[1], "s-1", "fr_a", "x"), std::nullopt);
  EXPECT_EQ(table.authorise_send(ids[32], "s-1", "fr_a", "x"), std::nullopt);
  // A clock set before 1970 gives 0; a negative count turned into an unsigned number would wrap to
  // a huge one.
  EXPECT_EQ(grant_id_number(std::chrono::system_clock::time_point{} - 1s), 0u);
}

TEST(ConsentGrants, HashBytesIsTheSha256InLowerCaseHex) {
  // Fixed digests pin the algorithm, the lower case letters and the full length of 64 digits for
  // 32 bytes. Grants compare these texts, so both sides must be produced the same way.
  EXPECT_EQ(hash_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class GrantConsentTest : public ::testing::Test {
 protected:
  // Truncates, so a second call with the same name replaces the content under the same path. The
  // test uses this to edit a file after its consent.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  ConsentSources sources(bool active) {
    return ConsentSources{
        &refs_,
        [this](std::string_view address, const std::string& session) -> std::optional<chat_files::StoredPdf> {
          // Noted before the address is judged, so fetched_ also shows attempts that found nothing
          // and can prove that no attempt was made.
          fetched_.emplace_back(address);
          if (address == "msg:m:0" && session == "s-1") return chat_files::StoredPdf{"A.pdf", "%PDF-s"};
          return std::nullopt;
        },
        [active] { return active; }};
  }

  testing_support::TempDir dir_;
  chat_files::FileRefTable refs_;
  std::vector<std::string> fetched_;
};

TEST_F(GrantConsentTest, AConsentDigestsEveryFileOrRecordsNothing) {
  const std::string path = write("Formular.pdf", "%PDF-1.7 v1");
  const auto registered = refs_.register_paths({path}, "drop");
  ASSERT_TRUE(registered.has_value());
  const std::string ref = registered.value()[0].ref_id;

  struct Case {
    std::string label;
    std::vector<std::string> ref_ids;
    std::string session;
    bool active;
    std::string json;
  };
  // These rows run only after the first consent below, which "bound elsewhere" depends on. In "one
  // unavailable" the dropped file is fine, but the one missing address refuses the whole request.
  const Case cases[] = {
      {"no connection", {ref, "msg:m:0"}, "s-1", false, R"({"ok":false,"error_code":"no_active_target"})"},
      {"one unavailable", {ref, "msg:m:9"}, "s-1", true, R"({"ok":false,"error_code":"file_unavailable"})"},
      {"unknown ref", {"fr_0"}, "s-1", true, R"({"ok":false,"error_code":"file_unavailable"})"},
      {"bound elsewhere", {ref}, "s-2", true, R"({"ok":false,"error_code":"file_unavailable"})"},
  };
  // The reference is bound to s-1 by a first, successful consent.
  GrantTable grants;
  const auto first = grant_consent(grants, {ref, "msg:m:0", ref}, "s-1", sources(true));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first.value().ok);
  EXPECT_EQ(first.value().files, 3u) << "a repeated id counts each time";
  // A successful consent ties the dropped file to its chat, and from then on a request from "s-2"
  // finds it unavailable.
  EXPECT_EQ(refs_.lock().find(ref)->chat, "s-1");

  for (const auto& c : cases) {
    fetched_.clear();
    const auto outcome = grant_consent(grants, c.ref_ids, c.session, sources(c.active));
    ASSERT_TRUE(outcome.has_value()) << c.label;
    EXPECT_EQ(outcome.value().to_json().dump(), c.json) << c.label;
    if (!c.active) {
      EXPECT_TRUE(fetched_.empty()) << "nothing is read without a connection";
    }
  }
  // The four refused requests added nothing: the only grant is the one from the first consent.
  EXPECT_EQ(grants.held(), 1u);

  // The file edited after the consent is refused; its approved content is still sendable once.
  const std::string id = *first.value().grant_id;
  // The grant keeps the digest taken at consent time, so changing the file on disk does not alter
  // what was approved. Only the bytes handed to authorise_send are compared.
  write("Formular.pdf", "%PDF-1.7 v2");
  EXPECT_EQ(grants.authorise_send(id, "s-1", ref, "%PDF-1.7 v2"), kFileChangedAfterApproval);
  EXPECT_EQ(grants.authorise_send(id, "s-1", ref, "%PDF-1.7 v1"), std::nullopt);
  EXPECT_EQ(grants.authorise_send(id, "s-1", "msg:m:0", "%PDF-s"), std::nullopt);

  struct Refusal {
    std::vector<std::string> ref_ids;
    std::string session;
    std::string text;
  };
  // An empty list and a blank session are reported as errors, unlike the rows above, which are
  // answers with ok false and a code.
  const Refusal refusals[] = {{{}, "s-1", "nothing was approved"}, {{ref}, " \t", "a session id is required"}};
  for (const auto& r : refusals) {
    const auto outcome = grant_consent(grants, r.ref_ids, r.session, sources(true));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().text().find(r.text), std::string::npos) << r.text;
  }
}

} // namespace
} // namespace corvella::forms
