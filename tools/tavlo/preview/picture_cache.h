// The pictures the page asked for lately, encoded, kept around the
// playhead: within a budget of bytes, the picture farthest from the latest
// request goes first, so that a scrub back and forth and a frame step
// find theirs ready.
#ifndef TAVLO_PREVIEW_PICTURE_CACHE_H
#define TAVLO_PREVIEW_PICTURE_CACHE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tavlo::preview {

class PictureCache {
  public:
    explicit PictureCache(size_t max_bytes) : max_bytes_(max_bytes) {}

    // The picture of `frame`, or null.
    std::shared_ptr<const std::string> Find(int64_t frame) const;
    // Keeps `picture` as that of `frame`, the playhead standing at
    // `playhead`; drops the farthest pictures while over the budget (the
    // new one too when it alone is over it).
    void Put(int64_t frame, std::shared_ptr<const std::string> picture, int64_t playhead);
    void Clear();
    size_t Bytes() const { return bytes_; }
    size_t Count() const { return pictures_.size(); }

  private:
    size_t max_bytes_;
    size_t bytes_ = 0;
    std::map<int64_t, std::shared_ptr<const std::string>> pictures_;
};

}  // namespace tavlo::preview

#endif  // TAVLO_PREVIEW_PICTURE_CACHE_H
