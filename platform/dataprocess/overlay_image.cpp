/*
 * Turns an image file or a raw pixel block into tightly packed RGBA, scales it to its size on the
 * output and mixes it into 4:2:0 pictures. Prepare does the costly part, converting and scaling
 * the image into a YUVA frame held by the object. BlendOnto only reads that frame, so one prepared
 * overlay can be drawn on many pictures. Before the first Prepare there is no frame and BlendOnto
 * draws nothing.
 */
#include "dataprocess/overlay_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/ff_util.h"

namespace tavlo::platform {

namespace {
// Applies to each side of a decoded file and of the scaled size in Prepare; 4096 itself passes. It
// also bounds the pixel buffer of a decoded file to 4096 * 4 * 4096 = 67,108,864 bytes.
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
    // The decoder is asked for a picture before it is fed. EAGAIN means it wants more input, so
    // one more packet is read; any other error, end of stream included, ends the loop without a
    // picture.
    while (!have) {
        const int r = avcodec_receive_frame(codec.get(), frame.get());
        if (r == 0) {
            have = true;
            break;
        }
        if (r != AVERROR(EAGAIN) || flushed) break;
        // At the end of the file a null packet makes the decoder hand over a picture it may still
        // hold back. `flushed` ends the loop if it asks for input even then, which would otherwise
        // go on forever.
        if (av_read_frame(format.get(), packet.get()) < 0) {
            avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        // Packets of other streams are dropped. Each packet read holds a reference, so it is
        // released whether or not it was sent.
        if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
    }
    if (!have || frame->width <= 0 || frame->height <= 0 || frame->width > kMaxImageSide ||
        frame->height > kMaxImageSide) {
        return std::nullopt;
    }
    FramePtr rgba(av_frame_alloc());
    if (!rgba) return std::nullopt;
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = frame->width;
    rgba->height = frame->height;
    if (av_frame_get_buffer(rgba.get(), 0) < 0) return std::nullopt;
    // Both sizes are the same, so this context only converts the pixel format.
    SwsPtr sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                              frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return std::nullopt;
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, rgba->data, rgba->linesize);
    RgbaImage image;
    image.width = frame->width;
    image.height = frame->height;
    const size_t row = static_cast<size_t>(image.width) * 4;
    image.pixels.resize(row * static_cast<size_t>(image.height));
    // FFmpeg may pad its rows, so linesize can exceed width * 4. Copying row by row drops the
    // padding, as `pixels` has none.
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + row * static_cast<size_t>(y),
                    rgba->data[0] + static_cast<ptrdiff_t>(y) * rgba->linesize[0], row);
    }
    return image;
}

RgbaImage ImageFromBlock(const uint8_t* block) {
    RgbaImage image;
    image.width = kBlockImageSide;
    image.height = kBlockImageSide;
    // Reads 16 * 16 * 4 = 1024 bytes, which the caller must provide.
    image.pixels.assign(block, block + kBlockImageSide * kBlockImageSide * 4);
    return image;
}

bool PlacedOverlay::Prepare(const RgbaImage& image, int x, int y, int w, int h, int opacity_percent) {
    if (image.width <= 0 || image.height <= 0 || w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        return false;
    }
    // The low bit is also 1 for negative odd numbers, so this rounds down on both sides of zero: 5
    // becomes 4 and -3 becomes -4. BlendOnto relies on even values when it halves them for chroma.
    x_ = x - (x & 1);
    y_ = y - (y & 1);
    w_ = w;
    h_ = h;
    opacity_ = opacity_percent;
    yuva_.reset(av_frame_alloc());
    if (!yuva_) return false;
    yuva_->format = AV_PIX_FMT_YUVA420P;
    yuva_->width = w;
    yuva_->height = h;
    if (av_frame_get_buffer(yuva_.get(), 0) < 0) {
        yuva_.reset();
        return false;
    }
    // The source rows go through a padded frame too: swscale reads past a row's end.
    FramePtr rgba(av_frame_alloc());
    if (!rgba) return false;
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = image.width;
    rgba->height = image.height;
    if (av_frame_get_buffer(rgba.get(), 0) < 0) return false;
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(rgba->data[0] + static_cast<ptrdiff_t>(y) * rgba->linesize[0],
                    image.pixels.data() + row * static_cast<size_t>(y), row);
    }
    // Colour conversion and scaling happen in one pass. The alpha channel lands in plane 3 at full
    // size, while planes 1 and 2 have half the width and height.
    SwsPtr sws(sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUVA420P,
                              SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws) {
        yuva_.reset();
        return false;
    }
    sws_scale(sws.get(), rgba->data, rgba->linesize, 0, image.height, yuva_->data, yuva_->linesize);
    return true;
}

