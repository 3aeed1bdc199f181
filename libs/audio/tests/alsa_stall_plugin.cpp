// An ALSA capture PCM for tests, built as an ALSA plugin module ("type wefax_stall" in a test
// configuration). Its "mode" chooses how it misbehaves:
// - "stop" (the default): half a second of silence at once, as fast as it is read, and then it
//   stops by itself the way a device does when another program drops it: its state becomes
//   SETUP and its descriptor reports an error until someone prepares it again.
// - "error_running": silence at its nominal rate, paced by a timer, whose descriptor now and then
//   reports an error while the PCM keeps running, as some drivers do after a glitch.
// - "prepared": the same, but once it falls back to PREPARED (stopped, ready to start again) and
//   reports an error, as after another program's drop and prepare.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

constexpr snd_pcm_uframes_t kStopAfterFrames = 24000;
constexpr unsigned kRate = 48000;
constexpr unsigned kTickMs = 10;
constexpr unsigned kErrorEveryTicks = 7;
constexpr unsigned kPreparedAtTick = 20;

enum class Mode { Stop, ErrorRunning, Prepared };

struct Stall {
    snd_pcm_ioplug_t io{};
    Mode mode = Mode::Stop;
    snd_pcm_uframes_t transferred = 0;
    std::chrono::steady_clock::time_point started;
    snd_pcm_uframes_t produced_before = 0;  // frames produced before the latest start
    unsigned ticks = 0;
    bool fell_back = false;
};

Stall* of(snd_pcm_ioplug_t* io) { return static_cast<Stall*>(io->private_data); }

snd_pcm_uframes_t produced(const Stall& stall) {
    const auto elapsed = std::chrono::steady_clock::now() - stall.started;
    return stall.produced_before +
           static_cast<snd_pcm_uframes_t>(std::chrono::duration<double>(elapsed).count() * kRate);
}

int start(snd_pcm_ioplug_t* io) {
    Stall* stall = of(io);
    stall->produced_before = stall->transferred;
    stall->started = std::chrono::steady_clock::now();
    return 0;
}
int stop(snd_pcm_ioplug_t*) { return 0; }

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    const Stall* stall = of(io);
    if (stall->mode == Mode::Stop) {
        // A period is always there to read until the samples before the stop are taken.
        const snd_pcm_uframes_t written =
            std::min(stall->transferred + io->period_size, kStopAfterFrames);
        return static_cast<snd_pcm_sframes_t>(written % io->buffer_size);
    }
    // What the clock has produced, but never more than the buffer holds.
    const snd_pcm_uframes_t now = produced(*stall);
    const snd_pcm_uframes_t ready =
        std::min(now - std::min(now, stall->transferred), io->buffer_size - io->period_size);
    return static_cast<snd_pcm_sframes_t>((stall->transferred + ready) % io->buffer_size);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    auto* base = static_cast<char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    std::memset(base, 0, size * areas[0].step / 8);
    of(io)->transferred += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int poll_revents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int, unsigned short* revents) {
    Stall* stall = of(io);
    if (stall->mode == Mode::Stop) {
        if (stall->transferred >= kStopAfterFrames && io->state == SND_PCM_STATE_RUNNING) {
            snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SETUP);
        }
        *revents = io->state == SND_PCM_STATE_SETUP ? POLLERR : POLLIN;
        return 0;
    }
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t got = read(fds[0].fd, &expirations, sizeof expirations);
    ++stall->ticks;
    *revents = POLLIN;
    if (stall->mode == Mode::ErrorRunning && stall->ticks % kErrorEveryTicks == 0) {
        *revents = POLLIN | POLLERR;
    }
    if (stall->mode == Mode::Prepared && !stall->fell_back && stall->ticks >= kPreparedAtTick &&
        io->state == SND_PCM_STATE_RUNNING) {
        stall->fell_back = true;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_PREPARED);
        *revents = POLLERR;
    }
    return 0;
}

int close_pcm(snd_pcm_ioplug_t* io) {
    close(io->poll_fd);
    delete of(io);
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = start;
    c.stop = stop;
    c.pointer = pointer;
    c.transfer = transfer;
    c.poll_revents = poll_revents;
    c.close = close_pcm;
    return c;
}();

// The "mode" of the configuration; the stop mode when none is given.
int read_mode(snd_config_t* conf, Mode& mode) {
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0 || std::strcmp(id, "mode") != 0) continue;
        const char* value = nullptr;
        if (snd_config_get_string(entry, &value) < 0) return -EINVAL;
        if (std::strcmp(value, "error_running") == 0) {
            mode = Mode::ErrorRunning;
        } else if (std::strcmp(value, "prepared") == 0) {
            mode = Mode::Prepared;
        } else if (std::strcmp(value, "stop") != 0) {
            return -EINVAL;
        }
    }
    return 0;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(wefax_stall) {
    (void)root;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    Mode behaviour = Mode::Stop;
    if (const int err = read_mode(conf, behaviour); err < 0) return err;
    auto* stall = new Stall;
    stall->mode = behaviour;
    int fd = -1;
    if (behaviour == Mode::Stop) {
        // Always readable: the poll returns at once, as a device's does once it has stopped.
        fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    } else {
        fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        const itimerspec every{{0, kTickMs * 1'000'000L}, {0, kTickMs * 1'000'000L}};
        timerfd_settime(fd, 0, &every, nullptr);
    }
    stall->io.version = SND_PCM_IOPLUG_VERSION;
    stall->io.name = "wefax stall";
    stall->io.poll_fd = fd;
    stall->io.poll_events = POLLIN;
    stall->io.callback = &kCallbacks;
    stall->io.private_data = stall;
    if (const int err = snd_pcm_ioplug_create(&stall->io, name, stream, mode); err < 0) {
        close(fd);
        delete stall;
        return err;
    }
    snd_pcm_ioplug_t* io = &stall->io;
    const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned int formats[] = {SND_PCM_FORMAT_FLOAT};
    snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate);
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256 * 4, 4096 * 4);
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16);
    *pcmp = io->pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(wefax_stall);
