/*
 * Checks the texts users see for audio errors. format_audio_error puts each error's payload into
 * its sentence: a device name, or a host error's text. display_text gives a host error's own
 * message when it has one, and the kind's stock sentence only when it has none.
 */
#include "audio/audio_error.hpp"

#include <gtest/gtest.h>

namespace audio {
namespace {

TEST(AudioError, TextsCarryTheirPayload) {
    const struct {
        AudioError error;
        const char* text;
    } cases[] = {
        {AudioError::no_such_device("USB Mic"), "no audio device named `USB Mic` is available"},
        {AudioError::no_usable_config("Line In"),
         "audio device `Line In` offers no usable configuration"},
        {AudioError::zero_queue_capacity(), "audio queue capacity must be greater than zero"},
        {AudioError::backend_failure({HostErrorKind::PermissionDenied, std::nullopt}),
         "audio backend failure: Permission denied. Grant the required access and retry."},
        {AudioError::backend_failure({HostErrorKind::DeviceNotAvailable, "Connection terminated"}),
         "audio backend failure: Connection terminated"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_audio_error(c.error), c.text);
}

TEST(HostError, MessageWinsOverTheKindsText) {
    EXPECT_EQ(display_text({HostErrorKind::Unspecified, std::nullopt}), "An error occurred.");
    EXPECT_EQ(display_text({HostErrorKind::BufferXrun, std::nullopt}),
              "A buffer underrun or overrun occurred.");
    // An empty message still counts as a message, so the result is empty rather than the kind's
    // stock sentence.
    EXPECT_EQ(display_text({HostErrorKind::BufferXrun, ""}), "");
    EXPECT_EQ(display_text({HostErrorKind::DeviceBusy, "Entity killed"}), "Entity killed");
}

}  // namespace
}  // namespace audio
