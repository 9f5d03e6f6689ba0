/*
 * Builds the handlers of the configuration write tools, looked up by tool name. Each handler reads
 * all its arguments first and only then enters run_write_call, which supplies the connection and
 * decides whether the run is a rehearsal. The four imports share one template and differ in list
 * key, item type and import function, while the cache invalidation has no list. Handlers refer to
 * the caller's session slot and settings instead of copying them.
 */
#include "server/write_tools.hpp"

#include "import/config_imports.hpp"
#include "import/invalidate_cache.hpp"
#include "import/todo_links.hpp"
#include "write/write_call.hpp"

namespace corvella::connector {

namespace {

// The required list under `key`, each item read as T: "missing field `links`", "links: [0]: ...".
template <typename T>
Result<std::vector<T>, ArgumentError> read_list(const Json& arguments, std::string_view key) {
  // TRY leaves the function with the error if the arguments are not an object; a missing or
  // malformed list is passed on by the next line in the same way.
  const auto r = TRY(RecordReader::object(arguments, "struct arguments", Wording::Keyed));
  return TRY(r.required<std::vector<T>>(key));
}

// A plain function pointer, so every import must have exactly this signature; the final bool is
// the dry-run flag.
template <typename T>
using ImportFunction = Result<ImportResult, WriteError> (*)(VireonConnection&, const std::vector<T>&, bool);

template <typename T>
mcp::ToolHandler import_handler(std::string_view key, SessionSlot& slot, const VireonConfig& config,
                                ImportFunction<T> import) {
  // The key is copied into a string because a string_view would depend on the caller's text for
  // the whole life of the handler.
  return [key = std::string(key), &slot, &config, import](const Json& arguments,
                                                          const mcp::CallContext&) -> mcp::ToolOutcome {
    // The list is checked before the approval, so when both are faulty the answer reports the
    // list. Either fault returns before the session is used.
    auto items = read_list<T>(arguments, key);
    if (!items) return fail(mcp::ToolCallError::invalid_arguments(items.error().message));
    auto approval = read_write_approval(arguments);
    if (!approval) return fail(mcp::ToolCallError::invalid_arguments(approval.error().message));
    // The return type is spelled out because TRY returns an error while the last line returns
    // JSON, and the compiler cannot deduce one type from both. TRY here leaves only the inner
    // function, handing the WriteError to run_write_call.
    const WriteOutput output = run_write_call(
        slot, config, *approval, [&](VireonConnection& connection, bool dry_run) -> Result<OrderedJson, WriteError> {
          auto report = TRY(import(connection, *items, dry_run));
          return report.to_json();
        });
    return mcp::ToolCallResult::from_record(output.to_json());
  };
}

mcp::ToolHandler invalidate_cache_handler(SessionSlot& slot, const VireonConfig& config) {
  return [&slot, &config](const Json& arguments, const mcp::CallContext&) -> mcp::ToolOutcome {
    auto approval = read_write_approval(arguments);
    if (!approval) return fail(mcp::ToolCallError::invalid_arguments(approval.error().message));
    const WriteOutput output = run_write_call(slot, config, *approval, [&](VireonConnection& connection, bool dry_run) {
      // The flag is inverted: this function takes true for a real run, so a rehearsal with dry_run
      // true passes false.
      return invalidate_cache(connection, !dry_run);
    });
    return mcp::ToolCallResult::from_record(output.to_json());
  };
}

} // namespace

// Names are compared exactly, including case. The forms import is not served here and would yield
// nothing, although it too is a write tool.
std::optional<mcp::ToolHandler> make_write_tool_handler(std::string_view name, SessionSlot& slot,
                                                        const VireonConfig& config) {
  if (name == "vireon_import_terminarten") {
    return import_handler<Terminart>("terminarten", slot, config, &import_terminarten);
  }
  if (name == "vireon_import_ressourcen")
    return import_handler<Ressource>("ressourcen", slot, config, &import_ressourcen);
  if (name == "vireon_import_todovorlagen") {
    return import_handler<TodoVorlage>("vorlagen", slot, config, &import_todovorlagen);
  }
  if (name == "vireon_import_todo_links") return import_handler<TodoLink>("links", slot, config, &import_todo_links);
  if (name == "vireon_invalidate_cache") return invalidate_cache_handler(slot, config);
  return std::nullopt;
}

} // namespace corvella::connector
