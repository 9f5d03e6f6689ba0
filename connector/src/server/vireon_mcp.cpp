/*
 * Assembles the tool table of the server and turns typed operations into handlers the MCP router
 * can call. create builds the object and sets the statement limit, then build_router collects all
 * tools in a list, wraps those that wait in line so that a client's cancel reaches the session,
 * and registers them. Only after registration are the write tools withheld if the role cannot
 * write. Handlers keep a raw pointer or references to the server's session and settings, so the
 * object has to stay alive and in place as long as its router is used.
 */
#include "server/vireon_mcp.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "forms/forms_import_tool.hpp"
#include "forms/forms_plan_tool.hpp"
#include "forms/forms_read_tool.hpp"
#include "server/form_tools.hpp"
#include "server/write_tools.hpp"

namespace corvella::connector {
namespace {

// Runs `operation` with the parameter record read from the arguments, or answers invalid params.
template <typename Params, typename Operation>
mcp::ToolHandler with_params(Operation operation) {
  // The operation is captured by value, because the returned handler is called long after
  // with_params has returned. Params needs a static read, and the operation's result needs
  // to_json.
  return [operation](const Json& arguments, const mcp::CallContext&) -> mcp::ToolOutcome {
    auto params = Params::read(arguments);
    // Unreadable arguments end the call here, before the operation runs, so a faulty request
    // causes no database work.
    if (!params) return fail(mcp::ToolCallError::invalid_arguments(params.error().message));
    // A failure inside the operation still takes this path: it has to be expressed in the result
    // record, for example with ok false and an error text, not as a ToolCallError.
    return mcp::ToolCallResult::from_record(operation(*params).to_json());
  };
}

// Tools without parameters accept any arguments object.
template <typename Operation>
mcp::ToolHandler without_params(Operation operation) {
  return [operation](const Json&, const mcp::CallContext&) -> mcp::ToolOutcome {
    return mcp::ToolCallResult::from_record(operation().to_json());
  };
}

// A call that uses the session: while it runs, the slot carries its cancellation token, so the client's
// cancel reaches the statement it runs. Such calls run one at a time on the server's in-order lane.
mcp::ToolHandler with_call_token(SessionSlot& slot, mcp::ToolHandler handler) {
  // The slot has room for one token. Two overlapping calls would overwrite each other's, and a
  // cancel could then hit the wrong statement, which is why only tools of the in-order lane are
  // wrapped. The slot is captured by reference and must outlive the handler.
  return [&slot, handler = std::move(handler)](const Json& arguments,
                                               const mcp::CallContext& context) -> mcp::ToolOutcome {
    {
      // The lock covers just the assignment and is released before the handler starts, so it is
      // not held for the length of a statement.
      std::lock_guard hold(slot.lock);
      slot.call_cancel = context.cancel;
    }
    auto outcome = handler(arguments, context);
    {
      // Puts a fresh token in place once the handler has returned, so that a late cancel of this
      // finished call is no longer connected to whatever uses the session next.
      std::lock_guard hold(slot.lock);
      slot.call_cancel = CancellationToken();
    }
    return outcome;
  };
}

} // namespace

VireonMcp::VireonMcp(VireonConfig config) : config_(std::move(config)) {}

Result<std::shared_ptr<VireonMcp>, RouterBuildError> VireonMcp::create(VireonConfig config, bool can_write,
                                                                       std::chrono::milliseconds statement_limit) {
  // The constructor is private, which rules out std::make_shared; the object is created with new
  // and handed to the shared_ptr at once. Handlers store its address, so it is built on the heap
  // before the router and not moved afterwards.
  std::shared_ptr<VireonMcp> server(new VireonMcp(std::move(config)));
  server->session_.statement_limit = statement_limit;
  // On an error TRY returns from create, and the half-built server is released with the local
  // shared_ptr.
  TRY(server->build_router(can_write));
  return server;
}

Result<void, RouterBuildError> VireonMcp::build_router(bool can_write) {
  // The server outlives its router's handlers: both live until the process ends.
  VireonMcp* self = this;
  struct Tool {
    // Used only in the error text when registration fails; it plays no part in finding or calling
    // the tool.
    const char* params_record;
    mcp::ToolEntry entry;
    mcp::ToolHandler handler;
    // Every tool waits for the session in line, except those that never touch it: they answer at once.
    mcp::Dispatch dispatch = mcp::Dispatch::InOrder;
  };
  // Tools are gathered first and registered in one loop below, so that token wrapping and error
  // reporting are written once for all of them.
  std::vector<Tool> tools;
  tools.push_back(
      {"HealthParams",
       {"vireon_health", "Liveness probe for the vireon sidecar. Returns ok + version. Does not touch the database.",
        schemas::empty_params(), schemas::health_output()},
       without_params([self] { return self->vireon_health(); }),
       mcp::Dispatch::Immediate});
  tools.push_back({"TestConnectionParams",
                   {"vireon_test_connection",
                    "Connect to the vireon database and report the connection's write capability (read-only is "
                    "expected).",
                    schemas::empty_params(), schemas::test_connection_output()},
                   without_params([self] { return self->vireon_test_connection(); })});
  tools.push_back({"QueryParams",
                   {"vireon_query",
                    "Run a read-only SELECT over ANY table in the vireon database, including patient data. Enforced "
                    "read-only by Postgres (the query runs in a READ ONLY transaction), so it cannot write. Every read "
                    "is audited by table name. Row cap default 100, max 1000. For writes, use the typed import tools — "
                    "there is no generic write tool.",
                    schemas::query_params(), schemas::query_output()},
                   with_params<QueryParams>([self](const QueryParams& p) { return self->vireon_query(p); })});
  tools.push_back({"ValidateSchemaParams",
                   {"vireon_validate_schema",
                    "Check that tables/columns exist before importing. Reads catalog metadata only, for any table. "
                    "Params: tables:[..], columns:[\"table.column\"].",
                    schemas::validate_schema_params(), schemas::validate_schema_output()},
                   with_params<ValidateSchemaParams>(
                       [self](const ValidateSchemaParams& p) { return self->vireon_validate_schema(p); })});
  tools.push_back({"DiscoverSchemaParams",
                   {"vireon_discover_schema",
                    "Explore tables whose name matches a keyword (columns, primary key, row-count estimate, "
                    "relationships). Covers any table. Param: keyword.",
                    schemas::discover_schema_params(), schemas::discover_schema_output()},
                   with_params<DiscoverSchemaParams>(
                       [self](const DiscoverSchemaParams& p) { return self->vireon_discover_schema(p); })});
  // For the five configuration write tools, whose handlers are looked up by tool name. The forms
  // import is a write tool as well, but it reads a typed record and is therefore added directly.
  auto add_write_tool = [&](const char* record, mcp::ToolEntry entry) {
    // Must come before the entry is moved into the list, since it reads the entry's name.
    auto handler = make_write_tool_handler(entry.name, session_, config_);
    // value() throws on an empty optional, so each entry passed in must carry one of the names
    // make_write_tool_handler knows. A renamed tool has to be changed in both places.
    tools.push_back({record, std::move(entry), std::move(handler).value()});
  };
  add_write_tool("ImportTerminartenParams", make_import_terminarten_tool());
  {
    // Planning touches no database, so it answers even while the practice server is unreachable.
    const forms::PlanTarget target{config_.host, config_.database};
    // The target is captured by value because the local goes out of scope with this block. The
    // handler has no access to the session, which is what allows it to be dispatched immediately.
    tools.push_back({"FormsPlanParams", make_forms_plan_tool(),
                     with_params<forms::FormsPlanParams>([target](const forms::FormsPlanParams& p) {
                       // The clock is read on each call; reading it outside the lambda would
                       // freeze the time at start-up.
                       return forms::plan_form(p, target, forms::clock_now_ms());
                     }),
                     mcp::Dispatch::Immediate});
  }
  tools.push_back({"FormsImportParams", make_forms_import_tool(),
                   with_params<forms::FormsImportParams>([self](const forms::FormsImportParams& p) {
                     return forms::import_form(self->session_, self->config_, p);
                   })});
  add_write_tool("ImportRessourcenParams", make_import_ressourcen_tool());
  add_write_tool("ImportTodoLinksParams", make_import_todo_links_tool());
  add_write_tool("ImportTodoVorlagenParams", make_import_todovorlagen_tool());
  tools.push_back({"ConnectionInfoParams",
                   {"vireon_connection_info",
                    "WHICH SERVER AND DATABASE AM I CONNECTED TO? Returns the vireon host (IP or hostname), database "
                    "name, whether the connection is actually encrypted (read from the server, not inferred from "
                    "settings), and the requested SSL mode. Call this before stating anything about where the database "
                    "is, whether it is local or remote, or whether the connection is secure — do NOT infer any of "
                    "those. Contains no practice or patient data.",
                    schemas::empty_params(), schemas::connection_info_output()},
                   without_params([self] { return self->vireon_connection_info(); })});
  // Reads a form through the shared session and so waits in line like the queries. It is not among
  // the withheld tools and stays available to a read-only role.
  tools.push_back({"FormsReadParams", make_forms_read_tool(),
                   with_params<forms::FormsReadParams>([self](const forms::FormsReadParams& p) {
                     return forms::read_form(self->session_, self->config_, p);
                   })});
  add_write_tool("InvalidateCacheParams", make_invalidate_cache_tool());

  for (auto& tool : tools) {
    const std::string name = tool.entry.name;
    // Immediate tools keep their bare handler. If they were wrapped, a health probe arriving
    // during a running query would replace that query's token in the slot.
    auto handler = tool.dispatch == mcp::Dispatch::InOrder ? with_call_token(session_, std::move(tool.handler))
                                                           : std::move(tool.handler);
    // The first refused tool stops the build. The message names its record, for instance "Invalid
    // input schema for `QueryParams`: " followed by the router's reason.
    if (auto added = router_.add(std::move(tool.entry), std::move(handler), tool.dispatch); !added) {
      return fail(RouterBuildError{"Invalid input schema for `" + std::string(tool.params_record) +
                                   "`: " + added.error().message});
    }
  }
  if (can_write) {
    spdlog::info("[vireon-mcp] role can write; write tools enabled");
  } else {
    // These names must match the registered entries exactly, and a new write tool has to be added
    // here to be withheld from a read-only role. The log line takes its count from the array, at
    // present 6.
    const char* withheld[] = {"vireon_import_terminarten",  "vireon_import_ressourcen", "vireon_import_todo_links",
                              "vireon_import_todovorlagen", "vireon_invalidate_cache",  "vireon_forms_import"};
    for (const char* name : withheld) router_.withhold(name);
    spdlog::info("[vireon-mcp] role is read-only (or capability unverified); {} write tool(s) disabled",
                 std::size(withheld));
  }
  return {};
}

// With the default settings the text begins by naming host `localhost`, port 5432, database
// `vireon` and sslmode=prefer. The user name and password are left out, as this text goes to the
// client.
std::string VireonMcp::instructions() const {
  return "vireon MCP sidecar, connected to host `" + config_.host + "` port " + std::to_string(config_.port) +
         " database `" + config_.database + "` (sslmode=" + std::string(ssl_mode_text(config_.ssl_mode)) +
         "). That host is the authoritative answer to \"which server/database/IP are you connected to?\" — state it "
         "from here and NEVER infer or assume localhost. The DATABASE CANNOT ANSWER THIS: `inet_server_addr()` "
         "returns NULL on this connection (measured 2026-09-05), because Postgres reports NULL whenever the backend "
         "sees a unix-socket connection — behind a proxy that is the normal case even for a remote host. NULL there "
         "means \"the server cannot tell you\", NOT \"it is local\". Do not query for it; use the host above. Write "
         "(import) tools PROPOSE only: they rehearse and roll back, and a person authorises the commit in the app.";
}

// Builds the options anew from the stored settings on each call; the router is not part of them
// and is fetched through router().
mcp::ServerOptions VireonMcp::get_info() const {
  mcp::ServerOptions options;
  options.identity = {std::string(kServerName), std::string(kServerVersion)};
  options.instructions = instructions();
  options.default_protocol_version = "2025-11-25";
  return options;
}

} // namespace corvella::connector
