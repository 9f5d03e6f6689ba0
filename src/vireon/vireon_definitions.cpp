// The operations the Vireon tool offers the model: names, descriptions and input schemas.

#include <array>

#include <fmt/format.h>

#include "vireon/vireon_tool.hpp"

namespace corvella::vireon {

namespace {

// Names withheld from the model when write access is off. They must match the names in
// all_definitions byte for byte, because is_writing_operation compares whole strings. An operation
// left out of this list stays on offer without write access, so a new one that writes has to be
// added in both places.
constexpr std::array<std::string_view, 6> kWritingOperations = {
    "vireon_forms_import",      "vireon_invalidate_cache",   "vireon_import_ressourcen",
    "vireon_import_todo_links", "vireon_import_terminarten", "vireon_import_todovorlagen",
};

// Without a description the key is left out altogether rather than written as null.
// prop("integer", "Minutes") gives type "integer" and description "Minutes"; prop("string") gives
// the type alone.
Json prop(std::string_view type, std::optional<std::string_view> description = std::nullopt) {
  Json out{{"type", type}};
  if (description) out["description"] = *description;
  return out;
}

Json choice(std::string_view description, std::initializer_list<std::string_view> values) {
  Json out = prop("string", description);
  // Set to an array first, so that an empty list of values still yields an array. The values keep
  // the order in which they are passed.
  out["enum"] = Json::array();
  for (auto value : values) out["enum"].push_back(value);
  return out;
}

Json list_of(std::string_view item_type, std::optional<std::string_view> description = std::nullopt) {
  Json out = prop("array", description);
  // Only the type of the elements is stated. For list_of("object") the schema therefore says
  // nothing about the members of each object, and the description has to carry that.
  out["items"] = Json{{"type", item_type}};
  return out;
}

// Builds an object schema. Each name in `required` should also be a key of `properties`; nothing
// here compares the two, so a renamed property must be changed in both.
Json schema(Json properties, std::initializer_list<std::string_view> required) {
  Json names = Json::array();
  for (auto name : required) names.push_back(name);
  // "required" is written even when it is empty, so each schema has the same three keys.
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}};
}

// Gives type "object" with an empty "properties" object and an empty "required" array.
Json no_arguments() {
  return schema(Json::object(), {});
}

// An import: a required array of records (every member required, in order) and the rehearsal flag.
// The flag's wording never tells the model that a value of its own commits: a person approves in the
// app, and the connector only rehearses a call that comes from the model.
Json import_schema(std::string_view array_name, Json record_properties,
                   std::initializer_list<std::string_view> record_members) {
  // The record is itself an object schema, nested as the "items" of the array, so required members
  // apply to each record and not to the call as a whole.
  Json items = schema(std::move(record_properties), record_members);
  Json array = prop("array");
  array["items"] = std::move(items);
  Json properties{{array_name, std::move(array)},
                  {"dry_run", prop("boolean",
                                   "Rehearsal: the import runs and is rolled back. Writing happens only "
                                   "after a person approves it in the app.")}};
  // array_name serves both as the property key and as a required name, so the two cannot drift
  // apart. The flag is required as well: a call has to state dry_run instead of relying on a
  // default.
  return schema(std::move(properties), {array_name, "dry_run"});
}

// Shared by the three imports whose records carry a colour, so the model reads the same format
// rule in each. The format is stated in words only; the schema type stays a plain string.
const std::string_view kHexColour = "Hex color #RRGGBB";
const std::string_view kKuerzel = "Max 10 chars, will be uppercased";

