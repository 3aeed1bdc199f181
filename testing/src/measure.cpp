#include "testsig/measure.hpp"

namespace testsig {

ChartMatch compare_charts(GreyView, GreyView, std::size_t) { return {}; }
double best_shift(GreyView, GreyView, std::size_t, std::size_t, std::size_t) { return 0.0; }
double drift(GreyView, GreyView, std::size_t, std::size_t) { return 0.0; }

}  // namespace testsig
