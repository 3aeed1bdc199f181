#include "testsig/signal.hpp"

namespace testsig {

std::optional<std::size_t> Rendered::first_sample_of(SegmentKind) const { return std::nullopt; }

TransmissionBuilder::TransmissionBuilder(SignalParams params) : params_(params) {}
TransmissionBuilder& TransmissionBuilder::add_silence(double) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_noise(double) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_constant(double, double) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_square(double, double) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_start_tone(int, double) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_phasing(int) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_image(const GreyImage&) { return *this; }
TransmissionBuilder& TransmissionBuilder::add_stop_tone(double) { return *this; }
Rendered TransmissionBuilder::render() const { return {}; }

double grey_frequency(std::uint8_t, const SignalParams& params) { return params.centre_hz; }

Rendered standard_transmission(const SignalParams&, int, const GreyImage&, double, double, double) { return {}; }

int lines_in(double, const SignalParams&) { return 0; }

}  // namespace testsig
