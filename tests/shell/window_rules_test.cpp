// The window services' rules without a display: the frame a resize aims at, which drags go to WebKit and
// which to the file-drop events, and what the file-drop events carry.

#include <gtest/gtest.h>

#include "platform/file_drop.hpp"
#include "platform/window_resize.hpp"

namespace corvella::platform {
namespace {

TEST(ResizedFrame, KeepsTheTopLeftCornerOrTheCentre) {
  struct Case {
    const char* name;
    WindowFrame old;
    double width;
    double height;
    bool center;
    WindowFrame expected;
  };
  const std::vector<Case> cases{
      {"grow, corner kept", {100, 50, 800, 600}, 1000, 700, false, {100, 50, 1000, 700}},
      {"shrink, corner kept", {100, 50, 800, 600}, 400, 300, false, {100, 50, 400, 300}},
      {"grow, centre kept", {100, 50, 800, 600}, 1000, 700, true, {0, 0, 1000, 700}},
      {"shrink, centre kept", {100, 50, 800, 600}, 400, 300, true, {300, 200, 400, 300}},
      {"odd change, centre kept to the half pixel", {0, 0, 801, 601}, 800, 600, true, {0.5, 0.5, 800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resized_frame(c.old, c.width, c.height, c.center), c.expected);
  }
}

TEST(ResizeRefusal, IsRefusedWithoutAWindowAndLoggedWithItsText) {
  const auto refused = animate_window_resize(nullptr, 400, 300, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ResizeRefusal::NoSuchWindow);
  EXPECT_EQ(describe(ResizeRefusal::NoSuchWindow), "there is no such window");
  EXPECT_EQ(describe(ResizeRefusal::NotOnScreen), "the window is not on the screen");
}

TEST(DragRoute, InternalDragsGoToWebKitAndForeignFileListsToTheFileDropEvents) {
  struct Case {
    bool source_in_this_process;
    bool offers_file_list;
    DragRoute route;
  };
  for (const Case& c : {Case{true, false, DragRoute::WebKit}, Case{true, true, DragRoute::WebKit},
                        Case{false, true, DragRoute::FileDrop}, Case{false, false, DragRoute::WebKit}}) {
    SCOPED_TRACE(testing::Message() << c.source_in_this_process << c.offers_file_list);
    EXPECT_EQ(choose_drag_route(c.source_in_this_process, c.offers_file_list), c.route);
  }
  EXPECT_EQ(drag_route_name(DragRoute::WebKit), "webkit");
  EXPECT_EQ(drag_route_name(DragRoute::FileDrop), "file-drop");
}

TEST(FileDrop, ReportsLocalPathsOnly) {
  EXPECT_EQ(local_paths_of_uris({"file:///home/a/Form%20A.pdf", "https://example.org/x.pdf", "file:///tmp/b.txt",
                                 "file://otherhost/c.txt"}),
            (std::vector<std::string>{"/home/a/Form A.pdf", "/tmp/b.txt"}));
  EXPECT_EQ(file_drop_payload({"/tmp/b.txt"}, 12, 40).dump(), R"({"paths":["/tmp/b.txt"],"position":{"x":12,"y":40}})");
}

} // namespace
} // namespace corvella::platform
