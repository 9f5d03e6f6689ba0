/*
 * Turns a form into the ordered list of database operations that create it: row inserts, junction
 * links and same-value links. plan_new_form checks the form first, then allocates idents and lays
 * out the rows so that an operation names only rows inserted before it. missing_steps looks over a
 * finished plan for tables or links it leaves out. Two helpers stand beside the planning:
 * kuerzel_key gives the comparison key of a Kürzel, and apply_prefill_approvals removes prefills
 * nobody approved, which has to happen before planning to have an effect on the rows.
 */
#include "vireon_change/forms_plan.hpp"

#include <algorithm>
#include <locale>

#include <fmt/format.h>

#include "util/digest.hpp"
#include "util/text.hpp"

namespace vireon::change {

using corvella::fail;
using corvella::Result;

std::string_view to_text(FormTable table) {
  switch (table) {
    case FormTable::Formulartyp:
      return "Formulartyp";
    case FormTable::EpaUploadVorlage:
      return "EpaUploadVorlage";
    case FormTable::CustomformularPage:
      return "CustomformularPage";
    case FormTable::CustomformularBgImage:
      return "CustomformularBgImage";
    case FormTable::CustomformularElement:
      return "CustomformularElement";
    case FormTable::FormulartypCustomformularPages:
      return "FormulartypCustomformularPages";
    case FormTable::CustomformularPageImages:
      return "CustomformularPageImages";
    case FormTable::CustomformularPageCustomformularElemente:
      return "CustomformularPageCustomformularElemente";
  }
  return "";
}

// The lower-case table names are not simply to_text in lower case: the junction tables have an
// underscore between owner and collection, as in "customformularpage_images".
std::string_view table_name(FormTable table) {
  switch (table) {
    case FormTable::Formulartyp:
      return "formulartyp";
    case FormTable::EpaUploadVorlage:
      return "epauploadvorlage";
    case FormTable::CustomformularPage:
      return "customformularpage";
    case FormTable::CustomformularBgImage:
      return "customformularbgimage";
    case FormTable::CustomformularElement:
      return "customformularelement";
    case FormTable::FormulartypCustomformularPages:
      return "formulartyp_customformularpages";
    case FormTable::CustomformularPageImages:
      return "customformularpage_images";
    case FormTable::CustomformularPageCustomformularElemente:
      return "customformularpage_customformularelemente";
  }
  return "";
}

// The column of the owning row comes first, matching the order in which plan_new_form fills
// op::Link: form then page, page then image, page then element. Other tables give two empty names,
// which is what is_junction tests for.
std::pair<std::string_view, std::string_view> junction_columns(FormTable table) {
  switch (table) {
    case FormTable::FormulartypCustomformularPages:
      return {"formulartyp_ident", "customformularpages_ident"};
    case FormTable::CustomformularPageImages:
      return {"customformularpage_ident", "images_ident"};
    case FormTable::CustomformularPageCustomformularElemente:
      return {"customformularpage_ident", "customformularelemente_ident"};
    default:
      return {};
  }
}

bool is_junction(FormTable table) {
  return !junction_columns(table).first.empty();
}

std::string to_text(const RequiredStep& step) {
  if (step.kind == RequiredStep::Kind::SameValueLinks) return "SameValueLinks";
  return "Table(" + std::string(to_text(step.table)) + ")";
}

// An empty list gives "[]"; two steps read like "[Table(Formulartyp), SameValueLinks]".
std::string to_text(const std::vector<RequiredStep>& steps) {
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_text(steps[i]);
  }
  return out + "]";
}

namespace {

bool is_blank(std::string_view text) {
  return corvella::trim_unicode(text).empty();
}

// New idents: odd, ascending in allocation order. The time part counts milliseconds since the ident
// epoch; a 9-bit counter tells apart the rows of one millisecond, and a plan of more than 512 rows
// borrows the following milliseconds.
class IdentAllocator {
 public:
  explicit IdentAllocator(std::uint64_t now_ms) : time_(now_ms - kIdentEpochMs) {}

  // After 512 idents the counter restarts and the time moves on by one, so idents stay unique and
  // ascending within a plan.
  std::int64_t next() {
    if (counter_ == kCounterValues) {
      counter_ = 0;
      ++time_;
    }
    // Time sits from bit 19 upwards, the counter in bits 1 to 9, and bit 0 is set to keep the
    // ident odd. With time_ at 1 the first idents are 524289 and 524291, the 512th is 525311, and
    // the next one, with time_ at 2, is 1048577.
    const std::uint64_t ident = (time_ << 19) | (counter_ << 1) | 1u;
    ++counter_;
    return static_cast<std::int64_t>(ident);
  }

