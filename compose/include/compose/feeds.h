// The render's two pipelines on threads of their own: one pulls pictures
// from the video timeline, one samples from the audio timeline, each a few
// items ahead of the writer, which takes them in the order it always has.
// A render's wall time is then the slowest of the pipelines and the
// writer, not their sum, and the output is the same bytes.
#ifndef TAVLO_COMPOSE_FEEDS_H
#define TAVLO_COMPOSE_FEEDS_H

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "compose/picture.h"

namespace tavlo::compose {

using namespace tavlo::compose;

// Items made on a thread of their own by `make`, until it returns none, at
// most `depth` of them waiting. Next() hands them out in order; asked past
// the last, or after `make` threw, it throws (the exception `make` threw).
template <typename T>
class Feed {
  public:
    Feed(size_t depth, std::function<std::optional<T>()> make)
        : depth_(depth), make_(std::move(make)), thread_([this] { Run(); }) {}
    ~Feed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    T Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !items_.empty() || failure_ || ended_; });
        if (items_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            throw std::logic_error("a render pipeline was asked past its end");
        }
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return item;
    }

  private:
    void Run() {
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [this] { return items_.size() < depth_ || stop_; });
                    if (stop_) return;
                }
                std::optional<T> item = make_();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!item) {
                        ended_ = true;
                    } else {
                        items_.push_back(std::move(*item));
                    }
                }
                changed_.notify_all();
                if (!item) return;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    const size_t depth_;
    std::function<std::optional<T>()> make_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    std::exception_ptr failure_;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

// A picture copied out of the timeline's frame, which is valid only until
// its next call; empty for a black picture.
struct OwnedPicture {
    std::vector<uint8_t> y, u, v;
    Picture view;
    bool black = true;

    static OwnedPicture Of(const Picture& p) {
        OwnedPicture o;
        o.black = false;
        const int32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
        const auto copy = [](std::vector<uint8_t>& to, const uint8_t* from, int32_t stride, int32_t w, int32_t h) {
            to.resize(static_cast<size_t>(w) * h);
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(to.data() + static_cast<size_t>(r) * w, from + static_cast<ptrdiff_t>(r) * stride, w);
        };
        const int32_t sample_bytes = p.bits > 8 ? 2 : 1;
        copy(o.y, p.y, p.stride_y, p.width * sample_bytes, p.height);
        copy(o.u, p.u, p.stride_u, cw * sample_bytes, ch);
        copy(o.v, p.v, p.stride_v, cw * sample_bytes, ch);
        o.view = Picture{o.y.data(),        o.u.data(),        o.v.data(), p.width, p.height, p.width * sample_bytes,
                         cw * sample_bytes, cw * sample_bytes, p.bits};
        return o;
    }
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_FEEDS_H
