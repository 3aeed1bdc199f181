/*
 * Checks that a decimator of order 4 gives the mean of each complete run of four samples, the same
 * whether the stream arrives whole or cut into blocks of 1, 3 or 5. It also checks that order 0 is
 * refused and that order 1 copies its input unchanged.
 */
#include "dsp/decimator.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace dsp {
namespace {

TEST(Decimator, MeansOfEachRunWhereverTheStreamIsCut) {
    EXPECT_EQ(Decimator::create(0).error(), DspError::InvalidOrder);
    std::vector<float> in(23);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i * i % 7) - 3.0F;
    std::vector<float> whole;
    // The 23 samples give five means. The last three complete no run and give no output.
    for (std::size_t i = 0; i + 4 <= in.size(); i += 4) {
        whole.push_back(static_cast<float>(
            (static_cast<double>(in[i]) + in[i + 1] + in[i + 2] + in[i + 3]) / 4));
    }
    for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{5}, in.size()}) {
        Decimator d = *Decimator::create(4);
        std::vector<float> out;
        for (std::size_t from = 0; from < in.size(); from += cut) {
            // A block of `cut` samples plus up to three held from earlier blocks completes at most
            // cut / 4 + 1 runs. For example, cut 5 with three held makes eight samples and two
            // outputs.
            std::vector<float> part(cut / 4 + 1);
            const std::size_t n = std::min(cut, in.size() - from);
            // The buffer is shrunk to the count that process returns, so only the means written
            // are kept.
            part.resize(d.process(std::span(in).subspan(from, n), part));
            out.insert(out.end(), part.begin(), part.end());
        }
        EXPECT_EQ(out, whole) << "blocks of " << cut;
    }
    Decimator one = *Decimator::create(1);
    std::vector<float> same(in.size());
    EXPECT_EQ(one.process(in, same), in.size());
    EXPECT_EQ(same, in);
}

}  // namespace
}  // namespace dsp
