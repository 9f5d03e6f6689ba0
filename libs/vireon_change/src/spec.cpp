/*
 * Reads and writes form specs as JSON, checks them, and puts the findings into words. validate
 * gathers findings over the whole spec instead of stopping at the first, and the to_text overloads
 * turn them into one bracketed line. Names are compared after briefkommando_safe has converted
 * them, so the check sees them as they will be written. That conversion and quoted_text both walk
 * the text by UTF-8 character through for_each_char.
 */
#include "vireon_change/spec.hpp"

#include <cmath>
#include <cstdio>
#include <set>

#include "util/text.hpp"

namespace vireon::change {

using corvella::fail;
using corvella::Json;
using corvella::JsonError;
using corvella::OrderedJson;
using corvella::RecordReader;
using corvella::Result;

namespace {

// Calls f(character, its code point) for each UTF-8 character of the text.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  // Advances by the decoded length, so the loop ends only if decode_utf8_char gives at least 1 for
  // every input, malformed bytes included. The pieces passed to f are views into text, not copies.
  for (std::size_t at = 0; at < text.size();) {
    const corvella::Utf8Char c = corvella::decode_utf8_char(text, at);
    f(text.substr(at, c.length), c.code_point);
    at += c.length;
  }
}

// One definition of white space for the whole code base: the one trim_unicode uses.
bool is_white_space_char(std::string_view ch) {
  return corvella::trim_unicode(ch).empty();
}

bool is_blank(std::string_view text) {
  return corvella::trim_unicode(text).empty();
}

} // namespace

Result<Spec, JsonError> read_spec_text(std::string_view text) {
  return corvella::read_json_text<Spec>(text);
}

OrderedJson spec_to_json(const Spec& spec) {
  return corvella::record::write(spec);
}

// Works on characters, not bytes, because the bytes of ordinary letters can fall in the control
// range tested below: Ä is stored as C3 84, but its code point c4 is printed unchanged.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for_each_char(text, [&](std::string_view ch, char32_t cp) {
    switch (cp) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
      return;
    }
    out += ch;
  });
  out += '"';
  return out;
}

namespace {

// Has one overload for each kind of finding. std::visit needs a match for every alternative, so a
// new kind without an overload here fails to compile.
struct FindingText {
  std::string operator()(const invalid::NotFinite& f) const {
    return "NotFinite { field: " + quoted_text(f.field) + ", what: " + quoted_text(f.what) + " }";
  }
  std::string operator()(const invalid::OutsidePage& f) const {
    return "OutsidePage { field: " + quoted_text(f.field) + ", what: " + quoted_text(f.what) + " }";
  }
  std::string operator()(const invalid::NonPositiveSize& f) const {
    return "NonPositiveSize { field: " + quoted_text(f.field) + " }";
  }
  std::string operator()(const invalid::UnknownModus& f) const {
    return "UnknownModus { field: " + quoted_text(f.field) + ", modus: " + std::to_string(f.modus) + " }";
  }
  std::string operator()(const invalid::FeldnameEmpty&) const { return "FeldnameEmpty"; }
  // validate has already shortened the field text, while chars still counts the whole name.
  std::string operator()(const invalid::FeldnameTooLong& f) const {
    return "FeldnameTooLong { field: " + quoted_text(f.field) + ", chars: " + std::to_string(f.chars) + " }";
  }
  std::string operator()(const invalid::DuplicateFeldname& f) const {
    return "DuplicateFeldname { field: " + quoted_text(f.field) + " }";
  }
  std::string operator()(const invalid::EmptyBackground& f) const {
    return "EmptyBackground { page: " + std::to_string(f.page) + " }";
  }
  std::string operator()(const invalid::EmptyKuerzel&) const { return "EmptyKuerzel"; }
};

} // namespace

std::string to_text(const Invalid& finding) {
  return std::visit(FindingText{}, finding);
}

// An empty kuerzel plus a blank background on page 2 reads "[EmptyKuerzel, EmptyBackground { page:
// 2 }]". No findings give "[]".
std::string to_text(const std::vector<Invalid>& findings) {
  std::string out = "[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_text(findings[i]);
  }
  out += "]";
  return out;
}

