// The note-draft store on a temporary drafts root: file names from canonical ids, the record's exact
// file form, limits, modes, listing, clearing, refusals that touch nothing, and concurrent writers.

#include <sys/stat.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "config/temp_dir.hpp"
#include "notes/drafts/draft_store.hpp"
#include "support/log_capture.hpp"
#include "support/peak_memory.hpp"
#include "util/atomic_file.hpp"

namespace corvella::notes {
namespace {

namespace fs = std::filesystem;

// These ids are in canonical form, lower case with hyphens, so the tests can build the expected
// file and folder names from them directly.
constexpr std::string_view kUser = "6c1f3b9e-2d4a-4e8b-9f1c-7a2b3c4d5e6f";
constexpr std::string_view kNote = "0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88";
constexpr std::string_view kOrg = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// A draft with all its optional fields set. The title holds a non-ASCII letter and quotes and the
// content a line break, so a comparison of the stored text also covers escaping.
NoteDraft draft(std::string note_id = std::string(kNote)) {
  NoteDraft d;
  d.note_id = std::move(note_id);
  d.organization_id = std::string(kOrg);
  d.base_revision = 3;
  d.title = "Übergabe \"Ost\"";
  d.content_html = "<p>a\nb</p>";
  d.updated_at = "2026-12-18T10:00:00Z";
  return d;
}

// The mask 07777 keeps the set-id and sticky bits as well as the permissions, so a stray special
// bit also fails a comparison with 0700 or 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Writes past the store, so that a test can plant files which the store itself would not produce.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every path below the folder, relative to it, sorted.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  // With an error code, a missing folder gives an empty list and not an exception.
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
    out.push_back(fs::relative(entry.path(), folder).string());
  // The order of directory iteration is unspecified, so the comparisons with fixed lists need the
  // sort.
  std::sort(out.begin(), out.end());
  return out;
}

class DraftStoreTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  // The members below are initialised from the ones above them, so the order of declaration
  // matters. The root is only named here and not created: tests of refused calls check that it
  // still does not exist.
  fs::path root_ = dir_.path() / "note-drafts";
  DraftStore store_{root_};
  fs::path person_ = root_ / std::string(kUser);
};

TEST_F(DraftStoreTest, TheFileHoldsTheCompactRecordInItsOrder) {
  ASSERT_TRUE(store_.write(kUser, draft()));
  // Compared as text, so the key order, the missing spaces and the unescaped "Ü" are all part of
  // the expected form. In the raw string, \n is the two-character JSON escape and not a line
  // break.
  EXPECT_EQ(read_whole_file(person_ / (std::string(kNote) + ".json")).value(),
            R"({"version":1,"noteId":")" + std::string(kNote) + R"(","organizationId":")" + std::string(kOrg) +
                R"(","baseRevision":3,"title":"Übergabe \"Ost\"","contentHtml":"<p>a\nb</p>",)"
                R"("updatedAt":"2026-12-18T10:00:00Z"})");

  // The two absent fields are written differently: baseRevision stays in the record as null, while
  // the title key is left out. Reading the record back must still give an equal draft.
  NoteDraft bare = draft();
  bare.title.reset();
  bare.base_revision.reset();
  ASSERT_TRUE(store_.write(kUser, bare));
  EXPECT_EQ(to_json_text(store_.read(kUser, kNote).value()->to_json()),
            R"({"version":1,"noteId":")" + std::string(kNote) + R"(","organizationId":")" + std::string(kOrg) +
                R"(","baseRevision":null,"contentHtml":"<p>a\nb</p>","updatedAt":"2026-12-18T10:00:00Z"})");
  EXPECT_EQ(store_.read(kUser, kNote).value(), bare);
}

