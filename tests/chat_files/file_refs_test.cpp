// The table of dropped files on the test's own clocks: ids, reuse by content, binding, the idle purge,
// the cap per surface, the preview, and paths that must never block a registration.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "chat_files/file_refs.hpp"
#include "config/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/encoding.hpp"

namespace corvella::chat_files {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Clocks the test moves by hand: the uptime clock and a wall clock that advances one nanosecond per
// reading, so every new id differs unless a test wants them equal.
struct TestClocks {
  // Starts well above zero, so a test can also move the clock backwards.
  Clock::time_point uptime{std::chrono::hours(1000)};
  SystemTime wall{std::chrono::seconds(1'700'000'000)};
  // When false, readings repeat and two new entries would derive the same id.
  bool wall_ticks = true;

  // Both functions capture this object, so it has to outlive the table that receives them and must
  // not move. In return, a change to uptime or wall is seen at the table's next reading.
  RefClocks clocks() {
    return RefClocks{[this] { return uptime; },
                     [this] {
                       // The value is taken before the clock advances, so the first reading is
                       // exactly the starting time.
                       const SystemTime now = wall;
                       if (wall_ticks) wall += std::chrono::nanoseconds(1);
                       return now;
                     }};
  }
};

class FileRefs : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    // An existing file of that name is overwritten, and the stream closes within the statement, so
    // the content is on hand for the next read.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // A file of `size` bytes that starts like a PDF (sparse, so 10 MiB costs nothing).
  std::string pdf_of_size(const std::string& name, std::uint64_t size) {
    const std::string path = write(name, "%PDF-1.7\n");
    // Extending the file leaves a hole that reads as zeros behind the nine-byte header. A size
    // below nine would cut the header itself.
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  }

  // Registers, expecting no file to change while it is read.
  std::vector<FileRef> register_ok(const std::vector<std::string>& paths, const std::string& surface) {
    auto registered = table_.register_paths(paths, surface);
    EXPECT_TRUE(registered) << registered.error().name << " changed while read";
    return registered ? std::move(registered).value() : std::vector<FileRef>{};
  }

  testing_support::TempDir dir_;
  TestClocks time_;
  // Declared after time_, because its clocks point into that object.
  FileRefTable table_{time_.clocks()};
};

TEST(RefIds, AreDerivedFromTheWallClock) {
  struct Case {
    SystemTime wall;
    std::string id;
  };
  // The id depends on nothing but the time passed in. Times before the epoch, even by one
  // nanosecond, all give fr_0, so the derivation alone does not guarantee distinct ids; the table
  // has to handle collisions.
  const Case cases[] = {
      {SystemTime(std::chrono::seconds(1'700'000'000)), "fr_a29ec5000000"},
      {SystemTime(std::chrono::seconds(1)), "fr_7f4a7c150000"},
      {SystemTime(std::chrono::seconds(-5)), "fr_0"},
      {SystemTime(std::chrono::nanoseconds(-1)), "fr_0"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_ref_id(c.wall), c.id) << c.wall.time_since_epoch().count();
}

TEST_F(FileRefs, ACollidingIdIsDerivedAgainNeverShared) {
  time_.wall_ticks = false;
  // The contents differ on purpose: equal contents on one surface would reuse the first entry and
  // no collision would arise.
  const std::string a = write("a.txt", "one"), b = write("b.txt", "two");
  const auto refs = register_ok({a, b}, "s");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].ref_id, derive_ref_id(time_.wall));
  EXPECT_NE(refs[1].ref_id, refs[0].ref_id);
  // With the clock frozen both files derive the same id, so the second is derived again with 1 as
  // the extra argument. The test can recompute both because the reading never changed.
  EXPECT_EQ(refs[1].ref_id, derive_ref_id(time_.wall, 1));
  EXPECT_EQ(table_.peek(refs[0].ref_id), a);
  EXPECT_EQ(table_.peek(refs[1].ref_id), b);
}

TEST_F(FileRefs, NamesAndSizes) {
  const std::string file = write("Formular A.pdf", "%PDF-1.4 twelve");
  std::filesystem::create_directory(dir_.path() / "folder");
  struct Case {
    std::string path;
    std::string name;
  };
  // A trailing "/" or "/./" is ignored, so the folder keeps its name. Paths without a usable last
  // component, such as "/", "." and "a/..", are kept whole, and a missing file is registered all
  // the same.
  const Case cases[] = {
      {file, "Formular A.pdf"},
      {(dir_.path() / "folder").string() + "/", "folder"},
      {(dir_.path() / "folder").string() + "/./", "folder"},
      {"", ""},
      {"/", "/"},
      {".", "."},
      {"a/..", "a/.."},
      {"missing.pdf", "missing.pdf"},
  };
  for (const auto& c : cases) {
    const auto ref = register_ok({c.path}, "names").front();
    EXPECT_EQ(ref.name, c.name) << c.path;
  }
  const auto ref = register_ok({file}, "sizes").front();
  // 8 bytes of header, a blank and the six letters of the last word make 15.
  EXPECT_EQ(ref.bytes, 15u);
  EXPECT_EQ(to_json_text(ref.to_json()), R"({"ref_id":")" + ref.ref_id + R"(","name":"Formular A.pdf","bytes":15})");
}

TEST_F(FileRefs, SameContentOnTheSameSurfaceReusesTheUnboundReference) {
  const std::string first = write("first.pdf", "%PDF-same"), second = write("second.pdf", "%PDF-same");
  const auto a = register_ok({first}, "chat-input").front();
  // Moves the clock so that a renewed entry can be told from an untouched one.
  time_.uptime += 10s;
  const auto b = register_ok({second}, "chat-input").front();
  EXPECT_EQ(b.ref_id, a.ref_id);
  EXPECT_EQ(b.name, "second.pdf") << "each file keeps its own name";
  {
    // The inner block ends the lock before the next registration starts.
    auto locked = table_.lock();
    EXPECT_EQ(locked.size(), 1u);
    EXPECT_EQ(locked.find(a.ref_id)->path, first) << "the entry keeps the first path";
    EXPECT_EQ(locked.find(a.ref_id)->last_used, time_.uptime) << "reuse renews the entry";
  }
  // A path given twice in one call answers the same id twice.
  const auto twice = register_ok({first, first}, "other");
  // The surface is new, so the first path creates the entry and the second finds it within the
  // same call.
  EXPECT_EQ(twice[0].ref_id, twice[1].ref_id);

  // Another surface, or a bound reference, gets a new id.
  const auto elsewhere = register_ok({second}, "notes-panel").front();
  EXPECT_NE(elsewhere.ref_id, a.ref_id);
  // Binding takes the entry out of reuse. Otherwise a later drop of the same content would receive
  // an id that belongs to chat-1 and be refused in any other chat.
  ASSERT_TRUE(table_.resolve(a.ref_id, "chat-1"));
  const auto after_binding = register_ok({second}, "chat-input").front();
  EXPECT_NE(after_binding.ref_id, a.ref_id);

  // A path that cannot be read is never reused by content.
  const auto gone1 = register_ok({"/nonexistent/x.pdf"}, "chat-input").front();
  const auto gone2 = register_ok({"/nonexistent/x.pdf"}, "chat-input").front();
  // Without a content hash there is nothing to compare, so even the same path gets two entries.
  // Both are registered with 0 bytes and no error.
  EXPECT_NE(gone1.ref_id, gone2.ref_id);
  EXPECT_EQ(gone1.bytes, 0u);
  auto locked = table_.lock();
  EXPECT_FALSE(locked.find(gone1.ref_id)->content_hash);
  EXPECT_FALSE(locked.find(gone1.ref_id)->is_pdf);
}

TEST_F(FileRefs, TheFirstResolveBindsAndOtherChatsAreRefused) {
  const std::string path = write("a.pdf", "%PDF-a");
  const auto ref = register_ok({path}, "s").front();
  // The first call binds the entry to chat-A, and the second shows that the same chat can resolve
  // it again.
  EXPECT_EQ(table_.resolve(ref.ref_id, "chat-A"), path);
  EXPECT_EQ(table_.resolve(ref.ref_id, "chat-A"), path);
  EXPECT_EQ(table_.resolve(ref.ref_id, "chat-B"), std::nullopt);
  EXPECT_EQ(table_.peek(ref.ref_id), path) << "peek neither checks nor sets the binding";
  // The refused attempt by chat-B did not change the binding.
  EXPECT_EQ(table_.lock().find(ref.ref_id)->chat, "chat-A");
  EXPECT_EQ(table_.resolve("fr_unknown", "chat-A"), std::nullopt);
  EXPECT_EQ(table_.peek("fr_unknown"), std::nullopt);
}

TEST_F(FileRefs, AnEntryIdleFor14400WholeSecondsIsPurgedByTheNextOperation) {
  const std::string path = write("a.txt", "a");
  struct Case {
    Clock::duration idle;
    bool kept;
  };
  // Idle time is counted in whole seconds: 14399.999 s counts as 14399 and the entry stays, while
  // exactly 14400 s, four hours, is already too old.
  const Case cases[] = {
      {14399s + 999ms, true},
      {14400s, false},
      {14400s + 1ns, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own table, so an entry purged or renewed in one cannot affect the next.
    FileRefTable table(time_.clocks());
    const auto ref = table.register_paths({path}, "s").value().front();
    const auto start = time_.uptime;
    time_.uptime += c.idle;
    // Taking the lock and asking for the size does not purge, so an expired entry is still counted
    // here.
    EXPECT_EQ(table.lock().size(), 1u) << "nothing purges without an operation";
    // The lookup purges first and then searches, so an expired entry is gone rather than renewed.
    EXPECT_EQ(table.peek(ref.ref_id).has_value(), c.kept) << c.idle.count();
    // Puts the shared clock back, so each case starts at the same reading.
    time_.uptime = start;
  }
  // Every purging operation purges; the releases do not.
  FileRefTable table(time_.clocks());
  ASSERT_TRUE(table.register_paths({path}, "s"));
  time_.uptime += 14400s;
  EXPECT_EQ(table.lock().release_ids({"fr_other"}), 0u);
  EXPECT_EQ(table.lock().size(), 1u);
  // Without ids and without readiness the answer is empty, but the purge still takes place.
  table.actions_for({}, false);
  EXPECT_EQ(table.lock().size(), 0u);
}

TEST_F(FileRefs, TheCapEvictsTheLeastRecentlyUsedUnboundThenBoundEntryOfThatSurfaceOnly) {
  auto add = [&](const std::string& name, const std::string& surface) {
    // The name doubles as the content, so no two files are alike and none reuses another's entry.
    const auto id = register_ok({write(name, name)}, surface)[0].ref_id;
    return id;
  };
  // The oldest entry is bound; the next one is the least recently used unbound one.
  std::vector<std::string> ids;
  ids.push_back(add("f0", "s"));
  // Binds f0 while it is also the oldest entry, so the eviction below has to choose between age
  // and binding.
  ASSERT_TRUE(table_.resolve(ids[0], "chat"));
  for (std::size_t i = 1; i < kRefsPerSurface; ++i) {
    time_.uptime += 1s;
    ids.push_back(add("f" + std::to_string(i), "s"));
  }
  // The surface s is now exactly full. This entry goes to another surface and must not count
  // towards its cap.
  const auto other = add("o", "t");
  time_.uptime += 1s;
  // One entry over the cap: f1 goes, since f0 is older but bound.
  const auto fresh = add("new", "s");
  {
    auto locked = table_.lock();
    EXPECT_EQ(locked.find(ids[1]), nullptr) << "least recently used unbound entry evicted";
    EXPECT_NE(locked.find(ids[0]), nullptr) << "the bound one stays while unbound ones remain";
    EXPECT_NE(locked.find(ids[2]), nullptr);
    EXPECT_NE(locked.find(fresh), nullptr);
    EXPECT_NE(locked.find(other), nullptr) << "other surfaces are never counted or evicted";
    // A full surface s plus the single entry on t.
    EXPECT_EQ(locked.size(), kRefsPerSurface + 1);
  }

  // Every other entry of the surface bound: the least recently used bound one goes (ids[0], bound
  // before all others were used).
  for (std::size_t i = 2; i < kRefsPerSurface; ++i) ASSERT_TRUE(table_.resolve(ids[i], "chat"));
  // After this the surface has no unbound entry left.
  ASSERT_TRUE(table_.resolve(fresh, "chat"));
  time_.uptime += 1s;
  // The new entry is now the only unbound one, yet it stays, because a registration never evicts
  // its own last reference. The choice falls on the bound entries, and ids[0] was used longest
  // ago.
  const auto last = add("last", "s");
  auto locked = table_.lock();
  EXPECT_EQ(locked.find(ids[0]), nullptr);
  EXPECT_NE(locked.find(ids[2]), nullptr);
  EXPECT_NE(locked.find(last), nullptr);
  EXPECT_EQ(locked.size(), kRefsPerSurface + 1);
}

TEST_F(FileRefs, TheRegistrationsLastReferenceIsNeverEvicted) {
  // The new entry is the least recently used unbound one of a full surface (its clock reading lies
  // before all others), yet it stays and the next oldest goes.
  std::vector<std::string> ids;
  // Fills the surface exactly to its cap, one second apart, so ids[0] is the least recently used
  // of these.
  for (std::size_t i = 0; i < kRefsPerSurface; ++i) {
    time_.uptime += 1s;
    ids.push_back(register_ok({write("g" + std::to_string(i), "g" + std::to_string(i))}, "s")[0].ref_id);
  }
  // Going back an hour gives the next entry an older reading than those registered before it.
  time_.uptime -= std::chrono::hours(1);
  const auto last = register_ok({write("late", "late")}, "s")[0].ref_id;
  auto locked = table_.lock();
  EXPECT_NE(locked.find(last), nullptr);
  EXPECT_EQ(locked.find(ids[0]), nullptr);
  // One entry went for the one that came, so the cap still holds.
  EXPECT_EQ(locked.size(), kRefsPerSurface);
}

TEST_F(FileRefs, ActionsApplyToMessageAddressesAndHeldPdfsOnlyWhenReady) {
  const auto text = register_ok({write("notes.txt", "plain")}, "s")[0].ref_id;
  const auto pdf = register_ok({write("form.pdf", "%PDF-1.7")}, "s")[0].ref_id;
  // Covers the four kinds of id: a held text file, a held PDF, a message address and an id the
  // table does not know.
  const std::vector<std::string> ids = {text, pdf, "msg:m1:0", "fr_unknown"};
  EXPECT_TRUE(table_.actions_for(ids, false).empty());
  const auto actions = table_.actions_for(ids, true);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(to_json_text(actions[0].to_json()),
            R"({"id":"vireon.import_forms","integration":"vireon","label_key":)"
            R"("localActions.fileActions.vireon.import_forms","ref_ids_applicable":[")" +
                pdf + R"(","msg:m1:0"]})");
  // An action that applies to no file is left out entirely, not offered with an empty list.
  EXPECT_TRUE(table_.actions_for({text}, true).empty());
  EXPECT_FALSE(table_.lock().find(pdf)->chat) << "the test looks at no binding";
}

TEST_F(FileRefs, PreviewReasonsAndTheTenMebibyteBoundary) {
  // The upper-case ending checks that the file type is recognised whatever its case.
  const std::string small = write("Brief.PDF", "%PDF-1.7 body");
  const std::string docx = write("Vertrag.docx", "PK\x03\x04");
  // The limit is inclusive: exactly kPreviewLimit bytes can be shown, one more is too large.
  const std::string at_limit = pdf_of_size("limit.pdf", kPreviewLimit);
  const std::string over = pdf_of_size("over.pdf", kPreviewLimit + 1);
  std::filesystem::create_directory(dir_.path() / "ordner.pdf");
  ::symlink("/dev/zero", (dir_.path() / "zero.pdf").c_str());
  struct Case {
    std::string path;
    std::string status;
    std::string detail; // reason, or media type
  };
  // The ending decides, not the content: ".pdf" begins with a dot and so has no ending despite its
  // PDF header, "ends." has an empty one, and README has none. A missing file, a folder and a link
  // to a device have a fitting ending but are not readable files.
  const Case cases[] = {
      {small, "ready", "application/pdf"},
      {docx, "ready", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {at_limit, "ready", "application/pdf"},
      {over, "unavailable", "too_large"},
      {pdf_of_size("eleven.pdf", 11 * 1024 * 1024), "unavailable", "too_large"},
      {write(".pdf", "%PDF-"), "unavailable", "not_previewable"},
      {write("ends.", "x"), "unavailable", "not_previewable"},
      {write("README", "x"), "unavailable", "not_previewable"},
      {write("bild.png", "x"), "unavailable", "not_previewable"},
      {(dir_.path() / "missing.pdf").string(), "unavailable", "unreadable"},
      {(dir_.path() / "ordner.pdf").string(), "unavailable", "unreadable"},
      {(dir_.path() / "zero.pdf").string(), "unavailable", "unreadable"},
  };
  for (const auto& c : cases) {
    const auto ref = register_ok({c.path}, "preview")[0];
    // Reading also binds the entry to "chat". That keeps the three files with content "x" apart:
    // an unbound entry would be reused by the next one and keep the first file's path.
    const Json answer = Json(table_.lock().read_for_display(ref.ref_id, "chat").to_json());
    EXPECT_EQ(answer["status"], c.status) << c.path;
    // With "" as the default, a missing key shows up as a mismatch instead of an exception.
    EXPECT_EQ(answer.value(c.status == "ready" ? "media_type" : "reason", ""), c.detail) << c.path;
  }
  // A new surface gives the file a fresh, unbound entry, whatever the loop above did with it.
  const auto ref = register_ok({small}, "one")[0];
  EXPECT_EQ(to_json_text(table_.lock().read_for_display(ref.ref_id, "chat").to_json()),
            R"({"status":"ready","name":"Brief.PDF","media_type":"application/pdf","base64":")" +
                base64_encode("%PDF-1.7 body") + R"("})");
  // The read just above bound the entry to "chat", so a second chat is refused.
  EXPECT_EQ(to_json_text(table_.lock().read_for_display(ref.ref_id, "another chat").to_json()),
            R"({"status":"unavailable","reason":"not_held"})");
  const auto limit_ref = register_ok({at_limit}, "size")[0];
  const auto contents = table_.lock().read_for_display(limit_ref.ref_id, "chat");
  // Decoding the answer shows that a file at the limit arrives whole and is not cut.
  EXPECT_EQ(base64_decode(std::get<RefContents::Ready>(contents.state).base64)->size(), kPreviewLimit);
}

TEST_F(FileRefs, AFifoADeviceAndAFolderNeverBlockARegistration) {
  // Opening a FIFO for reading normally waits until someone opens it for writing; the .pdf ending
  // makes it look like a file worth reading.
  const auto fifo = dir_.path() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::symlink("/dev/zero", (dir_.path() / "zero").c_str());
  std::filesystem::create_directory(dir_.path() / "folder");
  const std::vector<std::string> paths = {fifo.string(), (dir_.path() / "zero").string(),
                                          (dir_.path() / "folder").string()};
  // No writer ever opens the FIFO, and /dev/zero never ends: a registration that read either would
  // never come back.
  auto registered = std::async(std::launch::async, [&] {
    auto refs = register_ok(paths, "drop");
    auto preview = table_.lock().read_for_display(refs[0].ref_id, "chat");
    return std::pair{refs, preview};
  });
  // Running the work on another thread lets the test put a time limit on it and report a hang as a
  // failure.
  ASSERT_EQ(registered.wait_for(30s), std::future_status::ready) << "a registration blocked";
  const auto [refs, preview] = registered.get();
  ASSERT_EQ(refs.size(), 3u);
  auto locked = table_.lock();
  for (const auto& ref : refs) {
    // All three are registered, but without a hash, so none can be reused by content. The FIFO is
    // not taken for a PDF in spite of its name.
    EXPECT_FALSE(locked.find(ref.ref_id)->content_hash) << ref.name;
    EXPECT_FALSE(locked.find(ref.ref_id)->is_pdf) << ref.name;
  }
  EXPECT_EQ(preview, (RefContents{RefContents::Unavailable{"unreadable"}}));
}

// Whether this process holds `path` open (a registration reading it).
bool held_open(const std::filesystem::path& path) {
  // With an error code the listing does not throw: if the folder cannot be opened, the loop has no
  // entries and the answer is false.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // Each entry there is a link to the file behind a descriptor. One that closes in the meantime
    // yields an empty path and simply does not match. The comparison is on the exact path, so the
    // caller has to pass it without links or relative parts.
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) return true;
  }
  return false;
}

