// The readers of files the user did not write by hand, driven by arbitrary bytes: each call
// takes one input, runs it through the reader the way the program would, and checks what the
// reader promises. A broken promise prints what broke and aborts, which libFuzzer records as a
// finding and an ordinary test run reports as a crash of the test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The bytes as a WAV recording: opened and checked, and when accepted, fed to its end through
// the feeder thread's body into a sample queue. A refusal must say what is wrong; an accepted
// file must be decodable and yield only finite samples in [-1, 1], no more than it holds.
int wav_input(const std::uint8_t* data, std::size_t size);

// The bytes as the settings file: loaded, one option changed and written back in place, then
// loaded again. A refused file must keep its bytes; a written one must read back with the
// options written and keep every byte of the user's text outside the values the editor replaces.
int settings_input(const std::uint8_t* data, std::size_t size);

// The bytes as a PNG file found in the received-charts folder: decoded whole and as a thumbnail.
// Both must agree on whether it can be read; a refusal must say why; a picture must lie within
// the limits and fill its size, and its thumbnail must be the one its rows give and fit its box.
int png_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