TEST_F(DraftStoreTest, EverySpellingOfAnIdNamesOneFile) {
  const std::vector<std::string> spellings{
      "0F8E2A4C-91B3-4D6E-A7F0-5C3B2E1D9A88", "{0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88}",
      "urn:uuid:0f8e2a4c-91b3-4d6e-a7f0-5c3b2e1d9a88", "0f8e2a4c91b34d6ea7f05c3b2e1d9a88", std::string(kNote)};
  // The person's folder is named from an id too. It is asked for here in braces and capitals,
  // while the tree at the end must show the canonical form.
  const std::string user_upper = "{6C1F3B9E-2D4A-4E8B-9F1C-7A2B3C4D5E6F}";
  // Each of the five spellings is written once and then read through all five, so a spelling that
  // led to a file of its own would fail either a read here or the tree check after the loop.
  for (const auto& written : spellings) {
    ASSERT_TRUE(store_.write(user_upper, draft(written)));
    for (const auto& asked : spellings) {
      SCOPED_TRACE(written + " read as " + asked);
      const auto found = store_.read(kUser, asked);
      ASSERT_TRUE(found) << found.error().debug_string();
      ASSERT_TRUE(found.value());
      EXPECT_EQ(found.value()->note_id, written) << "kept as the front end sent it";
    }
  }
  EXPECT_EQ(tree(root_),
            (std::vector<std::string>{std::string(kUser), std::string(kUser) + "/" + std::string(kNote) + ".json"}));
}

// One limit of a note's text: the editor of the front end takes no edit past it, so a draft must hold
// a text of its length.
TEST(DraftLimit, IsTheEditorsLimitOfARichText) {
  // The number is taken from the front end's source text, so changing the limit on one side alone
  // fails this test.
  std::ifstream in(CORVELLA_EDITOR_LIMIT_SOURCE);
  const std::string source(std::istreambuf_iterator<char>(in), {});
  const std::string marker = "export const MAX_HTML_LENGTH = ";
  const auto at = source.find(marker);
  ASSERT_NE(at, std::string::npos) << CORVELLA_EDITOR_LIMIT_SOURCE;
  std::string digits;
  // Digit separators are dropped, so a source text of "1_000;" gives "1000". The value must be a
  // plain number: for "10 * 1000" stoull would stop after the 10 and the comparison would fail.
  for (auto i = at + marker.size(); i < source.size() && source[i] != ';'; ++i)
    if (source[i] != '_') digits += source[i];
  EXPECT_EQ(std::stoull(digits), kDraftContentLimit);
}

TEST_F(DraftStoreTest, LimitsCountCodePointsAndAreCheckedBeforeTheDiskIsTouched) {
  std::string four_byte_title;
  // Each of these characters takes four bytes in UTF-8, so the title is 2000 bytes but 500 code
  // points. A limit that counted bytes would refuse it.
  for (int i = 0; i < 500; ++i) four_byte_title += "\U0001F600";
  NoteDraft at_limit = draft();
  at_limit.title = four_byte_title;
  at_limit.content_html = std::string(kDraftContentLimit, 'x');
  NoteDraft title_over = at_limit;
  // One code point more, 501 in all, is over the limit.
  title_over.title = four_byte_title + "a";
  NoteDraft content_over = at_limit;
  content_over.content_html = std::string(kDraftContentLimit + 1, 'x');
  NoteDraft content_over_only = draft();
  content_over_only.title.reset();
  // The limit less one plus two letters is one code point too many. With the title absent, only
  // the content can be the cause of the refusal.
  content_over_only.content_html = std::string(kDraftContentLimit - 1, 'x') + "ää";

  // The refused writes come first, while the root does not exist yet; after a successful write the
  // check for untouched disk below would prove nothing.
  for (const auto* over : {&title_over, &content_over, &content_over_only}) {
    const auto refused = store_.write(kUser, *over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug_string(), "TooLarge");
  }
  EXPECT_FALSE(fs::exists(root_)) << "nothing was created";
  ASSERT_TRUE(store_.write(kUser, at_limit));
  // Reading it back also shows that a draft at both text limits stays within the size the store
  // accepts for a file.
  EXPECT_EQ(store_.read(kUser, kNote).value(), at_limit);
}

