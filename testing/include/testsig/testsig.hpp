#pragma once

// The test-signal generator, its WAV writer and the chart measures, in one include.

#include "testsig/image.hpp"
#include "testsig/measure.hpp"
#include "testsig/signal.hpp"
#include "testsig/wav.hpp"