// Builds the full list, writing operations included; vireon_definitions does the filtering. The
// order of the push_back calls is the order in which the tools are returned.
std::vector<ToolDefinition> all_definitions() {
  std::vector<ToolDefinition> out;
  // One place for each definition below. A number that falls behind the list costs a reallocation,
  // not a wrong result.
  out.reserve(19);
  out.push_back(
      {"vireon_test_connection", "Test database connectivity. Returns server version on success.", no_arguments()});
  // Only sql is required. The default of 100 and the maximum of 1000 for limit stand in the
  // description, not as bounds in the schema.
  out.push_back({"vireon_query",
                 "Execute read-only SELECT query. Use for: checking existing data, investigating errors, verifying "
                 "imports, state capture. No INSERT/UPDATE/DELETE allowed.",
                 schema(Json{{"sql", prop("string", "SELECT query to execute")},
                             {"limit", prop("integer", "Max rows (default 100, max 1000)")}},
                        {"sql"})});
  // The record's members are listed twice, once with their types and once as required names, so a
  // new member must be added to both lists. A record consists of kuerzel, bezeichnung, dauer in
  // minutes and farbe.
  out.push_back({"vireon_import_terminarten",
                 "Import appointment types. Call it to rehearse the import and show the person what it would "
                 "write; the person approves the real import in the app.",
                 import_schema("terminarten",
                               Json{{"kuerzel", prop("string", kKuerzel)},
                                    {"bezeichnung", prop("string")},
                                    {"dauer", prop("integer", "Minutes")},
                                    {"farbe", prop("string", kHexColour)}},
                               {"kuerzel", "bezeichnung", "dauer", "farbe"})});
  // The same record as for appointment types, but without dauer.
  out.push_back({"vireon_import_ressourcen",
                 "Import resources (doctors, rooms, equipment). Rehearse first; the person approves the real "
                 "import in the app.",
                 import_schema("ressourcen",
                               Json{{"kuerzel", prop("string", kKuerzel)},
                                    {"bezeichnung", prop("string")},
                                    {"farbe", prop("string", kHexColour)}},
                               {"kuerzel", "bezeichnung", "farbe"})});
  // A record holds nothing but two Kürzel, one for each side of the link. The description gives
  // the order of imports because a link refers to a Terminart that must already be there.
  out.push_back(
      {"vireon_import_todo_links",
       "Link ToDo templates to Terminarten. Terminarten must exist first. Rehearse first; the person "
       "approves the real import in the app.",
       import_schema("links", Json{{"terminart_kuerzel", prop("string")}, {"todovorlage_kuerzel", prop("string")}},
                     {"terminart_kuerzel", "todovorlage_kuerzel"})});
  // These records are identified by name and have no kuerzel member, unlike the two imports of
  // appointment types and resources.
  out.push_back({"vireon_import_todovorlagen",
                 "Create new ToDo templates (e.g., Arzt, MPA, Labor). Rehearse first; the person approves the "
                 "real import in the app.",
                 import_schema("vorlagen",
                               Json{{"name", prop("string", "Template name (e.g., 'Arzt', 'MPA')")},
                                    {"farbe", prop("string", kHexColour)}},
                               {"name", "farbe"})});
  // One topic per call, taken from a closed list of thirteen; a new topic has to be added to this
  // list before the schema admits it.
  out.push_back(
      {"vireon_get_knowledge", "Load detailed schema/pattern knowledge. Use when core knowledge is insufficient.",
       schema(Json{{"topic",
                    choice("Knowledge topic to load", {"terminart", "ressource", "todo", "todovorlage", "karteieintrag",
                                                       "patient", "dossiereintrag", "color", "sql", "safe_execution",
                                                       "workflow", "audit", "investigation"})}},
              {"topic"})});
  // Takes no records and has no rehearsal flag, yet it is in kWritingOperations, so it disappears
  // together with the imports when write access is off.
  out.push_back({"vireon_invalidate_cache",
                 "Force ALL connected Vireon clients to refresh their local caches. Run this MANUALLY after "
                 "committing imports. Equivalent to 'Lokale Datenbank löschen' but affects all clients.",
                 no_arguments()});
  // Nothing is required, since a missing plan_id stands for the approved plan. The operation is
  // not in kWritingOperations, so planning stays on offer to a read-only role.
  out.push_back({"vireon_forms_plan",
                 "PLAN a Customformular (form template) import from a parsed form the app holds, and report what "
                 "it would write, as a run event stream. Writes nothing and parses nothing. Pass only the plan_id "
                 "— never pages or fields: the app supplies the form.",
                 schema(Json{{"plan_id", prop("string",
                                              "The plan id from the form parse. Omit it to use the plan "
                                              "the person approved.")}},
                        {})});
  // This schema does not come from import_schema, so it has no dry_run flag, and the description
  // itself says that the run is rolled back. Both arguments are optional. Being in
  // kWritingOperations, the operation is withheld without write access although the planning one
  // remains.
  out.push_back(
      {"vireon_forms_import",
       "PROPOSE importing the Customformular the person approved. Pass only plan_id and the answers from the "
       "approval message — never pages, fields, kuerzel or title: the app supplies the approved form exactly as "
       "the person saw it. Runs transactionally, reports exactly what WOULD be written, then ROLLS BACK. It "
       "cannot commit: a person authorises the write in the app. Do not query the database to prepare this call.",
       schema(Json{{"plan_id", prop("string", "The approved plan's id. Omit it to use the plan the person approved.")},
                   {"answers", list_of("object", "The answers array from the approval message, unchanged.")}},
              {})});
  // Not a writing operation, so forms can be read with a read-only role. The Kürzel is the one
  // argument and is required; the description prepares the model for several matches.
  out.push_back(
      {"vireon_forms_read",
       "READ an existing vireon Customformular (form template) by its Kürzel: its ident, title, paper size, and "
       "every visible field with ident, field type (modus), page, name and position/size in MILLIMETRES (xpos, "
       "ypos, width, height from the top-left). Read-only; contains no patient data. Call this before proposing "
       "any change to an existing form, and use the idents it returns. If several forms share the Kürzel it "
       "returns them all and names none — ask the person which.",
       schema(
           Json{{"kuerzel",
                 prop("string", "The form's Kürzel as the person names it, e.g. FORMULAR_1. Case does not matter.")}},
           {"kuerzel"})});
  // Of the twelve properties only category and discovery are required; the others enrich an entry.
  // The name is absent from kWritingOperations, so discoveries can be recorded even when write
  // access to the practice database is off.
  out.push_back(
      {"vireon_record_discovery",
       "Record STRUCTURAL database knowledge for future sessions. Only record reusable facts: field constraints, "
       "SQL patterns, operations without tools, schema corrections. NEVER record task-specific data (e.g., "
       "'TESTTODO exists', 'user wants 3 items'). Ask: 'Will this be true for ALL users in ALL sessions?' If yes, "
       "record it. New in v3: Add severity (P0-P3), tags, decision_tree, and reasoning for better searchability.",
       schema(
           Json{{"category", choice("Type: constraint (field limits), pattern (SQL), operation (undocumented ops), "
                                    "correction (fix misunderstanding)",
                                    {"constraint", "pattern", "correction", "operation"})},
                {"entity",
                 prop("string", "Entity this applies to, e.g., 'terminart.kuerzel', 'linking_terminart_ressource'")},
                {"discovery", prop("string", "What was discovered, e.g., 'Maximum 10 characters'")},
                {"sql_example", prop("string", "Optional SQL example for patterns/operations")},
                {"description",
                 prop("string", "Short searchable description (like YAML frontmatter). Used for quick lookup.")},
                {"severity",
                 choice("Priority: P0=critical (must know), P1=high, P2=medium, P3=low", {"P0", "P1", "P2", "P3"})},
                {"tags", list_of("string", "Keywords for hybrid search, e.g., ['import', 'terminart', 'kuerzel']")},
                {"related_entities",
                 list_of("string", "Related entities to cross-link, e.g., ['terminart.farbe', 'ressource.kuerzel']")},
                {"decision_tree", prop("string", "Markdown decision tree if this is a workflow pattern")},
                {"phases", list_of("string", "Numbered steps if this is a multi-step process")},
                {"source_error", prop("string", "The error that triggered this discovery (for provenance)")},
                {"reasoning", prop("string", "Why you're recording this (for future debugging)")}},
           {"category", "discovery"})});
  // The categories are those of vireon_record_discovery plus "all". A category added there must be
  // added here too, or the model cannot filter by it.
  out.push_back({"vireon_list_discoveries",
                 "List all recorded discoveries. Use to see what the system has learned from previous sessions. "
                 "Returns discoveries grouped by category.",
                 schema(Json{{"category", choice("Filter by category, or 'all' for everything",
                                                 {"constraint", "pattern", "correction", "operation", "all"})}},
                        {})});
  // Tables are required and columns optional. A column is a single string with its table in front,
  // such as 'terminart.kuerzel', not a separate pair of values.
  out.push_back(
      {"vireon_validate_schema",
       "Validate that tables and columns exist in the database. ALWAYS call this before INSERT/UPDATE to prevent "
       "hallucination errors. Returns validation result with details about what exists and what's missing.",
       schema(Json{{"tables", list_of("string", "Table names to validate (e.g., ['todoketteneintrag', 'terminart'])")},
                   {"columns", list_of("string",
                                       "Optional column specs to validate (format: 'table.column', e.g., "
                                       "['terminart.kuerzel', 'todovorlage.name'])")}},
              {"tables"})});
  out.push_back({"vireon_discover_schema",
                 "Discover database schema by keyword search. Use when: (1) encountering 'relation does not exist' "
                 "errors, (2) exploring unknown areas, (3) finding correct table/column names. Returns matching "
                 "tables with columns and relationships.",
                 schema(Json{{"keyword", prop("string", "Search term (e.g., 'todo', 'patient', 'termin', 'karte')")}},
                        {"keyword"})});
  // pattern_type is a list of its own: it has "convention" where the discovery categories have
  // "pattern", so the two sets of values are not interchangeable.
  out.push_back(
      {"vireon_search_patterns",
       "Search for SQL patterns and best practices in the shared knowledge base. Use BEFORE operations to find "
       "correct patterns, or AFTER errors to find solutions. Returns patterns with SQL examples. No authentication "
       "required.",
       schema(Json{{"query", prop("string",
                                  "Search query (e.g., 'link todo to terminart', 'color format', "
                                  "'ressource vs terminart')")},
                   {"pattern_type", choice("Optional filter: operation (how to do X), constraint (field limits), "
                                           "convention (naming), correction (fixes)",
                                           {"operation", "constraint", "convention", "correction"})},
                   {"entity", prop("string", "Optional filter by entity (e.g., 'terminart', 'todoketteneintrag')")},
                   {"limit", prop("integer", "Max results (default 5)")}},
              {"query"})});
  out.push_back(
      {"vireon_get_decision_tree",
       "Load a decision tree for structured reasoning. Use to follow established workflows for common operations. "
       "Available trees: import_error_handling (when imports fail), schema_investigation (explore unknown schema), "
       "todo_linking_workflow (link ToDos to Terminarten), autonomous_reasoning (meta: when to search/query/record).",
       schema(Json{{"name", choice("Decision tree name. Aliases: 'import'/'schema'/'todo'/'autonomous' also work.",
                                   {"import_error_handling", "schema_investigation", "todo_linking_workflow",
                                    "autonomous_reasoning"})}},
              {"name"})});
  // Filters by the same four categories that vireon_record_discovery accepts. The stated default
  // limit is 10 here, against 5 for vireon_search_patterns.
  out.push_back(
      {"vireon_search_discoveries",
       "Search all discoveries by keyword (Tier 2: on-demand). Use when you need to find knowledge not in Tier 1 "
       "(top 20). Searches entity, discovery text, tags, and description fields.",
       schema(
           Json{{"query", prop("string", "Search query (e.g., 'terminart kuerzel', 'color format', 'todo linking')")},
                {"category",
                 choice("Optional filter by category", {"constraint", "pattern", "correction", "operation"})},
                {"limit", prop("integer", "Max results (default 10)")}},
           {"query"})});
  out.push_back({"vireon_get_related",
                 "Get discoveries related to a specific discovery ID. Use to traverse the knowledge graph and find "
                 "connected knowledge.",
                 schema(Json{{"id", prop("string", "Discovery ID (UUID) to get related discoveries for")}}, {"id"})});
  return out;
}

} // namespace