TEST_F(DraftStoreTest, FoldersArePrivateAfterEveryWriteAndDraftsOwnerOnly) {
  // The mask can be read only by setting it: this call expects 022 and leaves 0, and the next puts
  // 022 back. Under 022 a folder or file made with the usual modes would come out as 0755 or 0644,
  // so the private modes below must come from the store.
  ASSERT_EQ(::umask(0), 022);
  ::umask(022);
  // The folders are made beforehand and opened up, so the write has to tighten existing ones and
  // not merely create new ones with the right mode.
  fs::create_directories(person_);
  ::chmod(root_.c_str(), 0755);
  ::chmod(person_.c_str(), 0777);
  ASSERT_TRUE(store_.write(kUser, draft()));
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(mode_of(person_), 0700u);
  EXPECT_EQ(mode_of(person_ / (std::string(kNote) + ".json")), 0600u);

  ::chmod(person_.c_str(), 0750);
  // The folder was opened to 0750 in between. Replacing an existing draft must tighten it again,
  // just as the first write did.
  ASSERT_TRUE(store_.write(kUser, draft()));
  EXPECT_EQ(mode_of(person_), 0700u);
  EXPECT_EQ(mode_of(person_ / (std::string(kNote) + ".json")), 0600u);
  EXPECT_EQ(tree(person_), (std::vector<std::string>{std::string(kNote) + ".json"})) << "no temporary file stays";
}

TEST_F(DraftStoreTest, ClearRemovesTheDraftAndIsQuietTheSecondTime) {
  ASSERT_TRUE(store_.write(kUser, draft()));
  // The first round removes the file and the second finds none; both must succeed. The id is given
  // in capitals without hyphens, so clear has to reach the same file as the write did.
  for (int round = 0; round < 2; ++round) {
    const auto cleared = store_.clear(kUser, "0F8E2A4C91B34D6EA7F05C3B2E1D9A88");
    ASSERT_TRUE(cleared) << cleared.error().debug_string();
    // The result holds an optional: value() succeeds and is empty, since a missing draft is an
    // answer and not an error.
    EXPECT_FALSE(store_.read(kUser, kNote).value());
  }
  EXPECT_TRUE(fs::exists(person_)) << "the folder stays";
  // The nil UUID is accepted as an id. Its folder was never made, and clear treats that like a
  // missing draft.
  EXPECT_TRUE(store_.clear("00000000-0000-0000-0000-000000000000", kNote)) << "a person without drafts";
  EXPECT_TRUE(store_.list(kUser).value().empty());
}

TEST_F(DraftStoreTest, BadIdsAreRefusedAndTouchNothing) {
  // This is where "../../outside" leads from the person's folder, once ".json" is added. It holds
  // a valid record, so a store that joined the raw id to the path would read it successfully,
  // overwrite it or delete it, and one of the checks below would fail.
  const fs::path outside = dir_.path() / "outside.json";
  write_text(outside, to_json_text(draft().to_json()));
  struct Case {
    std::string user;
    std::string note;
    std::string organization;
    std::string kind;
  };
  const std::string user(kUser), note(kNote), org(kOrg);
  const std::vector<Case> cases{
      {"u-1", note, org, "user"},
      {"../" + user, note, org, "user"},
      {user, "../../outside", org, "note"},
      {user, "../" + note, org, "note"},
      {user, "", org, "note"},
      {user, note + "/..", org, "note"},
      {user, note, "org-1", "organization"},
  };
  // The kind in the expected error tells which of the three ids was refused; in each case the
  // other two are valid.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.note + " " + c.organization);
    const std::string expected = "InvalidId(\"" + c.kind + "\")";
    NoteDraft d = draft(c.note);
    d.organization_id = c.organization;
    EXPECT_EQ(store_.write(c.user, d).error().debug_string(), expected);
    if (c.kind == "organization") continue; // read and clear take no organisation
    EXPECT_EQ(store_.read(c.user, c.note).error().debug_string(), expected);
    EXPECT_EQ(store_.clear(c.user, c.note).error().debug_string(), expected);
    // list takes the person alone, so a bad note id has no part in it.
    if (c.kind == "user") {
      EXPECT_EQ(store_.list(c.user).error().debug_string(), expected);
    }
  }
  EXPECT_FALSE(fs::exists(root_));
  // The planted file is still the only entry, so no refused call left a folder or a temporary file
  // behind.
  EXPECT_EQ(tree(dir_.path()), (std::vector<std::string>{"outside.json"}));
}