 private:
  static constexpr std::uint64_t kCounterValues = 512;
  std::uint64_t time_; // wrapping arithmetic, as unsigned
  std::uint64_t counter_ = 0;
};

// These helpers pick the alternative of Col by its index, so the column type is fixed by the
// helper's name and not by how a literal such as 0 or true would convert. Reordering the
// alternatives of Col means renumbering them here.
Col int64(std::int64_t v) {
  return Col{std::in_place_index<0>, v};
}
Col int32(std::int32_t v) {
  return Col{std::in_place_index<1>, v};
}
Col float64(double v) {
  return Col{std::in_place_index<2>, v};
}
Col boolean(bool v) {
  return Col{std::in_place_index<3>, v};
}
Col text(std::string v) {
  return Col{std::in_place_index<4>, std::move(v)};
}

// Returns the text of the first fault, or nothing when the form can be planned. plan_new_form
// relies on it: page numbers, group indexes and the title page are used there without another
// test.
std::optional<std::string> check_form(const Spec& spec) {
  if (spec.pages.empty()) return "a form with no pages would write a header with nothing under it";
  if (is_blank(spec.kuerzel)) return "a form must be named";
  if (is_blank(spec.title)) return "a form must have a title; it is written as its own element";
  const std::size_t n = spec.pages.size();
  for (std::size_t i = 0; i < n; ++i) {
    const SpecPage& page = spec.pages[i];
    // Pages must already be in order, since the number is compared with the position. The message
    // counts positions from 0: for pages numbered 1 and 3 it says that position 1 carries
    // page_number 3.
    if (page.page_number < 0 || static_cast<std::size_t>(page.page_number) != i + 1) {
      return fmt::format("page numbers must run 1..{} with no gaps; position {} carries page_number {}", n, i,
                         page.page_number);
    }
    if (is_blank(page.background_image)) {
      return fmt::format(
          "page {}: the background image is empty; a page with no background would write a form whose md5 can "
          "never match the PDF",
          page.page_number);
    }
    for (const auto& group : page.exclusive_groups) {
      for (std::uint64_t index : group.member_field_indexes) {
        // Indexes are 0-based, so on a page with three fields index 2 is the last one accepted and
        // index 3 is refused.
        if (index >= page.fields.size()) {
          return fmt::format("page {}: exclusive group names field {} but the page has {} field(s)", page.page_number,
                             index, page.fields.size());
        }
      }
    }
  }
  // As page numbers are unique by now, a match means exactly one page, and the planner writes
  // exactly one title element.
  const bool title_page_found = std::any_of(spec.pages.begin(), spec.pages.end(),
                                            [&](const SpecPage& p) { return p.page_number == spec.title_page; });
  if (!title_page_found) {
    return fmt::format("title_page {} is not one of this form's pages (1..{})", spec.title_page, n);
  }
  return std::nullopt;
}

std::vector<Column> form_columns(const Spec& spec) {
  // The Kürzel and title are written as given, outer white space included; only the blank test in
  // check_form trims them.
  std::vector<Column> cols = {
      {"kuerzel", text(spec.kuerzel)},
      {"name", text(spec.title)},
      {"tooltip", text(spec.title)},
      {"kategorie", text("Custom-Formulare")},
      {"customformular", boolean(true)},
      {"art", int32(4)},
      {"xibfile", text("CustomFormular")},
      {"font", text("Courier")},
      {"fontsize", float64(18.0)},
      {"papersize_width", float64(595.0)},
      {"papersize_height", float64(840.0)},
      {"numberofdirectpages", int32(static_cast<std::int32_t>(spec.pages.size()))},
      {"visible", boolean(true)},
  };
  // These flags and the numbers after them are written out as false and 0 instead of being left to
  // the database's own defaults.
  for (const char* name : {"inkarteitoolbar", "intageslistetoolbar", "ignoreonios", "ausgeblendet", "nonpersiting",
                           "hiddenforselection"}) {
    cols.emplace_back(name, boolean(false));
  }
  for (const char* name : {"handoffmodus", "customformulardefaulttyp", "openingmode", "listenposition"}) {
    cols.emplace_back(name, int32(0));
  }
  return cols;
}

} // namespace

// Columns shared by the title element and the field elements. The font size is a 32-bit integer
// here, while the form row carries its own as a floating-point value.
std::vector<Column> element_defaults() {
  return {
      {"font", text("Arial")},         {"fontsize", int32(14)},
      {"showinkarteitext", int32(0)},  {"noprefillatcopyfromvorlage", boolean(false)},
      {"ismandatory", boolean(false)}, {"visible", boolean(true)},
  };
}

