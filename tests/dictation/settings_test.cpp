// The dictation settings file: what each text reads as, the exact bytes written, a failed write that
// leaves the old file, and read-modify-writes from many threads that lose nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictation/shell/settings.hpp"

namespace corvella::dictation {
namespace {

// Works on real files in throwaway folders. The file tests each take a new TempFolder, go through
// the load and save functions, and then compare raw bytes, the settings read back or the file's
// inode. The helper that applies a change to default settings lets a table row name just the
// fields that differ from the defaults. A count of one entry in the folder shows that a write left
// no temporary file behind. The last table needs no file, since it asks settings in memory for
// their choice.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the six X characters in place, so the pattern has to be a
    // string that can be changed, and it becomes the path just when the call succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvella-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // A test may have taken the write permission off the folder, and its entries could not be
    // removed then, so the owner's rights come back first. The error_code forms report failure
    // without throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file() const { return settings_path(path_); }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the caller reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text here, so a comparison with the expected bytes
  // still fails in the test.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

DictationSettings with(const std::function<void(DictationSettings&)>& change) {
  DictationSettings s;
  change(s);
  return s;
}

struct ReadCase {
  const char* name;
  std::optional<std::string> text; // none: no file
  DictationSettings expected;
};

TEST(DictationSettings, EachFileReadsAsTheTableSays) {
  const DictationSettings defaults;
  // Rows to watch: a repeated key gives the defaults even though both values agree, and a no-break
  // space counts as blank. "medical it" keeps the mode and drops just the language, so one
  // unusable value does not cost its neighbour.
  const std::vector<ReadCase> cases = {
      {"absent", std::nullopt, defaults},
      {"empty object", "{}", defaults},
      {"unknown key", R"({"enabled": false, "colour": "blue"})", with([](auto& s) { s.enabled = false; })},
      {"duplicate enabled", R"({"enabled": false, "enabled": false})", defaults},
      {"trailing text", R"({"enabled": false} x)", defaults},
      {"wrong type", R"({"enabled": "no"})", defaults},
      {"null enabled", R"({"enabled": null})", defaults},
      {"mode in capitals", R"({"mode": "Medical"})", defaults},
      {"not json", "enabled", defaults},
      {"medical it", R"({"mode": "medical", "medicalLanguage": "it"})", with([](auto& s) { s.mode = Mode::Medical; })},
      {"medical auto", R"({"medicalLanguage": "auto"})", defaults},
      {"medical fr", R"({"medicalLanguage": "fr"})", with([](auto& s) { s.medical_language = Language::Fr; })},
      {"interface auto", R"({"interfaceLanguage": "auto"})", defaults},
      {"general bg", R"({"generalLanguage": "bg"})", with([](auto& s) { s.general_language = Language::Bg; })},
      {"blank microphone", "{\"microphone\": \" \\t\\u00a0\"}", defaults},
      {"padded microphone", R"({"microphone": "  USB Mic  "})", with([](auto& s) { s.microphone = "USB Mic"; })},
      {"hold key", R"({"holdKey": "F13"})", with([](auto& s) { s.hold_key = "F13"; })},
      {"blank hold key", R"({"holdKey": "  "})", defaults},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps the file of the row before out of the way; the "absent" row
    // relies on that, since it writes nothing.
    TempFolder folder;
    if (c.text) write_text(folder.file(), *c.text);
    EXPECT_EQ(load_from(folder.file()), c.expected) << c.name;
  }
}

TEST(DictationSettings, TheFileHoldsEveryKeyPrettyPrintedWithoutAFinalLineBreak) {
  TempFolder folder;
  DictationSettings s;
  s.mode = Mode::Medical;
  s.medical_language = Language::Bg; // written as en
  s.microphone = " Built-in Mic ";
  // save_to returns the settings as they went to the file, not as they were passed in: Bg goes in
  // as the medical language and En comes back.
  const auto written = save_to(folder.file(), s);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->medical_language, Language::En);
  // Compared as whole text, so key order, indentation and the missing final line break all count.
  // The trimmed microphone shows here, and an unset general language is written as null, not left
  // out.
  EXPECT_EQ(read_text(folder.file()),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"mode\": \"medical\",\n"
            "  \"generalLanguage\": null,\n"
            "  \"medicalLanguage\": \"en\",\n"
            "  \"microphone\": \"Built-in Mic\",\n"
            "  \"everSucceeded\": false,\n"
            "  \"interfaceLanguage\": \"de\",\n"
            "  \"holdKey\": \"Menu\"\n"
            "}");
  // Only the file itself is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The failed write's message, or none when it was written. Root writes into any folder, so as root the
// write is tried by a child process that gives up root first.
std::optional<std::string> failed_write(const std::filesystem::path& file) {
  if (::geteuid() != 0) {
    const auto written = save_choice(file, DictationSettings{});
    if (written) return std::nullopt;
    return written.error().message;
  }
  // Giving up root cannot be undone in a process, so a child does it and the test itself keeps the
  // rights it needs to clean up.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid has given up root the process may no longer
    // change its group. Exit code 2 means the rights could not be dropped and nothing was tried.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The exit code carries the result: 0 for written, 1 for refused with a message, 3 for refused
    // without one. _exit runs no destructors, so the child does not delete the TempFolder that the
    // parent still uses.
    const auto written = save_choice(file, DictationSettings{});
    ::_exit(written ? 0 : (written.error().message.empty() ? 3 : 1));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Code 1 alone counts as a refused write. The codes 0, 2 and 3 or a death by signal give none,
  // which fails the caller's check. The message itself stays in the child, so a fixed word takes
  // its place.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return std::string("refused");
  return std::nullopt;
}

TEST(DictationSettings, AFolderThatCannotBeWrittenLeavesTheOldFile) {
  TempFolder folder;
  // Switched off differs from the default, so reading false at the end proves that the old file
  // was read and not replaced by defaults.
  ASSERT_TRUE(save_to(folder.file(), with([](auto& s) { s.enabled = false; })));
  const std::string before = read_text(folder.file());
  // mkdtemp makes a folder for its owner alone. Read and execute for others let the child reach
  // the file after it has given up root, while nobody is granted write.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
  EXPECT_TRUE(failed_write(folder.file()).has_value());
  EXPECT_EQ(read_text(folder.file()), before);
  EXPECT_FALSE(load_from(folder.file()).enabled);
  // The refused write must not leave a temporary file next to the old one either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(DictationSettings, ReadModifyWritesKeepWhatTheOthersOwn) {
  TempFolder folder;
  const auto file = folder.file();
  // Fr is not the default interface language, so the test can tell a kept value from one reset to
  // the default.
  ASSERT_TRUE(save_interface_language(file, Language::Fr));
  DictationSettings chosen;
  chosen.ever_succeeded = true;             // not the choice's to set
  chosen.interface_language = Language::It; // nor this
  chosen.microphone = "Desk";
  // save_choice takes the microphone from its argument but the success mark and the interface
  // language from the file: true and It are passed in, false and Fr come back.
  const auto written = save_choice(file, chosen);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->ever_succeeded);
  EXPECT_EQ(written->interface_language, Language::Fr);
  EXPECT_EQ(written->microphone, "Desk");

