// Inspection of dropped paths and referenced files as form candidates: folder trees built in a
// temporary folder, single files at the size limit, special files, and references through the
// commands against the fake backend.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "chat_files/file_refs.hpp"
#include "config/credentials.hpp"
#include "config/temp_dir.hpp"
#include "forms/pdf_inspection.hpp"
#include "services/services_support.hpp"
#include "support/file_privileges.hpp"
#include "support/log_capture.hpp"
#include "util/encoding.hpp"

namespace corvella::forms {
namespace {

namespace fs = std::filesystem;

// Nine bytes, enough to be recognised as a PDF by its start; the sizes expected below are derived
// from this length.
const std::string kPdf = "%PDF-1.7\n";

class PdfIntakeTest : public ::testing::Test {
 protected:
  // Creates the parent folders as needed, so a test can lay out a tree just by naming its files.
  fs::path touch(const fs::path& relative, std::string_view content) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path folder(const fs::path& relative) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path);
    return path;
  }
  // Only builds the path and creates nothing, which lets a test name something that does not
  // exist.
  std::string at(const fs::path& relative) const { return (dir_.path() / relative).string(); }

  testing_support::TempDir dir_;
};

// name, summary (or "" for a file record) of each record.
std::vector<std::pair<std::string, std::string>> shape(const std::vector<PdfInspection>& records) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : records) out.emplace_back(r.name, r.summary.value_or(""));
  return out;
}

using Shape = std::vector<std::pair<std::string, std::string>>;

// All the trees are built first and then inspected one folder at a time, so a tree must hold
// nothing that is meant for another row.
TEST_F(PdfIntakeTest, FolderTreesAnswerTheirPdfsAndNotes) {
  // 51 PDFs: 50 inspected in natural order, then the limit note.
  for (int i = 1; i <= 51; ++i) touch(fs::path("many") / ("Form " + std::to_string(i) + ".pdf"), kPdf);
  // Natural order, and the signature rather than the extension decides.
  touch("mixed/form 10.pdf", kPdf);
  touch("mixed/Form 2.pdf", kPdf);
  touch("mixed/Form 1.pdf", kPdf);
  // These two files have swapped roles: the one named .pdf lacks the signature and is ignored, the
  // one named .bin has it and is listed.
  touch("mixed/scan.pdf", "not a pdf");
  touch("mixed/scan.bin", kPdf);
  touch("text_only/readme.txt", "hello");
  folder("empty");
  // One file more than the 2000 a folder may hold; the answer is then a single note with no file
  // records.
  for (int i = 0; i < 2001; ++i) touch(fs::path("huge") / ("f" + std::to_string(i) + ".txt"), "");
  // Hidden files are passed over entirely. The 3000 of them neither trip the folder limit nor show
  // up in the count of ignored files, and the one visible PDF is still found.
  for (int i = 0; i < 3000; ++i) touch(fs::path("hidden") / (".h" + std::to_string(i)), "");
  touch("hidden/only.pdf", kPdf);
  fs::path deep = "deep";
  // Each level has its own PDF, so the result shows exactly where the walk stops: levels 1 to 16
  // are listed and level 17 is not.
  for (int level = 1; level <= 17; ++level) {
    deep /= "d" + std::to_string(level);
    touch(deep / ("level" + std::to_string(level) + ".pdf"), kPdf);
  }
  touch("links/real.pdf", kPdf);
  // Inside a folder a link is left out without a note, so the same PDF is not listed twice. A link
  // that is dropped directly is followed, as the next test shows.
  fs::create_symlink(at("many/Form 1.pdf"), at("links/link.pdf"));

  struct Case {
    std::string folder;
    Shape expected;
  };
  Shape many;
  for (int i = 1; i <= 50; ++i) many.emplace_back("Form " + std::to_string(i) + ".pdf", "");
  // 51 files less the 50 taken leaves 1 in the note, which stands after the files and has no name.
  many.emplace_back("", "1 more PDF(s) not included \u2014 one import takes at most 50");
  Shape deep_shape;
  for (int level = 1; level <= 16; ++level) deep_shape.emplace_back("level" + std::to_string(level) + ".pdf", "");
  std::string deep_label = "deep";
  for (int level = 1; level <= 17; ++level) deep_label += "/d" + std::to_string(level);
  // The note about the depth comes ahead of the files and is named by the path from the dropped
  // folder down to the one that was not entered.
  deep_shape.insert(deep_shape.begin(), {deep_label, "folder_too_deep:16"});

  // Names sort by the value of their numbers and without regard to case, so "form 10.pdf" follows
  // "Form 2.pdf". Notes that count files come last, with an empty name.
  const Case cases[] = {
      {"many", many},
      {"mixed",
       {{"Form 1.pdf", ""},
        {"Form 2.pdf", ""},
        {"form 10.pdf", ""},
        {"scan.bin", ""},
        {"", "1 file(s) that are not PDFs were ignored"}}},
      {"text_only", {{"", "that folder contains no PDFs"}, {"", "1 file(s) that are not PDFs were ignored"}}},
      {"empty", {{"empty", "empty_folder"}}},
      {"huge", {{"huge", "folder_too_large:2000"}}},
      {"hidden", {{"only.pdf", ""}}},
      {"deep", deep_shape},
      {"links", {{"real.pdf", ""}}},
  };
  for (const auto& c : cases) {
    const auto records = inspect_dropped({at(c.folder)});
    EXPECT_EQ(shape(records), c.expected) << c.folder;
    for (const auto& r : records) {
      // Holds for notes as well as files, so each record can be traced to the folder that was
      // dropped. Only file records have a path and are marked as PDFs.
      EXPECT_EQ(r.from_folder, at(c.folder)) << c.folder;
      EXPECT_EQ(r.is_pdf, !r.summary) << c.folder << " " << r.name;
      EXPECT_EQ(r.path.has_value(), !r.summary) << c.folder << " " << r.name;
    }
  }
}

