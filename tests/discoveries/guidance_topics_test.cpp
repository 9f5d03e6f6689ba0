// The thirteen knowledge topics: each text starts with its heading and states every fact the model is
// taught, in the words the model is taught them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "discoveries/guidance_topics.hpp"
#include "util/text.hpp"

namespace corvella::discoveries {
namespace {

// Checks the knowledge topics against a hand-written catalogue of keys, headings and required
// phrases. The first two tests walk that catalogue: one compares its order and keys with
// guidance_topics() and looks each key up through guidance_topic(), the other searches each text
// for its heading and phrases. The remaining tests take single topics and check what a phrase
// search cannot show: the order of the workflow phases, the arithmetic of the colour example and
// the width of the ruled lines in the audit report. A topic that is added, renamed or moved needs
// the same change in the catalogue.
struct TopicFacts {
  // Compared byte for byte with the key at the same position, so it has to be written in the lower
  // case that the table uses.
  std::string_view key;
  // Holds the heading without its line break; the test adds the break, which makes it match a
  // whole line.
  std::string_view first_line;
  // Exact substrings, which may stand anywhere in the text and in any order. Markdown signs,
  // spacing and letter case all count, so rewording a topic means changing its phrase here too.
  std::vector<std::string_view> facts;
};

// The list is built on the first call and then shared by reference. Its views point at string
// literals, which live as long as the program, so nothing here can dangle. The order of the
// entries matters, because the first test compares them with the real topics index by index.
const std::vector<TopicFacts>& catalogue() {
  static const std::vector<TopicFacts> topics = {
      {"terminart",
       "# Terminart Table Schema",
       {"`typ`", "(SELECT MAX(ident) + 1 FROM terminart)", "VARCHAR(10)", "`laengebeiautosuche`",
        "must be true to show in UI", "`tsvgkontaktart`", "`beginnpatientoffsetminuten`",
        "`terminresourceverbindung_ident`", "`terminfuerresourcedoppelklick_ident`", "`terminlokalitaet_ident`",
        "`warteschlangeident`", "**CRITICAL**: Vireon uses sequential Snowflake IDs, NOT auto-increment.",
        "(SELECT COALESCE(MAX(ident), 0) + 1 FROM terminart)", "typ=1 AND infotermin=true",
        "Typically 5 to 120 for Terminarten"}},
      {"ressource",
       "# Ressource Schema",
       {"SAME table", "Wartezimmer", "EKG-Gerät", "'0.200000#0.800000#0.400000#1.000000,'",
        "'0.000000#0.000000#0.000000#1.000000'", "| MPA | Medical Practice Assistant | green |",
        "| ARZT | Arzt/Doctor | blue |", "| LABOR | Labor | purple |", "| RAUM_1 | Behandlungsraum 1 | light blue |",
        "| RAUM_2 | Behandlungsraum 2 | light green |", "| EKG | EKG Raum/Gerät | red |",
        "| SONO | Ultraschall | yellow |", "(SELECT ident FROM terminart WHERE kuerzel = 'MPA' AND typ = 1 LIMIT 1)",
        "UPPER(kuerzel) = UPPER('MPA')", "Same kuerzel can exist for both Terminart (typ=0) and Ressource (typ=1)."}},
      {"todo",
       "# ToDo Schema",
       {"ToDos in Vireon involve THREE tables linked together:", "| 149975596330385410 | Arzt | Doctor task |",
        "| 149975597994999810 | MPA | Medical assistant task |", "| 149975599267446786 | Labor | Laboratory task |",
        "| 149975600679878658 | EKG | ECG task |", "| 149975602169380866 | Termin | Appointment task |",
        "| 149975604366671874 | Infusion | Infusion task |", "| 149975625801662466 | Röntgen | X-ray task |",
        "| 151097801716006914 | Ultraschall | Ultrasound task |", "| 149975614981931010 | Lufu | Lung function task |",
        "exist in every Vireon installation", "**Important**: Usually we LINK existing templates, not create new ones.",
        "\"terminart_kuerzel\"", "\"todo_names\"", "\"positions\"", "LOCK TABLE todoketteneintrag IN EXCLUSIVE MODE;",
        "LOCK TABLE terminart_todoketteneintrag IN EXCLUSIVE MODE;", "'CHECKUP'"}},
      {"todovorlage",
       "# ToDo Vorlage Schema (ToDo Templates)",
       {"`zeigtinfo1`", "`warnungnachsekunden`", "`kritischnachsekunden`", "\"Akut anstehend\"",
        "**IMPORTANT**: ToDo colors use RGBA format WITHOUT trailing comma!", "1.000000#0.500000#0.000000#1.000000",
        "0.800000#0.800000#0.800000#1.000000", "'NEW_TODO'", "'RECEPTION'", "300", "600",
        "'0.000000#0.500000#1.000000#1.000000',  -- BLUE", "'Instructions for this task'", "ToDo-Verwaltung",
        "`vireon_import_todo_links`", "`vireon_invalidate_cache`"}},
      {"karteieintrag",
       "# Karteieintrag (Chart Entry) Schema",
       {"This is the core documentation table in Vireon.",
        "'CustomKarteiEintrag'",
        "SELECT ident, kuerzel, name FROM karteieintragtyp ORDER BY kuerzel;",
        "| PEN | Pendenz |",
        "**You MUST link entries to patients via junction table!**",
        "**WARNING**: If you skip this link, the entry exists but is invisible!",
        "`karteieintrag_customkarteieintragentries`",
        "| 1 | datum | Recall in | DatumMove |",
        "| 5 | dossiertext | (empty) | Text zusammengesetzt... |",
        "| 0 | +1 week |",
        "| 1 | +2 weeks |",
        "| 2 | +1 month |",
        "| 3 | +2 months |",
        "| 4 | +1 quarter |",
        "| 5 | +2 quarters |",
        "| 6 | +1 year |",
        "| 7 | +1.5 years |",
        "| 8 | +2 years |",
        "| 9 | +3 years |",
        "| 10 | +5 years |",
        "| 11 | +10 years |",
        "'2099-12-31 00:00:00'::TIMESTAMP",
        "Vireon sorts by date descending, so far-future dates appear first."}},
      {"patient",
       "# Patient Schema",
       {"`patientendetailsrelationen_karteieintraege`",
        "**Note**: Creating patients is complex - usually done via "
        "Vireon UI.",
        "For imports, prefer matching existing patients.",
        "SELECT COALESCE(MAX(CAST(patientennummer AS INTEGER)), 0) + 1", "'^[0-9]+$'", "AS patient_exists",
        "AS matches", "If `matches > 1`, ask user to clarify with patient number.",
        "**Never create patients without verification**", "**Use patient number for matching**", "**Verify birthdate**",
        "**Log all patient operations**"}},
      {"dossiereintrag",
       "# Dossiereintrag Schema",
       {"**IMPORTANT**: Creating Dossiereinträge requires:", "`patient_ident`", "`ersteller_ident`", "`inhalt`",
        "**NEVER do without confirmation**", "**ALWAYS verify**", "\"patient_identifier\"", "\"patient_birthdate\"",
        "WHERE aktiv = true", "Status: Requires More Discovery",
        "**NOTE**: Dossiereintrag handling requires more investigation:",
        "The agent should query the database schema before attempting Dossiereintrag imports."}},
      {"color",
       "# Vireon Color Format",
       {"Vireon uses a custom RGBA format:", "R.RRRRRR#G.GGGGGG#B.BBBBBB#A.AAAAAA", "(NOT 0-255)",
        "0.742315#1.000000#0.999598#1.000000,\n", "^-- REQUIRED",
        "0.742315#1.000000#0.999598#1.000000,0.998842#1.000000#0.000000#1.000000",
        "0.000000#0.000000#1.000000#1.000000", "1.000000#0.341176#0.200000#1.000000,",
        "| Red | #FF0000 | `1.000000#0.000000#0.000000#1.000000` |",
        "| Black | #000000 | `0.000000#0.000000#0.000000#1.000000` |", "\"dauer\": 15",
        "The backend will convert `#FF5733` to proper Vireon format automatically."}},
      {"sql",
       "# SQL Patterns for Vireon Import",
       {"**Why needed**: Vireon uses sequential idents. Multiple processes could generate duplicates.",
        "LOCK TABLE terminart IN EXCLUSIVE MODE;", "-- Max 10 chars, uppercase", "-- WITH trailing comma",
        "-- NO trailing comma", "-- MUST be true for Ressource", "'Blutabnahme'", "| Roentgen | X-ray |",
        "WHERE UPPER(kuerzel) = UPPER('TEST')",
        "Never commit partial data. Always use transactions for multi-row imports."}},
      {"safe_execution",
       "# Safe Execution Pattern",
       {"**Never modify production data without verification.**",
        "Every import operation follows this pattern:", "CREATE TEMP TABLE import_results",
        "ROLLBACK;  -- ALWAYS ROLLBACK in dry run", "conname, contype, pg_get_constraintdef(oid)",
        "conrelid = 'terminart'::regclass", "DROP TABLE IF EXISTS import_batch_xxx;",
        "DROP TABLE IF EXISTS import_results;", "BEGIN ISOLATION LEVEL SERIALIZABLE;",
        "Store discovered patterns in `~/.config/CORVELLA/learnings/`:", "\"dry_run_passed\": true",
        "SAVEPOINT before_terminarten", "\"Testing import of 5 Terminarten...\"",
        "\"Dry run successful. 5 items ready to import.\"", "\"Dry run found issues: [details]. Investigating...\"",
        "\"Found: EKG already exists. Options: skip, rename to EKG2, or abort.\"", "\"Importing 5 Terminarten...\"",
        "\"Import complete. Created: 4, Skipped: 1 (duplicate).\"",
        "\"Import failed: [error]. Changes rolled back. No data modified.\""}},
      {"workflow",
       "# Agent Workflow: Autonomous Database Operations",
       {"This document defines the complete workflow for the autonomous database agent.",
        "The agent MUST follow this workflow for ALL database operations.", "**Never modify without verification**",
        "**Always allow rollback**", "Phase 1: UNDERSTAND", "Phase 2: EXTRACT", "Phase 3: PRE-FLIGHT",
        "Phase 4: DRY RUN", "Phase 5: USER CONFIRMATION", "Phase 6: EXECUTE", "Phase 7: VERIFY",
        "Phase 8: ROLLBACK (if needed)", "Phase 9: RECORD", "Phase 10: REPORT", "[Cancel] [Edit] [Import]",
        "~/.config/vireonB/learnings/imports/YYYY-MM-DD_HH-MM-SS_operation.json",
        "This is a serious issue - investigate thoroughly.", "\"prevention\": \"Always run dry-run first\""}},
      {"audit",
       "# Audit Trail and State Snapshots",
       {"Every database operation MUST be auditable. This means:",
        "\"snapshot_type\": \"before_import\"",
        "\"max_ident\": 151097801716006999",
        "\"snapshot_type\": \"after_import\"",
        "\"reason\": \"already_exists\"",
        "\"user_action\": \"Import Terminarten from PDF\"",
        "\"foreign_keys_valid\": true",
        "AS no_orphans",
        "AS all_linked",
        "AS all_visible",
        "\"rollback_method\": \"delete\"",
        "~/.config/vireonB/learnings/imports/",
        "\"status\": \"rolled_back\"",
        "IMPORT REPORT",
        "BEFORE STATE",
        "CHANGES MADE",
        "AFTER STATE",
        "VERIFICATION",
        "48 (+3)",
        "✓",
        "⊘",
        "├",
        "└",
        "Audit file saved:"}},
      {"investigation",
       "# Database Investigation Queries",
       {"When errors occur or before making changes, use these queries to understand the database state.",
        "\"p\" = PRIMARY KEY, \"f\" = FOREIGN KEY, \"u\" = UNIQUE, \"c\" = CHECK", "LEAD(ident) OVER (ORDER BY ident)",
        "gap_start", "'%EKG%'", "AS ressource_exists", "AS pdr_ident", "AS chain_complete", "AS text_preview",
        "AS is_linked", "23505", "23503", "23502", "AS expected_delta", "n_live_tup AS row_count",
        "pg_blocking_pids(pid) AS blocked_by", "'Connection' AS check_name"}},
  };
  return topics;
}

// Compares by position and not by membership, so two swapped topics fail even though both are
// present.
TEST(GuidanceTopics, ThirteenTopicsInCatalogueOrderEachFoundByItsExactKey) {
  const auto topics = guidance_topics();
  // Has to stop the test on a mismatch: the loop runs to topics.size() but also indexes the
  // catalogue, and a longer topic list would read past its end.
  ASSERT_EQ(topics.size(), catalogue().size());
  for (std::size_t i = 0; i < topics.size(); ++i) {
    EXPECT_EQ(topics[i].key, catalogue()[i].key);
    // Ties the two ways of access together: the lookup by key has to give the same text as the
    // listing, and an empty result would not equal it.
    EXPECT_EQ(guidance_topic(topics[i].key), topics[i].text);
  }
  EXPECT_FALSE(guidance_topic("Terminart")); // the lookup of the tool lower-cases; this table does not
  // The word stands in several headings, but headings are not keys and a part of a heading finds
  // nothing.
  EXPECT_FALSE(guidance_topic("schema"));
}

// Goes through the catalogue and not through guidance_topics(), so a topic that the table lacks is
// reported by its key.
TEST(GuidanceTopics, EachTextStartsWithItsHeadingAndStatesEveryFact) {
  for (const auto& topic : catalogue()) {
    const auto text = guidance_topic(topic.key);
    // Stops here when the topic is missing, since the lines below dereference the result.
    ASSERT_TRUE(text) << topic.key;
    // The added line break makes the heading match to its end: a first line of `# Patient Schema
    // v2` would fail against `# Patient Schema`. The copy into a std::string is there because the
    // view itself has no + with a literal.
    EXPECT_TRUE(text->starts_with(std::string(topic.first_line) + "\n")) << topic.key;
    // The phrase search works on bytes and would not notice a broken character elsewhere in the
    // text. This looks at the whole text, which holds umlauts and drawing characters of several
    // bytes.
    EXPECT_TRUE(is_valid_utf8(*text)) << topic.key;
    // Uses a non-fatal check, so one run lists each missing phrase with its topic. A hit tells
    // that the phrase occurs, not where: a short one such as `300` is also found inside a longer
    // number.
    for (const auto fact : topic.facts)
      EXPECT_NE(text->find(fact), std::string_view::npos) << topic.key << ": " << fact;
  }
}

// Each search starts where the previous phase was found, so the test passes only if the phase
// names can be read in this order from top to bottom. A name may occur in other places as well
// without harm.
TEST(GuidanceTopics, TheWorkflowPhasesStandInOrder) {
  const auto text = *guidance_topic("workflow");
  // The position of the last phase found, and the lower limit for the next search.
  std::size_t at = 0;
  for (const char* phase : {"UNDERSTAND", "EXTRACT", "PRE-FLIGHT", "DRY RUN", "USER CONFIRMATION", "EXECUTE", "VERIFY",
                            "ROLLBACK (if needed)", "RECORD", "REPORT"}) {
    const auto found = text.find(phase, at);
    // Must end the test: with npos as the new start, the searches for the later phases would fail
    // too and hide which one was really missing.
    ASSERT_NE(found, std::string_view::npos) << phase;
    // Keeps the start of the match and not its end. That is enough to move forward, because no
    // phase name in the list begins with the name that follows it.
    at = found;
  }
}

// Recomputes the documented conversion of #FF5733 so that the example taught to the model cannot
// drift from the rule of dividing by 255.
TEST(GuidanceTopics, TheHexExampleIsArithmeticallyExact) {
  const auto text = *guidance_topic("color");
  // Turns one colour byte into its text with six decimals. 0x57 is 87, and 87 / 255 = 0.34117647,
  // which prints as 0.341176; 0x33 is 51 and gives 0.200000; 0xFF is 255 and gives 1.000000.
  // Dividing by 255.0 and not by 255 matters, since integer division would give 0 for each value
  // below 255.
  auto channel = [](unsigned value) {
    // Values from 0 to 255 print as eight characters, such as 0.341176, plus the closing zero, so
    // 16 bytes leave room.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.6f", value / 255.0);
    return std::string(buffer);
  };
  // The hex form has no alpha part, so full opacity is added as a fixed fourth channel. The comma
  // at the end belongs to the format and is part of the comparison.
  const std::string expected = channel(0xFF) + "#" + channel(0x57) + "#" + channel(0x33) + "#1.000000,";
  // Pins the computed text to a literal. If the helper above is changed, this fails first and
  // shows that the calculation is at fault and not the topic.
  EXPECT_EQ(expected, "1.000000#0.341176#0.200000#1.000000,");
  // Searches for the sentence, the fences and the value in one piece, so the value has to stand
  // alone in its code block directly below the input it belongs to.
  EXPECT_NE(text.find("Input `#FF5733` gives:\n\n```\n" + expected + "\n```"), std::string_view::npos);
}

// Walks the audit text line by line and measures only the horizontal rules, because those set the
// width of the drawn report.
TEST(GuidanceTopics, TheAuditReportIsDrawnSixtyThreeCharactersWide) {
  const auto text = *guidance_topic("audit");
  EXPECT_GT(text.size(), utf8_length(text)); // drawing characters take several bytes
  // Counts the rules that were measured, so that the loop cannot pass without having checked one.
  std::size_t rules = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // The last line may lack a line break; then the view runs to the end of the text. An empty
    // line gives an empty view, which matches neither rule character.
    const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Both characters are drawn horizontals. Lines that begin with a branch or corner such as ├ or
    // └ are tree lines with no fixed width and are passed over.
    if (line.starts_with("═") || line.starts_with("─")) {
      // Counts characters and not bytes: each of these rule characters takes three bytes in UTF-8,
      // so a line of 63 of them has a size() of 189.
      EXPECT_EQ(utf8_length(line), 63u);
      ++rules;
    }
    // Has to come before the step below: npos + 1 wraps round to 0, and the loop would start again
    // at the top for ever.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A lower limit and not an exact number, so the report may gain further rules without a change
  // here.
  EXPECT_GE(rules, 4u);
}

} // namespace
} // namespace corvella::discoveries
