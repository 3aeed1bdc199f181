// Recordings decoded end to end: file, feeder thread, queue and session, as the window runs it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "session_harness.hpp"
#include "testsig/testsig.hpp"
#include "worker/lifecycle.hpp"
#include "worker/wav/feeder.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace app::testing;

// 24-bit samples left-justified in 4-byte containers, as the format stores them: a 32-bit file
// with the low byte cleared and the valid bits set to 24.
std::vector<std::uint8_t> left_justified_24in32(std::span<const float> samples, int channels,
                                                bool extensible) {
    // Starts from a plain 32-bit encoding and then patches its bytes in place.
    testsig::WavOptions options;
    options.sample_rate = 8000;
    options.channels = channels;
    options.format = testsig::WavFormat::S32;
    options.extensible = extensible;
    std::vector<std::uint8_t> bytes = testsig::encode_wav(samples, options);
    // Skips the 12 bytes of RIFF id, size and WAVE tag to reach the first chunk.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            // Offset 14 of a plain format body is bits per sample; in an extensible body, 18 is
            // the valid-bits field after the 2-byte extension size. Only the low byte is written,
            // the high byte being 0 for 32, so the field becomes 24 while the container stays 4
            // bytes.
            bytes[at + 8 + (extensible ? 18 : 14)] = 24;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // Clears the low byte of every 4-byte little-endian sample in both channels, leaving
            // 24 significant bits at the top.
            for (std::size_t i = at + 8; i + 4 <= bytes.size(); i += 4) {
                bytes[i] = 0;
            }
            break;
        }
        // Chunks are padded to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return bytes;
}

class WavPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pid and test name keep directories apart between processes and between tests.
        dir = fs::temp_directory_path() /
              ("wefax-pipeline-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ReceptionOptions options;
        options.ioc = wefax::Ioc::Ioc288;
        options.line_rate = wefax::LineRate::Lpm240;
        // Settings chosen to match the 288 passed to standard_transmission in the tests.
        state.emplace(nullptr, pack_session_settings(options));
    }
    void TearDown() override {
        // Reset first, so the reception state is destroyed before its file is removed.
        state.reset();
        fs::remove_all(dir);
    }

    // Runs a file as the window does: one stop request once the feeder has finished, then
    // waits for the session to settle. Returns what the window saw.
    Seen decode(const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir / "in.wav";
        testsig::write_file(path, bytes);
        auto started = start_wav_reception(*state, path);
        EXPECT_TRUE(started) << (started ? "" : format_worker_error(started.error()));
        Seen seen;
        if (!started) {
            return seen;
        }
        SharedStatus& status = *state->receive_worker->shared_status;
        // Stop is requested only after the feeder finished, so the whole file has been read by
        // then.
        EXPECT_TRUE(wait_for(status, seen, [&] { return state->file_worker->is_finished(); }));
        request_stop(*state);
        EXPECT_TRUE(wait_for(status, seen, [&] {
            return seen.last && (seen.last->state == 4 || seen.last->state == 5) &&
                   !state->receive_worker->control->stop_requested;
        }));
        // A pause, then one more pass with a predicate that is already true, to gather into seen
        // whatever the session published after settling.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wait_for(status, seen, [] { return true; });
        return seen;
    }

    fs::path dir;
    std::optional<AudioState> state;
};

