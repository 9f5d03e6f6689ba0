// The real program's native menu follows the interface language: signed in against the fake cloud, the
// person opens Einstellungen from the user menu, clicks English under Allgemein and then Deutsch again,
// and the menu bar's widgets carry the labels of the language chosen each time, without a restart.
// Keeps menu-language-settings-en.png and menu-language-settings-de.png in ${CORVELLA_TEST_RUN_DIR}/ui.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvella/build_settings.hpp"
#include "fakes/fake_backend.hpp"
#include "ui/program_driver.hpp"
#include "ui/windowed_checks.hpp"
#include "util/json.hpp"

// Last: the X headers' macros would clash with names in the headers above.
#include "ui/display_input.hpp"

namespace corvella {
namespace {

using namespace ui_driver;

// Every label of the menu bar as drawn: each submenu's label followed by its entries.
std::vector<std::string> drawn_labels(const Json& menu) {
  std::vector<std::string> out;
  if (!menu.is_array()) return out;
  for (const Json& submenu : menu) {
    out.push_back(submenu.value("label", ""));
    for (const Json& item : submenu["items"]) out.push_back(item.get<std::string>());
  }
  return out;
}

const std::vector<std::string> kGerman{
    "corvella", "Über corvella", "corvella beenden", "Bearbeiten", "Widerrufen", "Wiederholen",      "Ausschneiden",
    "Kopieren", "Einfügen",      "Alles auswählen",  "Fenster",    "Minimieren", "Fenster schließen"};
const std::vector<std::string> kEnglish{
    "corvella", "About corvella", "Quit corvella", "Edit",   "Undo",     "Redo",        "Cut",
    "Copy",     "Paste",          "Select All",    "Window", "Minimize", "Close Window"};

// The main window's menu as soon as it carries `expected` (or the last one read after the time).
std::vector<std::string> menu_once(Control& control, const std::vector<std::string>& expected) {
  const Json menu = control.ask_until(
      Json{{"op", "menu"}, {"window", "main"}}, [&](const Json& v) { return drawn_labels(v) == expected; },
      std::chrono::seconds(20));
  return drawn_labels(menu["value"]);
}

TEST(MenuLanguage, TheNativeMenuIsRebuiltInTheLanguageChosenInTheSettings) {
  if (!have_display()) GTEST_SKIP() << "no display: CTest runs this test on one of its own";
  if (build::kRelease) GTEST_SKIP() << "a release build has no test mode";
  testing::FakeBackend backend;
  seed_one_session(backend, "3b241101-e2bb-4255-8caf-4136c566a962", "Terminarten importieren");
  const std::string token = backend.issue_token("user-1", "anna@example.test");
  Program program("menu-language", "control.sock", {}, "ui_signed_in_program", signed_in_settings(backend, token));
  ASSERT_TRUE(wait_for_socket(program.socket(), std::chrono::seconds(60))) << program.log();
  Control control(program.socket());
  ASSERT_TRUE(control.connected());
  const Json drawn = control.ask_until(
      eval("return !!document.querySelector('[data-shell=main] [data-sidebar]')"),
      [](const Json& v) { return v == true; }, std::chrono::seconds(90));
  ASSERT_EQ(drawn["value"], true) << program.log();
  EXPECT_EQ(menu_once(control, kGerman), kGerman) << "nothing stored: the menu starts German";

  ASSERT_TRUE(click_page_element(control, "[data-action=\"user-menu\"]")) << program.log();
  ASSERT_TRUE(click_page_element(control, "[data-user-menu] [data-action=\"settings\"]")) << program.log();
  ASSERT_TRUE(click_page_element(control, "[data-settings-nav=\"general\"]")) << program.log();
  ASSERT_TRUE(click_page_element(control, "[data-section-body=\"general\"] [data-locale=\"en\"]")) << program.log();
  EXPECT_EQ(menu_once(control, kEnglish), kEnglish) << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "menu-language-settings-en.png"));

  ASSERT_TRUE(click_page_element(control, "[data-section-body=\"general\"] [data-locale=\"de\"]")) << program.log();
  EXPECT_EQ(menu_once(control, kGerman), kGerman) << program.log();
  ASSERT_NO_FATAL_FAILURE(keep_snapshot(control, "main", "menu-language-settings-de.png"));
}

} // namespace
} // namespace corvella
