/*
 * Builds the entries that describe the import, cache and form tools: name, text, input schema and
 * output schema. No tool is run here. Small helpers make the property and object schemas, and each
 * make_ function assembles one entry from them. The form schemas use $ref, so a piece that refers
 * to a definition works only inside a root that carries it under $defs. The write tools share one
 * output schema, while the plan and read tools bring their own.
 */
#include "server/form_tools.hpp"

#include "server/records.hpp"
#include "util/json.hpp"

namespace corvella::connector {
namespace {

// Leaves the description key out when none is given, instead of writing a null one.
Json string_prop(const char* description = nullptr) {
  Json s{{"type", "string"}};
  if (description) s["description"] = description;
  return s;
}

// A property not named in `required` is optional, so a new mandatory field has to be added in both
// places. `title` comes before `description`, so calls that want only a description pass nullptr
// first.
Json object_schema(Json properties, std::vector<std::string> required, const char* title = nullptr,
                   const char* description = nullptr) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  if (title) s["title"] = title;
  if (description) s["description"] = description;
  return s;
}

// Input schema for a tool that takes a single list. `list_key` serves both as the property name
// and as the required entry, so the two cannot drift apart. The item schema is placed inline under
// `items` and needs no $defs.
Json params_schema(const char* list_key, const char* list_description, Json item) {
  Json root = schema_root();
  root["properties"] =
      Json{{list_key, Json{{"type", "array"}, {"description", list_description}, {"items", std::move(item)}}}};
  root["required"] = Json::array({list_key});
  return root;
}

// A change to write_output_schema() reaches all six entries made through here.
mcp::ToolEntry write_tool(const char* name, const char* description, Json input) {
  return mcp::ToolEntry{name, description, std::move(input), write_output_schema()};
}

// `format` is the one field left out of the required list: it may be missing or null. The known
// `modus` values stand in the description and not in an enum, so the schema accepts other integers
// too. The property `format` is not the JSON Schema keyword of the same name used on its
// neighbours.
Json forms_field_schema() {
  return object_schema(
      Json{{"feldname", string_prop()},
           {"modus",
            Json{{"type", "integer"},
                 {"format", "int64"},
                 {"description", "2 text, 4 checkbox, 8 Datumsfeld, 27, 34 — the moduses the owner's corpus uses."}}},
           {"xpos_mm", Json{{"type", "number"}, {"format", "double"}}},
           {"ypos_mm", Json{{"type", "number"}, {"format", "double"}}},
           {"width_mm", Json{{"type", "number"}, {"format", "double"}}},
           {"height_mm", Json{{"type", "number"}, {"format", "double"}}},
           {"format", Json{{"type", Json::array({"string", "null"})},
                           {"default", nullptr},
                           {"description", "A Vorbefüllung, written to `format`. Omit for most fields."}}}},
      {"feldname", "modus", "xpos_mm", "ypos_mm", "width_mm", "height_mm"}, nullptr,
      "A field on a page, as the parse measured it. Wire shape for `vireon_forms_plan`.");
}

// Pages count from 1, but the entries of `exclusive_groups` count from 0. With [[0, 2], [1]] the
// first and third field of this page form a chain, and the lone second field forms none. The
// indexes point into `fields` as sent, so reordering the fields without rewriting the groups would
// chain other boxes. `fields` refers to FormFieldParam, which the enclosing root must define.
Json forms_page_schema() {
  return object_schema(
      Json{
          {"page_number", Json{{"type", "integer"},
                               {"format", "int32"},
                               {"description",
                                "1-BASED, as vireon stores it (`customformularpage.page`; min=1 in the "
                                "owner's data)."}}},
          {"background_image",
           string_prop("The page background as it will be stored: base64 of the ONE-page PDF, in 64-character\n"
                       "chunks joined by CRLF, no trailing break. ⚠️ **Not an md5** — the md5 is derived from\n"
                       "this, so a wrong one is unrepresentable rather than merely detected.")},
          {"fields", Json{{"type", "array"},
                          {"description", "Fields in FINAL order — the planner does not reorder."},
                          {"items", Json{{"$ref", "#/$defs/FormFieldParam"}}}}},
          {"exclusive_groups",
           Json{{"type", "array"},
                {"default", Json::array()},
                {"description", "Checkbox chains, as 0-based indexes into `fields`. A group of one produces no chain."},
                {"items",
                 Json{{"type", "array"}, {"items", Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}}}}}}},
      {"page_number", "background_image", "fields"});
}