TEST_F(PdfIntakeTest, SingleFilesAtTheLimitsAndThingsThatAreNotFiles) {
  touch("empty.pdf", "");
  // Exactly 10485760 bytes including the signature, the largest size that is not too large. The
  // next file has one byte more.
  touch("limit.pdf", kPdf + std::string(10485760 - kPdf.size(), 'x'));
  touch("over.pdf", kPdf + std::string(10485761 - kPdf.size(), 'x'));
  // The first four characters alone are not enough to count as a PDF, and such a file is readable
  // rather than an error.
  touch("short.pdf", "%PDF");
  folder("a folder");
  fs::create_symlink(at("limit.pdf"), at("dropped-link.pdf"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);

  struct Case {
    std::string name;
    std::uint64_t bytes;
    bool too_large, is_pdf;
    std::optional<std::string> unreadable;
  };
  // Size and type are judged independently: over.pdf is too large and still a PDF. The dropped
  // link reports the size of the file it points to, not that of the link.
  const Case cases[] = {
      {"empty.pdf", 0, false, false, "that file is empty"},
      {"limit.pdf", 10485760, false, true, std::nullopt},
      {"over.pdf", 10485761, true, true, std::nullopt},
      {"short.pdf", 4, false, false, std::nullopt},
      {"a folder", 0, false, false, "that is a folder, not a file"},
      {"dropped-link.pdf", 10485760, false, true, std::nullopt},
      // A named pipe is neither opened to wait for a writer nor read: it has no content to show.
      {"pipe", 0, false, false, "that file is empty"},
      {"missing.pdf", 0, false, false, "cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    const PdfInspection r = inspect_one(at(c.name), std::nullopt);
    EXPECT_EQ(r.name, c.name);
    // The path is kept even when the file is missing or is a folder, so the record still says what
    // was dropped.
    EXPECT_EQ(r.path, at(c.name));
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
    EXPECT_EQ(r.too_large, c.too_large) << c.name;
    EXPECT_EQ(r.is_pdf, c.is_pdf) << c.name;
    EXPECT_EQ(r.unreadable, c.unreadable) << c.name;
    EXPECT_EQ(r.from_folder, std::nullopt);
  }

  // A FIFO met inside a dropped folder is a file that is not a PDF, and the walk does not wait on it.
  touch("withpipe/a.pdf", kPdf);
  ASSERT_EQ(::mkfifo(at("withpipe/pipe").c_str(), 0600), 0);
  EXPECT_EQ(shape(inspect_dropped({at("withpipe")})),
            (Shape{{"a.pdf", ""}, {"", "1 file(s) that are not PDFs were ignored"}}));
}

TEST_F(PdfIntakeTest, AnUnreadableFolderIsNamedAndHasNoPdfs) {
  touch("locked/a.pdf", kPdf);
  // Takes away all access so that the folder cannot be listed. The mode is put back right after
  // the inspection, since the temporary folder has to be removed later.
  ASSERT_EQ(::chmod(at("locked").c_str(), 0), 0);
  const auto records = [&] {
    // Permission bits do not stop a privileged user such as root, so the inspection runs without
    // those privileges. They are dropped only inside this lambda, before the mode is restored.
    const corvella::test::WithoutFilePrivileges unprivileged;
    EXPECT_TRUE(unprivileged.holds()) << unprivileged.failure();
    return inspect_dropped({at("locked")});
  }();
  ::chmod(at("locked").c_str(), 0700);
  // Two records for one folder: the first says why it could not be read, the second that nothing
  // was found in it.
  EXPECT_EQ(shape(records), (Shape{{"locked", "folder_unreadable"}, {"locked", "empty_folder"}}));
}

TEST_F(PdfIntakeTest, TheRecordsJsonFormKeepsItsKeyOrderAndLeavesAnEmptyPathOut) {
  const std::string pdf = touch("a.pdf", kPdf).string();
  PdfInspection file = inspect_one(pdf, std::nullopt);
  // The text is compared whole to fix the key order. Fields without a value appear as null, and
  // the 9 bytes are the length of kPdf.
  EXPECT_EQ(
      file.to_json().dump(),
      R"({"ref_id":null,"path":")" + pdf +
          R"(","name":"a.pdf","bytes":9,"too_large":false,"unreadable":null,"from_folder":null,"summary":null,"is_pdf":true})");
  // Unlike the other empty fields, a missing path loses its key altogether, so a record made from
  // a reference does not even hint at one.
  file.path.reset();
  file.ref_id = "fr_1";
  EXPECT_FALSE(file.to_json().contains("path"));
}

