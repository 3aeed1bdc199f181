/*
 * Keeps the most recently used thumbnail textures on a shelf made of two parts: a list ordered
 * most recently used first, and a hash map from file key to list node, so lookups and reordering
 * take constant time. find moves a hit to the front. put drops any entry with the same key and
 * evicts from the back until there is room. It reuses a replaced or evicted texture before asking
 * the factory for a new one. Greyscale pictures become opaque RGBA written into the top-left
 * corner of a THUMBNAIL_SIZE-square texture. Unshowable files are still shelved, with an error and
 * no texture.
 */
#include "ui/folder/thumbnail_shelf.hpp"

#include <functional>
#include <vector>

#include "gallery/thumbnail.hpp"

namespace app {

// Name hash, time hash times 31 and size are combined with XOR; equal keys give equal hashes,
// which is all the map needs.
std::size_t ThumbnailShelf::Hash::operator()(const ChartFileKey& key) const {
    return std::hash<std::string>{}(key.file_name) ^
           (std::hash<std::int64_t>{}(key.mtime_ns) * 31) ^ key.size;
}

// A capacity of 0 becomes 1, so put always has room for the entry it adds.
ThumbnailShelf::ThumbnailShelf(TextureFactory* textures, std::size_t capacity)
    : factory_(textures), capacity_(std::max<std::size_t>(capacity, 1)) {}

const ShelvedThumbnail* ThumbnailShelf::find(const ChartFileKey& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    // splice relinks the node without copying it, so the iterator held in index_ stays valid.
    order_.splice(order_.begin(), order_, found->second);
    return &*found->second;
}

std::size_t ThumbnailShelf::textures() const {
    std::size_t n = 0;
    for (const ShelvedThumbnail& shelved : order_) n += shelved.texture ? 1 : 0;
    return n;
}

void ThumbnailShelf::set_capacity(std::size_t capacity) {
    capacity_ = std::max<std::size_t>(capacity, 1);
    while (order_.size() > capacity_) {
        // The key is read from the node before pop_back destroys it.
        index_.erase(order_.back().key);
        order_.pop_back();
    }
}

void ThumbnailShelf::put(ThumbnailResult result) {
    std::unique_ptr<Texture> spare;
    if (const auto found = index_.find(result.key); found != index_.end()) {
        // A texture from the entry being replaced is the first choice for reuse.
        spare = std::move(found->second->texture);
        order_.erase(found->second);
        index_.erase(found);
    }
    // `>=` leaves one free place for the new entry; once a spare is held, further evicted textures
    // are destroyed with their entries.
    while (order_.size() >= capacity_) {
        if (!spare) spare = std::move(order_.back().texture);
        index_.erase(order_.back().key);
        order_.pop_back();
    }
    ShelvedThumbnail shelved{std::move(result.key), nullptr, 0, 0, {}};
    const auto fits = [](const GreyImage& image) {
        return image.width != 0 && image.height != 0 && image.width <= THUMBNAIL_SIZE &&
               image.height <= THUMBNAIL_SIZE &&
               image.pixels.size() == static_cast<std::size_t>(image.width) * image.height;
    };
    if (result.image && fits(*result.image) && factory_ != nullptr) {
        const GreyImage& image = *result.image;
        // One texel more each way where there is room, repeating the edge: a thumbnail drawn
        // scaled samples its border with the texels beside it, which must not be another
        // thumbnail's left-overs.
        const std::uint32_t w = std::min(image.width + 1, THUMBNAIL_SIZE);
        const std::uint32_t h = std::min(image.height + 1, THUMBNAIL_SIZE);
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            // Example: a 3x2 picture gives 4x3 texels, and texel (3,2) repeats pixel (2,1).
            const std::uint32_t from_y = std::min(y, image.height - 1);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t v = image.pixels[static_cast<std::size_t>(from_y) * image.width +
                                                    std::min(x, image.width - 1)];
                std::uint8_t* texel = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                texel[0] = texel[1] = texel[2] = v;
                texel[3] = 255;
            }
        }
        if (!spare) {
            spare = factory_->create(THUMBNAIL_TEXTURE_LABEL, THUMBNAIL_SIZE, THUMBNAIL_SIZE, {},
                                     TextureOptions{});
        }
        spare->write(0, 0, w, h, rgba);
        shelved.texture = std::move(spare);
        shelved.width = image.width;
        shelved.height = image.height;
    } else {
        // A picture that loaded but fails the size checks is reported as empty; otherwise the
        // loader's own error is kept.
        shelved.error = result.image ? std::string("the picture is empty") : result.image.error();
    }
    order_.push_front(std::move(shelved));
    // The map's key is a copy of the key stored in the new front node.
    index_.emplace(order_.front().key, order_.begin());
}

}  // namespace app
