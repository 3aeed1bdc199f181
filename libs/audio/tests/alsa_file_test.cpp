#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/capture.hpp"
#include "audio/test_support/thread_faults.hpp"
#include "real_sound_test_util.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;

// ALSA's "file" PCM with an input file captures exactly the file's bytes (unpaced, and without
// an end: past the file's length it goes on with the slave's silence).
class AlsaFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory =
            std::filesystem::temp_directory_path() / ("wefax-alsa-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        samples.resize(30000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i % 2000) / 1000.0F - 1.0F;
        }
        {
            std::ofstream raw(directory / "in.raw", std::ios::binary);
            raw.write(reinterpret_cast<const char*>(samples.data()),
                      static_cast<std::streamsize>(samples.size() * sizeof(float)));
        }
        std::ofstream conf(directory / "asound.conf");
        conf << "pcm.wefax_file {\n"
                "  type file\n"
                "  slave.pcm \"null\"\n"
                "  file \"/dev/null\"\n"
                "  infile \""
             << (directory / "in.raw").string()
             << "\"\n"
                "  format \"raw\"\n"
                "  hint { show on description \"Test recording\r\nsecond line\" }\n"
                "}\n"
                // A driver's Latin-1 text: the stray byte is no UTF-8.
                "pcm.wefax_latin1 {\n"
                "  type null\n"
                "  hint { show on description \"Mikrofon f\xFCr Funk\" }\n"
                "}\n"
                "pcm_type.wefax_stall { lib \"" WEFAX_ALSA_STALL_PLUGIN
                "\" }\n"
                "pcm.wefax_stall {\n"
                "  type wefax_stall\n"
                "  hint { show on description \"Stalling device\" }\n"
                "}\n"
                "pcm.wefax_error_running {\n"
                "  type wefax_stall\n"
                "  mode \"error_running\"\n"
                "}\n"
                "pcm.wefax_prepared {\n"
                "  type wefax_stall\n"
                "  mode \"prepared\"\n"
                "}\n";
        conf.close();
        // Before the first ALSA call of this process: the system's configuration plus ours.
        setenv("ALSA_CONFIG_PATH",
               ("/usr/share/alsa/alsa.conf:" + (directory / "asound.conf").string()).c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(directory); }

    static inline std::filesystem::path directory;
    static inline std::vector<float> samples;
};

TEST_F(AlsaFileTest, ListsThePcmByTheFirstLineOfItsDescription) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(backend_of(**host), HostKind::Alsa);
    auto devices = list_input_devices(**host);
    ASSERT_TRUE(devices.has_value());
    const auto found = std::ranges::find(*devices, std::string("wefax_file"), &InputDevice::id);
    ASSERT_NE(found, devices->end());
    EXPECT_EQ(found->label, "Test recording");
    EXPECT_EQ(found->flag, 1);
}

// The label is stored in the settings file, which holds UTF-8 only: a raw byte there would
// make the saved choice unreadable at the next start.
TEST_F(AlsaFileTest, LabelsAreValidUtf8AndOpenTheDeviceAgain) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    auto devices = list_input_devices(**host);
    ASSERT_TRUE(devices.has_value());
    const auto found = std::ranges::find(*devices, std::string("wefax_latin1"), &InputDevice::id);
    ASSERT_NE(found, devices->end());
    EXPECT_EQ(found->label, "Mikrofon f\xEF\xBF\xBDr Funk");

    auto again = list_input_devices(**host);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(std::ranges::count(*again, *found), 1);
    auto started = start_capture(**host, *found);
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    stop_capture(started->stream);
}