// The application's command table, as the page calls it.
struct Commands : services_test::ServicesTest {
  using ServicesTest::run;
};

TEST_F(PdfIntakeTest, TheCommandsRefuseEmptyLists) {
  struct Case {
    std::string command;
    Json args;
  };
  // Both commands must reject an empty list instead of answering with no records, and with the
  // same message.
  const Case cases[] = {{"forms_inspect_pdfs", Json{{"paths", Json::array()}}},
                        {"forms_inspect_refs", Json{{"refIds", Json::array()}, {"sessionId", "s-1"}}}};
  for (const auto& c : cases) {
    const auto answer = Commands::run(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_NE(answer.error().value.dump().find("no files were given to inspect"), std::string::npos) << c.command;
  }
}

class RefInspectionTest : public services_test::ServicesTest {
 protected:
  void SetUp() override {
    // The base setup has to run before the fake backend is given its rows and the token.
    ServicesTest::SetUp();
    services_test::backend().set_max_rows(0);
    // The message has a single document block, which the address "msg:m-1:0" below refers to by
    // message id and position. Its data is kPdf in base64, so the decoded size is 9 bytes again.
    services_test::backend().set_rows(
        "chat_messages", {Json{{"id", "m-1"},
                               {"session_id", "s-1"},
                               {"role", "user"},
                               {"content", Json::array({Json{{"type", "document"},
                                                             {"title", "Anmeldung.pdf"},
                                                             {"source", Json{{"type", "base64"},
                                                                             {"media_type", "application/pdf"},
                                                                             {"data", base64_encode(kPdf)}}}}})},
                               {"created_at", "2026-12-18T10:00:00Z"}}});
    ASSERT_TRUE(set_supabase_access_token(services_test::backend().issue_token("u-1", "u-1@example.test")));
  }
  testing_support::TempDir dir_;
};

TEST_F(RefInspectionTest, ReferencesAreInspectedWithoutEverShowingAPath) {
  const std::string pdf = (dir_.path() / "Formular.pdf").string();
  std::ofstream(pdf, std::ios::binary) << kPdf;
  const std::string text = (dir_.path() / "notes.txt").string();
  std::ofstream(text, std::ios::binary) << "hello";
  // This is the table shared by the whole program, the one the commands look in, and not a table
  // of the fixture. Its entries must therefore be released at the end of the test.
  auto registered = chat_files::file_refs().register_paths({pdf, text}, "intake-test");
  ASSERT_TRUE(registered.has_value());
  // References come back in the order of the paths given, so index 0 is the PDF and index 1 the
  // text file.
  const std::string pdf_ref = registered.value()[0].ref_id;
  const std::string text_ref = registered.value()[1].ref_id;

  struct Case {
    std::string label;
    Json session; // null: no "sessionId" key
    std::string ref;
    std::string name;
    std::uint64_t bytes;
    bool is_pdf;
    bool missing;
    bool cloud_read;
  };
  // Dropped files are found with or without a session. A stored PDF needs one: with a blank or
  // absent session it is missing without any request, while a request from another chat does go to
  // the backend and finds nothing.
  const Case cases[] = {
      {"held pdf", Json(nullptr), pdf_ref, "Formular.pdf", kPdf.size(), true, false, false},
      {"held text", Json("s-1"), text_ref, "notes.txt", 5, false, false, false},
      {"unknown ref", Json("s-1"), "fr_0", "", 0, false, true, false},
      {"stored pdf", Json("s-1"), "msg:m-1:0", "Anmeldung.pdf", kPdf.size(), true, false, true},
      {"stored pdf of another chat", Json("s-2"), "msg:m-1:0", "", 0, false, true, true},
      {"blank session", Json("  "), "msg:m-1:0", "", 0, false, true, false},
      {"no session", Json(nullptr), "msg:m-1:0", "", 0, false, true, false},
  };
  for (const auto& c : cases) {
    // The last check of each row asks whether any request was made, so those of earlier rows must
    // not remain.
    services_test::backend().server().clear_requests();
    Json args{{"refIds", Json::array({c.ref})}};
    if (!c.session.is_null()) args["sessionId"] = c.session;
    const auto answer = run("forms_inspect_refs", args);
    ASSERT_TRUE(answer.has_value()) << c.label;
    const OrderedJson records = answer.value();
    ASSERT_EQ(records.size(), 1u) << c.label;
    const auto& r = records[0];
    // The key itself must be absent, because the page is to know a file only by its reference.
    EXPECT_FALSE(r.contains("path")) << c.label;
    EXPECT_EQ(r["ref_id"], c.ref) << c.label;
    EXPECT_EQ(r["name"], c.name) << c.label;
    EXPECT_EQ(r["bytes"], c.bytes) << c.label;
    EXPECT_EQ(r["is_pdf"], c.is_pdf) << c.label;
    // A reference that cannot be found still gets its own record, with an empty name and 0 bytes,
    // so the answer matches the list that was asked for.
    EXPECT_EQ(r["summary"] == "missing", c.missing) << c.label;
    if (c.missing) {
      EXPECT_EQ(r["unreadable"], "that file is no longer available") << c.label;
    }
    EXPECT_EQ(!services_test::backend().server().requests().empty(), c.cloud_read) << c.label;
  }
  // Inspecting never binds a reference to a chat.
  EXPECT_EQ(chat_files::file_refs().lock().find(pdf_ref)->chat, std::nullopt);
  // Without this the entries would stay in the shared table for later tests in the same process,
  // pointing to files in a folder that is gone.
  chat_files::file_refs().lock().release_surface("intake-test");
}

} // namespace
} // namespace corvella::forms
