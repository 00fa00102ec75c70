/*
 * Allocates 4:2:0 pictures and applies copies, lookups, filters and flips to them plane by plane.
 * Rows are reached through the stride and handled for the plane's width only, so padding after a
 * row is left alone. An operation that needs neighbouring samples must not read what it has
 * already overwritten: BlendFields takes a separate source, while the blur and the sharpening
 * first copy the plane into a scratch buffer the caller lends them.
 */
#include "dataprocess/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

namespace tavlo::platform {

OwnedPicture::~OwnedPicture() { Release(); }

// av_frame_free accepts a null frame and sets the pointer to null, so repeated calls do no harm.
// The view is cleared with it because its planes point into the freed frame.
void OwnedPicture::Release() {
    av_frame_free(&frame_);
    view_ = Picture{};
}

bool OwnedPicture::Resize(int width, int height) {
    // Keeps the storage and the old samples when the size is unchanged, so a caller must overwrite
    // whatever should not show through.
    if (frame_ != nullptr && width == view_.width && height == view_.height) return true;
    // Releasing before the size check makes each failure below leave an empty picture, never one
    // of the old size.
    Release();
    if (width <= 0 || height <= 0) return false;
    frame_ = av_frame_alloc();
    if (frame_ == nullptr) return false;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    if (av_frame_get_buffer(frame_, 0) < 0) {
        Release();
        return false;
    }
    view_.width = width;
    view_.height = height;
    // FFmpeg chooses the strides, which may exceed the plane widths, so they are taken from the
    // frame and not computed.
    for (int p = 0; p < 3; ++p) {
        view_.plane[p] = frame_->data[p];
        view_.stride[p] = frame_->linesize[p];
    }
    return true;
}

void FillBlack(Picture& picture) {
    for (int p = 0; p < 3; ++p) {
        const uint8_t value = p == 0 ? 16 : 128;
        for (int y = 0; y < picture.PlaneHeight(p); ++y) {
            std::memset(picture.plane[p] + static_cast<ptrdiff_t>(y) * picture.stride[p], value,
                        static_cast<size_t>(picture.PlaneWidth(p)));
        }
    }
}

// The loops follow the target's size, so the source must be at least as large. The strides may
// differ, but the planes must not overlap because rows go through memcpy.
void CopyPicture(const Picture& source, Picture& target) {
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < target.PlaneHeight(p); ++y) {
            std::memcpy(target.plane[p] + static_cast<ptrdiff_t>(y) * target.stride[p],
                        source.plane[p] + static_cast<ptrdiff_t>(y) * source.stride[p],
                        static_cast<size_t>(target.PlaneWidth(p)));
        }
    }
}

void ApplyTables(Picture& picture, const PlaneTables& tables) {
    for (int p = 0; p < 3; ++p) {
        const uint8_t* table = tables[p].data();
        for (int y = 0; y < picture.PlaneHeight(p); ++y) {
            uint8_t* row = picture.plane[p] + static_cast<ptrdiff_t>(y) * picture.stride[p];
            for (int x = 0; x < picture.PlaneWidth(p); ++x) row[x] = table[row[x]];
        }
    }
}

