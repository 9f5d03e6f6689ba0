#pragma once

// The arguments of `vireon_forms_import`: the parsed form (as for planning), the person's answers from
// the approval card, and the approval members `commit` and `expect` that only the desktop program's
// approved repeat carries. Each record is read strictly, as an object or as an array of its values in
// declaration order; a failure is the reader's text ("missing field `kuerzel`", "invalid type: integer
// `5`, expected a string", "invalid length 2, expected struct ApprovedPrefillParam with 3 elements").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forms/forms_plan_tool.hpp"
#include "security/write_guard.hpp"
#include "util/json.hpp"
#include "util/record.hpp"
#include "util/result.hpp"

namespace corvella::connector::forms {

// One prefill the person approved: the page number, the 0-based index into that page's fields, and
// the command as the card showed it.
struct ApprovedPrefillParam {
  std::int32_t page = 0;
  std::uint64_t index = 0;
  std::string command;

  static constexpr auto json_fields() {
    using R = ApprovedPrefillParam;
    return record::describe<R>("struct ApprovedPrefillParam", Wording::Serde, record::required("page", &R::page),
                               record::required("index", &R::index).read_with(&serde::usize),
                               record::required("command", &R::command))
        .or_array(Arity::ExactNamingRecord);
  }
  static Result<ApprovedPrefillParam, JsonError> read(const Json& value) {
    return record::read<ApprovedPrefillParam>(value);
  }
};

// One decision the person made in the approval card about one dropped PDF.
struct ImportAnswerParam {
  std::string file;
  std::string action; // "new" or "update"
  std::string kuerzel;
  std::optional<std::string> title;              // only when the person edited it
  std::optional<std::string> acknowledged_match; // the Kürzel of the match the person chose to pass over
  std::vector<ApprovedPrefillParam> approved_prefills;

  static constexpr auto json_fields() {
    using R = ImportAnswerParam;
    return record::describe<R>("struct ImportAnswerParam", Wording::Serde, record::required("file", &R::file),
                               record::required("action", &R::action), record::required("kuerzel", &R::kuerzel),
                               record::optional("title", &R::title),
                               record::optional("acknowledged_match", &R::acknowledged_match),
                               record::defaulted("approved_prefills", &R::approved_prefills))
        .or_array(Arity::ExactNamingRecord);
  }
  static Result<ImportAnswerParam, JsonError> read(const Json& value) { return record::read<ImportAnswerParam>(value); }
};

struct FormsImportParams {
  std::string plan_id; // required, never read: the desktop program fills the form in from its plan cache
  std::string kuerzel;
  std::string title;
  std::int32_t title_page = 0;
  std::vector<FormPageParam> pages;
  std::vector<ImportAnswerParam> answers;
  bool commit = false;
  std::optional<WriteExpectation> expect;

  // Pages keep the planning tool's reader and its texts.
  static constexpr auto json_fields() {
    using R = FormsImportParams;
    return record::describe<R>("struct FormsImportParams", Wording::Serde, record::required("plan_id", &R::plan_id),
                               record::required("kuerzel", &R::kuerzel), record::required("title", &R::title),
                               record::required("title_page", &R::title_page), record::required("pages", &R::pages),
                               record::defaulted("answers", &R::answers), record::defaulted("commit", &R::commit),
                               record::optional("expect", &R::expect))
        .or_array(Arity::ExactNamingRecord);
  }
  static Result<FormsImportParams, ArgumentError> read(const Json& arguments) {
    return record::read_arguments<FormsImportParams>(arguments);
  }
};

} // namespace corvella::connector::forms
