// The window services' rules without a display: the frame a resize aims at, which drags go to WebKit and
// which to the file-drop events, and what the file-drop events carry.

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "platform/file_drop.hpp"
#include "platform/window_resize.hpp"

namespace corvella::platform {
namespace {

// Checks the pure decisions behind window resizing and drag handling by calling them directly with
// plain values and comparing the results. Most of the tests walk a table of inputs and expected
// outcomes. The frame functions form two stages, tested apart: resized_frame turns an old frame
// and a wanted size into a new frame, and fitted_frame bounds a frame by a minimum size and a work
// area. animate_window_resize is called with a null window alone, so these calls end in a refusal
// and need no toolkit. The tests share no state and can run in any order.
TEST(ResizedFrame, KeepsTheTopLeftCornerOrTheCentre) {
  struct Case {
    const char* name;
    WindowFrame old;
    double width;
    double height;
    bool center;
    WindowFrame expected;
  };
  // With the centre kept, each origin moves by half the size change: the centre of {100, 50, 800,
  // 600} is (500, 350), so 1000 by 700 starts at (500 - 500, 350 - 350) = (0, 0). The odd case
  // expects 0.5, so the result must not be rounded to whole pixels.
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

TEST(FittedFrame, StaysAtOrAboveTheMinimumAndWithinTheWorkArea) {
  struct Case {
    const char* name;
    WindowFrame wanted;
    double min_width;
    double min_height;
    WindowFrame expected;
  };
  // A work area of 1600 by 960 below a 40-pixel panel.
  const WindowFrame area{0, 40, 1600, 960};
  // The area spans x 0 to 1600 and y 40 to 1000. A frame that sticks out is moved before it is
  // shrunk: at x 1200 with width 800 it would end at 2000, so x becomes 800. A size above the area
  // is cut to it, but the minimum wins over the area: width 2000 stays and starts at the left
  // edge.
  const std::vector<Case> cases{
      {"inside: unchanged", {100, 140, 800, 600}, 1, 1, {100, 140, 800, 600}},
      {"taller than the area", {100, -499999999950, 800, 1e12}, 1, 1, {100, 40, 800, 960}},
      {"wider than the area", {-200, 100, 5000, 600}, 1, 1, {0, 100, 1600, 600}},
      {"below the minimum", {100, 140, 50, 20}, 900, 640, {100, 140, 900, 640}},
      {"sticking out at the right and bottom", {1200, 800, 800, 600}, 1, 1, {800, 400, 800, 600}},
      {"above the panel", {100, 0, 800, 600}, 1, 1, {100, 40, 800, 600}},
      {"minimum larger than the area", {100, 100, 800, 600}, 2000, 600, {0, 100, 2000, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitted_frame(c.wanted, area, c.min_width, c.min_height), c.expected);
  }
}

TEST(WindowSize, OnlyFiniteSizesAboveZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // There is no upper limit here: 1e12 is a valid height, and the fitted frame above is what cuts
  // it down.
  for (const auto& [width, height, valid] : std::vector<std::tuple<double, double, bool>>{{800, 600, true},
                                                                                          {0.5, 1e12, true},
                                                                                          {-5, 600, false},
                                                                                          {800, 0, false},
                                                                                          {0, 0, false},
                                                                                          {inf, 600, false},
                                                                                          {800, -inf, false},
                                                                                          {nan, 600, false},
                                                                                          {800, nan, false}}) {
    EXPECT_EQ(is_window_size(width, height), valid) << width << " x " << height;
  }
  // Both the size and the window are bad here, and InvalidSize is expected: the size is checked
  // before the window.
  const auto refused = animate_window_resize(nullptr, -5, 300, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ResizeRefusal::InvalidSize);
  EXPECT_EQ(describe(ResizeRefusal::InvalidSize), "the size is not a finite number above 0");
}

TEST(ResizeRefusal, IsRefusedWithoutAWindowAndLoggedWithItsText) {
  // A valid size gets past the size check, so the null window is what refuses this call.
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
  // The source decides first: a drag from this process stays with WebKit even when it offers a
  // file list.
  for (const Case& c : {Case{true, false, DragRoute::WebKit}, Case{true, true, DragRoute::WebKit},
                        Case{false, true, DragRoute::FileDrop}, Case{false, false, DragRoute::WebKit}}) {
    SCOPED_TRACE(testing::Message() << c.source_in_this_process << c.offers_file_list);
    EXPECT_EQ(choose_drag_route(c.source_in_this_process, c.offers_file_list), c.route);
  }
  EXPECT_EQ(drag_route_name(DragRoute::WebKit), "webkit");
  EXPECT_EQ(drag_route_name(DragRoute::FileDrop), "file-drop");
}

TEST(FileDrop, ReportsLocalPathsOnly) {
  // Percent escapes are decoded (%20 becomes a space), the order is kept, and a file URI naming
  // another host is dropped like the https one.
  EXPECT_EQ(local_paths_of_uris({"file:///home/a/Form%20A.pdf", "https://example.org/x.pdf", "file:///tmp/b.txt",
                                 "file://otherhost/c.txt"}),
            (std::vector<std::string>{"/home/a/Form A.pdf", "/tmp/b.txt"}));
  // Comparing the dumped text also fixes the key order and that the position is written as whole
  // numbers.
  EXPECT_EQ(file_drop_payload({"/tmp/b.txt"}, 12, 40).dump(), R"({"paths":["/tmp/b.txt"],"position":{"x":12,"y":40}})");
}

} // namespace
} // namespace corvella::platform