// Shared by the plan and import tools, so a key added here shows up in both. All five keys are
// required; the import tool adds its own optional `answers` afterwards.
Json forms_params_schema(const char* plan_id_description) {
  Json root = schema_root();
  root["properties"] =
      Json{{"plan_id", string_prop(plan_id_description)},
           {"kuerzel", string_prop()},
           {"title", string_prop()},
           {"title_page", Json{{"type", "integer"},
                               {"format", "int32"},
                               {"description", "Which page carries the title element. ONE page, not every page."}}},
           {"pages", Json{{"type", "array"}, {"items", Json{{"$ref", "#/$defs/FormPageParam"}}}}}};
  root["required"] = Json::array({"plan_id", "kuerzel", "title", "title_page", "pages"});
  // The names must match the $ref strings letter for letter, and the definitions must sit on the
  // root, since #/$defs/ is resolved from the top of the document. FormPageParam itself refers to
  // FormFieldParam, so both are needed.
  root["$defs"] = Json{{"FormPageParam", forms_page_schema()}, {"FormFieldParam", forms_field_schema()}};
  return root;
}

// The index is relative to its page: page 2 with index 0 means the first field of page 2, and the
// same index on another page names another field. `command` is required too, because an approval
// without it would leave nothing to compare with the plan.
Json approved_prefill_schema() {
  return object_schema(
      Json{{"page", Json{{"type", "integer"}, {"format", "int32"}}},
           {"index", Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}},
           {"command", string_prop()}},
      {"page", "index", "command"}, nullptr,
      "One approved Vorbefüllung, as the card's answer payload carries it.\n\nMirrors the approved pre-fill "
      "that the desktop app's import approval card sends back. Identity is\n`(page, index)`: the page number and the "
      "0-based "
      "index into that page's fields, the same\nidentity `exclusive_groups` uses. The command travels too, and is "
      "COMPARED rather than\ntrusted — a stale approval must not authorise a command the plan acquired later.");
}

Json import_answer_schema() {
  const Json optional_text{{"type", Json::array({"string", "null"})}, {"default", nullptr}};
  // Works on a copy, so that the description added next does not appear on `title`, which uses the
  // same nullable string.
  Json acknowledged = optional_text;
  acknowledged["description"] =
      "The Kürzel PREPARE reported, not the person's input — that is what makes it an\nacknowledgement rather than a "
      "restatement.";
  // `title`, `acknowledged_match` and `approved_prefills` may be left out and state a default,
  // null or an empty list. The two values of `action` are named in its description only; its type
  // is a free string.
  return object_schema(
      Json{{"file", string_prop()},
           {"action", string_prop("`new` or `update`.")},
           {"kuerzel", string_prop()},
           {"title", optional_text},
           {"acknowledged_match", acknowledged},
           {"approved_prefills",
            Json{{"type", "array"},
                 {"default", Json::array()},
                 {"description",
                  "The Vorbefüllungen the person approved in the card, for this file.\n\nLeaving the field out "
                  "yields an empty list, and an empty list strips every Vorbefüllung (see\n"
                  "`apply_prefill_approvals`), so an older app, a probe or any caller that never showed the card\n"
                  "writes no prefill rather than all of them."},
                 {"items", Json{{"$ref", "#/$defs/ApprovedPrefillParam"}}}}}},
      {"file", "action", "kuerzel"}, nullptr,
      "One decision the person made in the approval card.\n\nMirrors the answer that the desktop app's import "
      "approval card sends back. `title` is\npresent only when the person edited it; "
      "`acknowledged_match` only when they chose to create\na new form despite a match.");
}

} // namespace

// Built on the first call and kept for the life of the program; C++ runs the initialisation of a
// local static once even when threads race for it. `result` is JSON text inside a string, so a
// reader parses the envelope first and then that string.
const Json& write_output_schema() {
  static const Json s = [] {
    Json root = schema_root();
    root["title"] = "WriteOutput";
    root["description"] =
        "Shared output for every write tool: an ok/error envelope plus the operation's\nstructured result serialised "
        "as a JSON string (mirrors `QueryOutput.rows`, so\nthe nested `ImportResult`/`InvalidateCacheResult` need no "
        "`JsonSchema`).";
    root["properties"] = Json{
        {"ok", Json{{"type", "boolean"}}},
        {"error", Json{{"type", Json::array({"string", "null"})}}},
        {"result", Json{{"type", "string"},
                        {"description", "The operation result (dry_run, created, skipped, statements, …) as JSON."}}}};
    // `error` is not required and may be null, so a reader has to decide by `ok` and not by
    // whether the key is present.
    root["required"] = Json::array({"ok", "result"});
    return root;
  }();
  return s;
}

