#include "server/form_tools.hpp"

#include "server/records.hpp"
#include "util/json.hpp"

namespace corvella::connector {
namespace {

const char* const kNotAvailable =
    "this tool is not available in this connector build yet; nothing was planned, read or written";

Json string_prop(const char* description = nullptr) {
  Json s{{"type", "string"}};
  if (description) s["description"] = description;
  return s;
}

Json object_schema(Json properties, std::vector<std::string> required, const char* title = nullptr,
                   const char* description = nullptr) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  if (title) s["title"] = title;
  if (description) s["description"] = description;
  return s;
}

Json params_schema(const char* list_key, const char* list_description, Json item) {
  Json root = schema_root();
  root["properties"] =
      Json{{list_key, Json{{"type", "array"}, {"description", list_description}, {"items", std::move(item)}}}};
  root["required"] = Json::array({list_key});
  return root;
}

// Approval members: `commit` must be a boolean when given; `expect` an object or array (the write
// guard reads it in full where the tool's body runs).
Result<void, ArgumentError> read_approval(const Json& arguments) {
  if (auto it = arguments.find("commit"); it != arguments.end() && !it->is_null() && !it->is_boolean())
    return fail("invalid type: " + args::describe_value(*it) + ", expected a boolean (field `commit`)");
  if (auto it = arguments.find("expect");
      it != arguments.end() && !it->is_null() && !it->is_object() && !it->is_array())
    return fail("invalid type: " + args::describe_value(*it) + ", expected struct WriteExpectation (field `expect`)");
  return {};
}

Result<void, ArgumentError> read_list(const Json& arguments, const char* key) {
  auto it = arguments.find(key);
  if (it == arguments.end()) return fail("missing field `" + std::string(key) + "`");
  if (!it->is_array())
    return fail("invalid type: " + args::describe_value(*it) + ", expected a sequence (field `" + key + "`)");
  for (const auto& item : *it) {
    if (!item.is_object() && !item.is_array())
      return fail("invalid type: " + args::describe_value(item) + ", expected a record (field `" + key + "`)");
  }
  return {};
}

Json refused_write() {
  return Json{{"ok", false}, {"error", kNotAvailable}, {"result", "{}"}};
}

mcp::ToolHandler write_handler(std::string list_key) {
  return [list_key](const Json& arguments, const mcp::CallContext&) -> mcp::ToolOutcome {
    if (!list_key.empty()) {
      if (auto read = read_list(arguments, list_key.c_str()); !read)
        return fail(mcp::ToolCallError::invalid_arguments(read.error()));
    }
    if (auto read = read_approval(arguments); !read) return fail(mcp::ToolCallError::invalid_arguments(read.error()));
    return mcp::ToolCallResult::from_record(refused_write());
  };
}

FormToolEntry write_tool(const char* name, const char* description, Json input, std::string list_key) {
  return FormToolEntry{mcp::ToolEntry{name, description, std::move(input), write_output_schema()}, true,
                       write_handler(std::move(list_key))};
}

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

Json forms_params_schema(bool with_answers) {
  Json root = schema_root();
  Json properties{
      {"plan_id", string_prop("Identifies the cached spec. The MODEL supplies only this.")},
      {"kuerzel", string_prop()},
      {"title", string_prop()},
      {"title_page", Json{{"type", "integer"},
                          {"format", "int32"},
                          {"description", "Which page carries the title element. ONE page, not every page."}}},
      {"pages", Json{{"type", "array"}, {"items", Json{{"$ref", "#/$defs/FormPageParam"}}}}}};
  if (with_answers) {
    properties["answers"] =
        Json{{"type", Json::array({"array", "null"})}, {"default", nullptr}, {"items", Json{{"type", "object"}}}};
  }
  root["properties"] = std::move(properties);
  root["required"] = Json::array({"plan_id", "kuerzel", "title", "title_page", "pages"});
  root["$defs"] = Json{{"FormPageParam", forms_page_schema()}, {"FormFieldParam", forms_field_schema()}};
  return root;
}

Result<void, ArgumentError> read_forms_params(const Json& arguments) {
  for (const char* key : {"plan_id", "kuerzel", "title"}) TRY(args::required_string(arguments, key));
  auto title_page = arguments.find("title_page");
  if (title_page == arguments.end()) return fail(std::string("missing field `title_page`"));
  if (!title_page->is_number_integer())
    return fail("invalid type: " + args::describe_value(*title_page) + ", expected i32 (field `title_page`)");
  return read_list(arguments, "pages");
}

} // namespace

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
    root["required"] = Json::array({"ok", "result"});
    return root;
  }();
  return s;
}

FormToolEntry make_import_terminarten_tool() {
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
      params_schema("terminarten", "Appointment types to create (kuerzel, bezeichnung, dauer, farbe #RRGGBB).", item),
      "terminarten");
}

FormToolEntry make_import_ressourcen_tool() {
  Json item = object_schema(Json{{"kuerzel", string_prop()}, {"bezeichnung", string_prop()}, {"farbe", string_prop()}},
                            {"kuerzel", "bezeichnung", "farbe"}, "Ressource", "Ressource data");
  return write_tool(
      "vireon_import_ressourcen",
      "PROPOSE an import of resources (Ressourcen). Runs transactionally, reports what WOULD change, "
      "then ROLLS BACK. It cannot commit: a person authorises the write in the app. Requires a configured "
      "write credential.",
      params_schema("ressourcen", "Resources to create (kuerzel, bezeichnung, farbe #RRGGBB).", item), "ressourcen");
}