TEST_F(DraftStoreTest, StoredFilesAreReadStrictlyAndListSkipsWhatItCannotRead) {
  ASSERT_TRUE(store_.write(kUser, draft()));
  const auto file = [&](std::string_view id) { return person_ / (std::string(id) + ".json"); };
  struct Case {
    std::string id;
    std::string text;
    std::string error; // debug form; "Io" alone: any Io
  };
  // A valid record under its own note id. With " x" appended it becomes a text with something
  // after the JSON; unchanged, it fills the file with the capital name below, where it would
  // appear as a second draft if list accepted that name.
  const std::string good = to_json_text(draft("11111111-1111-4111-8111-111111111111").to_json());
  // A version that is missing, negative or written as 1.0, or a text that is no object, is
  // reported as version 0. Broken JSON, a repeated key, a missing field and trailing text are Io.
  // The first record lacks most fields and is still UnknownVersion(2), so the version is judged
  // before the fields.
  const std::vector<Case> cases{
      {"21111111-1111-4111-8111-111111111111", R"({"version":2,"noteId":"n"})", "UnknownVersion(2)"},
      {"31111111-1111-4111-8111-111111111111", R"({"noteId":"n","organizationId":"o","updatedAt":"u"})",
       "UnknownVersion(0)"},
      {"41111111-1111-4111-8111-111111111111", R"({"version":1.0,"noteId":"n"})", "UnknownVersion(0)"},
      {"51111111-1111-4111-8111-111111111111", R"({"version":-1})", "UnknownVersion(0)"},
      {"61111111-1111-4111-8111-111111111111", "[1]", "UnknownVersion(0)"},
      {"71111111-1111-4111-8111-111111111111", "{not json", "Io"},
      {"81111111-1111-4111-8111-111111111111", R"({"version":1,"version":1,"noteId":"n"})", "Io"},
      {"91111111-1111-4111-8111-111111111111", R"({"version":1,"noteId":"n","organizationId":"o"})", "Io"},
      {"a1111111-1111-4111-8111-111111111111", good + " x", "Io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(file(c.id), c.text);
    const auto read = store_.read(kUser, c.id);
    ASSERT_FALSE(read);
    // Compares only as many characters as the expected text has: "Io" accepts any message after
    // it, while "UnknownVersion(2)" also pins the number.
    EXPECT_EQ(read.error().debug_string().substr(0, c.error.size()), c.error);
  }
  // Passed over without a word: temporary files, capitals, hidden names without another dot.
  write_text(person_ / (std::string(kNote) + ".tmp"), "{");
  // These names must stay out of the warnings as well as out of the list; the exact count below
  // would be too high if one of them were opened and reported.
  write_text(person_ / ("." + std::string(kNote) + ".json.tmp-x"), "{");
  write_text(person_ / "B1111111-1111-4111-8111-111111111111.JSON", good);
  write_text(person_ / ".DS_Store", "x");
  write_text(person_ / "README", "x");
  // Skipped with a warning: a folder whose name ends in ".json".
  fs::create_directory(person_ / "folder.json");

  // Starts after the single reads above, so that the count concerns the listing.
  test::LogCapture log;
  const auto listed = store_.list(kUser);
  ASSERT_TRUE(listed) << listed.error().debug_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0), draft());
  const std::string text = log.text();
  std::size_t warnings = 0;
  // Each search starts one character after the last match, which counts every occurrence once.
  for (auto at = text.find("[DRAFT] skipping an unreadable draft file: "); at != std::string::npos;
       at = text.find("[DRAFT] skipping an unreadable draft file: ", at + 1))
    ++warnings;
  // Nine case files and the folder make ten warnings.
  EXPECT_EQ(warnings, cases.size() + 1) << text;
  EXPECT_NE(text.find("file: UnknownVersion(2)"), std::string::npos) << text;
  EXPECT_NE(text.find("file: Io(\"Is a directory\")"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(kUser)), std::string::npos) << "no ids in the log";
}