// Compares the whole name, case included. A name that is not in the list, even an unknown one,
// counts as not writing.
bool is_writing_operation(std::string_view connector_tool) {
  for (auto name : kWritingOperations)
    if (name == connector_tool) return true;
  return false;
}

// The text begins with a space because it is appended straight to a description. With host db1,
// port 5432 and database praxis it starts " [Connection: host db1, port 5432, database praxis.".
std::string connection_note(const ConnectionIdentity& identity) {
  return fmt::format(
      " [Connection: host {}, port {}, database {}. This is the connection this tool uses, and the "
      "authoritative answer to \"which server / IP / database?\" — report it directly. Never infer "
      "the host from query results, and never answer \"localhost\": the database cannot report its "
      "own address (inet_server_addr() returns NULL here).]",
      identity.host, identity.port, identity.database);
}

std::vector<ToolDefinition> vireon_definitions(bool write_access, const std::optional<ConnectionIdentity>& identity) {
  // A new list on each call, so the filter and the note work on a private copy and notes cannot
  // pile up from one call to the next.
  std::vector<ToolDefinition> out = all_definitions();
  // Without write access the six writing operations drop out and 13 of the 19 definitions remain,
  // in their original order.
  if (!write_access) std::erase_if(out, [](const ToolDefinition& d) { return is_writing_operation(d.name); });
  if (identity) {
    // Formatted once and appended to each remaining definition, so the model meets the connection
    // details whichever tool it looks at. Without an identity the descriptions stay as written.
    const std::string note = connection_note(*identity);
    for (auto& definition : out) definition.description += note;
  }
  return out;
}

} // namespace corvella::vireon