FormToolEntry make_import_todo_links_tool() {
  Json item = object_schema(Json{{"terminart_kuerzel", string_prop()}, {"todovorlage_kuerzel", string_prop()}},
                            {"terminart_kuerzel", "todovorlage_kuerzel"}, "TodoLink", "ToDo link data");
  return write_tool(
      "vireon_import_todo_links",
      "PROPOSE links between appointment types and ToDo templates. Runs transactionally, reports what "
      "WOULD change, then ROLLS BACK. It cannot commit: a person authorises the write in the app. "
      "Requires a configured write credential.",
      params_schema("links", "Links to create between a Terminart and a ToDo template (by kuerzel).", item), "links");
}

FormToolEntry make_import_todovorlagen_tool() {
  Json item = object_schema(Json{{"name", string_prop("Template name (e.g., \"Arzt\", \"MPA\", \"Labor\")")},
                                 {"farbe", string_prop("Hex color for \"Aktuell\" (current/active) state - #RRGGBB")}},
                            {"name", "farbe"}, "TodoVorlage", "ToDo Vorlage (ToDo template) data");
  return write_tool("vireon_import_todovorlagen",
                    "PROPOSE an import of ToDo templates (ToDo-Vorlagen). Runs transactionally, reports what WOULD "
                    "change, then ROLLS BACK. It cannot commit: a person authorises the write in the app. Requires a "
                    "configured write credential.",
                    params_schema("vorlagen", "ToDo templates to create (name, farbe #RRGGBB).", item), "vorlagen");
}

FormToolEntry make_invalidate_cache_tool() {
  return write_tool("vireon_invalidate_cache",
                    "PROPOSE invalidating all connected vireon clients' local caches (bumps serverstatus versions, "
                    "forcing every client to reload). Reports the versions that WOULD change and rolls back; it cannot "
                    "commit — a person authorises the write in the app. Call after a committed import. Requires a "
                    "configured write credential.",
                    schema_root(), "");
}

FormToolEntry make_forms_import_tool() {
  FormToolEntry tool{
      mcp::ToolEntry{"vireon_forms_import",
                     "PROPOSE importing a Customformular (form template) from an already-parsed specification. Runs "
                     "transactionally and reports exactly what WOULD be written, then ROLLS BACK. It cannot commit: a "
                     "person authorises the write in the app. Refuses if a visible form already uses the Kürzel. "
                     "Requires a write credential.",
                     forms_params_schema(true), write_output_schema()},
      true,
      {}};
  tool.handler = [](const Json& arguments, const mcp::CallContext&) -> mcp::ToolOutcome {
    if (auto read = read_forms_params(arguments); !read)
      return fail(mcp::ToolCallError::invalid_arguments(read.error()));
    if (auto read = read_approval(arguments); !read) return fail(mcp::ToolCallError::invalid_arguments(read.error()));
    return mcp::ToolCallResult::from_record(refused_write());
  };
  return tool;
}

FormToolEntry make_forms_plan_tool() {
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
  output["required"] = Json::array({"ok", "events", "rows"});
  FormToolEntry tool{
      mcp::ToolEntry{"vireon_forms_plan",
                     "PLAN a Customformular (form template) import from an already-parsed specification, and report "
                     "what it would write as a run event stream. Writes nothing and parses nothing: pass the pages and "
                     "fields, not a folder of PDFs. Use this to show a person what an import would do before any write "
                     "tool exists.",
                     forms_params_schema(false), output},
      false,
      {}};
  tool.handler = [](const Json& arguments, const mcp::CallContext&) -> mcp::ToolOutcome {
    if (auto read = read_forms_params(arguments); !read)
      return fail(mcp::ToolCallError::invalid_arguments(read.error()));
    return mcp::ToolCallResult::from_record(Json{{"ok", false}, {"error", kNotAvailable}, {"events", ""}, {"rows", 0}});
  };
  return tool;
}

FormToolEntry make_forms_read_tool() {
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
  output["required"] = Json::array({"ok"});
  FormToolEntry tool{
      mcp::ToolEntry{"vireon_forms_read",
                     "READ an existing vireon Customformular (form template) by its Kürzel: its ident, title, paper "
                     "size, and every visible field with ident, field type (modus), page, name and position/size in "
                     "MILLIMETRES (xpos, ypos, width, height from the top-left). Read-only; contains no patient data. "
                     "Call this before proposing any change to an existing form, and use the idents it returns. If "
                     "several forms share the Kürzel it returns them all and names none — ask the person which.",
                     input, output},
      false,
      {}};
  tool.handler = [](const Json& arguments, const mcp::CallContext&) -> mcp::ToolOutcome {
    if (auto read = args::required_string(arguments, "kuerzel"); !read)
      return fail(mcp::ToolCallError::invalid_arguments(read.error()));
    return mcp::ToolCallResult::from_record(Json{{"ok", false}, {"error", kNotAvailable}});
  };
  return tool;
}

} // namespace corvella::connector
