// An ALSA capture PCM for tests: it delivers half a second of silence at once, as fast as it is
// read, and then stops by itself the way a device does when another program drops it:
// its state becomes SETUP and its descriptor reports an error until someone prepares it again.
// Built as an ALSA plugin module ("type wefax_stall" in a test configuration).

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr snd_pcm_uframes_t kStopAfterFrames = 24000;

struct Stall {
    snd_pcm_ioplug_t io{};
    snd_pcm_uframes_t transferred = 0;
};

Stall* of(snd_pcm_ioplug_t* io) { return static_cast<Stall*>(io->private_data); }

int start(snd_pcm_ioplug_t*) { return 0; }
int stop(snd_pcm_ioplug_t*) { return 0; }

// A period is always there to read until the samples before the stop are taken.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    const Stall* stall = of(io);
    const snd_pcm_uframes_t written =
        std::min(stall->transferred + io->period_size, kStopAfterFrames);
    return static_cast<snd_pcm_sframes_t>(written % io->buffer_size);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    auto* base = static_cast<char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    std::memset(base, 0, size * areas[0].step / 8);
    of(io)->transferred += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int poll_revents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
    if (of(io)->transferred >= kStopAfterFrames && io->state == SND_PCM_STATE_RUNNING) {
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SETUP);
    }
    *revents = io->state == SND_PCM_STATE_SETUP ? POLLERR : POLLIN;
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

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(wefax_stall) {
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    auto* stall = new Stall;
    // Always readable: the poll returns at once, as a device's does once it has stopped.
    const int fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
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
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 48000, 48000);
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256 * 4, 4096 * 4);
    snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16);
    *pcmp = io->pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(wefax_stall);
