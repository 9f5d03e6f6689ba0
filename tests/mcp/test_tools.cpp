/*
 * Builds a router of small tools whose outcomes a test can predict: answers that mirror their
 * input, a wait that can be cancelled, a meeting of two calls, and handlers that report an error,
 * throw or end the process. Each tool is added through one local helper, which turns a refused
 * registration into an exception so that a broken setup stops at once. The state of the meeting
 * belongs to one router, and a new router starts with a fresh one.
 */
#include "test_tools.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace corvella::mcp::testing {

namespace {

Json object_schema() {
  return Json{{"type", "object"}};
}

// Two calls that must be inside the server at the same time to meet.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
};

} // namespace

ServerOptions make_test_options() {
  ServerOptions options;
  options.identity = {"mcp-test-server", "1.2.3"};
  options.instructions = "test instructions";
  return options;
}

ToolRouter make_test_router() {
  ToolRouter router;
  auto add = [&](std::string name, ToolHandler handler, std::optional<Json> output = std::nullopt) {
    auto added = router.add(ToolEntry{name, "the " + name + " tool", object_schema(), std::move(output)}, handler);
    if (!added) throw std::logic_error(added.error().message);
  };
  add(
      "echo", [](const Json& args, const CallContext&) -> ToolOutcome { return ToolCallResult::from_record(args); },
      Json{{"type", "object"}});
  add("env", [](const Json& args, const CallContext&) -> ToolOutcome {
    auto name = args.find("name");
    if (name == args.end() || !name->is_string()) return fail(ToolCallError::invalid_arguments("missing field `name`"));
    const char* value = std::getenv(name->get<std::string>().c_str());
    // An unset variable is answered as JSON null, which a test can tell from one set to an empty
    // text.
    return ToolCallResult::from_record(Json{{"value", value == nullptr ? Json(nullptr) : Json(value)}});
  });
  add("sleep", [](const Json& args, const CallContext& context) -> ToolOutcome {
    const auto ms = args.value("ms", 0);
    const bool completed = context.cancel.sleep_for(std::chrono::milliseconds(ms));
    return ToolCallResult::from_record(Json{{"cancelled", !completed}});
  });
  // The handler's captured pointer keeps this alive. `arrived` is not reset, so once two calls
  // have met, a later one on the same router meets at once.
  auto rendezvous = std::make_shared<Rendezvous>();
  add("rendezvous", [rendezvous](const Json&, const CallContext&) -> ToolOutcome {
    std::unique_lock lock(rendezvous->mutex);
    ++rendezvous->arrived;
    rendezvous->cv.notify_all();
    // The wait releases the mutex, which lets the second call in. A server that ran its calls one
    // after another would leave the first waiting for 10 seconds and answering false.
    const bool met = rendezvous->cv.wait_for(lock, std::chrono::seconds(10), [&] { return rendezvous->arrived >= 2; });
    return ToolCallResult::from_record(Json{{"met", met}});
  });
  add("fail", [](const Json&, const CallContext&) -> ToolOutcome { return ToolCallResult::tool_error("it failed"); });
  add("throw", [](const Json&, const CallContext&) -> ToolOutcome { throw std::runtime_error("boom"); });
  // _exit runs no destructors and no atexit handlers, so the process ends in the middle of the
  // call, with status 3 and without an answer to it.
  add("exit", [](const Json&, const CallContext&) -> ToolOutcome { ::_exit(3); });
  add("hidden",
      [](const Json&, const CallContext&) -> ToolOutcome { return ToolCallResult::from_record(Json::object()); });
  router.withhold("hidden");
  return router;
}

} // namespace corvella::mcp::testing