// The two pictures must not share planes: row y + 1 reads source row y after target row y has been
// written. Samples 10, 20 and 40 above each other give (10 + 40 + 40 + 2) / 4 = 23. A plane of one
// row comes out unchanged, since both neighbours clamp to it.
void BlendFields(const Picture& source, Picture& target) {
    for (int p = 0; p < 3; ++p) {
        const int w = target.PlaneWidth(p);
        const int h = target.PlaneHeight(p);
        for (int y = 0; y < h; ++y) {
            const uint8_t* up = source.plane[p] + static_cast<ptrdiff_t>(std::max(y - 1, 0)) * source.stride[p];
            const uint8_t* mid = source.plane[p] + static_cast<ptrdiff_t>(y) * source.stride[p];
            const uint8_t* down = source.plane[p] + static_cast<ptrdiff_t>(std::min(y + 1, h - 1)) * source.stride[p];
            uint8_t* out = target.plane[p] + static_cast<ptrdiff_t>(y) * target.stride[p];
            for (int x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((up[x] + 2 * mid[x] + down[x] + 2) / 4);
        }
    }
}

namespace {

// Copies one plane into scratch with a one-sample border repeated around it.
void PadPlane(const uint8_t* plane, int stride, int w, int h, std::vector<uint8_t>& scratch) {
    // Sample (x, y) of the plane ends up at index (y + 1) * pw + x + 1. Width and height must be
    // at least 1, as the border repeats the first and last samples: a row 5 7 9 becomes 5 5 7 9 9.
    const int pw = w + 2;
    scratch.resize(static_cast<size_t>(pw) * static_cast<size_t>(h + 2));
    for (int y = -1; y <= h; ++y) {
        const uint8_t* src = plane + static_cast<ptrdiff_t>(std::clamp(y, 0, h - 1)) * stride;
        uint8_t* dst = scratch.data() + static_cast<ptrdiff_t>(y + 1) * pw;
        dst[0] = src[0];
        std::memcpy(dst + 1, src, static_cast<size_t>(w));
        dst[w + 1] = src[w - 1];
    }
}

}  // namespace

// `scratch` is refilled for each plane. Luma comes first and is the largest, so chroma reuses its
// memory, and a caller that keeps the vector avoids further allocations.
void BoxBlur3(Picture& picture, std::vector<uint8_t>& scratch) {
    for (int p = 0; p < 3; ++p) {
        const int w = picture.PlaneWidth(p);
        const int h = picture.PlaneHeight(p);
        PadPlane(picture.plane[p], picture.stride[p], w, h, scratch);
        const int pw = w + 2;
        for (int y = 0; y < h; ++y) {
            uint8_t* out = picture.plane[p] + static_cast<ptrdiff_t>(y) * picture.stride[p];
            // Padded row y is picture row y - 1, so r0, r1 and r2 are the rows above, at and
            // below. In the same way index x + 1 is the centre column.
            const uint8_t* r0 = scratch.data() + static_cast<ptrdiff_t>(y) * pw;
            const uint8_t* r1 = r0 + pw;
            const uint8_t* r2 = r1 + pw;
            for (int x = 0; x < w; ++x) {
                const int sum =
                    r0[x] + r0[x + 1] + r0[x + 2] + r1[x] + r1[x + 1] + r1[x + 2] + r2[x] + r2[x + 1] + r2[x + 2];
                // Adding 4 rounds to nearest. Nine samples of 255 give 2299 / 9 = 255, so no clamp
                // is needed.
                out[x] = static_cast<uint8_t>((sum + 4) / 9);
            }
        }
    }
}

void SharpenLuma(Picture& picture, std::vector<uint8_t>& scratch) {
    const int w = picture.width;
    const int h = picture.height;
    PadPlane(picture.plane[0], picture.stride[0], w, h, scratch);
    const int pw = w + 2;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = picture.plane[0] + static_cast<ptrdiff_t>(y) * picture.stride[0];
        const uint8_t* r0 = scratch.data() + static_cast<ptrdiff_t>(y) * pw;
        const uint8_t* r1 = r0 + pw;
        const uint8_t* r2 = r1 + pw;
        for (int x = 0; x < w; ++x) {
            // The weights add up to 1, so flat areas keep their value. A sample of 100 with
            // neighbours 100, 100, 100 and 60 becomes 500 - 360 = 140. Sums can run from -1020 to
            // 1275, hence the clamp.
            const int v = 5 * r1[x + 1] - r0[x + 1] - r2[x + 1] - r1[x] - r1[x + 2];
            out[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

void FlipHorizontal(Picture& picture) {
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < picture.PlaneHeight(p); ++y) {
            uint8_t* row = picture.plane[p] + static_cast<ptrdiff_t>(y) * picture.stride[p];
            // Only the visible samples are reversed; taking the whole stride would move padding to
            // the left edge.
            std::reverse(row, row + picture.PlaneWidth(p));
        }
    }
}

void FlipVertical(Picture& picture) {
    for (int p = 0; p < 3; ++p) {
        const int h = picture.PlaneHeight(p);
        const size_t w = static_cast<size_t>(picture.PlaneWidth(p));
        // Stops at the middle, since going on would swap the rows back. With h = 5 rows 0 and 4
        // and rows 1 and 3 change places, and row 2 stays.
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* a = picture.plane[p] + static_cast<ptrdiff_t>(y) * picture.stride[p];
            uint8_t* b = picture.plane[p] + static_cast<ptrdiff_t>(h - 1 - y) * picture.stride[p];
            std::swap_ranges(a, a + w, b);
        }
    }
}

}  // namespace tavlo::platform