// Links each ident to the next and the last back to the first: {5, 7, 9} gives (5,7), (7,9),
// (9,5). An empty list gives no links, and a single ident would be linked to itself, so callers
// leave out groups that small.
std::vector<std::pair<std::int64_t, std::int64_t>> ring_links(const std::vector<std::int64_t>& idents) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  out.reserve(idents.size());
  for (std::size_t i = 0; i < idents.size(); ++i) out.emplace_back(idents[i], idents[(i + 1) % idents.size()]);
  return out;
}

// A refused form yields no operations at all. For one page with one field the plan holds ten: the
// upload template, the form, the image, the page, its two links, then an insert and a link each
// for title and field. Only the six inserts use up idents.
Result<std::vector<PlannedOp>, PlanRefusal> plan_new_form(const Spec& spec, std::uint64_t now_ms) {
  if (auto refusal = check_form(spec)) return fail(PlanRefusal{std::move(*refusal)});

  IdentAllocator idents(now_ms);
  std::vector<PlannedOp> plan;

  plan.push_back(op::Insert{FormTable::EpaUploadVorlage, idents.next(), {}});
  const std::int64_t form = idents.next();
  plan.push_back(op::Insert{FormTable::Formulartyp, form, form_columns(spec)});

  // Idents of the field elements by page and field position. The title element is left out, so
  // that a group's field index can be used directly as the position in the inner list.
  std::vector<std::vector<std::int64_t>> field_elements(spec.pages.size());
  for (std::size_t p = 0; p < spec.pages.size(); ++p) {
    const SpecPage& page = spec.pages[p];

    // The image comes before its page because the page row holds the image's ident in
    // currentimage_ident.
    const std::int64_t image = idents.next();
    plan.push_back(
        op::Insert{FormTable::CustomformularBgImage,
                   image,
                   {{"image", text(page.background_image)}, {"md5", text(corvella::md5_hex(page.background_image))}}});
    const std::int64_t page_ident = idents.next();
    plan.push_back(op::Insert{
        FormTable::CustomformularPage,
        page_ident,
        {{"page", int32(page.page_number)}, {"visibilityoptions", int32(0)}, {"currentimage_ident", int64(image)}}});
    plan.push_back(op::Link{FormTable::CustomformularPageImages, {page_ident, image}});
    plan.push_back(op::Link{FormTable::FormulartypCustomformularPages, {form, page_ident}});

    const bool is_title_page = page.page_number == spec.title_page;
    if (is_title_page) {
      // The default for showinkarteitext is dropped here and added below as 1; keeping both would
      // name the column twice in one insert.
      std::vector<Column> cols;
      for (auto& col : element_defaults()) {
        if (col.first != "showinkarteitext") cols.push_back(std::move(col));
      }
      cols.emplace_back("feldname", text(spec.title));
      cols.emplace_back("modus", int32(1));
      cols.emplace_back("listenpos", int32(1));
      cols.emplace_back("showinkarteitext", int32(1));
      for (const char* name : {"xpos", "ypos", "width", "height"}) cols.emplace_back(name, float64(0.0));
      const std::int64_t title = idents.next();
      plan.push_back(op::Insert{FormTable::CustomformularElement, title, std::move(cols)});
      plan.push_back(op::Link{FormTable::CustomformularPageCustomformularElemente, {page_ident, title}});
    }

    // The title element holds list position 1 on its page, so fields there count 2, 3, 4 and on
    // other pages 1, 2, 3.
    const std::int32_t first_position = is_title_page ? 2 : 1;
    for (std::size_t f = 0; f < page.fields.size(); ++f) {
      const SpecField& field = page.fields[f];
      std::vector<Column> cols = element_defaults();
      cols.emplace_back("feldname", text(field.feldname));
      // The column is 32 bits wide: the low 32 bits of the modus are written.
      cols.emplace_back("modus", int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(field.modus))));
      cols.emplace_back("listenpos", int32(static_cast<std::int32_t>(first_position + f)));
      cols.emplace_back("xpos", float64(field.xpos_mm));
      cols.emplace_back("ypos", float64(field.ypos_mm));
      cols.emplace_back("width", float64(field.width_mm));
      cols.emplace_back("height", float64(field.height_mm));
      // Without a prefill the column is left out of the insert; an empty prefill is still written
      // as an empty text.
      if (field.format) cols.emplace_back("format", text(*field.format));
      const std::int64_t element = idents.next();
      plan.push_back(op::Insert{FormTable::CustomformularElement, element, std::move(cols)});
      plan.push_back(op::Link{FormTable::CustomformularPageCustomformularElemente, {page_ident, element}});
      field_elements[p].push_back(element);
    }
  }

  // Runs after all pages are laid out, so both ends of a same-value link already have their insert
  // in the plan.
  for (std::size_t p = 0; p < spec.pages.size(); ++p) {
    for (const auto& group : spec.pages[p].exclusive_groups) {
      // A group of one has no partner to share a value with. missing_steps uses the same limit,
      // and the two must stay in step, or a correct plan would be reported as lacking its links.
      if (group.member_field_indexes.size() < 2) continue;
      std::vector<std::int64_t> members;
      for (std::uint64_t index : group.member_field_indexes) members.push_back(field_elements[p][index]);
      for (const auto& [element, next] : ring_links(members)) plan.push_back(op::SameValue{element, next});
    }
  }
  return plan;
}