// To the schema `farbe` is any string; the #RRGGBB form is told to the model in the list
// description and is not enforced by a pattern. The same holds for the other imports with a
// colour.
mcp::ToolEntry make_import_terminarten_tool() {
  Json item =
      object_schema(Json{{"kuerzel", string_prop()},
                         {"bezeichnung", string_prop()},
                         {"dauer", Json{{"type", "integer"}, {"format", "int32"}}},
                         {"farbe", string_prop()}},
                    {"kuerzel", "bezeichnung", "dauer", "farbe"}, "Terminart", "Terminart (appointment type) data");
  return write_tool(
      "vireon_import_terminarten",
      "PROPOSE an import of appointment types (Terminarten). Runs transactionally and reports exactly "
      "what WOULD change, then ROLLS BACK. It cannot commit: a person authorises the write in the app. "
      "Requires a configured write credential.",
      params_schema("terminarten", "Appointment types to create (kuerzel, bezeichnung, dauer, farbe #RRGGBB).", item));
}

mcp::ToolEntry make_import_ressourcen_tool() {
  Json item = object_schema(Json{{"kuerzel", string_prop()}, {"bezeichnung", string_prop()}, {"farbe", string_prop()}},
                            {"kuerzel", "bezeichnung", "farbe"}, "Ressource", "Ressource data");
  return write_tool(
      "vireon_import_ressourcen",
      "PROPOSE an import of resources (Ressourcen). Runs transactionally, reports what WOULD change, "
      "then ROLLS BACK. It cannot commit: a person authorises the write in the app. Requires a configured "
      "write credential.",
      params_schema("ressourcen", "Resources to create (kuerzel, bezeichnung, farbe #RRGGBB).", item));
}

// Both ends of a link are named by their kuerzel, so the model needs no database ident to propose
// one. One item is one pair: linking a Terminart to two templates takes two items.
mcp::ToolEntry make_import_todo_links_tool() {
  Json item = object_schema(Json{{"terminart_kuerzel", string_prop()}, {"todovorlage_kuerzel", string_prop()}},
                            {"terminart_kuerzel", "todovorlage_kuerzel"}, "TodoLink", "ToDo link data");
  return write_tool(
      "vireon_import_todo_links",
      "PROPOSE links between appointment types and ToDo templates. Runs transactionally, reports what "
      "WOULD change, then ROLLS BACK. It cannot commit: a person authorises the write in the app. "
      "Requires a configured write credential.",
      params_schema("links", "Links to create between a Terminart and a ToDo template (by kuerzel).", item));
}

// Here `farbe` is narrower than in the other imports: it colours one state of the template, so the
// field carries its own description.
mcp::ToolEntry make_import_todovorlagen_tool() {
  Json item = object_schema(Json{{"name", string_prop("Template name (e.g., \"Arzt\", \"MPA\", \"Labor\")")},
                                 {"farbe", string_prop("Hex color for \"Aktuell\" (current/active) state - #RRGGBB")}},
                            {"name", "farbe"}, "TodoVorlage", "ToDo Vorlage (ToDo template) data");
  return write_tool("vireon_import_todovorlagen",
                    "PROPOSE an import of ToDo templates (ToDo-Vorlagen). Runs transactionally, reports what WOULD "
                    "change, then ROLLS BACK. It cannot commit: a person authorises the write in the app. Requires a "
                    "configured write credential.",
                    params_schema("vorlagen", "ToDo templates to create (name, farbe #RRGGBB).", item));
}

// Takes no arguments, so the schema root is passed as the input with no properties added.
mcp::ToolEntry make_invalidate_cache_tool() {
  return write_tool("vireon_invalidate_cache",
                    "PROPOSE invalidating all connected vireon clients' local caches (bumps serverstatus versions, "
                    "forcing every client to reload). Reports the versions that WOULD change and rolls back; it cannot "
                    "commit — a person authorises the write in the app. Call after a committed import. Requires a "
                    "configured write credential.",
                    schema_root());
}

