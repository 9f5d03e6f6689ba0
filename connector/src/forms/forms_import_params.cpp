#include "forms/forms_import_params.hpp"

namespace corvella::connector::forms {

namespace {

// Each record is an object or an array of exactly one value per field, read in serde's words.
Result<RecordReader, JsonError> fields_of(const Json& value, std::string_view record, std::vector<std::string> names) {
  return RecordReader::object_or_array(value, record, std::move(names), Wording::Serde, Arity::ExactNamingRecord);
}

} // namespace

Result<FormsImportParams, ArgumentError> FormsImportParams::read(const Json& arguments) {
  const auto r = TRY(fields_of(arguments, "struct FormsImportParams",
                               {"plan_id", "kuerzel", "title", "title_page", "pages", "answers", "commit", "expect"}));
  FormsImportParams out;
  out.plan_id = TRY(r.required<std::string>("plan_id"));
  out.kuerzel = TRY(r.required<std::string>("kuerzel"));
  out.title = TRY(r.required<std::string>("title"));
  out.title_page = TRY(r.required<std::int32_t>("title_page"));
  // Pages keep the planning tool's reader and its texts.
  out.pages = TRY(r.required<std::vector<FormPageParam>>("pages"));
  out.answers = TRY(r.or_default<std::vector<ImportAnswerParam>>("answers", {}));
  out.commit = TRY(r.or_default<bool>("commit", false));
  out.expect = TRY(r.optional<WriteExpectation>("expect"));
  return out;
}

} // namespace corvella::connector::forms
