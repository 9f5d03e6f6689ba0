#pragma once

// The least, middle and greatest of a benchmark's figures over its rounds, the way every benchmark here
// reports a measure taken more than once.

#include <algorithm>
#include <vector>

namespace corvella::test {

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

// All zero for no figures; the median of an even count is the mean of the middle two.
inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

} // namespace corvella::test