// Within 0 to 41 the gaps are 16, 23 to 26 and 28 to 31. Negative values and those above 41 are
// refused as well.
bool is_allowed_modus(std::int64_t modus) {
  return (modus >= 0 && modus <= 15) || (modus >= 17 && modus <= 22) || modus == 27 || (modus >= 32 && modus <= 41);
}

// Joins the words of a name with single underscores and drops white space at both ends: " Name
// des Patienten " becomes "Name_des_Patienten". Underscores already there are kept, and a blank
// name gives an empty string.
std::string briefkommando_safe(std::string_view feldname) {
  std::string out;
  std::string word;
  // The underscore is added only when another word follows, so neither leading nor trailing white
  // space leaves one behind.
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += '_';
    out += word;
    word.clear();
  };
  for_each_char(feldname, [&](std::string_view ch, char32_t) {
    if (is_white_space_char(ch)) {
      flush();
    } else {
      word += ch;
    }
  });
  // The last word has no white space after it to trigger the flush unless the name ends in some.
  flush();
  return out;
}

Result<void, std::vector<Invalid>> validate(const Spec& spec) {
  constexpr std::size_t kMaxFeldnameChars = 200;
  constexpr std::size_t kShownFeldnameChars = 40;

  std::vector<Invalid> findings;
  // Holds the converted names of the whole spec, not of one page. The same name on two pages is
  // therefore a duplicate, and so are "Vor name" and "Vor_name".
  std::set<std::string> placeholders;

  if (is_blank(spec.kuerzel)) findings.emplace_back(invalid::EmptyKuerzel{});

  for (const auto& page : spec.pages) {
    if (is_blank(page.background_image)) findings.emplace_back(invalid::EmptyBackground{page.page_number});

    for (const auto& field : page.fields) {
      const std::string& name = field.feldname;
      // The chain yields at most one finding about the name per field, and blank or overlong names
      // never enter placeholders.
      if (is_blank(name)) {
        findings.emplace_back(invalid::FeldnameEmpty{});
      } else if (std::size_t chars = corvella::utf8_length(name); chars > kMaxFeldnameChars) {
        findings.emplace_back(
            invalid::FeldnameTooLong{std::string(corvella::utf8_prefix(name, kShownFeldnameChars)), chars});
      } else if (!placeholders.insert(briefkommando_safe(name)).second) {
        findings.emplace_back(invalid::DuplicateFeldname{name});
      }

      const std::pair<double, const char*> measures[] = {
          {field.xpos_mm, "xpos"}, {field.ypos_mm, "ypos"}, {field.width_mm, "width"}, {field.height_mm, "height"}};
      // The size and position checks need finite numbers: comparisons with NaN are false, so a NaN
      // would pass them unnoticed, and an infinite value would be reported twice.
      bool all_finite = true;
      for (const auto& [value, what] : measures) {
        if (!std::isfinite(value)) {
          findings.emplace_back(invalid::NotFinite{name, what});
          all_finite = false;
        }
      }

      if (all_finite) {
        if (field.width_mm <= 0 || field.height_mm <= 0) findings.emplace_back(invalid::NonPositiveSize{name});
        // The far edge counts, not just the origin, and a field that ends exactly on the limit is
        // accepted. The y check below works the same way.
        if (field.xpos_mm < 0 || field.xpos_mm + field.width_mm > kPageWidthLimitMm) {
          findings.emplace_back(invalid::OutsidePage{name, "x"});
        }
        if (field.ypos_mm < 0 || field.ypos_mm + field.height_mm > kPageHeightLimitMm) {
          findings.emplace_back(invalid::OutsidePage{name, "y"});
        }
      }

      if (!is_allowed_modus(field.modus)) findings.emplace_back(invalid::UnknownModus{name, field.modus});
    }
  }

  if (findings.empty()) return {};
  return fail(std::move(findings));
}

} // namespace vireon::change
