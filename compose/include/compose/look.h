// A clip's look: a colour balance (lift, gamma, gain) and a 3D LUT read from
// a `.cube` file, applied to the clip's picture before it is composited.
//
// Colour space: the picture's limited-range Y'CbCr is decoded to full-range
// R'G'B' in [0, 1] with the matrix the output is tagged with (BT.709 for HD,
// BT.601 for SD: ColourTagsFor), each channel goes through
//   out = gain * (in + lift * (1 - in)) ^ (1 / gamma), clamped to [0, 1],
// then through the LUT (tetrahedral interpolation, as FFmpeg's lut3d does
// by default), and is encoded back to limited-range Y'CbCr with the same
// matrix. Chroma is taken to the luma grid by nearest neighbour (each
// sample covers its 2x2 lumas) and back by the mean of the 2x2 results.
#ifndef TAVLO_COMPOSE_LOOK_H
#define TAVLO_COMPOSE_LOOK_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavlo::compose {

// The largest LUT_3D_SIZE read, and the largest `.cube` file (bytes).
constexpr int32_t kMaxCubeSize = 256;
constexpr uintmax_t kMaxCubeFileBytes = 512u * 1024u * 1024u;

// A 3D LUT as a `.cube` file gives it: size^3 R'G'B' entries, red fastest.
struct CubeLut {
    std::string title;
    int32_t size = 0;
    std::array<double, 3> domain_min{0, 0, 0}, domain_max{1, 1, 1};
    std::vector<float> table;  // size^3 * 3
};

// Parses the text of a `.cube` file; on a problem returns false with
// `*why` naming its line ("line 12: expected three numbers, got 2").
bool ParseCube(const std::string& text, CubeLut* lut, std::string* why);
// Reads and parses the file at `path`; `*why` as ParseCube's, or why the
// file cannot be read.
bool ReadCube(const std::filesystem::path& path, CubeLut* lut, std::string* why);

struct Look {
    std::string lut_text;            // as written
    std::filesystem::path lut_path;  // resolved; empty: no LUT
    std::shared_ptr<const CubeLut> lut;
    std::array<double, 3> lift{0, 0, 0}, gamma{1, 1, 1}, gain{1, 1, 1};
    bool HasBalance() const;
    bool IsNone() const { return !lut && !HasBalance(); }
};

// The range of each balance value, a channel.
constexpr double kMinLift = -1.0, kMaxLift = 1.0;
constexpr double kMinGamma = 0.1, kMaxGamma = 10.0;
constexpr double kMinGain = 0.0, kMaxGain = 10.0;

// A balance value as a document holds it: a number for the three channels
// or [r, g, b], each within [min, max]; on a problem false and `*why`.
bool ReadBalanceValue(const nlohmann::json& value, double min, double max, std::array<double, 3>* out,
                      std::string* why);
// The value as written back: one number when the channels agree.
nlohmann::json BalanceToJson(const std::array<double, 3>& value);
// The look's fields as a timeline file writes them ({} for none): the LUT
// as written or, with `resolved`, by the path it was read from.
nlohmann::json LookToJson(const Look& look, bool resolved);
// The look in words for a plan: `LUT "look.cube" (33^3, tetrahedral), lift 0.1, gain [1, 0.9, 1]`.
std::string LookText(const Look& look);
// Reads `look->lut_path` into `look->lut`; false with `*why` ("look.cube:
// line 3: ...") when it cannot.
bool LoadLookLut(Look* look, std::string* why);

// Which matrix the Y'CbCr is in: BT.709 or BT.601.
enum class LookMatrix { kBt709, kBt601 };
// The matrix of ColourTagsFor(width, height).
LookMatrix LookMatrixFor(int32_t width, int32_t height);

// A look made ready for pictures: the balance as a table per channel over
// the 256 R'G'B' codes, the LUT with its domain. Built once per clip.
class LookTable {
  public:
    LookTable(const Look& look, LookMatrix matrix);
    // The R'G'B' in [0, 1] that a full-range input gives.
    std::array<double, 3> ApplyRgb(std::array<double, 3> rgb) const;
    // Applies the look to an 8-bit Y'CbCr 4:2:0 picture, in place.
    void Apply(uint8_t* y, int32_t stride_y, uint8_t* u, int32_t stride_u, uint8_t* v, int32_t stride_v, int32_t width,
               int32_t height) const;

  private:
    std::array<double, 3> Balance(std::array<double, 3> rgb) const;
    std::array<double, 3> Lut(std::array<double, 3> rgb) const;
    Look look_;
    double kr_ = 0, kb_ = 0;
};

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_LOOK_H
