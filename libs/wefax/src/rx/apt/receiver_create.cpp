/*
 * Validates the configuration and sample rate, builds the front end, and starts the receiver with
 * the configured IOC and line rate as its current values.
 */
#include "wefax/receiver.hpp"

namespace wefax {

std::expected<Receiver, ReceiverError> Receiver::create(std::uint32_t sample_rate,
                                                        const ReceiverConfig& config) {
    // Without an IOC only a start tone can choose one.
    if (!config.ioc && !config.auto_start) {
        return std::unexpected(FormatNotSelected{});
    }
    // A missing format is reported before a sample rate that is too low.
    if (sample_rate < MIN_SAMPLE_RATE) {
        return std::unexpected(SampleRateTooLow{sample_rate});
    }
    auto front_end = FrontEnd::create(sample_rate, config.centre_frequency, config.deviation);
    if (!front_end) {
        return std::unexpected(front_end.error());
    }
    return Receiver(sample_rate, config, std::move(*front_end));
}

// Both the current and the pending IOC start from the configured one, which may be empty when
// auto_start is set.
Receiver::Receiver(std::uint32_t sample_rate, const ReceiverConfig& config, FrontEnd front_end)
    : config_(config),
      sample_rate_(sample_rate),
      current_ioc_(config.ioc),
      current_line_rate_(config.line_rate),
      pending_ioc_(config.ioc),
      front_end_(std::move(front_end)) {}

}  // namespace wefax
