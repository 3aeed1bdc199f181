#pragma once
// The operator's reception options: held once by the window and in the settings, and turned
// into other forms only where they leave for the session (its control block) and where the
// session builds a receiver from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Where the operator switches an on/off option.
enum class OptionPanel : std::uint8_t { Toolbar, SettingsMenu };

// When a running session takes a change of an on/off option.
enum class OptionTakesEffect : std::uint8_t {
    AtOnce,     // the receiver in use takes it
    AtRebuild,  // the next receiver built takes it (a deviation change builds one at once)
};

// One on/off reception option, described once. The settings file, the toolbar and the Settings
// menu, the packed form and the session read this record, so a new option is a new row in
// FLAG_OPTIONS and the code that acts on it.
struct FlagOption {
    bool ReceptionOptions::*flag;
    std::string_view settings_key;  // its key in the settings file
    std::string_view label_key;     // message key of its label
    std::string_view tip_key;       // message key of its tooltip on the toolbar, or empty
    OptionPanel panel;
    OptionTakesEffect takes_effect;
    unsigned packed_byte;  // its byte in PackedSessionSettings (0 and 1 hold IOC and line rate)
    // The receiver's copy, or none where the receiver takes another form (the deviation).
    bool wefax::ReceiverConfig::*receiver_flag;
    // The command line's switch for it, or empty, and the value that switch gives the option.
    std::string_view command_line;
    bool command_line_value;
};

// In settings-file and packed order.
inline constexpr std::array<FlagOption, 6> FLAG_OPTIONS{{
    {&ReceptionOptions::auto_start, "auto_start", "action-auto-start", "tip-auto-start",
     OptionPanel::Toolbar, OptionTakesEffect::AtOnce, 2, &wefax::ReceiverConfig::auto_start,
     "--no-auto-start", false},
    {&ReceptionOptions::auto_stop, "auto_stop", "action-auto-stop", "tip-auto-stop",
     OptionPanel::Toolbar, OptionTakesEffect::AtOnce, 3, &wefax::ReceiverConfig::auto_stop, "",
     false},
    {&ReceptionOptions::infer_lines_per_minute, "infer_lines_per_minute", "action-infer-lpm", "",
     OptionPanel::SettingsMenu, OptionTakesEffect::AtRebuild, 4,
     &wefax::ReceiverConfig::infer_lines_per_minute, "", false},
    {&ReceptionOptions::slant_tracking, "slant_tracking", "action-slant", "tip-slant",
     OptionPanel::Toolbar, OptionTakesEffect::AtRebuild, 5, &wefax::ReceiverConfig::slant_tracking,
     "--no-slant", false},
    {&ReceptionOptions::inverted, "inverted", "action-invert", "tip-invert", OptionPanel::Toolbar,
     OptionTakesEffect::AtOnce, 6, &wefax::ReceiverConfig::inverted, "--inverted", true},
    {&ReceptionOptions::narrow_shift, "narrow_shift", "action-narrow-shift", "",
     OptionPanel::SettingsMenu, OptionTakesEffect::AtRebuild, 7, nullptr, "--narrow", true},
}};

// The row of an option, by its member.
constexpr std::size_t flag_option_index(bool ReceptionOptions::*flag) {
    for (std::size_t i = 0; i < FLAG_OPTIONS.size(); ++i) {
        if (FLAG_OPTIONS[i].flag == flag) return i;
    }
    return FLAG_OPTIONS.size();
}

}  // namespace app