TEST_F(AlsaFileTest, CapturesTheFilesSamplesExactly) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    auto started = start_capture(**host, {"Test recording", "wefax_file", 1});
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    EXPECT_EQ(started->stream.sample_rate, PREFERRED_SAMPLE_RATE);
    EXPECT_EQ(started->stream.channels, 1);

    // Held to its nominal rate, so nothing is dropped while we read.
    std::vector<float> got;
    std::vector<float> block(4096);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < samples.size() && std::chrono::steady_clock::now() < deadline) {
        const std::size_t n = started->source.consumer.pop_samples(block);
        got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    stop_capture(started->stream);
    ASSERT_GE(got.size(), samples.size());
    got.resize(samples.size());
    EXPECT_EQ(got, samples);
    EXPECT_EQ(started->source.dropped_samples->load(), 0U);
}

TEST_F(AlsaFileTest, ACaptureThreadThatCannotStartIsABackendFailure) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    std::expected<StartedCapture, AudioError> started = std::unexpected(AudioError{});
    {
        test_support::FailingThreadStarts no_threads;
        started = start_capture(**host, {"Test recording", "wefax_file", 1});
    }
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(format_audio_error(started.error()),
              "audio backend failure: cannot start the capture thread: Resource temporarily "
              "unavailable");

    // Nothing was left holding the device.
    auto again = start_capture(**host, {"Test recording", "wefax_file", 1});
    ASSERT_TRUE(again.has_value()) << format_audio_error(again.error());
    stop_capture(again->stream);
}

// A device stopped under the capture (another program's drop) stays in a state the loop cannot
// read from, while its descriptor keeps reporting an error at once: a fault, not a spin.
TEST_F(AlsaFileTest, ADeviceThatStopsByItselfFaultsTheStream) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    auto started = start_capture(**host, {"Stalling device", "wefax_stall", 1});
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    std::optional<StreamFault> fault;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fault && std::chrono::steady_clock::now() < deadline) {
        fault = started->stream.take_fault();
        std::this_thread::sleep_for(10ms);
    }
    stop_capture(started->stream);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind, StreamFaultKind::Backend);
    EXPECT_EQ(fault->device, "Stalling device");
    EXPECT_EQ(fault->detail, "the capture device stopped unexpectedly (state SETUP)");
}

// An error reported while the PCM runs, or after it fell back to PREPARED, is recovered from
// where it stands: capture goes on without a fault.
TEST_F(AlsaFileTest, AnErrorWhileRunningOrPreparedIsRecoveredWithoutAFault) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    for (const char* id : {"wefax_error_running", "wefax_prepared"}) {
        SCOPED_TRACE(id);
        auto started = start_capture(**host, {id, id, 1});
        ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
        // Two seconds of sound: the plugin's error comes after less than half a second.
        std::size_t got = 0;
        std::optional<StreamFault> fault;
        std::vector<float> block(4096);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (got < 2 * PREFERRED_SAMPLE_RATE && !fault &&
               std::chrono::steady_clock::now() < deadline) {
            got += started->source.consumer.pop_samples(block);
            fault = started->stream.take_fault();
            std::this_thread::sleep_for(5ms);
        }
        stop_capture(started->stream);
        EXPECT_FALSE(fault.has_value()) << fault->detail;
        EXPECT_GE(got, 2 * PREFERRED_SAMPLE_RATE);
    }
}

// A PCM without a clock of its own would otherwise deliver as fast as it is read and keep the
// capture thread and the decoder busy for nothing.
TEST_F(AlsaFileTest, ClocklessPcmDeliversNoFasterThanItsRate) {
    auto host = open_alsa_host();
    ASSERT_TRUE(host.has_value());
    auto started = start_capture(**host, {"Test recording", "wefax_file", 1});
    ASSERT_TRUE(started.has_value()) << format_audio_error(started.error());
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t total = 0;
    std::vector<float> block(4096);
    while (std::chrono::steady_clock::now() - t0 < 500ms) {
        total += started->source.consumer.pop_samples(block);
        std::this_thread::sleep_for(2ms);
    }
    stop_capture(started->stream);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Real time plus a generous margin for the backend's buffering; unpaced it is millions.
    EXPECT_LT(static_cast<double>(total), (seconds + 0.5) * PREFERRED_SAMPLE_RATE);
}

}  // namespace
}  // namespace audio
