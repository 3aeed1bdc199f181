// The thumbnails the folder view has made into textures, most recently shown kept: at most
// `capacity` of them (96 KiB of texture each), each a THUMBNAIL_SIZE-square texture whose top-left
// corner holds the picture, so that one pushed out is rewritten for the next instead of a new one
// made. Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "gallery/chart_loader.hpp"
#include "platform/texture.hpp"

namespace app {

inline constexpr const char* THUMBNAIL_TEXTURE_LABEL = "wefax-thumbnail";
// The fewest kept, however small the view; the folder view keeps twice what it shows.
inline constexpr std::size_t THUMBNAIL_SHELF_CAPACITY = 64;

struct ShelvedThumbnail {
    ChartFileKey key;
    std::unique_ptr<Texture> texture;  // none for an unreadable file
    std::uint32_t width = 0, height = 0;
    std::string error;  // why the file could not be read
};

class ThumbnailShelf {
  public:
    explicit ThumbnailShelf(TextureFactory* textures,
                            std::size_t capacity = THUMBNAIL_SHELF_CAPACITY);

    // The thumbnail of that version of the file, if made; it becomes the most recently used.
    const ShelvedThumbnail* find(const ChartFileKey& key);
    // Shelves a thumbnail made (or a file found unreadable), pushing out the least recently used
    // beyond the capacity.
    void put(ThumbnailResult result);
    // At most `capacity` kept from now on; the least recently used beyond it are let go of.
    void set_capacity(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return order_.size(); }
    std::size_t textures() const;

  private:
    struct Hash {
        std::size_t operator()(const ChartFileKey& key) const;
    };
    TextureFactory* factory_;
    std::size_t capacity_;
    std::list<ShelvedThumbnail> order_;  // the most recently used first
    std::unordered_map<ChartFileKey, std::list<ShelvedThumbnail>::iterator, Hash> index_;
};

}  // namespace app
