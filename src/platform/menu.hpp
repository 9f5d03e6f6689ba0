#pragma once

// The application menu as data. The shell builds it with GTK for the windows of the application
// context (the main window) and reports the program's own items by id.

#include <string>
#include <vector>

namespace corvella::platform {

// Items the toolkit provides with its own label, shortcut and behaviour.
enum class StandardItem { Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, CloseWindow };

struct MenuItem {
  enum class Kind { Own, Standard, Separator };
  Kind kind = Kind::Separator;
  // Own items: the id reported to the menu handler, the label and an optional shortcut in the form
  // "CmdOrCtrl+Q" (modifiers CmdOrCtrl, Ctrl, Shift, Alt, joined by "+").
  std::string id;
  std::string label;
  std::string accelerator;
  bool enabled = true;
  StandardItem standard = StandardItem::Undo;

  static MenuItem own(std::string id, std::string label, std::string accelerator = {}) {
    MenuItem item;
    item.kind = Kind::Own;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    return item;
  }
  // `label`, when given, replaces the toolkit's own (English) label; the shortcut stays the toolkit's.
  static MenuItem standard_item(StandardItem which, std::string label = {}) {
    MenuItem item;
    item.kind = Kind::Standard;
    item.standard = which;
    item.label = std::move(label);
    return item;
  }
  static MenuItem separator() { return MenuItem{}; }
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

struct MenuSpec {
  std::vector<Submenu> submenus;
};

} // namespace corvella::platform
