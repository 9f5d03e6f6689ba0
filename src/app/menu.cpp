/*
 * Builds the application menu in German or English, answers its "about" and "quit" items, and
 * swaps the menu when the interface language changes. The settings file is the link between the
 * parts: the wrapped command saves the language first, and the rebuilt menu then reads it back
 * from there.
 */
#include "app/menu.hpp"

#include "config/app_config.hpp"
#include "desktop/app_exit.hpp"
#include "desktop/windows.hpp"
#include "dictation/shell/settings.hpp"

namespace corvella::app {

namespace {

// Both tables below fill this by position, and all fields have the same type, so a swapped or
// misplaced text still compiles. Keep field order and tables in step.
struct MenuTexts {
  const char* about;
  const char* quit;
  const char* edit;
  const char* undo;
  const char* redo;
  const char* cut;
  const char* copy;
  const char* paste;
  const char* select_all;
  const char* window;
  const char* minimize;
  const char* close_window;
};

constexpr MenuTexts kGerman{"Über corvella",   "corvella beenden", "Bearbeiten", "Widerrufen",
                            "Wiederholen",     "Ausschneiden",     "Kopieren",   "Einfügen",
                            "Alles auswählen", "Fenster",          "Minimieren", "Fenster schließen"};
constexpr MenuTexts kEnglish{"About corvella", "Quit corvella", "Edit",       "Undo",   "Redo",     "Cut",
                             "Copy",           "Paste",         "Select All", "Window", "Minimize", "Close Window"};

} // namespace

MenuLanguage stored_menu_language() {
  const auto folder = config_dir();
  if (!folder) return MenuLanguage::German;
  const auto settings = dictation::load_from(dictation::settings_path(*folder));
  // Every stored value other than En gives German.
  return settings.interface_language == dictation::Language::En ? MenuLanguage::English : MenuLanguage::German;
}

platform::MenuSpec application_menu(MenuLanguage language) {
  using platform::MenuItem;
  using platform::StandardItem;
  const MenuTexts& text = language == MenuLanguage::English ? kEnglish : kGerman;
  platform::MenuSpec menu;
  // The ids "about" and "quit" are what on_menu_event compares, so they stay the same in both
  // languages while the labels change.
  menu.submenus.push_back(
      {"corvella",
       {MenuItem::own("about", text.about), MenuItem::separator(), MenuItem::own("quit", text.quit, "CmdOrCtrl+Q")}});
  menu.submenus.push_back(
      {text.edit,
       {MenuItem::standard_item(StandardItem::Undo, text.undo), MenuItem::standard_item(StandardItem::Redo, text.redo),
        MenuItem::separator(), MenuItem::standard_item(StandardItem::Cut, text.cut),
        MenuItem::standard_item(StandardItem::Copy, text.copy),
        MenuItem::standard_item(StandardItem::Paste, text.paste),
        MenuItem::standard_item(StandardItem::SelectAll, text.select_all)}});
  menu.submenus.push_back({text.window,
                           {MenuItem::standard_item(StandardItem::Minimize, text.minimize), MenuItem::separator(),
                            MenuItem::standard_item(StandardItem::CloseWindow, text.close_window)}});
  return menu;
}

platform::MenuSpec application_menu() {
  return application_menu(stored_menu_language());
}

// Wraps the body the command has at the time of the call, so the command must already be in the
// table; if it is not, the table stays as it was.
void follow_interface_language(commands::CommandTable& table) {
  constexpr std::string_view kCommand = "dictation_set_interface_language";
  const commands::CommandEntry* entry = table.find(kCommand);
  if (entry == nullptr) return;
  // The old body is copied into the closure before the entry is replaced. Reaching it through the
  // entry later would find this wrapper and call itself without end.
  table.replace_body(kCommand,
                     [save = entry->body](const commands::CommandContext& context,
                                          const commands::ArgReader& args) -> commands::CommandAnswer {
                       commands::CommandAnswer answer = save(context, args);
                       // A failed save leaves the shown menu alone, and without a shell there is
                       // no menu to replace.
                       if (answer && context.shell != nullptr) {
                         // Commands run on the worker pool, so the swap is posted to the main
                         // loop. It runs after the save and therefore reads the new language.
                         context.shell->post_to([](platform::Shell& shell) { shell.replace_menu(application_menu()); });
                       }
                       return answer;
                     });
}

void on_menu_event(platform::Shell& shell, std::string_view id) {
  if (id == "quit") {
    // Choosing Quit again while a flush is under way, or once the exit is confirmed, requests
    // nothing more.
    if (!desktop::exit_confirmed() && !desktop::exit_flushing()) desktop::request_flush(shell);
    return;
  }
  if (id == "about") {
    // The handler does not wait for the window; a failure to open it changes nothing else.
    shell.post_to([](platform::Shell& s) { (void)desktop::show_about_window(s); });
  }
}

} // namespace corvella::app