std::vector<RequiredStep> missing_steps(const Spec& spec, const std::vector<PlannedOp>& plan) {
  static constexpr FormTable kRequiredTables[] = {
      FormTable::EpaUploadVorlage,         FormTable::Formulartyp,
      FormTable::CustomformularPage,       FormTable::CustomformularBgImage,
      FormTable::CustomformularElement,    FormTable::FormulartypCustomformularPages,
      FormTable::CustomformularPageImages, FormTable::CustomformularPageCustomformularElemente,
  };
  // One insert or link is enough to cover a table; the number of rows is not compared with the
  // form.
  auto covers_table = [&](FormTable table) {
    return std::any_of(plan.begin(), plan.end(), [&](const PlannedOp& op) {
      if (auto* insert = std::get_if<op::Insert>(&op)) return insert->table == table;
      if (auto* link = std::get_if<op::Link>(&op)) return link->table == table;
      return false;
    });
  };
  std::vector<RequiredStep> missing;
  for (FormTable table : kRequiredTables) {
    if (!covers_table(table)) missing.push_back(RequiredStep{RequiredStep::Kind::Table, table});
  }
  const bool needs_links = std::any_of(spec.pages.begin(), spec.pages.end(), [](const SpecPage& page) {
    return std::any_of(page.exclusive_groups.begin(), page.exclusive_groups.end(),
                       [](const SpecGroup& g) { return g.member_field_indexes.size() > 1; });
  });
  const bool has_links = std::any_of(plan.begin(), plan.end(),
                                     [](const PlannedOp& op) { return std::holds_alternative<op::SameValue>(op); });
  // Any same-value link in the plan satisfies this, whichever group it belongs to. The table of
  // the step has no meaning for this kind, and to_text ignores it.
  if (needs_links && !has_links) missing.push_back(RequiredStep{RequiredStep::Kind::SameValueLinks, {}});
  return missing;
}

std::string kuerzel_key(std::string_view kuerzel) {
  // Full Unicode lower-casing through the C library's UTF-8 tables; plain ASCII when they are missing.
  static const std::locale utf8 = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  // Lower-casing works on one code point at a time, so " ÄB " becomes "äb" with the UTF-8 tables
  // and "Äb" in a classic locale that knows ASCII only.
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8);

  std::string_view trimmed = corvella::trim_unicode(kuerzel);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t at = 0; at < trimmed.size();) {
    const corvella::Utf8Char c = corvella::decode_utf8_char(trimmed, at);
    at += c.length;
    // A length of 1 with a value of 0x80 or more marks a byte that is not valid UTF-8. Encoding it
    // again would turn the one byte into two and change the key.
    if (c.length == 1 && c.code_point >= 0x80) {
      out += static_cast<char>(c.code_point); // a stray byte stays as it is
      continue;
    }
    corvella::append_utf8(out, static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(c.code_point))));
  }
  return out;
}

// Returns how many prefills were removed; with an empty approval list that is every prefill in the
// form. Only absent prefills are passed over, so an empty text needs an approval too, unlike in
// decide, which leaves blank ones alone.
std::size_t apply_prefill_approvals(Spec& spec, const std::vector<ApprovedPrefill>& approvals) {
  std::size_t removed = 0;
  for (auto& page : spec.pages) {
    for (std::size_t i = 0; i < page.fields.size(); ++i) {
      auto& format = page.fields[i].format;
      if (!format) continue;
      // The approval is bound to the exact text on its page and 0-based position: one given for
      // the first field does not carry over when the fields change places.
      const bool approved = std::any_of(approvals.begin(), approvals.end(), [&](const ApprovedPrefill& a) {
        return a.page == page.page_number && a.index == i && a.command == *format;
      });
      if (!approved) {
        format.reset();
        ++removed;
      }
    }
  }
  return removed;
}

} // namespace vireon::change
