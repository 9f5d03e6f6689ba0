// Saved files: the download folder, file-name cleaning, never-overwriting creation with numbered
// names, the PDF rules and the file name of the call header.

#include <filesystem>
#include <fstream>
#include <string>

#include "knowledge_files/knowledge_files_support.hpp"
#include "util/atomic_file.hpp"

namespace corvella::knowledge_files_test {
namespace {

namespace fs = std::filesystem;

// Checks how a name and PDF bytes become a new file, from the cleaning of the name up to the whole
// save command. The cleaning needs no files and runs as a plain TEST; the others use the fixture's
// temporary home, writing either straight into it or into the download folder found through the
// environment. In the command, the name travels percent-encoded in a header, is decoded, cleaned
// and given the .pdf ending, and then gets a number if it is taken. Refusals are checked by their
// error and mostly by the file that must not appear.
HttpHeaders named(std::string value) {
  HttpHeaders headers;
  headers.add("X-File-Name", std::move(value));
  return headers;
}

TEST(SafeFileName, CleansAsTheExamplesSay) {
  // Slash, backslash and colon become dashes, control and invisible characters vanish, and blanks
  // and dots go at both ends; dashes go only at the start, so "---notes-" keeps its last one. If
  // nothing is left, the name is "document". The control-character literal is split because a hex
  // escape would otherwise swallow the letter after it, as b, c and d are hex digits.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  ..Bericht: Q1/Q2.pdf  ", "Bericht- Q1-Q2.pdf"},
      {"../../etc/passwd", "etc-passwd"},
      {"---notes-", "notes-"},
      {"-.-", "document"},
      {"...", "document"},
      {"", "document"},
      {"a\x01"
       "b\x7f"
       "c\xc2\x85"
       "d\\e",
       "abcd-e"},
      {"\xe3\x80\x80\xe5\xa0\xb1\xe5\x91\x8a\xe3\x80\x80", "\xe5\xa0\xb1\xe5\x91\x8a"}, // ideographic blanks
      {"*?|\"<>.txt", "*?|\"<>.txt"},
      {std::string(119, 'a') + ". rest", std::string(119, 'a')},
      {std::string(130, 'b'), std::string(120, 'b')},
      // Invisible and text-direction characters: the saved name reads as it is.
      {"Rechnung\u202efdp.sh", "Rechnungfdp.sh"},
      {"a\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069b", "ab"},
      {"\ufeffBe\u200bri\u200c\u200d\u200e\u200fcht\u2060.pdf", "Bericht.pdf"},
      {"Brief\U000E0041\U000E007F.pdf", "Brief.pdf"},
      {"\u202e\u200b", "document"},
  };
  // The cut to 120 characters comes before the end is trimmed: 119 times 'a' plus ". rest" is cut
  // behind the dot, and the dot then goes, leaving 119.
  for (const auto& c : cases) EXPECT_EQ(knowledge::safe_file_name(c.in), c.out) << c.in;
}

TEST_F(KnowledgeFilesTest, SaveNewFileNumbersUpTo999AndThenRefuses) {
  const fs::path folder = home_;
  EXPECT_EQ(knowledge::save_new_file(folder, "archiv.tar.gz", "1").value().filename(), "archiv.tar.gz");
  // The number goes before the last extension only, so .tar stays in front of it.
  EXPECT_EQ(knowledge::save_new_file(folder, "archiv.tar.gz", "2").value().filename(), "archiv.tar (2).gz");
  EXPECT_EQ(knowledge::save_new_file(folder, ".hidden", "1").value().filename(), ".hidden");
  // A dot at the very start begins no extension, so the number goes to the end.
  EXPECT_EQ(knowledge::save_new_file(folder, ".hidden", "2").value().filename(), ".hidden (2)");

  std::ofstream(folder / "Bericht.pdf") << "0";
  for (int n = 2; n <= 999; ++n) std::ofstream(folder / ("Bericht (" + std::to_string(n) + ").pdf")) << "0";
  // The plain name and 2 to 999 are taken, so the PDF route must give up as well, without
  // overwriting any of them.
  auto full = knowledge::save_pdf_into(folder, "Bericht.pdf", "%PDF");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(),
            AppError::internal("Could not save file: every numbered name for this file is already taken"));
  EXPECT_EQ(read_whole_file(folder / "Bericht.pdf").value(), "0");
}

TEST_F(KnowledgeFilesTest, ALong120CharacterTitleIsSavedWithinTheFileSystemsBytes) {
  // 120 characters of three bytes each: 360 bytes, more than a file name may hold.
  std::string title;
  for (int i = 0; i < 120; ++i) title += "\xe5\xa0\xb1"; // 報
  // The second round finds the first name taken, and " (2).pdf" needs 8 bytes instead of 4, so the
  // title has to be shortened further to stay within the limit.
  for (const std::string expected_suffix : {".pdf", " (2).pdf"}) {
    auto saved = knowledge::save_pdf_into(home_, title, "%PDF");
    ASSERT_TRUE(saved) << saved.error();
    const std::string name = saved.value().filename().string();
    EXPECT_LE(name.size(), kMaxFileNameBytes) << name;
    EXPECT_TRUE(name.ends_with(expected_suffix)) << name;
    EXPECT_TRUE(name.starts_with("\xe5\xa0\xb1\xe5\xa0\xb1")) << name;
    EXPECT_EQ(read_whole_file(saved.value()).value(), "%PDF");
  }
}

