#pragma once

// The application menu: "corvella" (About corvella, Quit corvella), "Edit" and "Window" with the
// toolkit's standard items, labelled in the interface language ("Über corvella", "Bearbeiten",
// "Fenster" in German). The macOS-only items (Services, Hide, Hide Others, Show All) have no
// counterpart here and are left out. "Quit corvella" starts the quit sequence instead of ending
// the process at once.

#include <string_view>

#include "commands/command_table.hpp"
#include "platform/menu.hpp"
#include "platform/shell.hpp"

namespace corvella::app {

enum class MenuLanguage { German, English };

// The interface language the person chose last, as the dictation settings keep it; German when none
// is stored or the folder cannot be found.
MenuLanguage stored_menu_language();

platform::MenuSpec application_menu(MenuLanguage language);
// The menu in the stored interface language.
platform::MenuSpec application_menu();

// Makes the table's "dictation_set_interface_language" put the menu of the language it saved in place
// of the one the windows show, so the menu follows a switch of the interface language at once.
void follow_interface_language(commands::CommandTable& table);

// The menu-event handler: "quit" starts the quit sequence, "about" opens the About window; other ids do
// nothing.
void on_menu_event(platform::Shell& shell, std::string_view id);

} // namespace corvella::app
