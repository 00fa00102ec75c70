#include "dataprocess/threaded_scaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/opt.h>
}

namespace tavlo::platform {

namespace {

// libavutil calls this when the last reference to a wrapped plane goes. It does nothing because
// the caller owns the memory.
void KeepData(void* /*opaque*/, uint8_t* /*data*/) {}

// Points `frame` at planes the caller owns. libswscale's frame interface
// copies a source without buffers and allocates a target without them, so
// each plane gets a buffer that frees nothing.
bool Wrap(AVFrame& frame, const uint8_t* const planes[3], const int strides[3], int w, int h) {
    frame.format = AV_PIX_FMT_YUV420P;
    frame.width = w;
    frame.height = h;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? h : (h + 1) / 2;
        // Strides must not be negative here, because the cast would turn them into huge sizes.
        // Chroma rows are rounded up, so 5 luma rows have 3 chroma rows.
        const size_t size = static_cast<size_t>(strides[p]) * static_cast<size_t>(rows);
        frame.buf[p] = av_buffer_create(const_cast<uint8_t*>(planes[p]), size, &KeepData, nullptr, 0);
        // Buffers attached so far stay on the frame; Scale's unref releases them.
        if (frame.buf[p] == nullptr) return false;
        frame.data[p] = const_cast<uint8_t*>(planes[p]);
        frame.linesize[p] = strides[p];
    }
    return true;
}

// A scaler of 4:2:0 pictures on `threads` slice threads, or null.
SwsContext* MakeScaler(int in_w, int in_h, int out_w, int out_h, int flags, int threads) {
    SwsPtr context(sws_alloc_context());
    SwsContext* c = context.get();
    if (!c || av_opt_set_int(c, "srcw", in_w, 0) < 0 || av_opt_set_int(c, "srch", in_h, 0) < 0 ||
        av_opt_set_int(c, "src_format", AV_PIX_FMT_YUV420P, 0) < 0 || av_opt_set_int(c, "dstw", out_w, 0) < 0 ||
        av_opt_set_int(c, "dsth", out_h, 0) < 0 || av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", flags, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0 ||
        sws_init_context(c, nullptr, nullptr) < 0) {
        return nullptr;
    }
    return context.release();
}

}  // namespace

bool ThreadedScaler::Prepare(int in_w, int in_h, int out_w, int out_h, int flags) {
    if (context_ && in_w == in_w_ && in_h == in_h_ && out_w == out_w_ && out_h == out_h_ && flags == flags_) {
        return true;
    }
    context_.reset();
    // libswscale (5.1) leaks the slice contexts of a threaded set-up that
    // fails, as one for sizes it refuses does (8208x1 to 127x510): the sizes
    // are tried on one thread first, and that scaler stays if threads fail.
    SwsPtr single(MakeScaler(in_w, in_h, out_w, out_h, flags, 1));
    if (!single) return false;
    const int threads = out_h >= kMinThreadedRows ? AutomaticDecodingThreads() : 1;
    if (threads > 1) context_.reset(MakeScaler(in_w, in_h, out_w, out_h, flags, threads));
    if (!context_) context_ = std::move(single);
    in_w_ = in_w;
    in_h_ = in_h;
    out_w_ = out_w;
    out_h_ = out_h;
    flags_ = flags;
    return true;
}

bool ThreadedScaler::Scale(const uint8_t* const in[3], const int in_stride[3], int in_w, int in_h,
                           uint8_t* const out[3], const int out_stride[3], int out_w, int out_h, int flags) {
    if (!Prepare(in_w, in_h, out_w, out_h, flags)) return false;
    if (!source_) source_.reset(av_frame_alloc());
    if (!target_) target_.reset(av_frame_alloc());
    if (!source_ || !target_) return false;
    const bool scaled = Wrap(*source_, in, in_stride, in_w, in_h) && Wrap(*target_, out, out_stride, out_w, out_h) &&
                        sws_scale_frame(context_.get(), target_.get(), source_.get()) >= 0;
    // Runs after success and failure alike, so no frame keeps pointers to the caller's planes. The
    // frames themselves stay allocated for the next call.
    av_frame_unref(source_.get());
    av_frame_unref(target_.get());
    return scaled;
}

}  // namespace tavlo::platform