TEST_F(FileRefs, ALookupAnswersWhileAHugeFileIsReadForItsRegistration) {
  // Registered beforehand, so there is an entry to look up while the other thread is busy.
  const auto held = register_ok({write("held.pdf", "%PDF-1.7\n")}, "chat-input").front();
  const std::filesystem::path huge = pdf_of_size("huge.pdf", 2ull << 30); // 2 GiB, sparse
  auto registering = std::async(std::launch::async, [&] { return table_.register_paths({huge.string()}, "drop"); });
  // Waits until the file is really open, so that the lookup below falls into the time of the read.
  ASSERT_TRUE(test::eventually([&] { return held_open(huge); }, 10s)) << "the registration never read the file";

  const auto asked = std::chrono::steady_clock::now();
  const auto found = table_.peek(held.ref_id);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(found);
  // A lookup that had to wait for the whole 2 GiB read would be expected to exceed this limit, so
  // hashing must not happen while the table is locked.
  EXPECT_LT(waited, 50ms);
  // Proves that the registration was still running. Had it already finished, a quick lookup would
  // say nothing about locking.
  EXPECT_EQ(registering.wait_for(0s), std::future_status::timeout) << "the read ended before the lookup";

  // Waits for the read to end; the entry must then be complete, with size, hash and PDF mark.
  auto refs = registering.get();
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ(refs->front().bytes, 2ull << 30);
  EXPECT_TRUE(table_.lock().find(refs->front().ref_id)->is_pdf);
  EXPECT_TRUE(table_.lock().find(refs->front().ref_id)->content_hash);
}

