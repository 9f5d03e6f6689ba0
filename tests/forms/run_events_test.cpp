/*
 * Pins the exact text of the run's event lines, since readers of the stream depend on it. Builder
 * functions turn plain values into JSON events, a common envelope adds the version and event name,
 * and line writes each as one line ending in a line feed, with keys in alphabetical order.
 */
#include "vireon_change/run_events.hpp"

#include <gtest/gtest.h>

namespace vireon::change::run_events {
namespace {

using corvella::Json;

TEST(RunEvents, LinesAreByteExact) {
  EXPECT_EQ(line(form_start(1, 1, "FORMULAR_1")),
            "{\"event\":\"form_start\",\"file\":\"FORMULAR_1\",\"i\":1,\"n\":1,\"v\":1}\n");
  EXPECT_EQ(line(batch_start("plan_only", false, 3, "db.praxis", "vireon", "", "plan-9")),
            R"({"event":"batch_start","files":3,"mode":"plan_only","plan_id":"plan-9",)"
            R"("target":{"database":"vireon","host":"db.praxis","kundennummer":""},"update":false,"v":1})"
            "\n");

  FormOutcome planned{"ANAM", FormStatus::Planned, "ANAM", "Anamnese für Ärzte", 2, 5, 1, 0, 0, "ignored"};
  EXPECT_EQ(line(form_done(1, 1, planned)),
            R"({"event":"form_done","fields":5,"file":"ANAM","i":1,"kept_edited":0,"kommandos":1,"kuerzel":"ANAM",)"
            R"("n":1,"pages":2,"reason":"","status":"planned","title":"Anamnese für Ärzte","undecided":0,"v":1})"
            "\n");
  // An absent kuerzel is written as a string, not as null, so the member keeps its type.
  FormOutcome refused{"ANAM", FormStatus::Refused, std::nullopt, "", 0, 0, 0, 0, 0, "a form must be named"};
  EXPECT_EQ(line(form_done(1, 1, refused)),
            R"({"event":"form_done","fields":0,"file":"ANAM","i":1,"kept_edited":0,"kommandos":0,"kuerzel":"",)"
            R"("n":1,"pages":0,"reason":"a form must be named","status":"refused","title":"","undecided":0,"v":1})"
            "\n");

  EXPECT_EQ(line(batch_done({FormStatus::Refused}, true, ReloadKind::NotNeeded)),
            R"({"counts":{"refused":1},"event":"batch_done","needs_owner":true,"reload":"not_needed","v":1})"
            "\n");
  // Statuses are tallied by name, and those that do not occur get no entry: two imported and one
  // not attempted give just two counts.
  EXPECT_EQ(line(batch_done({FormStatus::Imported, FormStatus::NotAttempted, FormStatus::Imported}, false,
                            ReloadKind::Schemaversion)),
            R"({"counts":{"imported":2,"not_attempted":1},"event":"batch_done","needs_owner":false,)"
            R"("reload":"schemaversion","v":1})"
            "\n");
}

TEST(RunEvents, PrefillsKeepFieldIndexesAndNegativePages) {
  // The index is the field's position among all fields of its page: "Name" has no prefill and
  // gives no event, yet "Datum" still gets 1. Counting restarts on the next page, so "X" gets 0.
  std::vector<PagePrefills> pages = {
      {1, {{"Name", std::nullopt}, {"Datum", "{{heute}}"}, {"Leer", ""}}},
      {-2, {{"X", "\"q\"\n"}}},
  };
  std::string text;
  for (const auto& e : prefills_of("F1", pages)) text += line(e);
  EXPECT_EQ(text, R"({"command":"{{heute}}","event":"prefill","feldname":"Datum","file":"F1","index":1,"page":1,"v":1})"
                  "\n"
                  R"({"command":"","event":"prefill","feldname":"Leer","file":"F1","index":2,"page":1,"v":1})"
                  "\n"
                  R"({"command":"\"q\"\n","event":"prefill","feldname":"X","file":"F1","index":0,"page":-2,"v":1})"
                  "\n");
}

TEST(RunEvents, EnvelopeAndPayload) {
  // A payload that is not an object has no keys to merge, so it is dropped and the bare envelope
  // remains.
  EXPECT_EQ(event("x", Json::array({1})), Json::parse(R"({"v":1,"event":"x"})"));
  EXPECT_EQ(event("x", Json{{"a", 1}}), Json::parse(R"({"v":1,"event":"x","a":1})"));
  EXPECT_EQ(to_text(FormStatus::NotAttempted), "not_attempted");
  EXPECT_EQ(to_text(ReloadKind::Failed), "failed");
}

} // namespace
} // namespace vireon::change::run_events
