#pragma once
// The operator's reception options: held once by the window and in the settings, and turned
// into other forms only where they leave for the session (its control block) and where the
// session builds a receiver from them.

#include "wefax/model.hpp"

namespace app {

struct ReceptionOptions {
    wefax::Ioc ioc = wefax::Ioc::Ioc576;
    wefax::LineRate line_rate = wefax::LineRate::Lpm120;
    bool auto_start = true;
    bool auto_stop = true;
    bool infer_lines_per_minute = true;
    bool slant_tracking = true;
    bool inverted = false;
    bool narrow_shift = false;

    bool operator==(const ReceptionOptions&) const = default;
};

}  // namespace app