TEST_F(WavPipeline, EveryFormatMonoAndStereoDecodesTheChart) {
    const auto truth = testsig::test_chart(905, 30);
    const auto tx = testsig::standard_transmission(short_params(), 288, truth, 3.0, 8.0, 3.0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Six cases per channel count, mono first, so the first half of cases is mono; the trace in
    // the loop below relies on this.
    for (int channels : {1, 2}) {
        const std::string suffix = channels == 1 ? " mono" : " stereo";
        for (auto [format, name] : {std::pair{testsig::WavFormat::U8, "u8"},
                                    {testsig::WavFormat::S16, "s16"},
                                    {testsig::WavFormat::S24, "s24"},
                                    {testsig::WavFormat::S32, "s32"},
                                    {testsig::WavFormat::F32, "f32"}}) {
            testsig::WavOptions options;
            options.sample_rate = 8000;
            options.channels = channels;
            options.format = format;
            // Stereo files get extensible headers and mono files plain ones, so both header kinds
            // are decoded.
            options.extensible = channels == 2;
            cases.push_back({name, testsig::encode_wav(tx.samples, options)});
            cases.back().name = name;
        }
        cases.push_back({"s24 in 32", left_justified_24in32(tx.samples, channels, channels == 2)});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + (i < cases.size() / 2 ? " mono" : " stereo"));
        const Seen seen = decode(cases[i].bytes);
        ASSERT_EQ(seen.charts.size(), 1u);
        const auto match = best_match(seen.charts[0].pixels, seen.charts[0].width, truth);
        EXPECT_GE(match.rows, 20u);
        EXPECT_GE(match.correlation, 0.9);
    }
}

TEST_F(WavPipeline, AFileCutInTheImageDecodesUpToTheCut) {
    const auto truth = testsig::test_chart(905, 40);
    const auto tx = testsig::standard_transmission(short_params(), 288, truth, 3.0, 8.0, 3.0);
    testsig::WavOptions options;
    options.sample_rate = 8000;
    options.channels = 2;
    const auto bytes = testsig::encode_wav(tx.samples, options);
    // Half way through image line 20, inside a frame: its channel-0 sample is whole.
    const std::size_t cut_sample =
        static_cast<std::size_t>(*tx.first_image_sample + 20.5 * tx.samples_per_line);
    // The code takes 4 bytes per stereo frame, so the header size is what remains after the
    // samples.
    const std::size_t header = bytes.size() - tx.samples.size() * 4;
    // Two bytes past the start of the cut frame keep its channel-0 sample and drop channel 1.
    const Seen seen = decode(testsig::truncated(bytes, header + cut_sample * 4 + 2));
    ASSERT_EQ(seen.charts.size(), 1u);
    EXPECT_EQ(seen.last->state, 5u);  // stopped on the request after the file ended
    const CompletedChart& chart = seen.charts[0];
    EXPECT_GE(chart.rows, 10u);
    EXPECT_LE(chart.rows, 16u);
    EXPECT_GE(best_match(chart.pixels, chart.width, truth).correlation, 0.9);
}

TEST_F(WavPipeline, AFileWithoutSamplesEndsWithoutAChart) {
    testsig::WavOptions options;
    options.sample_rate = 8000;
    // Zero samples: a header with an empty data chunk.
    const Seen seen = decode(testsig::encode_wav(std::vector<float>{}, options));
    EXPECT_TRUE(seen.charts.empty());
    ASSERT_TRUE(seen.last);
    EXPECT_EQ(seen.last->state, 5u);
    EXPECT_EQ(seen.last->lines, 0u);
}

TEST_F(WavPipeline, ARefusedFileLeavesWhatRanBefore) {
    testsig::WavOptions options;
    options.sample_rate = 8000;
    testsig::write_file(dir / "ok.wav",
                        testsig::encode_wav(std::vector<float>(100'000, 0.0f), options));
    ASSERT_TRUE(start_wav_reception(*state, dir / "ok.wav"));
    const auto* worker = &*state->receive_worker;
    // A copy of the running worker's stop flag, compared after the refusal.
    const auto flag = worker->stop_flag;

    testsig::WavHeaderFields low;
    low.sample_rate = 5000;
    // The byte rate agrees with 5000 Hz at 2 bytes per frame, so the rate is what gets refused.
    low.byte_rate = 10000;
    testsig::write_file(dir / "low.wav",
                        testsig::encode_wav_raw(low, std::vector<std::uint8_t>(8, 0)));
    const auto refused = start_wav_reception(*state, dir / "low.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_worker_error(refused.error()),
              "5000 Hz is below the 6000 Hz the decoder needs");
    // The refusal leaves the first reception as it was: same flag, still unset, and the generation
    // still 1.
    EXPECT_EQ(state->receive_worker->stop_flag, flag);
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(state->reception_generation, 1u);
}

}  // namespace
}  // namespace app
