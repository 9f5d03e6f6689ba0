/*
 * Turns a form spec into a list of inserts and updates gathered by a BlockBuilder. render_form
 * rejects an unusable spec first, then inserts each row to get its ident and uses later updates to
 * fill the row and link it to others by that ident. Pages and their elements come first, then the
 * links between exclusive fields, and last the form row that ties the pages together. Prefills
 * that a field's modus can't carry are left out of the changes and returned beside them.
 */
#include "vireon_change/render.hpp"

#include "util/digest.hpp"
#include "util/text.hpp"

namespace vireon::change {

using corvella::fail;
using corvella::Json;
using corvella::Result;

namespace {

Json ref(std::int64_t ident) {
  return Json{{"ident", ident}};
}

// Keeps the order of the idents, which becomes the order of pages in the form and of elements in a
// page. Starting from Json::array() makes an empty input come out as an empty array and not as
// null.
Json refs(const std::vector<std::int64_t>& idents) {
  Json out = Json::array();
  for (auto ident : idents) out.push_back(ref(ident));
  return out;
}

bool is_blank(std::string_view text) {
  return corvella::trim_unicode(text).empty();
}

} // namespace

// Decides whether a field's format text is written or dropped. The list is narrower than
// is_allowed_modus: modus 4 keeps its text, while modus 5 passes validation but loses it.
bool keeps_prefill(std::int64_t modus) {
  switch (modus) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 12:
    case 36:
      return true;
    default:
      return false;
  }
}

