#include "audio/input_device.hpp"

#include <gtest/gtest.h>

#include "audio/test_support/fake_host.hpp"

namespace audio {
namespace {

const StreamConfig kConfig{48000, 2, SampleFormat::I16};

FakeDeviceSpec pulse(std::string id, std::string description) {
    return FakeDeviceSpec::working({std::move(id), HostKind::PulseAudio},
                                   {std::move(description), std::nullopt}, kConfig);
}

FakeDeviceSpec alsa(std::string id, std::string description) {
    return FakeDeviceSpec::working({id, HostKind::Alsa}, {std::move(description), id}, kConfig);
}

std::vector<std::string> labels_of(std::vector<FakeDeviceSpec> specs) {
    FakeHost host(std::move(specs));
    auto list = list_input_devices(host);
    EXPECT_TRUE(list.has_value());
    std::vector<std::string> labels;
    if (list) {
        for (const auto& d : *list) labels.push_back(d.label);
    }
    return labels;
}

using Labels = std::vector<std::string>;

TEST(InputDeviceList, LabelsSeparateCollisions) {
    // Same name: the secondary text tells them apart, no number needed.
    EXPECT_EQ(labels_of({alsa("hw:0,0", "HDA Intel"), alsa("hw:1,0", "HDA Intel")}),
              (Labels{"HDA Intel (hw:0,0)", "HDA Intel (hw:1,0)"}));
    // No secondary text: numbered in enumeration order, the first one included.
    EXPECT_EQ(labels_of({pulse("a", "X"), pulse("b", "X")}), (Labels{"X #1", "X #2"}));
    // A unique name stays plain even with a secondary text.
    EXPECT_EQ(labels_of({alsa("hw:0,0", "Solo"), pulse("b", "Other")}), (Labels{"Solo", "Other"}));
    // A generated label is not renumbered against a device already named like it.
    EXPECT_EQ(labels_of({pulse("a", "A"), pulse("b", "A"), pulse("c", "A #1")}),
              (Labels{"A #1", "A #2", "A #1"}));
    // Secondary equal to the name: the label stays the name and the numbering separates them.
    EXPECT_EQ(labels_of({alsa("dup", "dup"), alsa("dup", "dup")}), (Labels{"dup #1", "dup #2"}));
}

TEST(InputDeviceList, NamesAreCleanedAndBlankOnesFallBack) {
    EXPECT_EQ(labels_of({pulse("a", "Line In, "), pulse("b", "  Mic\t"), pulse("c", "Tab\t,"),
                         pulse("d", "Deck , ,"), pulse("e", "\xE2\x80\x83Wide\xE3\x80\x80")}),
              (Labels{"Line In", "Mic", "Tab\t", "Deck", "Wide"}));
    // Blank: ALSA falls back to its device name (the secondary text), PulseAudio to the source.
    EXPECT_EQ(labels_of({alsa("hw:2,0", " \t "), pulse("alsa_input.usb", "")}),
              (Labels{"hw:2,0", "alsa_input.usb"}));
}

TEST(InputDeviceList, EntriesCarryIdAndFlag) {
    FakeHost host({alsa("default", "Default")});
    auto list = list_input_devices(host);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1U);
    EXPECT_EQ(list->front(), (InputDevice{"Default", "default", 1}));
}

TEST(InputDeviceList, FailingDevicesAreSkippedAndEnumerationFailureReported) {
    const HostError busy{HostErrorKind::DeviceBusy, std::nullopt};
    auto no_config = pulse("a", "NoConfig");
    no_config.default_config = std::unexpected(busy);
    auto no_id = pulse("b", "NoId");
    no_id.id = std::unexpected(busy);
    auto no_description = pulse("c", "NoDescription");
    no_description.description = std::unexpected(busy);
    EXPECT_EQ(labels_of({no_config, pulse("d", "Fine"), no_id, no_description}), (Labels{"Fine"}));
    EXPECT_EQ(labels_of({no_config}), Labels{});
    EXPECT_EQ(labels_of({}), Labels{});

    FakeHost host;
    host.set_enumeration_error(HostError{HostErrorKind::HostUnavailable, std::nullopt});
    auto list = list_input_devices(host);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(format_audio_error(list.error()),
              "audio backend failure: The requested audio host is not available. The subsystem or "
              "daemon may not be installed or running.");
}

}  // namespace
}  // namespace audio