TEST_F(DraftStoreTest, AFifoALinkAndAnOversizedFileAreRefusedWithoutWaiting) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(store_.write(kUser, draft()));
  const auto file = [&](std::string_view id) { return person_ / (std::string(id) + ".json"); };
  struct Case {
    std::string id;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const std::vector<Case> cases{
      {"c1111111-1111-4111-8111-111111111111", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "Io(\"the draft file is not a regular file\")"},
      {"d1111111-1111-4111-8111-111111111111", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
       "Io(\"the draft file is a link\")"},
      {"e1111111-1111-4111-8111-111111111111",
       [](const fs::path& path) {
         write_text(path, "{");
         // Extending the file sets its size without writing that many bytes: the test gets a file
         // one byte over the limit and needs no buffer of that length.
         ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kDraftFileLimit) + 1), 0);
       },
       "Io(\"the draft file is larger than " + std::to_string(kDraftFileLimit) + " bytes\")"},
  };
  // All three are planted before the first read, because the listing at the end has to get past
  // each of them as well.
  for (const auto& c : cases) c.make(file(c.id));
  // No writer ever opens the FIFO and /dev/zero never ends: a read that waited for either would not
  // come back, so each runs apart and must answer.
  for (const auto& c : cases) {
    auto read = std::async(std::launch::async, [&] { return store_.read(kUser, c.id); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << c.error;
    const auto answer = read.get();
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error().debug_string(), c.error);
  }
  auto listed = std::async(std::launch::async, [&] { return store_.list(kUser); });
  ASSERT_EQ(listed.wait_for(10s), std::future_status::ready);
  const auto drafts = listed.get();
  ASSERT_TRUE(drafts);
  // The ordinary draft is still listed, so one file that cannot be read does not cost the person
  // the others.
  EXPECT_EQ(*drafts, std::vector<NoteDraft>{draft()});
}

TEST_F(DraftStoreTest, AWriteUnderAFileSizeLimitFailsAndKeepsTheSavedDraft) {
  ASSERT_TRUE(store_.write(kUser, draft()));
  // A file-size limit holds for the whole process, and a lowered hard limit cannot be raised again
  // without privileges, so it is set in a child process. The body answers with a description of
  // what went wrong, or an empty text when all is well.
  const auto run = test::run_in_child([&]() -> std::string {
    // As the program does at start; without it the write below would end this process.
    ignore_file_size_signal();
    // Soft and hard limit are both 64 bytes, far less than the 1000 characters of content below.
    // The limit stops writing and not reading, so the longer draft saved before can still be read.
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no file-size limit could be set";
    NoteDraft longer = draft();
    longer.content_html = std::string(1000, 'x');
    const auto written = store_.write(kUser, longer);
    if (written) return "the write passed the limit";
    // The cause is checked too: a write that failed for some other reason would show nothing about
    // the limit.
    if (written.error().debug_string().find("too large") == std::string::npos)
      return "failed otherwise: " + written.error().debug_string();
    const auto kept = store_.read(kUser, kNote);
    // Three outcomes count as a loss: the read fails, it finds no draft, or it finds one that
    // differs from the draft saved at the start.
    if (!kept || !*kept || **kept != draft()) return "the saved draft was lost";
    if (tree(person_) != std::vector<std::string>{std::string(kNote) + ".json"}) return "a temporary file was left";
    return "";
  });
  EXPECT_EQ(run.failure, "");
}

