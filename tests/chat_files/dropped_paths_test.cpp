// Expanding a drop from the system: folder walks with their limits and order, and the command as the
// page calls it.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "chat_files/dropped_paths.hpp"
#include "commands/chat_files_commands.hpp"
#include "config/temp_dir.hpp"
#include "support/file_privileges.hpp"
#include "support/log_capture.hpp"

namespace corvella::chat_files {
namespace {

namespace fs = std::filesystem;

// Builds real folder trees in a temporary directory and checks what comes out of a walk: the
// accepted files in order, and rejections with a code, a label and sometimes a count. The
// comparison and naming helpers are tested first on plain strings, since the order and the labels
// of a walk rest on them. Folder walks are then run directly, and finally the command runs over a
// mixed drop, where accepted files and rejections share one successful answer.
class DroppedPathsTest : public ::testing::Test {
 protected:
  // Missing parent folders are created on the way, so one call per file is enough to build a tree.
  fs::path touch(const fs::path& relative, std::string_view content = "x") {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // For folders that must exist without a visible file in them, which touch cannot produce.
  fs::path folder(const fs::path& relative) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path);
    return path;
  }
  // Names of the walked files relative to the temporary folder.
  std::vector<std::string> relative(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    // The prefix is removed from the text alone, without asking the file system, so a link in the
    // result would show under its own name and not its target's.
    for (const auto& f : files) out.push_back(fs::path(f).lexically_relative(dir_.path()).generic_string());
    return out;
  }