TEST_F(FileRefs, AFileThatChangesWhileItIsReadIsRefused) {
  const std::filesystem::path growing = pdf_of_size("growing.pdf", 2ull << 30);
  auto registering = std::async(std::launch::async, [&] { return table_.register_paths({growing.string()}, "drop"); });
  ASSERT_TRUE(test::eventually([&] { return held_open(growing); }, 10s)) << "the registration never read the file";
  // Appends four bytes while the other thread reads, and closes the stream at once. The wait above
  // matters: a change made before the file was opened would just be part of its content.
  std::ofstream(growing, std::ios::binary | std::ios::app) << "more";

  const auto refs = registering.get();
  ASSERT_FALSE(refs);
  // The error carries the file's name without its folders.
  EXPECT_EQ(refs.error().name, "growing.pdf");
  // The refusal comes before anything is stored, so no entry with a stale size or hash stays
  // behind.
  EXPECT_EQ(table_.lock().size(), 0u);
}

TEST_F(FileRefs, ReleasesByIdAndBySurfaceTakeBoundEntriesToo) {
  const auto a = register_ok({write("a", "a")}, "s")[0].ref_id;
  const auto b = register_ok({write("b", "b")}, "s")[0].ref_id;
  const auto c = register_ok({write("c", "c")}, "t")[0].ref_id;
  ASSERT_TRUE(table_.resolve(b, "chat"));
  // Only entries that existed are counted, so the unknown id adds nothing and releasing the same
  // id again gives 0.
  EXPECT_EQ(table_.lock().release_ids({a, "fr_none"}), 1u);
  EXPECT_EQ(table_.lock().release_ids({a}), 0u);
  EXPECT_EQ(table_.lock().release_surface("s"), 1u) << "the bound entry goes too";
  // The entry on surface t is untouched by the release of s.
  EXPECT_EQ(table_.peek(c), (dir_.path() / "c").string());
}

} // namespace
} // namespace corvella::chat_files