void PlacedOverlay::BlendOnto(Picture& picture) const {
    if (!yuva_ || w_ <= 0 || h_ <= 0) return;
    const uint8_t* y_plane = yuva_->data[0];
    const uint8_t* u_plane = yuva_->data[1];
    const uint8_t* v_plane = yuva_->data[2];
    const uint8_t* alpha = yuva_->data[3];
    const ptrdiff_t y_stride = yuva_->linesize[0];
    const ptrdiff_t c_stride = yuva_->linesize[1];
    const ptrdiff_t a_stride = yuva_->linesize[3];
    // The place may lie anywhere in 32 bits (x + w past INT32_MAX): clip in
    // 64, so that what is left is inside the picture and fits an int.
    const int x0 = static_cast<int>(std::clamp<int64_t>(x_, 0, picture.width));
    const int y0 = static_cast<int>(std::clamp<int64_t>(y_, 0, picture.height));
    const int x1 = static_cast<int>(std::clamp<int64_t>(int64_t{x_} + w_, 0, picture.width));
    const int y1 = static_cast<int>(std::clamp<int64_t>(int64_t{y_} + h_, 0, picture.height));
    // Nothing is left when the overlay lies wholly outside the picture. With x_ = -4 and w_ = 10
    // on a wide picture, x0 is 0 and x1 is 6, so overlay columns 4 to 9 are drawn.
    if (x0 >= x1 || y0 >= y1) return;
    // The two weights add up to 255, so the result stays within 0..255, and the 127 rounds to
    // nearest. Under 100, over 200 and alpha 128 give (12700 + 25600 + 127) / 255 = 150.
    auto blend = [](uint8_t under, uint8_t over, int alpha) {
        return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
    };
    for (int py = y0; py < y1; ++py) {
        uint8_t* row = picture.plane[0] + static_cast<ptrdiff_t>(py) * picture.stride[0];
        const uint8_t* over = y_plane + (py - y_) * y_stride;
        const uint8_t* a = alpha + (py - y_) * a_stride;
        for (int px = x0; px < x1; ++px) row[px] = blend(row[px], over[px - x_], a[px - x_] * opacity_ / 100);
    }
    // The end is rounded up so that an odd last row or column still gets its chroma: y1 = 5 covers
    // chroma rows 0 to 2.
    for (int cy = y0 / 2; cy < (y1 + 1) / 2; ++cy) {
        uint8_t* urow = picture.plane[1] + static_cast<ptrdiff_t>(cy) * picture.stride[1];
        uint8_t* vrow = picture.plane[2] + static_cast<ptrdiff_t>(cy) * picture.stride[2];
        const int oy = cy - y_ / 2;
        for (int cx = x0 / 2; cx < (x1 + 1) / 2; ++cx) {
            const int ox = cx - x_ / 2;
            // One chroma sample covers 2 x 2 luma samples and takes the alpha of the top-left one.
            // That index stays inside the overlay for odd sizes too. Opacity scales the alpha
            // first: 255 at 50 percent becomes 127.
            const int a = alpha[2 * oy * a_stride + 2 * ox] * opacity_ / 100;
            urow[cx] = blend(urow[cx], u_plane[oy * c_stride + ox], a);
            vrow[cx] = blend(vrow[cx], v_plane[oy * c_stride + ox], a);
        }
    }
}

}  // namespace tavlo::platform
