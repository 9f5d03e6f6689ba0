#pragma once

// Checks the windowed program tests share: a kept snapshot, a line in the program's log, the signed-in
// shell with its organisation active, a chat opened.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ui/program_driver.hpp"
#include "util/json.hpp"

namespace corvella::ui_driver {

// Keeps a PNG of `window` as drawn in ${CORVELLA_TEST_RUN_DIR}/ui/<name>. The page draws on its own
// time, and the main window grows in an animation after the sign-in, during which the web view has no
// frame of the new size to draw: the snapshot is taken once the page's size held for ten painted
// frames, so it shows the page's present state rather than a blank or the last frame it received.
inline void keep_snapshot(Control& control, const std::string& window, const std::string& name) {
  const Json painted = control.ask(Json{{"op", "eval"}, {"window", window}, {"script", R"js(
    return new Promise((resolve) => {
      let size = '';
      let steady = 0;
      const frame = () => {
        const now = `${innerWidth}x${innerHeight}`;
        steady = now === size ? steady + 1 : 0;
        size = now;
        if (steady >= 10) resolve(true);
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }))js"}});
  ASSERT_TRUE(painted.value("ok", false)) << painted.dump();
  const fs::path artifacts = run_dir() / "ui";
  fs::create_directories(artifacts);
  const fs::path png = artifacts / name;
  fs::remove(png);
  const Json snapshot = control.ask(Json{{"op", "snapshot"}, {"window", window}, {"path", png.string()}});
  ASSERT_TRUE(snapshot.value("ok", false)) << snapshot.dump();
  std::ifstream image(png, std::ios::binary);
  char signature[8] = {};
  image.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

// Waits until the program's log holds `text`.
inline bool wait_for_log(const Program& program, const std::string& text, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (program.log().find(text) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls the log file
  }
  return program.log().find(text) != std::string::npos;
}

// Waits until the main window shows the signed-in shell with the organisation of
// signed_in_organization active; the last answer.
inline Json wait_for_shell_with_organization(Control& control) {
  const Json active{
      {"op", "eval"},
      {"window", "main"},
      {"script", "return document.querySelector('[data-shell=main] [data-active-org]')?.textContent ?? null"}};
  return control.ask_until(
      active,
      [](const Json& v) { return v.is_string() && v.get<std::string>().find("Praxis Nord") != std::string::npos; },
      std::chrono::seconds(90));
}

// Opens the chat `session` in the main window and waits until its view is on screen; whether it is.
inline bool open_chat(Control& control, const std::string& session) {
  if (!control.ask(eval("location.hash = '#/chat/" + session + "'; return true")).value("ok", false)) return false;
  const Json shown = control.ask_until(
      eval("return document.querySelector('[data-chat-view]')?.dataset.chatView === '" + session + "'"),
      [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, std::chrono::seconds(60));
  return shown.value("value", false);
}

// A script answering whether the write approval card waiting in the chat shows its heading and its tool
// line: inside the chat's view (its messages, or the empty chat's welcome), not covered (a hit test),
// right of the sidebar and above the composer, which is on the screen.
inline const std::string kApprovalHeadingInView = R"js(
  const card = document.querySelector('[data-dialog="write-approval"]');
  const chat = document.querySelector('[data-chat-view]');
  const sidebar = document.querySelector('[data-sidebar]');
  const composer = document.querySelector('[data-composer]');
  const heading = card?.querySelector('[data-approval-heading]');
  const tool = card?.querySelector('[data-tool-name]');
  if (!card || !chat || !sidebar || !composer || !heading || !tool) return false;
  const box = chat.getBoundingClientRect();
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + Math.min(12, r.width / 2), r.top + r.height / 2);
    return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom && !!hit && card.contains(hit);
  };
  const at = card.getBoundingClientRect();
  const input = composer.getBoundingClientRect();
  return shown(heading) && shown(tool) && at.left >= sidebar.getBoundingClientRect().right &&
    input.top >= at.bottom && input.bottom <= innerHeight;
)js";

// Waits until the sidebar's feed has read each of its lanes and answers whether every read succeeded:
// a shell the person sees with its feed must not show the feed's failure marker ("Einige Einträge
// konnten nicht geladen werden", `[data-load-failed]`) unnoticed.
inline bool feed_loaded(Control& control) {
  const Json read = control.ask_until(
      eval("const f = document.querySelector('[data-knowledge-lanes]'); return !!f && "
           "!f.hasAttribute('data-lanes-loading')"),
      [](const Json& v) { return v.is_boolean() && v.get<bool>(); }, std::chrono::seconds(60));
  if (!read.value("value", false)) return false;
  return control.ask(eval("return !document.querySelector('[data-load-failed]')")).value("value", false);
}

} // namespace corvella::ui_driver
