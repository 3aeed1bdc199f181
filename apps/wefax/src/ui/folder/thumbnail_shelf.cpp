#include "ui/folder/thumbnail_shelf.hpp"

#include <functional>
#include <vector>

#include "gallery/thumbnail.hpp"

namespace app {

std::size_t ThumbnailShelf::Hash::operator()(const ChartFileKey& key) const {
    return std::hash<std::string>{}(key.file_name) ^
           (std::hash<std::int64_t>{}(key.mtime_ns) * 31) ^ key.size;
}

ThumbnailShelf::ThumbnailShelf(TextureFactory* textures, std::size_t capacity)
    : factory_(textures), capacity_(std::max<std::size_t>(capacity, 1)) {}

const ShelvedThumbnail* ThumbnailShelf::find(const ChartFileKey& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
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
        index_.erase(order_.back().key);
        order_.pop_back();
    }
}

void ThumbnailShelf::put(ThumbnailResult result) {
    std::unique_ptr<Texture> spare;
    if (const auto found = index_.find(result.key); found != index_.end()) {
        spare = std::move(found->second->texture);
        order_.erase(found->second);
        index_.erase(found);
    }
    while (order_.size() >= capacity_) {
        if (!spare) spare = std::move(order_.back().texture);
        index_.erase(order_.back().key);
        order_.pop_back();
    }
    ShelvedThumbnail shelved{std::move(result.key), nullptr, 0, 0, {}};
    if (result.image && result.image->width != 0 && result.image->width <= THUMBNAIL_SIZE &&
        result.image->height <= THUMBNAIL_SIZE && factory_ != nullptr) {
        const GreyImage& image = *result.image;
        std::vector<std::uint8_t> rgba(image.pixels.size() * 4);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const std::uint8_t v = image.pixels[i];
            rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
            rgba[i * 4 + 3] = 255;
        }
        if (!spare) {
            spare = factory_->create(THUMBNAIL_TEXTURE_LABEL, THUMBNAIL_SIZE, THUMBNAIL_SIZE, {},
                                     TextureOptions{});
        }
        spare->write(0, 0, image.width, image.height, rgba);
        shelved.texture = std::move(spare);
        shelved.width = image.width;
        shelved.height = image.height;
    } else {
        shelved.error = result.image ? std::string("the picture is empty") : result.image.error();
    }
    order_.push_front(std::move(shelved));
    index_.emplace(order_.front().key, order_.begin());
}

}  // namespace app