  testing_support::TempDir dir_;
};

TEST(NaturalOrder, ComparesDigitRunsByValueAndLettersWithoutCase) {
  struct Case {
    std::string_view a, b;
    std::weak_ordering expected;
  };
  // Digit runs count as numbers, so 2 comes before 10 although "1" sorts before "2" as text, and
  // 007 equals 7. The last pair is 2^128 and 2^128 + 1: a comparison that parsed into a 128-bit
  // integer would overflow or call them equal. The umlaut pair shows that case folding goes beyond
  // ASCII.
  const Case cases[] = {
      {"Form 2.pdf", "form 10.pdf", std::weak_ordering::less},
      {"Form 1.pdf", "Form 2.pdf", std::weak_ordering::less},
      {"a1", "a_", std::weak_ordering::less},
      {"007", "7", std::weak_ordering::equivalent},
      {"ABC", "abc", std::weak_ordering::equivalent},
      {"Äpfel", "äpfel", std::weak_ordering::equivalent},
      {"a", "ab", std::weak_ordering::less},
      {"b", "a", std::weak_ordering::greater},
      {"x99999999999999999999999999999999999999999", "x100", std::weak_ordering::greater},
      {"x340282366920938463463374607431768211456", "x340282366920938463463374607431768211457",
       std::weak_ordering::less},
  };
  for (const auto& c : cases) EXPECT_EQ(natural_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(DroppedPathNames, LastComponentAndLabelBelowTheDropsParent) {
  // Trailing slashes are ignored when looking for the last component, and the root, which has
  // none, stays "/".
  EXPECT_EQ(name_of("/home/a/Formular.pdf"), "Formular.pdf");
  EXPECT_EQ(name_of("/home/a/Forms/"), "Forms");
  EXPECT_EQ(name_of("/"), "/");
  // Labels start at the dropped folder's own name, so a page can show them without the folders
  // above it. A path outside the dropped folder falls back to its last component.
  EXPECT_EQ(label_within("/home/a/Forms", "/home/a/Forms/2023/old"), "Forms/2023/old");
  EXPECT_EQ(label_within("/home/a/Forms", "/elsewhere/x"), "x");
  // A folder dropped with a trailing "/" keeps its own name in the labels.
  EXPECT_EQ(label_within("/home/a/Forms/", "/home/a/Forms/2023/old"), "Forms/2023/old");
  EXPECT_EQ(label_within("/home/a/Forms//", "/home/a/Forms/2023"), "Forms/2023");
}

TEST_F(DroppedPathsTest, AFolderWalksDepthFirstInNaturalOrderWithoutHiddenEntriesOrLinks) {
  // Created out of order, because a directory listing promises no order and the walk has to sort
  // for itself.
  touch("Forms/form 10.pdf");
  touch("Forms/Form 2.pdf");
  touch("Forms/Form 1.pdf");
  touch("Forms/.DS_Store");
  touch("Forms/.hidden/inside.pdf");
  touch("Forms/b/z.pdf");
  touch("Forms/a/y.pdf");
  fs::create_symlink(dir_.path() / "Forms/Form 1.pdf", dir_.path() / "Forms/link.pdf");
  const Walked walked = walk_folder(dir_.path() / "Forms");
  // Files of a folder come before its subfolders: by name alone, a would sort ahead of Form 1.pdf,
  // yet a/y.pdf follows all three forms.
  EXPECT_EQ(relative(walked.files), (std::vector<std::string>{"Forms/Form 1.pdf", "Forms/Form 2.pdf",
                                                              "Forms/form 10.pdf", "Forms/a/y.pdf", "Forms/b/z.pdf"}));
  // Hidden entries and links inside a folder are skipped silently and are not reported as
  // rejected.
  EXPECT_TRUE(walked.rejected.empty());
}

TEST_F(DroppedPathsTest, TheEntryBudgetAndTheDepthLimit) {
  // 2000 counted entries are fine, 2001 refuse the whole folder; hidden entries never count.
  for (int i = 0; i < 2000; ++i) touch("Full/f" + std::to_string(i));
  for (int i = 0; i < 50; ++i) touch("Full/.h" + std::to_string(i));
  EXPECT_EQ(walk_folder(dir_.path() / "Full").files.size(), 2000u);
  // Entry 2001, one over the budget.
  touch("Full/one-more");
  const Walked over = walk_folder(dir_.path() / "Full");
  EXPECT_TRUE(over.files.empty());
  // The count carries the limit, not the number of entries found, and the 2000 files already
  // within the budget are not returned either.
  EXPECT_EQ(over.rejected, (std::vector<WalkRejection>{{"folder_too_large", "Full", 2000}}));

  // Level 16 is read, level 17 is refused by its label.
  fs::path deep = "Deep";
  // The path grows by one folder per round and each level gets one file, so l1 to l16 supply the
  // 16 files expected below and l17 supplies the refusal.
  for (int level = 1; level <= 17; ++level) {
    deep /= "l" + std::to_string(level);
    touch(deep / "f.txt");
  }
  const Walked walked = walk_folder(dir_.path() / "Deep");
  EXPECT_EQ(walked.files.size(), 16u);
  ASSERT_EQ(walked.rejected.size(), 1u);
  EXPECT_EQ(walked.rejected[0].code, "folder_too_deep");
  // Here too the count is the limit. Unlike an exceeded entry budget, too great a depth costs only
  // the part below it; the files above are kept.
  EXPECT_EQ(walked.rejected[0].count, 16u);
  EXPECT_TRUE(walked.rejected[0].name.starts_with("Deep/l1/l2/")) << walked.rejected[0].name;
  EXPECT_TRUE(walked.rejected[0].name.ends_with("/l16/l17")) << walked.rejected[0].name;
}

TEST_F(DroppedPathsTest, TheCommandExpandsEachPathInOrderAndNamesWhatItCannotTake) {
  test::LogCapture log;
  const fs::path loose = touch("loose.csv");
  touch("Forms/b.pdf");
  touch("Forms/a.pdf");
  folder("Empty");
  folder("OnlyHidden");
  touch("OnlyHidden/.x");
  const fs::path link = dir_.path() / "linked.pdf";
  // A link that is dropped itself is accepted under its own path, while a link found inside a
  // dropped folder is skipped.
  fs::create_symlink(loose, link);

  // Readiness is fixed at false, and the expansion works all the same.
  commands::ChatFilesCommands commands = commands::make_chat_files_commands(file_refs(), [] { return false; });
  const std::vector<std::string> paths = {loose.string(),
                                          (dir_.path() / "Forms").string(),
                                          (dir_.path() / "gone.pdf").string(),
                                          (dir_.path() / "Empty").string(),
                                          (dir_.path() / "OnlyHidden").string(),
                                          link.string()};
  commands::CommandContext context{"expand_dropped_paths", "main", nullptr};
  const Json given{{"paths", paths}};
  commands::ArgReader args("expand_dropped_paths", given);
  auto answer = commands.expand_dropped_paths(context, args);
  ASSERT_TRUE(answer) << answer.error().value.dump();
  const OrderedJson drop = answer.value();
  // Results follow the order of the dropped paths, with a folder replaced in place by its sorted
  // files: one loose file, two from Forms, one link.
  EXPECT_EQ(drop["files"], (OrderedJson{loose.string(), (dir_.path() / "Forms/a.pdf").string(),
                                        (dir_.path() / "Forms/b.pdf").string(), link.string()}));
  // Rejections carry names and no full paths. The count is null where no limit was involved, and a
  // folder with only a hidden file counts as empty.
  EXPECT_EQ(
      to_json_text(drop["rejected"]),
      R"([{"name":"gone.pdf","code":"missing","count":null,"reason":"cannot be read: No such file or directory"},)"
      R"({"name":"Empty","code":"empty_folder","count":null,"reason":"empty_folder while walking the dropped folder"},)"
      R"({"name":"OnlyHidden","code":"empty_folder","count":null,)"
      R"("reason":"empty_folder while walking the dropped folder"}])");
  EXPECT_NE(log.text().find("[FORMS] a drop expanded to 4 file(s), 3 rejected"), std::string::npos);

  const Json nothing{{"paths", Json::array()}};
  commands::ArgReader none("expand_dropped_paths", nothing);
  auto refused = commands.expand_dropped_paths(context, none);
  // An empty list is a command error, whereas a drop in which some paths are rejected still
  // succeeds.
  ASSERT_FALSE(refused);
  const Json body = parse_json(refused.error().value.get<std::string>()).value();
  EXPECT_EQ(body["code"], "CONFIG_ERROR");
  EXPECT_EQ(body["message"], "Configuration error: nothing was dropped");
}

TEST_F(DroppedPathsTest, AnUnreadableFolderIsNamedAndCountsAsEmpty) {
  touch("Locked/inner/f.pdf");
  fs::permissions(dir_.path() / "Locked/inner", fs::perms::none);
  // The guard lives only inside the lambda, so privileges are dropped for the walk alone. A
  // process running as root would otherwise ignore the permission bits and read the folder.
  const Walked walked = [&] {
    const corvella::test::WithoutFilePrivileges unprivileged;
    EXPECT_TRUE(unprivileged.holds()) << unprivileged.failure();
    return walk_folder(dir_.path() / "Locked");
  }();
  // An ordinary user cannot clear out a folder without permissions, so they are restored before
  // dir_ is destroyed.
  fs::permissions(dir_.path() / "Locked/inner", fs::perms::owner_all);
  // The unreadable subfolder is reported first. As it held the only file, the walk ends with
  // nothing and the dropped folder is reported as empty too.
  EXPECT_EQ(walked.rejected, (std::vector<WalkRejection>{{"folder_unreadable", "Locked/inner", std::nullopt},
                                                         {"empty_folder", "Locked", std::nullopt}}));
}

} // namespace
} // namespace corvella::chat_files
