#include "forms/forms_import_params.hpp"

#include <limits>

#include "util/argument_text.hpp"

namespace corvella::connector::forms {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + args::describe_value(value) + ", expected " + std::string(expected);
}

// One record's declared fields, found by key in an object or by position in an array that holds
// exactly one value per field.
class Fields {
 public:
  static Result<Fields, ArgumentError> of(const Json& value, std::string_view record,
                                          std::vector<std::string_view> names) {
    const std::string expected = "struct " + std::string(record);
    if (value.is_array() && value.size() != names.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
                  std::to_string(names.size()) + " elements");
    }
    if (!value.is_array() && !value.is_object()) return fail(invalid_type(value, expected));
    return Fields(value, std::move(names));
  }

  // The field's value; nullptr when an object lacks it (null counts as given).
  const Json* find(std::string_view name) const {
    if (value_->is_array()) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return &(*value_)[i];
      }
      return nullptr;
    }
    auto it = value_->find(name);
    return it == value_->end() ? nullptr : &*it;
  }

  template <typename T>
  Result<T, ArgumentError> required(std::string_view name, Result<T, ArgumentError> (*reader)(const Json&)) const {
    const Json* value = find(name);
    if (value == nullptr) return fail("missing field `" + std::string(name) + "`");
    return reader(*value);
  }

  // Absent and null give the fallback.
  template <typename T>
  Result<T, ArgumentError> or_default(std::string_view name, Result<T, ArgumentError> (*reader)(const Json&),
                                      T fallback) const {
    const Json* value = find(name);
    if (value == nullptr || value->is_null()) return fallback;
    return reader(*value);
  }

 private:
  Fields(const Json& value, std::vector<std::string_view> names) : value_(&value), names_(std::move(names)) {}

  const Json* value_;
  std::vector<std::string_view> names_;
};

Result<std::string, ArgumentError> text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>, ArgumentError> optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  return std::optional<std::string>{TRY(text(value))};
}

Result<bool, ArgumentError> boolean(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int32_t, ArgumentError> int32(const Json& value) {
  if (!value.is_number_integer()) return fail(invalid_type(value, "i32"));
  const bool fits =
      value.is_number_unsigned()
          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
          : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) return fail("invalid value: " + args::describe_value(value) + ", expected i32");
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

Result<std::uint64_t, ArgumentError> field_index(const Json& value) {
  if (!value.is_number_integer()) return fail(invalid_type(value, "usize"));
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    return fail("invalid value: " + args::describe_value(value) + ", expected usize");
  }
  return value.get<std::uint64_t>();
}

template <typename T>
Result<std::vector<T>, ArgumentError> sequence(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(TRY(T::read(item)));
  return out;
}

// Pages keep the planning tool's reader and its texts.
Result<std::vector<FormPageParam>, ArgumentError> page_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<FormPageParam> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto page = FormPageParam::read(item);
    if (!page) return fail(page.error().message);
    out.push_back(std::move(page).value());
  }
  return out;
}

Result<std::optional<WriteExpectation>, ArgumentError> expectation(const Json& value) {
  if (value.is_null()) return std::optional<WriteExpectation>{};
  auto read = WriteExpectation::read(value);
  if (!read) return fail(read.error().message);
  return std::optional<WriteExpectation>{std::move(read).value()};
}

} // namespace

Result<ApprovedPrefillParam, ArgumentError> ApprovedPrefillParam::read(const Json& value) {
  const auto fields = TRY(Fields::of(value, "ApprovedPrefillParam", {"page", "index", "command"}));
  ApprovedPrefillParam out;
  out.page = TRY(fields.required("page", &int32));
  out.index = TRY(fields.required("index", &field_index));
  out.command = TRY(fields.required("command", &text));
  return out;
}

Result<ImportAnswerParam, ArgumentError> ImportAnswerParam::read(const Json& value) {
  const auto fields = TRY(Fields::of(
      value, "ImportAnswerParam", {"file", "action", "kuerzel", "title", "acknowledged_match", "approved_prefills"}));
  ImportAnswerParam out;
  out.file = TRY(fields.required("file", &text));
  out.action = TRY(fields.required("action", &text));
  out.kuerzel = TRY(fields.required("kuerzel", &text));
  out.title = TRY(fields.or_default("title", &optional_text, std::optional<std::string>{}));
  out.acknowledged_match = TRY(fields.or_default("acknowledged_match", &optional_text, std::optional<std::string>{}));
  out.approved_prefills = TRY(fields.or_default("approved_prefills", &sequence<ApprovedPrefillParam>, {}));
  return out;
}

Result<FormsImportParams, ArgumentError> FormsImportParams::read(const Json& arguments) {
  const auto fields =
      TRY(Fields::of(arguments, "FormsImportParams",
                     {"plan_id", "kuerzel", "title", "title_page", "pages", "answers", "commit", "expect"}));
  FormsImportParams out;
  out.plan_id = TRY(fields.required("plan_id", &text));
  out.kuerzel = TRY(fields.required("kuerzel", &text));
  out.title = TRY(fields.required("title", &text));
  out.title_page = TRY(fields.required("title_page", &int32));
  out.pages = TRY(fields.required("pages", &page_list));
  out.answers = TRY(fields.or_default("answers", &sequence<ImportAnswerParam>, {}));
  out.commit = TRY(fields.or_default("commit", &boolean, false));
  out.expect = TRY(fields.or_default("expect", &expectation, std::optional<WriteExpectation>{}));
  return out;
}

} // namespace corvella::connector::forms