mcp::ToolEntry make_forms_import_tool() {
  Json input = forms_params_schema(
      "Identifies the cached spec. The MODEL supplies only this.\n\nThe connector does not read this field: the "
      "desktop app (its Vireon tool, which passes the model's calls to this connector) looks the spec up in its\nplan "
      "cache and merges the pages into the call "
      "before the connector sees it.\n\nIt stays in the schema so the model can name WHICH plan it means: an "
      "import that guessed\nwould write a different form than the person approved.");
  // Added to the existing `properties` object; assigning `properties` anew would drop the five
  // form keys. `answers` is not put in `required`, so a call without it still fits the schema.
  input["properties"]["answers"] =
      Json{{"type", "array"},
           {"default", Json::array()},
           {"description",
            "The person's decisions from the approval card. Re-validated here — see\n`validate_answers` for why a "
            "second check at this boundary is not redundant."},
           {"items", Json{{"$ref", "#/$defs/ImportAnswerParam"}}}};
  // These join the page and field definitions already on the root. `answers` refers to
  // ImportAnswerParam, which in turn refers to ApprovedPrefillParam, so leaving either out would
  // break a reference.
  input["$defs"]["ImportAnswerParam"] = import_answer_schema();
  input["$defs"]["ApprovedPrefillParam"] = approved_prefill_schema();
  return write_tool("vireon_forms_import",
                    "PROPOSE importing a Customformular (form template) from an already-parsed specification. Runs "
                    "transactionally and reports exactly what WOULD be written, then ROLLS BACK. It cannot commit: a "
                    "person authorises the write in the app. Refuses if a visible form already uses the Kürzel. "
                    "Requires a write credential.",
                    std::move(input));
}

// Made without write_tool() because its answer has another shape: a report and a row count in
// place of `result`. `events` is one string with one JSON value on each line, to be split at line
// breaks before parsing.
mcp::ToolEntry make_forms_plan_tool() {
  Json output = schema_root();
  output["properties"] =
      Json{{"ok", Json{{"type", "boolean"}}},
           {"error", Json{{"type", Json::array({"string", "null"})}}},
           {"events", Json{{"type", "string"},
                           {"description",
                            "The run's report, as newline-delimited JSON — the 7-kind contract the chat "
                            "console reads."}}},
           {"rows", Json{{"type", "integer"},
                         {"format", "uint"},
                         {"minimum", 0},
                         {"description", "How many rows the plan would write. 0 when the plan was refused."}}}};
  // A refused plan also carries `events` and `rows`, so `ok` has to be read before 0 is taken as a
  // row count.
  output["required"] = Json::array({"ok", "events", "rows"});
  return mcp::ToolEntry{
      "vireon_forms_plan",
      "PLAN a Customformular (form template) import from an already-parsed specification, and report "
      "what it would write as a run event stream. Writes nothing and parses nothing: pass the pages and "
      "fields, not a folder of PDFs. Use this to show a person what an import would do before any write "
      "tool exists.",
      forms_params_schema("Identifies the cached spec. The MODEL supplies only this."), output};
}

mcp::ToolEntry make_forms_read_tool() {
  Json input = schema_root();
  input["properties"] = Json{
      {"kuerzel", string_prop("The form's Kürzel as the person names it, e.g. \"FORMULAR_1\". Case does not matter.")}};
  input["required"] = Json::array({"kuerzel"});
  Json output = schema_root();
  output["properties"] =
      Json{{"ok", Json{{"type", "boolean"}}},
           {"error", Json{{"type", Json::array({"string", "null"})},
                          {"description",
                           "Why there is no form: `update_form_not_found`, `update_form_ambiguous`,\n"
                           "`update_form_unreadable`, or a connection error."}}},
           {"form", Json{{"type", Json::array({"string", "null"})},
                         {"description",
                          "The form as JSON: `formulartyp_ident`, `kuerzel`, `title`, paper size in points, and\n"
                          "`elements` — every VISIBLE field with `ident`, `modus`, `page`, `feldname` and\n"
                          "`xpos`/`ypos`/`width`/`height` in MILLIMETRES from the top-left corner."}}},
           {"candidates", Json{{"type", Json::array({"string", "null"})},
                               {"description",
                                "On `update_form_ambiguous`: every matching form (ident, Kürzel, title) as "
                                "JSON, so the\nperson can say which. Never chosen for them."}}}};
  // The other keys may be missing or null, so a reader starts from `ok`. On failure `error` gives
  // the reason, and `candidates` goes with the ambiguous case. `form` and `candidates` are JSON
  // carried as strings and need a second parse.
  output["required"] = Json::array({"ok"});
  return mcp::ToolEntry{
      "vireon_forms_read",
      "READ an existing vireon Customformular (form template) by its Kürzel: its ident, title, paper "
      "size, and every visible field with ident, field type (modus), page, name and position/size in "
      "MILLIMETRES (xpos, ypos, width, height from the top-left). Read-only; contains no patient data. "
      "Call this before proposing any change to an existing form, and use the idents it returns. If "
      "several forms share the Kürzel it returns them all and names none — ask the person which.",
      input, output};
}

} // namespace corvella::connector
