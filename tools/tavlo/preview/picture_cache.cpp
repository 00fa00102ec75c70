/*
 * Keeps encoded pictures by frame number, with bytes_ matching the sum of their sizes through each
 * insert and removal; it has no lock of its own, so the server calls it holding the Live mutex.
 */
#include "preview/picture_cache.h"

namespace tavlo::preview {

std::shared_ptr<const std::string> PictureCache::Find(int64_t frame) const {
    const auto it = pictures_.find(frame);
    return it == pictures_.end() ? nullptr : it->second;
}

void PictureCache::Put(int64_t frame, std::shared_ptr<const std::string> picture, int64_t playhead) {
    if (!picture) return;
    const auto old = pictures_.find(frame);
    if (old != pictures_.end()) {
        bytes_ -= old->second->size();
        pictures_.erase(old);
    }
    bytes_ += picture->size();
    pictures_.emplace(frame, std::move(picture));
    while (bytes_ > max_bytes_ && !pictures_.empty()) {
        // The farthest is at one end of the ordered map.
        auto first = pictures_.begin(), last = std::prev(pictures_.end());
        // A tie drops the lower frame: with the playhead at 10, frames 4 and 16 are both 6 away,
        // and 4 goes.
        const auto victim = (playhead - first->first) >= (last->first - playhead) ? first : last;
        bytes_ -= victim->second->size();
        pictures_.erase(victim);
    }
}

void PictureCache::Clear() {
    pictures_.clear();
    bytes_ = 0;
}

}  // namespace tavlo::preview
