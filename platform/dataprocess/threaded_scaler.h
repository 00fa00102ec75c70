// ThreadedScaler: YUV 4:2:0 to YUV 4:2:0 scaling with libswscale's slice
// threads. Each output row is computed from the same source rows whatever
// the slice it falls in, so the pictures equal those of one thread; only the
// wall time changes. Pictures below kMinThreadedRows rows scale on the
// calling thread, where starting the workers would cost more than it saves.
#ifndef TAVLO_PLATFORM_DATAPROCESS_THREADED_SCALER_H
#define TAVLO_PLATFORM_DATAPROCESS_THREADED_SCALER_H

#include <cstdint>

#include "common/ff_util.h"

namespace tavlo::platform {

class ThreadedScaler {
  public:
    static constexpr int kMinThreadedRows = 360;

    ThreadedScaler() = default;
    ThreadedScaler(const ThreadedScaler&) = delete;
    ThreadedScaler& operator=(const ThreadedScaler&) = delete;

    // Scales the three planes of `in` (in_w × in_h) onto `out` (out_w × out_h)
    // with the libswscale `flags`. The planes stay owned by the caller.
    // False when no scaler can be made for these sizes.
    bool Scale(const uint8_t* const in[3], const int in_stride[3], int in_w, int in_h, uint8_t* const out[3],
               const int out_stride[3], int out_w, int out_h, int flags);

    // Frees the scaler and its threads; the next Scale makes a new one.
    void Release() {
        context_.reset();
        source_.reset();
        target_.reset();
    }

  private:
    bool Prepare(int in_w, int in_h, int out_w, int out_h, int flags);

    SwsPtr context_;
    FramePtr source_;  // borrow the caller's planes during Scale only
    FramePtr target_;
    int in_w_ = 0, in_h_ = 0, out_w_ = 0, out_h_ = 0, flags_ = 0;
};

}  // namespace tavlo::platform

#endif
