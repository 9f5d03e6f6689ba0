// The program's plan cache as the front end, the Vireon tool and the approved import reach it: the two
// commands through the dispatcher, the tool reading a stored plan through the plans start-up installs,
// and the approved import recording its plan as the approved one.

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "engine/engine_state.hpp"
#include "engine/orchestrator.hpp"
#include "engine/tool_registry.hpp"
#include "forms/plan_cache.hpp"
#include "startup/orchestrator_init.hpp"
#include "util/worker_pool.hpp"
#include "vireon/vireon_tool.hpp"
#include "vireon_tool/recording_backend.hpp"

namespace corvella::forms {
namespace {

// The outcome flag and the parsed text of one command's answer, for success and failure alike.
struct Answer {
  bool ok = false;
  Json value;
};

class FormsWiring : public ::testing::Test {
 protected:
  FormsWiring()
      : pool_(2),
        dispatcher_(std::make_shared<commands::CommandTable>(commands::application_command_table()), pool_, nullptr) {}

  // Dispatches one call and waits for its answer.
  Answer call(std::string name, Json args) {
    // The responder shares ownership of the promise, so the promise lives as long as whichever
    // side needs it longer, even when the answer comes from another thread.
    auto answered = std::make_shared<std::promise<Answer>>();
    platform::Invocation invocation{std::move(name), std::move(args), "main",
                                    platform::Responder([answered](bool ok, std::string text) {
                                      // The answer's text must be valid JSON whether the command
                                      // succeeded or failed; value() relies on that.
                                      answered->set_value(Answer{ok, parse_json(text).value()});
                                    })};
    EXPECT_TRUE(dispatcher_.dispatch(invocation));
    auto future = answered->get_future();
    // The time limit reports a command that never answers as a failed expectation.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  // The same page stands twice, both copies with number 1. The tests here only count the pages, so
  // the equal numbers do not matter.
  static Json two_page_form() {
    const Json page = Json{
        {"page_number", 1}, {"background_image", "bg"}, {"fields", Json::array()}, {"exclusive_groups", Json::array()}};
    return Json{{"kuerzel", "ANAM"}, {"title", "Anamnese"}, {"title_page", 1}, {"pages", Json::array({page, page})}};
  }

  // Must be declared before the dispatcher, which is constructed with it. Members are destroyed in
  // reverse, so the dispatcher also goes first.
  WorkerPool pool_;
  commands::Dispatcher dispatcher_;
};

// The error body inside a command's failure answer.
Json error_body(const Answer& answer) {
  // A failure arrives as a JSON string whose content is JSON again. The call has undone the outer
  // layer, and this undoes the inner one.
  return parse_json(answer.value.get<std::string>()).value();
}

TEST_F(FormsWiring, TheFrontEndStoresAFormAndNotesItsApproval) {
  const Answer stored = call("forms_cache_spec", Json{{"spec", two_page_form()}});
  ASSERT_TRUE(stored.ok) << stored.value;
  // The answer consists of the page count and the plan id and nothing else; the form is not sent
  // back.
  EXPECT_EQ(stored.value.size(), 2u);
  EXPECT_EQ(stored.value["pages"], 2);
  const std::string id = stored.value["plan_id"].get<std::string>();
  EXPECT_TRUE(id.starts_with("fp_")) << id;
  // The cache holds the form as it was sent, without the new id written into it.
  EXPECT_EQ(program_plan_cache().get(id), two_page_form());

  const Answer noted = call("forms_note_approved_plan", Json{{"planId", id}});
  ASSERT_TRUE(noted.ok) << noted.value;
  EXPECT_EQ(noted.value, Json(nullptr));
  EXPECT_EQ(program_plan_cache().approved(), id);
}

TEST_F(FormsWiring, FormsWithoutPagesAndUnreadableArgumentsAreRefused) {
  // The cache belongs to the whole process and may already hold plans of other tests, so the count
  // is compared with this one and not with zero.
  const std::size_t held = program_plan_cache().held();
  // Each value lacks a non-empty list of pages in its own way: an array, an empty list, no such
  // key, an object in its place, a bare text. All of them get the same refusal.
  for (const Json& spec : {Json::array({1, 2}), Json{{"pages", Json::array()}}, Json{{"kuerzel", "K"}},
                           Json{{"pages", Json{{"0", Json::object()}}}}, Json("pages")}) {
    const Answer refused = call("forms_cache_spec", Json{{"spec", spec}});
    ASSERT_FALSE(refused.ok) << spec;
    const Json body = error_body(refused);
    EXPECT_EQ(body["code"], "CONFIG_ERROR") << body;
    EXPECT_NE(body["message"].get<std::string>().find(
                  "that parse returned a form with no pages; nothing can be planned from it"),
              std::string::npos)
        << body;
  }
  EXPECT_EQ(program_plan_cache().held(), held);

  // The id is required and must be a text, so a missing one and the number 7 are both refused.
  for (const Json& args : {Json::object(), Json{{"planId", 7}}}) {
    const Answer refused = call("forms_note_approved_plan", args);
    EXPECT_FALSE(refused.ok) << args;
  }
  EXPECT_FALSE(call("forms_cache_spec", Json::object()).ok);
}

TEST_F(FormsWiring, TheVireonToolAndTheApprovedImportReachTheProgramsCache) {
  const std::string id = program_plan_cache().store(two_page_form());

  // The plans start-up installs in the Vireon tool.
  auto backend = std::make_shared<vireon::test::RecordingBackend>();
  auto tool = std::make_shared<vireon::VireonTool>();
  tool->set_db_backend(backend);
  tool->set_write_access(true);
  tool->set_form_plans(startup::program_orchestrator_parts().form_plans);

  auto planned = tool->execute("forms_plan", Json{{"plan_id", id}});
  ASSERT_TRUE(planned);
  ASSERT_EQ(backend->calls().size(), 1u);
  const Json sent = backend->calls()[0].params;
  EXPECT_EQ(sent["plan_id"], id);
  // The call named only the id, so the Kürzel and the pages sent to the backend must have come
  // from the stored form.
  EXPECT_EQ(sent["kuerzel"], "ANAM");
  EXPECT_EQ(sent["pages"].size(), 2u);

  // The approved import through the command, on an engine holding that tool.
  auto registry = std::make_shared<engine::ToolRegistry>();
  registry->register_tool(tool);
  // The command finds its tool through the process-wide engine state, so the orchestrator has to
  // be in place before the call. It is taken out again at the end so that later tests do not meet
  // it.
  engine::engine_state().orchestrator.write()->emplace(engine::Orchestrator::with_discoveries(registry, ""));
  const Answer imported =
      call("forms_import_approved", Json{{"planId", id},
                                         {"answers", Json::array({Json::array({"a.pdf", "new", "ANAM"})})},
                                         {"sessionId", "session-1"}});
  ASSERT_TRUE(imported.ok) << imported.value;
  // Nothing here noted the approval separately; the import recorded it on its own.
  EXPECT_EQ(program_plan_cache().approved(), id);
  // The backend has kept the call made by forms_plan, so the import is the second one, at index 1.
  ASSERT_EQ(backend->calls().size(), 2u);
  EXPECT_EQ(backend->calls()[1].operation, "vireon_forms_import");
  EXPECT_EQ(backend->calls()[1].params["kuerzel"], "ANAM");
  engine::engine_state().orchestrator.write()->reset();
}

} // namespace
} // namespace corvella::forms
