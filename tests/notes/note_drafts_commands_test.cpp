// The four note-draft commands with XDG_DATA_HOME in a temporary folder and the person of the stored
// sign-in: where drafts live, what each command answers, how store errors reach the front end.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "notes/drafts/draft_jobs.hpp"
#include "notes/notes_support.hpp"
#include "support/log_capture.hpp"

namespace corvella::notes_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNote = "0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88";
constexpr std::string_view kOrg = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// A draft as the front end sends it, with one key the record does not have. `unknown` must neither
// cause a refusal nor be stored: the text expected in the first test below does not contain it.
Json draft_json(std::string_view note_id = kNote) {
  return Json{{"version", 1},
              {"noteId", note_id},
              {"organizationId", kOrg},
              {"baseRevision", 7},
              {"title", "Befund"},
              {"contentHtml", "<p>vertraulich</p>"},
              {"updatedAt", "2026-12-18T10:00:00Z"},
              {"unknown", true}};
}

class NoteDraftCommands : public NotesFixture {
 protected:
  void SetUp() override {
    // The fixture is prepared first, so that the command bodies are made from a finished one.
    NotesFixture::SetUp();
    commands_ = commands();
  }
  // Holds for a plain sign_in(), which signs in the person kUser.
  fs::path person_folder() const { return data_dir_ / "corvella" / "note-drafts" / std::string(kUser); }
  commands::NotesCommands commands_;
};

