// The application menu: its labels follow the interface language the person chose last (German
// unless English was chosen), and it holds no macOS-only item.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/menu.hpp"
#include "config/app_config.hpp"
#include "dictation/shell/settings.hpp"

namespace corvella::app {
namespace {

// Compares the texts of the whole application menu with a full list for each language, then checks
// that the stored language decides which one is shown. The helper puts each submenu's label before
// those of its items and drops separators, so a missing, extra or moved label changes the list.
// The second test works in a temporary data folder and goes from nothing stored to English and
// back to German.
std::vector<std::string> labels(const platform::MenuSpec& menu) {
  std::vector<std::string> out;
  for (const auto& submenu : menu.submenus) {
    out.push_back(submenu.label);
    for (const auto& item : submenu.items) {
      if (item.kind != platform::MenuItem::Kind::Separator) out.push_back(item.label);
    }
  }
  return out;
}

TEST(ApplicationMenu, GermanAndEnglishLabelsWithoutMacOnlyItems) {
  EXPECT_EQ(labels(application_menu(MenuLanguage::German)),
            (std::vector<std::string>{"corvella", "Über corvella", "corvella beenden", "Bearbeiten", "Widerrufen",
                                      "Wiederholen", "Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen",
                                      "Fenster", "Minimieren", "Fenster schließen"}));
  EXPECT_EQ(labels(application_menu(MenuLanguage::English)),
            (std::vector<std::string>{"corvella", "About corvella", "Quit corvella", "Edit", "Undo", "Redo", "Cut",
                                      "Copy", "Paste", "Select All", "Window", "Minimize", "Close Window"}));
  // This index counts separators, which the flattened list leaves out: the quit item is the second
  // label under the first submenu but sits at index 2.
  EXPECT_EQ(application_menu(MenuLanguage::German).submenus[0].items[2].accelerator, "CmdOrCtrl+Q");
}

TEST(ApplicationMenu, FollowsTheStoredInterfaceLanguage) {
  // The process id keeps parallel runs apart. The folder is removed first, since leftovers of an
  // earlier run with the same id would spoil the "nothing stored" check.
  const auto folder = std::filesystem::temp_directory_path() / ("menu-language-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  // The folder is asked for only after the variable is set, so the settings below land in the
  // temporary folder.
  const auto dir = config_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(stored_menu_language(), MenuLanguage::German) << "nothing stored";
  ASSERT_TRUE(dictation::save_interface_language(dictation::settings_path(*dir), dictation::Language::En));
  EXPECT_EQ(stored_menu_language(), MenuLanguage::English);
  EXPECT_EQ(application_menu().submenus[1].label, "Edit");
  ASSERT_TRUE(dictation::save_interface_language(dictation::settings_path(*dir), dictation::Language::De));
  // The label changes right after the save, so the menu must read the stored language on each call
  // rather than keep the first answer.
  EXPECT_EQ(application_menu().submenus[1].label, "Bearbeiten");
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace corvella::app
