// Splitting an output stream into segments, read by read.

#include <gtest/gtest.h>

#include "local_actions/segments.hpp"

namespace corvella::local_actions {
namespace {

// Every segment of the stream made of these reads, the last one delivered at its end.
std::vector<Segment> segments_of(const std::vector<std::string>& reads) {
  // One reader serves all reads of a case, so whatever it holds back after one read is still there
  // when the next arrives.
  SegmentReader reader;
  std::vector<Segment> out;
  for (const std::string& bytes : reads) {
    // The reader is drained after each feed, so the place where the reads break is part of the
    // case.
    reader.feed(bytes);
    while (auto segment = reader.next()) out.push_back(*segment);
  }
  // A stream may stop without a line ending, as "done" does; finish() hands over what is left.
  if (auto last = reader.finish()) out.push_back(*last);
  return out;
}

struct Case {
  std::string name;
  std::vector<std::string> reads;
  // The flag is true after a bare \r and false after \n, \r\n or the end of the stream.
  std::vector<Segment> segments;

  // GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
  // bytes.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class SegmentCases : public ::testing::TestWithParam<Case> {};

TEST_P(SegmentCases, Split) {
  EXPECT_EQ(segments_of(GetParam().reads), GetParam().segments);
}

// The long line gives 8192 + 100 = 8292 characters in one segment. In the split character, \xc3
// closes one read and \xbc opens the next, yet "ü" comes out whole.
INSTANTIATE_TEST_SUITE_P(
    Streams, SegmentCases,
    ::testing::Values(Case{"CrLfIsOneEnding", {"a\r\nb\n"}, {{"a", false}, {"b", false}}},
                      Case{"BareCrOverwrites", {"10%\r20%\r30%\n"}, {{"10%", true}, {"20%", true}, {"30%", false}}},
                      Case{"NoFinalEnding", {"done"}, {{"done", false}}},
                      Case{"EmptyLines", {"\n\n"}, {{"", false}, {"", false}}},
                      Case{"CrEndsOneReadLfOpensTheNext", {"x\r", "\ny\n"}, {{"x", true}, {"", false}, {"y", false}}},
                      Case{"LongLineAcrossReads",
                           {std::string(8192, 'a'), std::string(100, 'a') + "\n"},
                           {{std::string(8292, 'a'), false}}},
                      Case{"CharacterSplitAcrossReads", {"gr\xc3", "\xbc\xc3\x9f\n"}, {{"grüß", false}}},
                      Case{"InvalidUtf8",
                           {"a\xff"
                            "b\n"},
                           {{"a\xef\xbf\xbd"
                             "b",
                             false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace corvella::local_actions