TEST_F(NoteDraftCommands, WriteReadListClearUnderTheDataFolder) {
  sign_in();
  test::LogCapture log;
  // Sent in braces and capitals: the file must get the canonical name, while the record keeps the
  // id as it was sent, which the expected text below repeats.
  const auto written =
      call(commands_.note_draft_write, Json{{"draft", draft_json("{0F8E2A4C-91B3-4D6E-A7F0-5C3B2E1D9A88}")}});
  ASSERT_TRUE(written) << written.error().value.dump();
  EXPECT_TRUE(written.value().is_null());
  const fs::path file = person_folder() / (std::string(kNote) + ".json");
  ASSERT_TRUE(fs::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string expected =
      R"({"version":1,"noteId":"{0F8E2A4C-91B3-4D6E-A7F0-5C3B2E1D9A88}","organizationId":")" + std::string(kOrg) +
      R"(","baseRevision":7,"title":"Befund","contentHtml":"<p>vertraulich</p>","updatedAt":"2026-12-18T10:00:00Z"})";
  // Read through a third spelling, which has to lead to the same file.
  const auto read = call(commands_.note_draft_read, Json{{"noteId", "urn:uuid:" + std::string(kNote)}});
  ASSERT_TRUE(read) << read.error().value.dump();
  EXPECT_EQ(to_json_text(read.value()), expected);
  const auto listed = call(commands_.note_draft_list);
  ASSERT_TRUE(listed) << listed.error().value.dump();
  EXPECT_EQ(to_json_text(listed.value()), "[" + expected + "]");

  // The second round finds no draft and must give the same null answer as the first.
  for (int round = 0; round < 2; ++round) {
    const auto cleared = call(commands_.note_draft_clear, Json{{"noteId", kNote}});
    ASSERT_TRUE(cleared) << cleared.error().value.dump();
    EXPECT_TRUE(cleared.value().is_null());
  }
  // Having no draft is answered with null and not with an error.
  EXPECT_TRUE(call(commands_.note_draft_read, Json{{"noteId", kNote}}).value().is_null());
  EXPECT_EQ(to_json_text(call(commands_.note_draft_list).value()), "[]");

  const std::string text = log.text();
  // The two list calls stand on either side of the clear, so the log must show a count of 1 and a
  // count of 0.
  EXPECT_NE(text.find("[info] [DRAFT] list count=1"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] [DRAFT] list count=0"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] [DRAFT] clear"), std::string::npos) << text;
  // The log may tell how many drafts there are, but not whose they are or what they say. The note
  // id is searched for in both cases, since the command was given capitals and the file name is in
  // small letters.
  for (const std::string_view secret :
       {std::string_view("0f8e2a4c"), std::string_view("0F8E2A4C"), std::string_view(kUser),
        std::string_view("vertraulich"), std::string_view("Befund")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
}

TEST_F(NoteDraftCommands, StoreErrorsReachTheFrontEndAsTheirAppErrors) {
  sign_in();
  ASSERT_TRUE(call(commands_.note_draft_write, Json{{"draft", draft_json()}}));
  // Whole objects are compared, so `details` must be present as null and no further key may
  // appear.
  const auto error = [](std::string code, std::string message) {
    return Json{{"code", std::move(code)}, {"message", std::move(message)}, {"details", nullptr}};
  };
  Json too_long = draft_json();
  // One character over: the title limit is 500 code points.
  too_long["title"] = std::string(501, 't');
  EXPECT_EQ(error_of(call(commands_.note_draft_write, Json{{"draft", too_long}})),
            error("NOTE_TOO_LARGE", "Notes: note too large"));
  Json bad_org = draft_json();
  bad_org["organizationId"] = "org";
  EXPECT_EQ(error_of(call(commands_.note_draft_write, Json{{"draft", bad_org}})),
            error("VALIDATION_ERROR", "Validation error: organization id is not a UUID"));
  EXPECT_EQ(error_of(call(commands_.note_draft_read, Json{{"noteId", "../x"}})),
            error("VALIDATION_ERROR", "Validation error: note id is not a UUID"));
  EXPECT_EQ(error_of(call(commands_.note_draft_clear, Json{{"noteId", "x"}})),
            error("VALIDATION_ERROR", "Validation error: note id is not a UUID"));

  const std::string other = "11111111-1111-4111-8111-111111111111";
  Json version_two = draft_json(other);
  // Writing does not check the version, only reading does. So the write succeeds and the refusal
  // comes from the read after it.
  version_two["version"] = 2;
  ASSERT_TRUE(call(commands_.note_draft_write, Json{{"draft", version_two}})) << "stored as sent";
  EXPECT_EQ(error_of(call(commands_.note_draft_read, Json{{"noteId", other}})),
            error("VALIDATION_ERROR", "Validation error: draft format 2 is not known"));
  // Replaces the file just stored with broken JSON, so that the same note now fails as unreadable
  // and no longer for its version.
  std::ofstream(person_folder() / (other + ".json"), std::ios::trunc) << "{oops";
  const Json unreadable = error_of(call(commands_.note_draft_read, Json{{"noteId", other}}));
  EXPECT_EQ(unreadable["code"], "FILE_ERROR");
  // rfind from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(unreadable["message"].get<std::string>().rfind("File error: ", 0), 0u);
  // The one listed is the draft written at the start of the test.
  EXPECT_EQ(call(commands_.note_draft_list).value().size(), 1u) << "the unreadable draft is skipped";

  // The bridge refuses an argument of the wrong shape before anything runs.
  Json float_version = draft_json();
  float_version["version"] = 1.5;
  EXPECT_FALSE(call(commands_.note_draft_write, Json{{"draft", float_version}}));
  // Here the required `noteId` is missing altogether.
  EXPECT_FALSE(call(commands_.note_draft_read, Json::object()));
}

TEST_F(NoteDraftCommands, SignedOutOrANonUuidPersonIsRefusedForEveryCommand) {
  // The arguments are valid for each command, so only the person can be the cause of a refusal.
  const std::vector<std::pair<commands::CommandBody, Json>> calls{
      {commands_.note_draft_list, Json::object()},
      {commands_.note_draft_read, Json{{"noteId", kNote}}},
      {commands_.note_draft_write, Json{{"draft", draft_json()}}},
      {commands_.note_draft_clear, Json{{"noteId", kNote}}},
  };
  // Runs before any sign_in, so there is no person to take the drafts folder from.
  for (const auto& [body, args] : calls) {
    EXPECT_EQ(error_of(call(body, args)),
              (Json{{"code", "UNAUTHORIZED"}, {"message", "Unauthorized - please sign in"}, {"details", nullptr}}));
  }
  // A sign-in exists now, and the refusal comes from the person's id, which cannot name a folder.
  sign_in("u-1");
  for (const auto& [body, args] : calls) {
    EXPECT_EQ(error_of(call(body, args))["message"], "Validation error: user id is not a UUID");
  }
  // Neither round may have made the folder, although both included a write.
  EXPECT_FALSE(fs::exists(data_dir_ / "corvella" / "note-drafts"));
  // The command table runs the same bodies.
  EXPECT_EQ(error_of(run("note_draft_list"))["message"], "Validation error: user id is not a UUID");
}

TEST_F(NoteDraftCommands, TheDraftsRootFollowsTheDataFolder) {
  EXPECT_EQ(notes::drafts_root().value(), data_dir_ / "corvella" / "note-drafts");
  const char* home = std::getenv("HOME");
  // Copied, because the pointer from getenv may no longer hold the old value once setenv has
  // changed the variable.
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", data_dir_.c_str(), 1);
  // The XDG rules accept only absolute paths, so the relative value is ignored and the folder
  // falls back to .local/share under HOME.
  EXPECT_EQ(notes::drafts_root().value(), data_dir_ / ".local" / "share" / "corvella" / "note-drafts");
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(NoteDraftCommands, AJobThatEndsAbnormallyIsAFileError) {
  // The job throws and does not return an error. `blocking` must catch that and put the
  // exception's text into a file error, so the caller only has a result to handle.
  const auto failed = notes::blocking<int>([]() -> AppResult<int> { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::file("draft task failed: disk gone"));
}

} // namespace
} // namespace corvella::notes_test
