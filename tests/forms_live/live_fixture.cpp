/*
 * Builds the JSON that the live-write tests start from: a form whose two pages differ in page
 * number and field name, and the one-entry answer list that imports it as new. A form and its
 * answers belong together when both are given the same kuerzel.
 */
#include "live_fixture.hpp"

namespace corvella::forms::test {

Json two_page_form(std::string_view kuerzel) {
  Json pages = Json::array();
  // The number also goes into the field name, so page 1 holds Name1 and page 2 holds Name2.
  for (int number : {1, 2}) {
    pages.push_back(Json{{"page_number", number},
                         {"background_image", "JVBERi0xLjQKJcfsj6IKYmFja2dyb3VuZC1vZi10aGUtcGFnZQ=="},
                         {"fields", Json::array({Json{{"feldname", "Name" + std::to_string(number)},
                                                      {"modus", 2},
                                                      {"xpos_mm", 10},
                                                      {"ypos_mm", 20},
                                                      {"width_mm", 80},
                                                      {"height_mm", 8}}})},
                         {"exclusive_groups", Json::array()}});
  }
  return Json{{"kuerzel", kuerzel}, {"title", "Einwilligung"}, {"title_page", 1}, {"pages", pages}};
}

Json new_form_answers(std::string_view kuerzel) {
  return Json::array({Json{{"file", "einwilligung.pdf"}, {"action", "new"}, {"kuerzel", kuerzel}}});
}

} // namespace corvella::forms::test
