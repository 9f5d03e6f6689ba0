#include "app/menu.hpp"

#include <mutex>

#include "app/app_exit.hpp"

namespace corvella::app {
namespace {

std::mutex g_about_mutex;
std::function<void(platform::Shell&)> g_about_opener;

} // namespace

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

void set_about_window_opener(std::function<void(platform::Shell&)> opener) {
  std::lock_guard lock(g_about_mutex);
  g_about_opener = std::move(opener);
}

void on_menu_event(platform::Shell& shell, std::string_view id) {
  if (id == "quit") {
    if (!exit_confirmed() && !exit_flushing()) request_flush(shell);
    return;
  }
  if (id == "about") {
    std::function<void(platform::Shell&)> opener;
    {
      std::lock_guard lock(g_about_mutex);
      opener = g_about_opener;
    }
    // Window work belongs to the main loop; the handler does not wait for it.
    if (opener) platform::Shell::post([opener, &shell] { opener(shell); });
  }
}

} // namespace corvella::app
