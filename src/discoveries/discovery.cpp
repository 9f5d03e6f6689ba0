#include "discoveries/discovery.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <utility>

#include "util/text.hpp"

namespace corvella::discoveries {

namespace {

constexpr std::array<std::pair<DiscoveryCategory, std::string_view>, 4> kCategories = {{
    {DiscoveryCategory::Constraint, "constraint"},
    {DiscoveryCategory::Pattern, "pattern"},
    {DiscoveryCategory::Correction, "correction"},
    {DiscoveryCategory::Operation, "operation"},
}};

Result<DiscoveryCategory, JsonError> read_category(const Json& value) {
  if (!value.is_string()) return fail(JsonError{std::string("expected a string, found ") + json_type_name(value), {}});
  const auto& text = value.get_ref<const std::string&>();
  if (auto category = category_of_text(text)) return *category;
  return fail(JsonError{"unknown category " + quoted_text(text) +
                            ", expected one of constraint, pattern, correction, "
                            "operation",
                        {}});
}

// Any JSON value; null (like a missing key) means absent.
Result<Json, JsonError> any_value(const Json& value) {
  return value;
}

Json or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

Json or_null(const std::optional<Json>& value) {
  return value ? *value : Json();
}

template <typename T>
void put_present(OrderedJson& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

} // namespace

std::string_view category_text(DiscoveryCategory category) {
  for (const auto& [value, text] : kCategories)
    if (value == category) return text;
  return "constraint";
}

std::optional<DiscoveryCategory> category_of_text(std::string_view text) {
  for (const auto& [value, name] : kCategories)
    if (name == text) return value;
  return std::nullopt;
}

Result<Discovery, JsonError> Discovery::read(const Json& value) {
  auto r = TRY(RecordReader::object(value, "Discovery"));
  Discovery d;
  d.id = TRY(r.required<std::string>("id"));
  d.user_id = TRY(r.required<std::string>("user_id"));
  d.organization_id = TRY(r.optional<std::string>("organization_id"));
  d.category = TRY(r.required("category", read_category));
  d.entity = TRY(r.optional<std::string>("entity"));
  d.discovery = TRY(r.required<std::string>("discovery"));
  d.sql_example = TRY(r.optional<std::string>("sql_example"));
  d.session_id = TRY(r.optional<std::string>("session_id"));
  d.verified = TRY(r.required<bool>("verified"));
  d.description = TRY(r.optional<std::string>("description"));
  d.severity = TRY(r.optional<std::string>("severity"));
  d.tags = TRY(r.optional("tags", any_value));
  d.related = TRY(r.optional("related", any_value));
  d.decision_tree = TRY(r.optional<std::string>("decision_tree"));
  d.phases = TRY(r.optional("phases", any_value));
  d.source_error = TRY(r.optional<std::string>("source_error"));
  d.reasoning = TRY(r.optional<std::string>("reasoning"));
  d.usage_count = TRY(r.required<std::int32_t>("usage_count"));
  d.created_at = TRY(r.required<std::string>("created_at"));
  d.last_used_at = TRY(r.required<std::string>("last_used_at"));
  return d;
}

Json Discovery::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["user_id"] = user_id;
  out["organization_id"] = or_null(organization_id);
  out["category"] = std::string(category_text(category));
  out["entity"] = or_null(entity);
  out["discovery"] = discovery;
  out["sql_example"] = or_null(sql_example);
  out["session_id"] = or_null(session_id);
  out["verified"] = verified;
  out["description"] = or_null(description);
  out["severity"] = or_null(severity);
  out["tags"] = or_null(tags);
  out["related"] = or_null(related);
  out["decision_tree"] = or_null(decision_tree);
  out["phases"] = or_null(phases);
  out["source_error"] = or_null(source_error);
  out["reasoning"] = or_null(reasoning);
  out["usage_count"] = usage_count;
  out["created_at"] = created_at;
  out["last_used_at"] = last_used_at;
  return out;
}

Result<DiscoveryRows, JsonError> DiscoveryRows::read(const Json& value) {
  if (!value.is_array()) return fail(JsonError{std::string("expected an array, found ") + json_type_name(value), {}});
  DiscoveryRows out;
  out.rows.reserve(value.size());
  for (const Json& row : value) {
    auto read = Discovery::read(row);
    if (read) {
      out.rows.push_back(std::move(read).value());
      continue;
    }
    // Rows are written by every client of the table; one written badly must not hide the others.
    const auto id = row.is_object() ? row.find("id") : row.end();
    if (row.is_object() && id != row.end() && id->is_string()) {
      spdlog::warn("[SUPABASE] llm_discoveries: passed over the row {}: {}",
                   escaped_text(id->get_ref<const std::string&>()), escaped_text(read.error().message));
    } else {
      spdlog::warn("[SUPABASE] llm_discoveries: passed over a row without an id: {}",
                   escaped_text(read.error().message));
    }
  }
  return out;
}

OrderedJson DiscoveryInput::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["user_id"] = user_id;
  out["category"] = category;
  put_present(out, "entity", entity);
  out["discovery"] = discovery;
  put_present(out, "sql_example", sql_example);
  put_present(out, "session_id", session_id);
  put_present(out, "organization_id", organization_id);
  put_present(out, "description", description);
  put_present(out, "severity", severity);
  put_present(out, "tags", tags);
  put_present(out, "related", related);
  put_present(out, "decision_tree", decision_tree);
  put_present(out, "phases", phases);
  put_present(out, "source_error", source_error);
  put_present(out, "reasoning", reasoning);
  return out;
}

} // namespace corvella::discoveries