TEST_F(DraftStoreTest, AWriteUnderAFileSizeLimitFailsEvenWhereNobodyIgnoredTheSignal) {
  ASSERT_TRUE(store_.write(kUser, draft()));
  const auto run = test::run_in_child([&]() -> std::string {
    // The signal's default action ends the process at the first byte past the limit (as `ulimit -f` does
    // to a program that never set it aside): the write itself must keep it from doing so.
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no file-size limit could be set";
    NoteDraft longer = draft();
    longer.content_html = std::string(1000, 'y');
    // The second attempt shows that the protection holds for each write: if it covered only the
    // first one, the signal would end the child here.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto written = store_.write(kUser, longer);
      if (written) return "the write passed the limit";
      if (written.error().debug_string().find("too large") == std::string::npos)
        return "failed otherwise: " + written.error().debug_string();
    }
    const auto kept = store_.read(kUser, kNote);
    if (!kept || !*kept || **kept != draft()) return "the saved draft was lost";
    if (tree(person_) != std::vector<std::string>{std::string(kNote) + ".json"}) return "a temporary file was left";
    return "";
  });
  EXPECT_EQ(run.failure, "");
}

TEST_F(DraftStoreTest, ConcurrentWritersOfOneNoteNeverShowATornOrMixedDraft) {
  constexpr int kWriters = 16;
  constexpr int kWritesEach = 1000;
  // Each writer's drafts are its own and of a size that a torn or mixed file would show.
  const auto draft_of = [](int writer, int round) {
    NoteDraft d = draft();
    d.title = "writer " + std::to_string(writer) + " round " + std::to_string(round);
    // Length and letter both depend on the writer: writer 0 has 2000 times "a", writer 15 has 6500
    // times "p". A file put together from two writers' drafts would match neither.
    d.content_html = std::string(2000 + writer * 300, static_cast<char>('a' + writer));
    // Carries writer and round in one number: writer 3 in round 42 gives 300042, which the reader
    // splits again. This needs rounds below 100000; here they end at 999.
    d.base_revision = writer * 100000 + round;
    return d;
  };
  // A draft must be there before the loop starts, since every read in it is required to find one.
  ASSERT_TRUE(store_.write(kUser, draft_of(0, 0)));

  std::atomic<int> writers_done{0};
  std::atomic<int> failures{0};
  // Declared after the counters and `draft_of`, which the threads use. If an ASSERT below leaves
  // the test early, the threads are joined before those are destroyed.
  std::vector<std::jthread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < kWritesEach; ++round) {
        // The writers only count their failures; the test's own thread checks the sum once they
        // have ended.
        if (!store_.write(kUser, draft_of(w, round))) ++failures;
      }
      ++writers_done;
    });
  }
  int reads = 0;
  // Reads for as long as a writer is at work; the second condition gives one read even if all of
  // them finish first.
  while (writers_done.load() < kWriters || reads == 0) {
    const auto read = store_.read(kUser, kNote);
    ASSERT_TRUE(read) << read.error().debug_string();
    ASSERT_TRUE(read.value());
    const NoteDraft& seen = **read;
    // Writer and round come from the draft just read. The whole draft is rebuilt from them and
    // compared, so title, content and number must all stem from the same write.
    const int writer = static_cast<int>(*seen.base_revision / 100000);
    const int round = static_cast<int>(*seen.base_revision % 100000);
    ASSERT_EQ(seen, draft_of(writer, round));
    ++reads;
  }
  // Destroying a jthread joins it, so no thread is left when the counter and the folder are
  // checked.
  writers.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(tree(person_), (std::vector<std::string>{std::string(kNote) + ".json"})) << "no temporary file stays";
}

} // namespace
} // namespace corvella::notes
