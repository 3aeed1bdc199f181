/*
 * Decodes PNG files from one folder on a pool of worker threads that share state guarded by one
 * mutex: a pending whole-chart request, a stack of wanted thumbnail keys, the keys being read, and
 * a queue of results. The main thread makes requests with load_chart and want_thumbnails and
 * drains results with take_results. Each worker waits on the condition variable, takes a whole
 * chart before any thumbnail, reads without holding the lock, then queues the result and asks for
 * a repaint.
 */
#include "gallery/chart_loader.hpp"

#include <pthread.h>

#include <algorithm>

#include "gallery/thumbnail.hpp"

namespace app {

ChartLoader::ChartLoader(std::filesystem::path folder, std::shared_ptr<RepaintHandle> repaint,
                         unsigned threads, PngLimits limits)
    : folder_(std::move(folder)), repaint_(std::move(repaint)), limits_(limits) {
    // A request for zero threads is raised to one, so requests are always served.
    for (unsigned i = 0; i < std::max(threads, 1U); ++i) threads_.emplace_back([this] { work(); });
}

ChartLoader::~ChartLoader() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so a worker cannot miss it between checking its wait condition and
        // sleeping; a worker that is reading finishes that file first.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ChartLoader::want_thumbnails(std::vector<ChartFileKey> keys) {
    {
        std::lock_guard lock(mutex_);
        // Read already, or being read: a made thumbnail may wait a few frames to be taken.
        std::erase_if(keys, [&](const ChartFileKey& key) {
            return std::find(reading_.begin(), reading_.end(), key) != reading_.end() ||
                   std::any_of(results_.begin(), results_.end(), [&](const LoadResult& result) {
                       const auto* made = std::get_if<ThumbnailResult>(&result);
                       return made != nullptr && made->key == key;
                   });
        });
        // Reversed so the most wanted key ends up at the back, where workers pop.
        std::reverse(keys.begin(), keys.end());
        wanted_ = std::move(keys);
    }
    wake_.notify_all();
}

std::uint64_t ChartLoader::load_chart(ChartFileKey key) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        chart_ = std::move(key);
        // Tickets start at 1, and a newer request replaces one not yet begun, so the main thread
        // can ignore any result whose ticket is not its latest.
        ticket = ++chart_ticket_;
    }
    wake_.notify_one();
    return ticket;
}

std::vector<LoadResult> ChartLoader::take_results(std::size_t max) {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(max, results_.size());
    std::vector<LoadResult> taken;
    taken.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        taken.push_back(std::move(results_.front()));
        results_.pop_front();
    }
    return taken;
}

std::size_t ChartLoader::waiting() const {
    std::lock_guard lock(mutex_);
    return wanted_.size();
}

std::size_t ChartLoader::ready() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

// Worker threads.
void ChartLoader::work() {
    pthread_setname_np(pthread_self(), "velmaris-wefax-");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || chart_ || !wanted_.empty(); });
        if (stopping_) return;
        if (chart_) {
            // The ticket read here is the latest one, since chart_ only ever holds the latest
            // request.
            ChartResult result{chart_ticket_, std::move(*chart_), {}};
            chart_.reset();
            lock.unlock();
            result.image = read_grey_png_file(folder_ / result.key.file_name, limits_);
            lock.lock();
            results_.emplace_back(std::move(result));
        } else {
            ChartFileKey key = std::move(wanted_.back());
            wanted_.pop_back();
            // Recorded as being read so that want_thumbnails does not queue the key again
            // meanwhile.
            reading_.push_back(key);
            lock.unlock();
            ThumbnailResult result{key, std::unexpected(std::string())};
            auto bytes = read_png_file_bytes(folder_ / key.file_name, limits_);
            // A failure to read the bytes passes its error through as the thumbnail's error.
            result.image = bytes ? read_png_thumbnail(*bytes, limits_)
                                 : std::expected<GreyImage, std::string>(
                                       std::unexpected(std::move(bytes.error())));
            lock.lock();
            std::erase(reading_, key);
            results_.emplace_back(std::move(result));
        }
        lock.unlock();
        // The lock is released around the repaint request and retaken before the loop waits again.
        if (repaint_) repaint_->request_repaint();
        lock.lock();
    }
}

}  // namespace app
