/*
 * Pulls pictures from a borrowed decoder and reworks them on demand, keeping the last result until
 * something changes it. Setters, seeks and advances mark that result stale through dirty_; the
 * next GetFrame then fetches the source picture and has Render redo it. Inside Render the picture
 * moves from the source's planes, through narrowed_ and fields_ where depth or field blending asks
 * for them, into output_, where filter, tables, flips and watermark work in place. frame_ carries
 * the source's other fields along with pointers to the resulting planes. With nothing to do, the
 * source's planes are passed on untouched. After Close the calls that deliver or move return at
 * once without asking the source.
 */
#include "dataprocess/video_processor.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <string>

#include "base/wide_text.h"
#include "common/seam.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tavlo::platform {

namespace {

// An unknown quality still gives a usable scaler, so a bad word costs a log line and not the
// picture. 0 and 2 both mean bicubic.
int SwsFlagsFor(int32_t quality) {
    switch (quality) {
        case 0:
            return SWS_BICUBIC;
        case 1:
            return SWS_BILINEAR;
        case 2:
            return SWS_BICUBIC;
        case 3:
            return SWS_LANCZOS;
        case 4:
            return SWS_POINT;
        case 5:
            return SWS_AREA;
        case 6:
            return SWS_FAST_BILINEAR;
        default:
            LogPrintf(L"DataProcess::Resize: scaling quality [%d] is unknown; using bicubic.", quality);
            return SWS_BICUBIC;
    }
}

// `what` only completes the setter's name in the log. The bounds keep the factor 100 + value in
// RebuildTables within 0..200, so contrast and saturation can flatten a plane but not invert it.
int32_t ClampPercent(const wchar_t* what, int32_t value) {
    if (value >= -100 && value <= 100) return value;
    LogPrintf(L"DataProcess::Set%s: [%d] is outside -100..100; clamped.", what, value);
    return std::clamp(value, -100, 100);
}

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Starts from the source's info and overrides only width and height, so the remaining fields stay
// the source's. A refused size does not void the other words: fit mode and quality are still read,
// and matter when a crop is stretched or fitted back to the source size.
VideoProcessor::VideoProcessor(VideoDecoder* source, const int32_t* resize) : source_(source) {
    if (const VideoInfo* info = source_->GetInfo()) info_ = *info;
    if (resize != nullptr) {
        // Both sides are accepted or refused together, so out_width_ and out_height_ are either
        // both positive or both 0; IsIdentity relies on this when it tests the width alone.
        if (resize[0] > 0 && resize[1] > 0 && resize[0] <= kMaxOutputSide && resize[1] <= kMaxOutputSide) {
            out_width_ = resize[0];
            out_height_ = resize[1];
        } else {
            LogPrintf(L"DataProcess::Resize: size [%dx%d] is not usable; keeping the source size.", resize[0],
                      resize[1]);
        }
        // Checked before the cast, so fit_ holds only the three named modes.
        if (resize[2] >= 0 && resize[2] <= 2) {
            fit_ = static_cast<FitMode>(resize[2]);
        } else {
            LogPrintf(L"DataProcess::Resize: fit mode [%d] is unknown; stretching.", resize[2]);
        }
        sws_flags_ = SwsFlagsFor(resize[3]);
    }
    if (out_width_ > 0) {
        info_.Width = out_width_;
        info_.Height = out_height_;
    }
    RebuildTables();
}

// Null and four zeros both mean no crop. The edges are stored as given and limited in Render,
// because the size of the source picture is known only there.
void VideoProcessor::SetCrop(const int32_t* rect) {
    crop_set_ = rect != nullptr && (rect[0] != 0 || rect[1] != 0 || rect[2] != 0 || rect[3] != 0);
    if (crop_set_) std::memcpy(crop_, rect, sizeof(crop_));
    dirty_ = true;
}

void VideoProcessor::SetBrightness(int32_t value) {
    brightness_ = ClampPercent(L"Brightness", value);
    RebuildTables();
}

void VideoProcessor::SetContrast(int32_t value) {
    contrast_ = ClampPercent(L"Contrast", value);
    RebuildTables();
}

void VideoProcessor::SetSaturation(int32_t value) {
    saturation_ = ClampPercent(L"Saturation", value);
    RebuildTables();
}

// The tables do not depend on the filter; RebuildTables is of use here for setting dirty_.
void VideoProcessor::SetFilter(uint32_t id) {
    if (id > kFilterSharpen) {
        LogPrintf(L"DataProcess::SetFilter: filter [%u] is unknown; no filter.", id);
        id = kFilterNone;
    }
    filter_ = id;
    RebuildTables();
}

// Unknown bits are dropped and the known ones still count: 7 acts as 3, both flips.
void VideoProcessor::SetFlip(int32_t flip) {
    if ((flip & ~(kFlipHorizontal | kFlipVertical)) != 0) {
        LogPrintf(L"DataProcess::SetFlip: bits [%d] beyond 3 are ignored.", flip);
    }
    flip_ = flip & (kFlipHorizontal | kFlipVertical);
    dirty_ = true;
}

void VideoProcessor::SetExtraOption(int32_t value) {
    if ((value & ~kExtraBlendFields) != 0) {
        LogPrintf(L"DataProcess::SetExtraOption: bits [%d] beyond 1 are ignored.", value);
    }
    extra_ = value & kExtraBlendFields;
    dirty_ = true;
}

void VideoProcessor::SetOverlay(int32_t kind, const void* block, const int32_t* rect, int32_t corner, int32_t opacity) {
    // The old watermark goes first, so each early return below leaves none. The -1 matches no
    // output width, which makes PlaceOverlay prepare the new image even when the output size has
    // not changed.
    overlay_image_.reset();
    overlay_placed_for_w_ = -1;
    dirty_ = true;
    if (kind == 0) return;
    if (block == nullptr) {
        LogPrintf(L"DataProcess::SetOverlay: no image block; no overlay.");
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(block);
    if (kind == 1) {
        // The block holds a UTF-8 file name, NUL-terminated within its 1024 bytes.
        const void* end = std::memchr(bytes, 0, 1024);
        // The search stops at the end of the block, so a name that fills it without a NUL is
        // refused and not read past the end.
        if (end == nullptr || end == bytes) {
            LogPrintf(L"DataProcess::SetOverlay: the block holds no file name; no overlay.");
            return;
        }
        const std::string name(reinterpret_cast<const char*>(bytes),
                               static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes));
        overlay_image_ = LoadImageFile(name);
        if (!overlay_image_) {
            LogPrintf(L"DataProcess::SetOverlay: cannot read the image [%s]; no overlay.", BytesToWide(name).c_str());
            return;
        }
    } else if (kind == 2) {
        overlay_image_ = ImageFromBlock(bytes);
    } else {
        LogPrintf(L"DataProcess::SetOverlay: overlay kind [%d] is unknown; no overlay.", kind);
        return;
    }
    // A positive corner wins over a rectangle. With neither, or with corner 1 or one above 4, the
    // image lands at the top-left in its own size.
    overlay_has_rect_ = rect != nullptr && corner <= 0;
    if (overlay_has_rect_) std::memcpy(overlay_rect_, rect, sizeof(overlay_rect_));
    overlay_corner_ = corner > 0 ? corner : 0;
    // 0 is outside the accepted range too and gives 100, full opacity, not an invisible watermark.
    overlay_opacity_ = opacity >= 1 && opacity <= 100 ? opacity : 100;
}

void VideoProcessor::RebuildTables() {
    // Contrast about mid-grey, then brightness, on luma; saturation about
    // the neutral 128 on both chroma planes.
    const int brightness_offset = brightness_ * 219 / 100;
    for (int s = 0; s < 256; ++s) {
        // Clamped only after the brightness offset, so a negative brightness can bring back what
        // contrast pushed beyond 255. Contrast 50 and brightness 10 turn 200 into 128 + 72 * 150 /
        // 100 + 21 = 257, stored as 255. The product comes before the division to keep precision,
        // and truncation towards zero treats both sides of 128 alike.
        tables_[0][s] = Clamp8(128 + (s - 128) * (100 + contrast_) / 100 + brightness_offset);
        // Saturation -100 makes the factor 0 and every entry 128, which removes all colour.
        const uint8_t c = Clamp8(128 + (s - 128) * (100 + saturation_) / 100);
        tables_[1][s] = c;
        tables_[2][s] = c;
    }
    tables_identity_ = brightness_ == 0 && contrast_ == 0 && saturation_ == 0;
    dirty_ = true;
}

// Tells whether the source's planes can be handed on without a copy. Fit mode and scaling quality
// are left out because they change nothing when the whole picture keeps its size.
bool VideoProcessor::IsIdentity(int source_width, int source_height) const {
    const bool same_size = out_width_ == 0 || (out_width_ == source_width && out_height_ == source_height);
    return same_size && !crop_set_ && extra_ == 0 && tables_identity_ && filter_ == kFilterNone && flip_ == 0 &&
           !overlay_image_;
}

// May run twice, once by the host and again from the destructor, so narrow_sws_ is cleared after
// it is freed. frame_ may still point into the released output_; closed_ keeps GetFrame from
// returning it. The source is borrowed and stays open.
void VideoProcessor::Close() {
    closed_ = true;
    scaler_.Release();
    output_.Release();
    fields_.Release();
    narrowed_.Release();
    sws_freeContext(narrow_sws_);
    narrow_sws_ = nullptr;
    scratch_.clear();
    scratch_.shrink_to_fit();
}

double VideoProcessor::SeekTime(double time_s, int32_t mode) {
    if (closed_) return -1.0;
    // Set before the source is asked, so the picture is fetched again even when the seek fails.
    dirty_ = true;
    return source_->SeekTime(time_s, mode);
}

int32_t VideoProcessor::SeekFrame(int32_t frame, int32_t mode) {
    if (closed_) return -1;
    dirty_ = true;
    return source_->SeekFrame(frame, mode);
}

int32_t VideoProcessor::GetFrameIndex() { return closed_ ? 0 : source_->GetFrameIndex(); }

int32_t VideoProcessor::Advance(int32_t count) {
    // A count of 0 or less leaves the position alone, and the finished picture stays valid.
    if (closed_ || count <= 0) return 0;
    dirty_ = true;
    return source_->Advance(count);
}

// Repeated calls at one position return the same frame_ without asking the source or processing
// again.
MediaFrame* VideoProcessor::GetFrame() {
    if (closed_) return nullptr;
    if (!dirty_) return &frame_;
    const MediaFrame* source = source_->GetFrame();
    if (source == nullptr) return nullptr;
    MediaFrame* result = Render(*source);
    // Only a finished picture clears the mark. After a failure frame_ may be half filled, and the
    // next call has to start over.
    dirty_ = result == nullptr;
    return result;
}

// Brings `from` of the source onto `to` of the target. The corners of both regions must be even:
// chroma offsets are half the luma ones, so x = 6 starts at chroma column 3, while x = 7 would
// start there too and shift colour against luma. Render rounds its corners down for this.
bool VideoProcessor::ScaleRegion(const Picture& source, Region from, Picture& target, Region to) {
    const uint8_t* in[4] = {source.plane[0] + static_cast<ptrdiff_t>(from.y) * source.stride[0] + from.x,
                            source.plane[1] + static_cast<ptrdiff_t>(from.y / 2) * source.stride[1] + from.x / 2,
                            source.plane[2] + static_cast<ptrdiff_t>(from.y / 2) * source.stride[2] + from.x / 2,
                            nullptr};
    uint8_t* out[4] = {target.plane[0] + static_cast<ptrdiff_t>(to.y) * target.stride[0] + to.x,
                       target.plane[1] + static_cast<ptrdiff_t>(to.y / 2) * target.stride[1] + to.x / 2,
                       target.plane[2] + static_cast<ptrdiff_t>(to.y / 2) * target.stride[2] + to.x / 2, nullptr};
    const int in_stride[4] = {source.stride[0], source.stride[1], source.stride[2], 0};
    const int out_stride[4] = {target.stride[0], target.stride[1], target.stride[2], 0};
    // Equal sizes need a plain copy, which keeps the samples exact and spares the scaler.
    if (from.w == to.w && from.h == to.h) {
        Picture a;
        Picture b;
        for (int p = 0; p < 3; ++p) {
            // Picture has only writable pointers; `a` is used solely as the const source of the
            // copy.
            a.plane[p] = const_cast<uint8_t*>(in[p]);
            a.stride[p] = in_stride[p];
            b.plane[p] = out[p];
            b.stride[p] = out_stride[p];
        }
        a.width = b.width = to.w;
        a.height = b.height = to.h;
        CopyPicture(a, b);
        return true;
    }
    return scaler_.Scale(in, in_stride, from.w, from.h, out, out_stride, to.w, to.h, sws_flags_ | SWS_ACCURATE_RND);
}

// Needs overlay_image_ to be set and output_ to have its final size. The scaled watermark is kept
// until the output size changes or SetOverlay resets the mark.
void VideoProcessor::PlaceOverlay() {
    const Picture& out = output_.View();
    if (overlay_placed_for_w_ == out.width && overlay_placed_for_h_ == out.height) return;
    overlay_placed_for_w_ = out.width;
    overlay_placed_for_h_ = out.height;
    const RgbaImage& image = *overlay_image_;
    int x = 0, y = 0, w = image.width, h = image.height;
    if (overlay_has_rect_) {
        x = overlay_rect_[0];
        y = overlay_rect_[1];
        w = overlay_rect_[2];
        h = overlay_rect_[3];
    } else if (overlay_corner_ == 2 || overlay_corner_ == 4) {
        // For corner 4, a 200 x 100 image on 1920 x 1080 goes to x = 1720, y = 980. An image wider
        // or higher than the picture gets a negative position, and the part outside is clipped.
        x = out.width - w;
    }
    if (!overlay_has_rect_ && (overlay_corner_ == 3 || overlay_corner_ == 4)) y = out.height - h;
    if (!overlay_.Prepare(image, x, y, w, h, overlay_opacity_)) {
        LogPrintf(L"DataProcess::SetOverlay: the place [%d %d %d %d] is not usable; no overlay.", x, y, w, h);
        // Dropping the image keeps the failure from being tried and logged for every picture, and
        // lets IsIdentity hold again.
        overlay_image_.reset();
    }
}

// Returns null for a frame that is not a complete video picture, or when storage or a scaler
// cannot be had. The order of the steps below decides the result, as each works on what the one
// before left.
MediaFrame* VideoProcessor::Render(const MediaFrame& source) {
    const MediaFrameVideo& sv = source.Video;
    if (source.FrameType != kFrameTypeVideo || sv.Plane0 == nullptr || sv.Plane1 == nullptr || sv.Plane2 == nullptr ||
        sv.Width <= 0 || sv.Height <= 0) {
        return nullptr;
    }
    // Takes over everything, time stamps included; the planes, strides and size are replaced at
    // the end if the picture is processed.
    frame_ = source;
    // A deep picture (FormatA 2, 10 bits) passes as it is; anything to do is done at 8 bits.
    const bool deep = sv.FormatA == 2;
    frame_.Video.FormatA = 1;
    frame_.Video.FormatB = 2;
    if (IsIdentity(sv.Width, sv.Height)) {
        if (deep) frame_.Video.FormatA = 2;
        return &frame_;
    }

    Picture in;
    in.plane[0] = sv.Plane0;
    in.plane[1] = sv.Plane1;
    in.plane[2] = sv.Plane2;
    in.stride[0] = sv.Stride0;
    in.stride[1] = sv.Stride1;
    in.stride[2] = sv.Stride2;
    in.width = sv.Width;
    in.height = sv.Height;
    if (deep) {
        if (!narrowed_.Resize(sv.Width, sv.Height)) return nullptr;
        // Returns the same context while the size stays the same, otherwise frees it and makes
        // another. The result must replace the old pointer even when it is null.
        narrow_sws_ = sws_getCachedContext(narrow_sws_, sv.Width, sv.Height, AV_PIX_FMT_YUV420P10LE, sv.Width,
                                           sv.Height, AV_PIX_FMT_YUV420P,
                                           SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        if (narrow_sws_ == nullptr) return nullptr;
        const uint8_t* planes[3] = {sv.Plane0, sv.Plane1, sv.Plane2};
        const int strides[3] = {sv.Stride0, sv.Stride1, sv.Stride2};
        Picture& n = narrowed_.View();
        sws_scale(narrow_sws_, planes, strides, 0, sv.Height, n.plane, n.stride);
        in = n;
    }

    // Crop: edges in source pixels, right and bottom exclusive, 0 meaning
    // the picture's edge; left and top go down to even for the chroma.
    Region from{0, 0, in.width, in.height};
    // A crop of 101, 51, 0, 0 on 1920 x 1080 gives left 100, top 50 and a region of 1820 x 1030.
    // One that leaves no area, such as left 400 with right 300, is ignored and the whole picture
    // is used.
    if (crop_set_) {
        const int left = std::clamp(crop_[0], 0, in.width) & ~1;
        const int top = std::clamp(crop_[1], 0, in.height) & ~1;
        const int right = crop_[2] <= 0 ? in.width : std::min(crop_[2], in.width);
        const int bottom = crop_[3] <= 0 ? in.height : std::min(crop_[3], in.height);
        if (right - left > 0 && bottom - top > 0) from = Region{left, top, right - left, bottom - top};
    }
    // Done before scaling, which would mix the rows of the two fields. The crop is applied here by
    // moving the plane pointers, so rows outside it do not bleed into its edges.
    if (extra_ & kExtraBlendFields) {
        if (!fields_.Resize(from.w, from.h)) return nullptr;
        Picture cropped = in;
        for (int p = 0; p < 3; ++p) {
            const int dx = p == 0 ? from.x : from.x / 2;
            const int dy = p == 0 ? from.y : from.y / 2;
            cropped.plane[p] += static_cast<ptrdiff_t>(dy) * in.stride[p] + dx;
        }
        cropped.width = from.w;
        cropped.height = from.h;
        BlendFields(cropped, fields_.View());
        in = fields_.View();
        // The crop is already in fields_; keeping the old corner would apply it twice.
        from = Region{0, 0, from.w, from.h};
    }

    const int out_w = out_width_ > 0 ? out_width_ : sv.Width;
    const int out_h = out_height_ > 0 ? out_height_ : sv.Height;
    if (!output_.Resize(out_w, out_h)) return nullptr;
    Picture& out = output_.View();
    Region to{0, 0, out_w, out_h};
    // The smaller ratio lets the whole region fit: 640 x 480 into 1280 x 720 scales by 1.5 to 960
    // x 720 at x = 160.
    if (fit_ == FitMode::kFit) {
        const double scale = std::min(static_cast<double>(out_w) / from.w, static_cast<double>(out_h) / from.h);
        to.w = std::clamp(static_cast<int>(std::lround(from.w * scale)), 1, out_w);
        to.h = std::clamp(static_cast<int>(std::lround(from.h * scale)), 1, out_h);
        to.x = ((out_w - to.w) / 2) & ~1;
        to.y = ((out_h - to.h) / 2) & ~1;
        // output_ is reused from picture to picture, so the bars still hold what filters, flips or
        // a watermark left there and have to be blackened each time.
        if (to.w != out_w || to.h != out_h) FillBlack(out);
    } else if (fit_ == FitMode::kFill) {
        // The larger ratio covers the output, and the surplus is cut from the source: 640 x 480
        // for 1280 x 720 scales by 2 and keeps 640 x 360 from 60 rows further down. The clamp
        // stops rounding from reaching outside the region.
        const double scale = std::max(static_cast<double>(out_w) / from.w, static_cast<double>(out_h) / from.h);
        const int keep_w = std::clamp(static_cast<int>(std::lround(out_w / scale)), 1, from.w);
        const int keep_h = std::clamp(static_cast<int>(std::lround(out_h / scale)), 1, from.h);
        from.x += ((from.w - keep_w) / 2) & ~1;
        from.y += ((from.h - keep_h) / 2) & ~1;
        from.w = keep_w;
        from.h = keep_h;
    }
    if (!ScaleRegion(in, from, out, to)) return nullptr;

    // Filters run on the output picture, so blur and sharpen work at its resolution, and the bars
    // of a fitted picture are filtered as well.
    switch (filter_) {
        case kFilterGrey:
        case kFilterSepia: {
            // Constant chroma gives one tint to the whole picture while luma keeps the detail.
            const uint8_t cb = filter_ == kFilterGrey ? 128 : 108;
            const uint8_t cr = filter_ == kFilterGrey ? 128 : 148;
            for (int y = 0; y < out.ChromaHeight(); ++y) {
                std::memset(out.plane[1] + static_cast<ptrdiff_t>(y) * out.stride[1], cb,
                            static_cast<size_t>(out.ChromaWidth()));
                std::memset(out.plane[2] + static_cast<ptrdiff_t>(y) * out.stride[2], cr,
                            static_cast<size_t>(out.ChromaWidth()));
            }
            break;
        }
        case kFilterNegative: {
            // Built on first use and shared by all processors; C++ makes this initialisation safe
            // between threads.
            static const PlaneTables invert = [] {
                PlaneTables t{};
                for (auto& plane : t)
                    for (int s = 0; s < 256; ++s) plane[s] = static_cast<uint8_t>(255 - s);
                return t;
            }();
            ApplyTables(out, invert);
            break;
        }
        case kFilterBlur:
            BoxBlur3(out, scratch_);
            break;
        case kFilterSharpen:
            SharpenLuma(out, scratch_);
            break;
        default:
            break;
    }
    // Acts on the filter's result: saturation 50 moves sepia's 108 and 148 to 98 and 158, while
    // grey stays at 128.
    if (!tables_identity_) ApplyTables(out, tables_);
    if (flip_ & kFlipHorizontal) FlipHorizontal(out);
    if (flip_ & kFlipVertical) FlipVertical(out);
    // Blended last, so the watermark is neither mirrored nor recoloured.
    if (overlay_image_) {
        PlaceOverlay();
        // Tested again because PlaceOverlay drops an image it cannot place, and overlay_ is then
        // not ready to blend.
        if (overlay_image_) overlay_.BlendOnto(out);
    }

    // From here frame_ refers to output_, whose contents the next Render overwrites.
    MediaFrameVideo& v = frame_.Video;
    v.Plane0 = out.plane[0];
    v.Plane1 = out.plane[1];
    v.Plane2 = out.plane[2];
    v.Width = out.width;
    v.Height = out.height;
    v.Stride0 = out.stride[0];
    v.Stride1 = out.stride[1];
    v.Stride2 = out.stride[2];
    return &frame_;
}

}  // namespace tavlo::platform
