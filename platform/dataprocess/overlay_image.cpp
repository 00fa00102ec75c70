#include "dataprocess/overlay_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/ff_util.h"

namespace tavlo::platform {

namespace {
constexpr int kMaxImageSide = 4096;
}  // namespace

std::optional<RgbaImage> LoadImageFile(const std::string& utf8_path) {
    FormatPtr format = OpenMediaFile(utf8_path, nullptr);
    if (!format) return std::nullopt;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return std::nullopt;
    const AVStream& stream = *format->streams[index];
    CodecPtr codec = OpenStreamDecoder(stream, 1, nullptr);
    if (!codec) return std::nullopt;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return std::nullopt;
    bool have = false;
    bool flushed = false;
    while (!have) {
        const int r = avcodec_receive_frame(codec.get(), frame.get());
        if (r == 0) {
            have = true;
            break;
        }
        if (r != AVERROR(EAGAIN) || flushed) break;
        if (av_read_frame(format.get(), packet.get()) < 0) {
            avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
    }
    if (!have || frame->width <= 0 || frame->height <= 0 || frame->width > kMaxImageSide ||
        frame->height > kMaxImageSide) {
        return std::nullopt;
    }
    RgbaImage image;
    image.width = frame->width;
    image.height = frame->height;
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    SwsPtr sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                              frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return std::nullopt;
    uint8_t* out[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int out_stride[4] = {image.width * 4, 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, out, out_stride);
    return image;
}

RgbaImage ImageFromBlock(const uint8_t* block) {
    RgbaImage image;
    image.width = kBlockImageSide;
    image.height = kBlockImageSide;
    image.pixels.assign(block, block + kBlockImageSide * kBlockImageSide * 4);
    return image;
}

bool PlacedOverlay::Prepare(const RgbaImage& image, int x, int y, int w, int h, int opacity_percent) {
    if (image.width <= 0 || image.height <= 0 || w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        return false;
    }
    x_ = x - (x & 1);
    y_ = y - (y & 1);
    w_ = w;
    h_ = h;
    opacity_ = opacity_percent;
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    y_plane_.resize(luma);
    alpha_.resize(luma);
    u_plane_.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    v_plane_.resize(u_plane_.size());
    SwsPtr sws(sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUVA420P,
                              SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws) return false;
    const uint8_t* in[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int in_stride[4] = {image.width * 4, 0, 0, 0};
    uint8_t* out[4] = {y_plane_.data(), u_plane_.data(), v_plane_.data(), alpha_.data()};
    const int out_stride[4] = {w, cw, cw, w};
    sws_scale(sws.get(), in, in_stride, 0, image.height, out, out_stride);
    return true;
}

void PlacedOverlay::BlendOnto(Picture& picture) const {
    if (w_ <= 0 || h_ <= 0) return;
    const int x0 = std::max(x_, 0);
    const int y0 = std::max(y_, 0);
    const int x1 = std::min(x_ + w_, picture.width);
    const int y1 = std::min(y_ + h_, picture.height);
    auto blend = [](uint8_t under, uint8_t over, int alpha) {
        return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
    };
    for (int py = y0; py < y1; ++py) {
        uint8_t* row = picture.plane[0] + static_cast<ptrdiff_t>(py) * picture.stride[0];
        const size_t base = static_cast<size_t>(py - y_) * static_cast<size_t>(w_);
        for (int px = x0; px < x1; ++px) {
            const size_t i = base + static_cast<size_t>(px - x_);
            row[px] = blend(row[px], y_plane_[i], alpha_[i] * opacity_ / 100);
        }
    }
    const int cw = (w_ + 1) / 2;
    for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
        uint8_t* urow = picture.plane[1] + static_cast<ptrdiff_t>(cy) * picture.stride[1];
        uint8_t* vrow = picture.plane[2] + static_cast<ptrdiff_t>(cy) * picture.stride[2];
        const int oy = cy - y_ / 2;
        for (int cx = x0 / 2; cx < (x1 + 1) / 2; ++cx) {
            const int ox = cx - x_ / 2;
            const size_t ci = static_cast<size_t>(oy) * static_cast<size_t>(cw) + static_cast<size_t>(ox);
            const size_t ai = static_cast<size_t>(2 * oy) * static_cast<size_t>(w_) + static_cast<size_t>(2 * ox);
            const int alpha = alpha_[ai] * opacity_ / 100;
            urow[cx] = blend(urow[cx], u_plane_[ci], alpha);
            vrow[cx] = blend(vrow[cx], v_plane_[ci], alpha);
        }
    }
}

}  // namespace tavlo::platform
