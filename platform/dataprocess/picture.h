// Planar YUV 4:2:0 pictures (8 bits, chroma planes of (w+1)/2 x (h+1)/2) and
// the in-place operations the video processing object applies to them.
#ifndef QORV_PLATFORM_DATAPROCESS_PICTURE_H
#define QORV_PLATFORM_DATAPROCESS_PICTURE_H

#include <array>
#include <cstdint>
#include <vector>

struct AVFrame;

namespace tavlo::platform {

// A view of three planes; owns nothing.
struct Picture {
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
    int PlaneWidth(int p) const { return p == 0 ? width : ChromaWidth(); }
    int PlaneHeight(int p) const { return p == 0 ? height : ChromaHeight(); }
};

// A picture with its own storage, reallocated only when its size changes.
// The storage is FFmpeg's (aligned, padded rows), because swscale's vector
// code reads and writes a little past the end of a row.
class OwnedPicture {
  public:
    OwnedPicture() = default;
    ~OwnedPicture();
    OwnedPicture(const OwnedPicture&) = delete;
    OwnedPicture& operator=(const OwnedPicture&) = delete;
    // False when the storage cannot be allocated; the picture is then empty.
    bool Resize(int width, int height);
    void Release();
    const Picture& View() const { return view_; }
    Picture& View() { return view_; }

  private:
    ::AVFrame* frame_ = nullptr;
    Picture view_;
};

void FillBlack(Picture& picture);  // Y 16, Cb and Cr 128
// Copies `source` into `target` of the same size.
void CopyPicture(const Picture& source, Picture& target);

// Each sample s of plane p becomes table[p][s].
using PlaneTables = std::array<std::array<uint8_t, 256>, 3>;
void ApplyTables(Picture& picture, const PlaneTables& tables);

// Every row r of every plane becomes (r-1 + 2r + r+1) / 4, the edge rows
// taking themselves for the missing neighbour: a blend of the two fields.
void BlendFields(const Picture& source, Picture& target);

void BoxBlur3(Picture& picture, std::vector<uint8_t>& scratch);     // 3x3 mean, every plane
void SharpenLuma(Picture& picture, std::vector<uint8_t>& scratch);  // 5s - 4 neighbours, luma
void FlipHorizontal(Picture& picture);
void FlipVertical(Picture& picture);

}  // namespace tavlo::platform

#endif  // QORV_PLATFORM_DATAPROCESS_PICTURE_H
