#include "app/menu.hpp"

#include "desktop/app_exit.hpp"
#include "desktop/windows.hpp"

namespace corvella::app {

platform::MenuSpec application_menu() {
  using platform::MenuItem;
  using platform::StandardItem;
  platform::MenuSpec menu;
  menu.submenus.push_back({"corvella",
                           {MenuItem::own("about", "About corvella"), MenuItem::separator(),
                            MenuItem::own("quit", "Quit corvella", "CmdOrCtrl+Q")}});
  menu.submenus.push_back(
      {"Edit",
       {MenuItem::standard_item(StandardItem::Undo), MenuItem::standard_item(StandardItem::Redo), MenuItem::separator(),
        MenuItem::standard_item(StandardItem::Cut), MenuItem::standard_item(StandardItem::Copy),
        MenuItem::standard_item(StandardItem::Paste), MenuItem::standard_item(StandardItem::SelectAll)}});
  menu.submenus.push_back({"Window",
                           {MenuItem::standard_item(StandardItem::Minimize), MenuItem::separator(),
                            MenuItem::standard_item(StandardItem::CloseWindow)}});
  return menu;
}

void on_menu_event(platform::Shell& shell, std::string_view id) {
  if (id == "quit") {
    if (!desktop::exit_confirmed() && !desktop::exit_flushing()) desktop::request_flush(shell);
    return;
  }
  if (id == "about") {
    // The handler does not wait for the window; a failure to open it changes nothing else.
    shell.post_to([](platform::Shell& s) { (void)desktop::show_about_window(s); });
  }
}

} // namespace corvella::app