TEST_F(KnowledgeFilesTest, PdfSizeLimitsAndNames) {
  const std::string limit(knowledge::kMaxSavedPdfBytes, 'p');
  auto saved = knowledge::save_pdf_into(home_, "Report.PDF", limit);
  ASSERT_TRUE(saved) << saved.error();
  // An ending in other letter case is replaced, not doubled, which is why "Report.pdf" below meets
  // a taken name.
  EXPECT_EQ(saved.value().filename(), "Report.pdf");
  EXPECT_EQ(fs::file_size(saved.value()), knowledge::kMaxSavedPdfBytes);
  EXPECT_EQ(knowledge::save_pdf_into(home_, "Report.pdf", "x").value().filename(), "Report (2).pdf");

  auto over = knowledge::save_pdf_into(home_, "Over.pdf", limit + "p");
  EXPECT_EQ(over.error(), AppError::validation("The PDF is larger than 50 MB"));
  EXPECT_FALSE(fs::exists(home_ / "Over.pdf"));
  EXPECT_EQ(knowledge::save_pdf_into(home_, "Empty", "").error(), AppError::validation("The PDF is empty"));
}

TEST_F(KnowledgeFilesTest, SaveDownloadReadsTheNameFromItsHeader) {
  const std::string pdf = "%PDF-1.7";
  // Escapes are decoded first and must give valid UTF-8, which %FF does not; raw bytes outside
  // ASCII count as no name at all. A plus stays a plus, and the incomplete %2 is kept as text.
  // Cleaning follows the decoding, so the text-direction character written as %E2%80%AE is still
  // removed.
  const struct {
    std::string header;
    std::string saved; // the file's name, or
    std::string error;
  } cases[] = {
      {"%C3%84rztebrief", "\xc3\x84rztebrief.pdf", ""},
      {"%FF", "", "Validation error: The file name is not readable"},
      {"\xc3\x84rztebrief", "", "Validation error: The file name is missing"},
      {"", "document.pdf", ""},
      {"Report.Pdf", "Report.pdf", ""},
      {"a+b%2", "a+b%2.pdf", ""},
      {"Rechnung%E2%80%AEfdp.sh", "Rechnungfdp.sh.pdf", ""},
  };
  for (const auto& c : cases) {
    auto saved = knowledge::knowledge_save_download(services(), &pdf, named(c.header));
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << c.header << ": " << saved.error();
      EXPECT_EQ(saved.value(), downloads() / c.saved);
      EXPECT_EQ(read_whole_file(saved.value()).value(), pdf);
    } else {
      ASSERT_FALSE(saved) << c.header;
      EXPECT_EQ(saved.error().message(), c.error) << c.header;
    }
  }
  EXPECT_EQ(knowledge::knowledge_save_download(services(), &pdf, HttpHeaders()).error(),
            AppError::validation("The file name is missing"));
  // The name is valid here, so the error can only come from the missing body.
  EXPECT_EQ(knowledge::knowledge_save_download(services(), nullptr, named("a")).error(),
            AppError::validation("Expected the PDF as raw bytes"));
}

TEST_F(KnowledgeFilesTest, SaveDownloadTakesFiftyMebibytesAndNotOneByteMore) {
  // 50 times 1'048'576 bytes, written out so that a changed constant in the code would be noticed;
  // the error text calls it 50 MB.
  const std::string limit(52'428'800, 'p');
  auto saved = knowledge::knowledge_save_download(services(), &limit, named("big"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::file_size(saved.value()), 52'428'800u);
  const std::string over(52'428'801, 'p');
  EXPECT_EQ(knowledge::knowledge_save_download(services(), &over, named("bigger")).error(),
            AppError::validation("The PDF is larger than 50 MB"));
  EXPECT_FALSE(fs::exists(downloads() / "bigger.pdf"));
}

TEST_F(KnowledgeFilesTest, AnEmptyPdfStillMakesTheDownloadFolder) {
  const std::string empty;
  // Makes sure the folder seen at the end was made by this call: it is created before the content
  // is checked.
  EXPECT_FALSE(fs::exists(downloads()));
  EXPECT_EQ(knowledge::knowledge_save_download(services(), &empty, named("a")).error(),
            AppError::validation("The PDF is empty"));
  EXPECT_TRUE(fs::is_directory(downloads()));
}

TEST_F(KnowledgeFilesTest, TheDesktopsDownloadFolderComesFirst) {
  const fs::path own = home_ / "Heruntergeladen";
  ::setenv("XDG_DOWNLOAD_DIR", own.c_str(), 1);
  const std::string pdf = "%PDF";
  auto saved = knowledge::knowledge_save_download(services(), &pdf, named("a"));
  ::unsetenv("XDG_DOWNLOAD_DIR");
  // The variable is cleared before this line because a failed ASSERT leaves the test at once and
  // would otherwise leave it set in the process.
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), own / "a.pdf");
  // HOME is still set at this point, so the folder comes from the services passed in and not
  // straight from the environment.
  EXPECT_EQ(knowledge::downloads_dir(knowledge::PathServices{}).error(),
            AppError::internal("Downloads folder is not available"));
}

} // namespace
} // namespace corvella::knowledge_files_test
