// The desktop entry that makes a browser's corvella:// link start the program, and its installation for
// the person who runs the program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The parent of the test data directory. With the variable unset, the parent of "tests" is the
// empty path, so the files are then looked up from the current directory.
fs::path repo_root() {
  const char* tests = std::getenv("CORVELLA_TEST_DATA_DIR");
  return fs::path(tests != nullptr ? tests : "tests").parent_path();
}

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
  // A file that can't be opened gives an empty map, not an error, so callers have to check for it.
  std::ifstream in(file);
  std::map<std::string, std::string> keys;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      // Any other group header ends the collecting, so an Exec in a later group can't replace the
      // entry's own.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    // Splits at the first '=' only, so a value may hold more of them; a repeated key keeps its
    // last value.
    if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(DesktopEntry, RegistersTheSchemeAndPassesTheLinkAsTheArgument) {
  const auto keys = entry_keys(repo_root() / "packaging" / "corvella.desktop");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("MimeType"), "x-scheme-handler/corvella;");
  EXPECT_TRUE(keys.at("Exec").ends_with(" %u")) << keys.at("Exec");
}

TEST(DesktopEntry, IsInstalledForThePersonWithTheProgramsPath) {
  const char* run_dir = std::getenv("CORVELLA_TEST_RUN_DIR");
  const fs::path home = fs::path(run_dir != nullptr ? run_dir : "/tmp") / "desktop-entry";
  // Clears what an earlier run left, so that the entry found below comes from this run.
  fs::remove_all(home);
  // The space in the name shows whether the installed Exec line quotes the path.
  fs::create_directories(home / "bin dir");
  const fs::path program = home / "bin dir" / "corvella";
  std::ofstream(program) << "";

  // Only the program's path is quoted for the shell, so the run directory's own path must hold no
  // spaces.
  const std::string command = "env HOME=" + home.string() + " XDG_DATA_HOME=" + (home / "data").string() +
                              " XDG_CONFIG_HOME=" + (home / "config").string() + " " +
                              (repo_root() / "scripts" / "install-desktop-entry").string() + " '" + program.string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const fs::path installed = home / "data" / "applications" / "corvella.desktop";
  ASSERT_TRUE(fs::exists(installed));
  const auto keys = entry_keys(installed);
  // For example, /tmp/desktop-entry/bin dir/corvella must appear as "/tmp/desktop-entry/bin
  // dir/corvella" %u, with the quotes around the path alone.
  EXPECT_EQ(keys.at("Exec"), "\"" + program.string() + "\" %u");
  EXPECT_EQ(keys.at("MimeType"), "x-scheme-handler/corvella;");
  // Where xdg-mime exists, the program is now the scheme's handler.
  if (std::system("command -v xdg-mime >/dev/null 2>&1") == 0) {
    std::ifstream list(home / "config" / "mimeapps.list");
    std::stringstream text;
    text << list.rdbuf();
    EXPECT_NE(text.str().find("x-scheme-handler/corvella=corvella.desktop"), std::string::npos) << text.str();
  }
}

} // namespace