  // Unchanged values are not written again.
  ASSERT_TRUE(mark_succeeded(file));
  const auto stamp = std::filesystem::last_write_time(file);
  // The inode is compared as well as the time, since a write that renames a new file into place
  // changes the inode even when both times fall into the same clock tick.
  const auto inode_before = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  }();
  ASSERT_TRUE(mark_succeeded(file));
  ASSERT_TRUE(save_interface_language(file, Language::Fr));
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(after.st_ino, inode_before);
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
}

TEST(DictationSettings, EightThreadsOfFiftyReadModifyWritesLoseNothing) {
  TempFolder folder;
  const auto file = folder.file();
  // Eight threads of fifty rounds make 400 calls: one success mark, one interface language and 398
  // choices.
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it. The rest is taken by
    // reference, which holds because the threads are joined before those variables end.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Two threads each change their own field once, early; every other write is a choice, which must
        // carry both changes along once they are in.
        if (t == 0 && r == 1) {
          ASSERT_TRUE(mark_succeeded(file));
        } else if (t == 1 && r == 1) {
          ASSERT_TRUE(save_interface_language(file, Language::Fr));
        } else {
          // These settings carry the default success mark and interface language, so a save that
          // wrote them whole, or merged them with an outdated read, would undo the other two
          // threads' changes.
          DictationSettings chosen;
          chosen.microphone = "mic " + std::to_string(t) + "/" + std::to_string(r);
          ASSERT_TRUE(save_choice(file, chosen));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const DictationSettings end = load_from(file);
  EXPECT_TRUE(end.ever_succeeded);
  EXPECT_EQ(end.interface_language, Language::Fr);
  // Which thread writes last is open, so the start of the name is checked and not its number. A
  // missing microphone becomes empty text and fails the check.
  EXPECT_EQ(end.microphone.value_or("").rfind("mic ", 0), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

struct ChoiceCase {
  const char* name;
  DictationSettings settings;
  Choice expected;
};

TEST(DictationSettings, TheChoiceFollowsModeAndLanguages) {
  // The choice pairs a language with the medical flag. These settings are not saved first, so
  // choice() itself has to turn the medical It into En. In general mode an unset language takes
  // the interface language, here Fr, while Auto is passed on as it is.
  const std::vector<ChoiceCase> cases = {
      {"medical it", with([](auto& s) {
         s.mode = Mode::Medical;
         s.medical_language = Language::It;
       }),
       Choice{Language::En, true}},
      {"medical de", with([](auto& s) {
         s.mode = Mode::Medical;
         s.medical_language = Language::De;
       }),
       Choice{Language::De, true}},
      {"general without language", with([](auto& s) { s.interface_language = Language::Fr; }),
       Choice{Language::Fr, false}},
      {"general auto", with([](auto& s) { s.general_language = Language::Auto; }), Choice{Language::Auto, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.settings.choice(), c.expected) << c.name;
}

} // namespace
} // namespace corvella::dictation