Result<Rendered, RenderError> render_form(const Spec& spec, const Actor& actor, std::int64_t now_ms) {
  // validate checks the kuerzel but not the title, so the title needs its own test. As it comes
  // first, a blank title is reported without the findings validate would have made.
  if (is_blank(spec.title)) return fail(RenderError{render_error::MissingTitle{}});
  if (auto valid = validate(spec); !valid) return fail(RenderError{render_error::InvalidSpec{valid.error()}});
  for (std::size_t i = 0; i < spec.pages.size(); ++i) {
    const std::int32_t number = spec.pages[i].page_number;
    // Pages must be numbered 1, 2, 3 and so on in vector order, so pages numbered 1 and 3 fail
    // with BadPageNumber{3}. The sign is tested first because a negative number cast to size_t
    // would wrap to a huge value.
    if (number < 0 || static_cast<std::size_t>(number) != i + 1) {
      return fail(RenderError{render_error::BadPageNumber{number}});
    }
  }

  BlockBuilder block(actor);
  // Inserted now for its ident but filled at the very end, since its update refers to the idents
  // of the pages and of the upload row.
  const std::int64_t form = TRY(block.insert("Formulartyp", Json{{"visible", 1}}));

  std::vector<std::int64_t> page_idents;
  std::vector<std::vector<std::int64_t>> elements_of_page;
  for (const auto& page : spec.pages) {
    const std::int64_t page_ident = TRY(block.insert("CustomFormularPage", Json::object()));
    const std::int64_t image = TRY(block.insert("CustomFormularBGImage", Json::object()));
    TRY(block.update(
        "CustomFormularBGImage", image,
        Json{{"datum", now_ms}, {"image", page.background_image}, {"md5", corvella::md5_hex(page.background_image)}}));
    TRY(block.update(
        "CustomFormularPage", page_ident,
        Json{{"page", page.page_number}, {"images", Json::array({ref(image)})}, {"currentImage", ref(image)}}));

    std::vector<std::int64_t> elements;
    // Restarts on each page and follows field order, so a field's listenpos is its index in
    // elements plus one.
    std::int64_t listenpos = 0;
    for (const auto& field : page.fields) {
      ++listenpos;
      const std::int64_t element = TRY(block.insert("CustomFormularElement", Json{{"visible", 1}}));
      // validate looked for duplicates in this same converted form of the name, so two fields
      // can't end up with one feldName after their white space is replaced.
      Json props{{"feldName", briefkommando_safe(field.feldname)},
                 {"xpos", field.xpos_mm},
                 {"ypos", field.ypos_mm},
                 {"width", field.width_mm},
                 {"height", field.height_mm},
                 {"modus", field.modus},
                 {"listenpos", listenpos},
                 {"showInKarteitext", 1},
                 {"font", "Arial"},
                 {"fontSize", 14}};
      // A blank format counts as no format: it is neither written nor reported as dropped.
      if (field.format && !is_blank(*field.format)) {
        if (keeps_prefill(field.modus)) {
          props["format"] = *field.format;
        } else {
          // Dropping is not an error and rendering goes on. The record keeps the feldname as the
          // spec spells it, not the converted one.
          block.drop(DroppedPrefill{field.feldname, *field.format, field.modus});
        }
      }
      TRY(block.update("CustomFormularElement", element, std::move(props)));
      elements.push_back(element);
    }

    // The title becomes an extra element of zero size. It is appended after the fields so that
    // their indexes stay unchanged: on a page with three fields it gets listenpos 4. If title_page
    // matches no page, no such element is made.
    if (page.page_number == spec.title_page) {
      const std::int64_t title = TRY(block.insert("CustomFormularElement", Json{{"visible", 1}}));
      TRY(block.update("CustomFormularElement", title,
                       Json{{"feldName", briefkommando_safe(spec.title)},
                            {"xpos", 0},
                            {"ypos", 0},
                            {"width", 0},
                            {"height", 0},
                            {"modus", 1},
                            {"listenpos", static_cast<std::int64_t>(page.fields.size()) + 1},
                            {"font", "Arial"},
                            {"fontSize", 14}}));
      elements.push_back(title);
    }

    if (!elements.empty()) {
      // Without elements the key is left out altogether instead of being written as an empty list.
      TRY(block.update("CustomFormularPage", page_ident, Json{{"customFormularElemente", refs(elements)}}));
    }
    page_idents.push_back(page_ident);
    elements_of_page.push_back(std::move(elements));
  }

  // Same-value rings: each member points at the next, the last back at the first.
  for (std::size_t p = 0; p < spec.pages.size(); ++p) {
    const auto& elements = elements_of_page[p];
    for (const auto& group : spec.pages[p].exclusive_groups) {
      std::vector<std::int64_t> ring;
      for (std::uint64_t index : group.member_field_indexes) {
        // Group members are zero-based positions in the page's element list. An index past the end
        // is skipped without an error, so the ring closes over the members that remain.
        if (index < elements.size()) ring.push_back(elements[index]);
      }
      // A single member would have to point at itself, so smaller groups get no link.
      if (ring.size() < 2) continue;
      for (std::size_t i = 0; i < ring.size(); ++i) {
        // The modulo closes the ring: for idents 10, 11, 12 the links are 10 to 11, 11 to 12, and,
        // as (2 + 1) % 3 is 0, 12 back to 10.
        TRY(block.update("CustomFormularElement", ring[i],
                         Json{{"sameValueElement", ref(ring[(i + 1) % ring.size()])}}));
      }
    }
  }

  const std::int64_t upload = TRY(block.insert("EpaUploadVorlage", Json::object()));
  TRY(block.update("Formulartyp", form,
                   Json{{"epaUploadVorlage", ref(upload)},
                        {"font", "Courier"},
                        {"fontsize", 18},
                        {"ausgeblendet", 0},
                        {"nonPersiting", 0},
                        {"hiddenForSelection", 0},
                        {"handoffModus", 0},
                        {"customFormularDefaultTyp", 0},
                        {"kuerzel", spec.kuerzel},
                        {"name", spec.title},
                        {"tooltip", spec.title},
                        {"customFormular", 1},
                        {"art", 4},
                        {"xibfile", "CustomFormular"},
                        {"kategorie", "Custom-Formulare"},
                        {"papersize_width", 595},
                        {"papersize_height", 840},
                        {"numberOfDirectPages", static_cast<std::int64_t>(spec.pages.size())},
                        {"customFormularPages", refs(page_idents)}}));

  // Copied before finish(), which is called on the moved builder and uses it up.
  std::vector<DroppedPrefill> dropped = block.dropped();
  auto changes = TRY(std::move(block).finish());
  return Rendered{std::move(changes), std::move(dropped)};
}

} // namespace vireon::change
