/*
 * Lists the host's input devices as InputDevice entries with labels a user can tell apart.
 * next_input_device walks the device list, skips any device without a default input configuration,
 * id or description, and cleans each name. list_input_devices then adds the secondary description
 * to names that collide and numbers the labels that still collide, keeping the host's order.
 */
#include "audio/input_device.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <map>
#include <string_view>

#include "shell/utf8.hpp"

namespace audio {

namespace {

// Byte offsets of the code points of `text`, each with its value.
struct CodePoint {
    std::size_t offset;
    std::size_t length;
    char32_t value;
};

// An invalid sequence becomes U+FFFD with the decoder's length, so the walk still moves forward.
std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> points;
    for (std::size_t pos = 0; pos < text.size();) {
        // A bad byte is no white space; labels reach here already made valid.
        const auto sequence = shell::utf8::next(text.substr(pos));
        points.push_back({pos, sequence.length, sequence.code.value_or(U'\uFFFD')});
        pos += sequence.length;
    }
    return points;
}

// Trims Unicode white space at both ends, then trailing spaces and commas.
std::string clean_name(std::string_view name) {
    const auto points = code_points(name);
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && shell::utf8::is_white_space(points[first].value)) ++first;
    while (last > first && shell::utf8::is_white_space(points[last - 1].value)) --last;
    // A name that is all white space gives an empty string, which the caller replaces.
    if (first == last) return {};
    std::string_view trimmed =
        name.substr(points[first].offset,
                    points[last - 1].offset + points[last - 1].length - points[first].offset);
    // Example: "  USB Mic, \n" loses its leading spaces and the newline, then its trailing comma,
    // leaving "USB Mic".
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == ',')) {
        trimmed.remove_suffix(1);
    }
    return std::string(trimmed);
}

}  // namespace

std::optional<DeviceCandidate> next_input_device(
    std::span<const std::unique_ptr<Device>>& remaining) {
    while (!remaining.empty()) {
        const Device& device = *remaining.front();
        // The span is advanced before the checks, so a skipped device is not examined again on the
        // next call.
        remaining = remaining.subspan(1);
        if (!device.default_input_config()) continue;
        auto id = device.id();
        if (!id) continue;
        auto description = device.description();
        if (!description) continue;

        std::string name = clean_name(description->name);
        // A name left empty by cleaning falls back to the secondary description, and then to the
        // id's name.
        if (name.empty()) name = description->secondary ? *description->secondary : id->name;
        return DeviceCandidate{std::move(name), std::move(description->secondary),
                               std::move(id->name), device_flag(id->kind)};
    }
    return std::nullopt;
}

std::expected<std::vector<InputDevice>, AudioError> list_input_devices(Host& host) {
    auto devices = host.input_devices();
    // Unlike start_capture, a failed enumeration here is reported as a backend failure carrying
    // the host's error.
    if (!devices) return std::unexpected(AudioError::backend_failure(devices.error()));

    std::vector<DeviceCandidate> candidates;
    std::span<const std::unique_ptr<Device>> remaining(*devices);
    while (auto candidate = next_input_device(remaining))
        candidates.push_back(std::move(*candidate));

    std::map<std::string, std::size_t> name_counts;
    for (const auto& c : candidates) ++name_counts[c.name];

    std::vector<std::string> labels;
    labels.reserve(candidates.size());
    for (const auto& c : candidates) {
        // Two "USB Mic" entries with secondaries "hw:1" and "hw:2" become "USB Mic (hw:1)" and
        // "USB Mic (hw:2)". A secondary equal to the name adds nothing and is left out.
        if (c.secondary && name_counts[c.name] >= 2 && *c.secondary != c.name) {
            labels.push_back(fmt::format("{} ({})", c.name, *c.secondary));
        } else {
            labels.push_back(c.name);
        }
    }

    // Every entry of a colliding label is numbered, the first included; the numbered labels are
    // not compared again.
    std::map<std::string, std::size_t> label_counts;
    for (const auto& label : labels) ++label_counts[label];
    std::map<std::string, std::size_t> numbers;
    for (auto& label : labels) {
        // Two remaining "Mic" labels become "Mic #1" and "Mic #2", numbered in list order.
        if (label_counts[label] >= 2) label = fmt::format("{} #{}", label, ++numbers[label]);
    }

    std::vector<InputDevice> result;
    result.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        result.push_back({std::move(labels[i]), std::move(candidates[i].id), candidates[i].flag});
    }
    return result;
}

}  // namespace audio
