/*
 * Reads 3D LUT text and JSON balance values into a Look, writes a Look back as JSON or as one line
 * of text, and applies it in place to 8-bit Y, U and V planes. LoadLookLut goes through ReadCube
 * to ParseCube and attaches the finished table to the Look. A LookTable then takes the Look and a
 * matrix: its Apply turns each pixel into RGB, ApplyRgb runs the balance and then the LUT, and the
 * result is stored as luma and averaged chroma. The readers return false on bad input and put the
 * reason in `why`.
 */
#include "compose/look.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tavlo::compose {

namespace fs = std::filesystem;

namespace {

// Strips the "\r" that std::getline leaves at the end of a line in a CRLF file, so such a line
// counts as empty when nothing else is on it.
std::string Trim(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t\r");
    if (from == std::string::npos) return "";
    const size_t to = s.find_last_not_of(" \t\r");
    return s.substr(from, to - from + 1);
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A whole word as a finite number.
bool NumberOf(const std::string& w, double* x) {
    // strtod sets errno on a range error but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    // "1.5x" fails because the parse stops at the x; "inf" and "nan" parse as numbers and are
    // turned away by isfinite.
    if (end == w.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    *x = v;
    return true;
}

// Needs exactly `count` words from index `from` on. The subtraction is unsigned, so `from` must
// not exceed words.size(); the callers pass 0 or 1 with at least one word present.
bool Numbers(const std::vector<std::string>& words, size_t from, size_t count, double* out, std::string* why) {
    if (words.size() - from != count) {
        *why = (count == 1 ? std::string("expected one number") : "expected " + std::to_string(count) + " numbers") +
               ", got " + std::to_string(words.size() - from);
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!NumberOf(words[from + i], &out[i])) {
            *why = "expected a number, got \"" + words[from + i] + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads line by line: a known keyword sets a field, and another line must be a table entry of
// three numbers. `lut` is reset first and filled as lines are read, so after a failure it may hold
// a partial table and must not be used.
bool ParseCube(const std::string& text, CubeLut* lut, std::string* why) {
    *lut = CubeLut{};
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    size_t expected = 0;
    bool domain_given = false;
    auto fail = [&](const std::string& message) {
        *why = "line " + std::to_string(line) + ": " + message;
        return false;
    };
    while (std::getline(in, raw)) {
        ++line;
        const std::string s = Trim(raw);
        if (s.empty() || s[0] == '#') continue;
        const std::vector<std::string> w = Words(s);
        const std::string& key = w[0];
        std::string bad;
        if (key == "TITLE") {
            // The closing quote is the last one on the line, so quotes inside the title are kept.
            // A single quote makes both searches find the same place and fails.
            const size_t open = s.find('"'), close = s.rfind('"');
            if (open == std::string::npos || close == open) return fail("expected TITLE \"text\"");
            lut->title = s.substr(open + 1, close - open - 1);
        } else if (key == "LUT_1D_SIZE" || key == "LUT_1D_INPUT_RANGE") {
            return fail("a 1D LUT (" + key + "); only 3D LUTs (LUT_3D_SIZE) are supported");
        } else if (key == "LUT_3D_SIZE") {
            double n = 0;
            if (lut->size) return fail("LUT_3D_SIZE given twice");
            if (!Numbers(w, 1, 1, &n, &bad)) return fail(bad);
            // Checked while still a double, before the cast to int32_t. The upper bound also
            // limits the memory reserved below: size 33 gives 33 * 33 * 33 = 35937 entries, or
            // 107811 floats.
            if (n != std::floor(n) || n < 2 || n > kMaxCubeSize)
                return fail("LUT_3D_SIZE must be a whole number from 2 to " + std::to_string(kMaxCubeSize));
            lut->size = static_cast<int32_t>(n);
            expected = static_cast<size_t>(lut->size) * lut->size * lut->size;
            lut->table.reserve(expected * 3);
        } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            if (!lut->table.empty()) return fail(key + " after the table's first entry");
            double v[3];
            if (!Numbers(w, 1, 3, v, &bad)) return fail(bad);
            auto& d = key == "DOMAIN_MIN" ? lut->domain_min : lut->domain_max;
            d = {v[0], v[1], v[2]};
            domain_given = true;
        } else if (key == "LUT_3D_INPUT_RANGE") {
            if (!lut->table.empty()) return fail(key + " after the table's first entry");
            double v[2];
            if (!Numbers(w, 1, 2, v, &bad)) return fail(bad);
            lut->domain_min = {v[0], v[0], v[0]};
            lut->domain_max = {v[1], v[1], v[1]};
            domain_given = true;
        } else {
            double v[3];
            // The first word is parsed here only to tell a table entry from an unknown keyword;
            // Numbers then reads all three words from index 0 again.
            if (!NumberOf(key, &v[0])) return fail("unknown keyword \"" + key + "\"");
            if (!lut->size) return fail("a table entry before LUT_3D_SIZE");
            if (!Numbers(w, 0, 3, v, &bad)) return fail(bad);
            // Tested before the push, so the table never grows past the size reserved for it.
            if (lut->table.size() / 3 >= expected)
                return fail("more than the " + std::to_string(expected) + " entries LUT_3D_SIZE " +
                            std::to_string(lut->size) + " gives");
            for (double x : v) lut->table.push_back(static_cast<float>(x));
        }
    }
    if (!lut->size) {
        *why = "no LUT_3D_SIZE: not a 3D LUT";
        return false;
    }
    if (lut->table.size() / 3 != expected) {
        *why = "line " + std::to_string(line) + ": the table ends after " + std::to_string(lut->table.size() / 3) +
               " of its " + std::to_string(expected) + " entries";
        return false;
    }
    // Checked only after the last line, since the two limits may come on separate lines in either
    // order. LookTable::Lut divides by max - min, so equal limits would divide by zero.
    if (domain_given) {
        for (int c = 0; c < 3; ++c) {
            if (!(lut->domain_max[c] > lut->domain_min[c])) {
                *why = "DOMAIN_MAX must be above DOMAIN_MIN in each channel";
                return false;
            }
        }
    }
    return true;
}

// The size is checked before the content is read, so an oversized file is never loaded into
// memory. The messages leave out the path, which LoadLookLut puts in front.
bool ReadCube(const fs::path& path, CubeLut* lut, std::string* why) {
    std::error_code ec;
    const uintmax_t bytes = fs::file_size(path, ec);
    if (ec) {
        *why = "cannot be read (" + ec.message() + ")";
        return false;
    }
    if (bytes > kMaxCubeFileBytes) {
        *why = "is " + std::to_string(bytes) + " bytes, more than a LUT file may be (" +
               std::to_string(kMaxCubeFileBytes) + ")";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves the stream failed without eof. An empty file gets past this test, and
    // ParseCube then reports that it has no LUT_3D_SIZE.
    if (!in && !in.eof()) {
        *why = "cannot be read";
        return false;
    }
    return ParseCube(text.str(), lut, why);
}

// One number stands for all three channels: 0.1 becomes {0.1, 0.1, 0.1}. Both limits are
// inclusive, and `out` is written only once every channel has passed.
bool ReadBalanceValue(const nlohmann::json& value, double min, double max, std::array<double, 3>* out,
                      std::string* why) {
    auto range = [&] {
        std::ostringstream t;
        t << "expected a number from " << min << " to " << max << " or [r, g, b] of such numbers, got " << value.dump();
        return t.str();
    };
    std::array<double, 3> v{};
    if (value.is_number()) {
        v.fill(value.get<double>());
    } else if (value.is_array() && value.size() == 3) {
        for (size_t i = 0; i < 3; ++i) {
            if (!value[i].is_number()) {
                *why = range();
                return false;
            }
            v[i] = value[i].get<double>();
        }
    } else {
        *why = range();
        return false;
    }
    for (double x : v) {
        if (!std::isfinite(x) || x < min || x > max) {
            *why = range();
            return false;
        }
    }
    *out = v;
    return true;
}

// The reverse of ReadBalanceValue: three equal channels shrink to one number, so {0.1, 0.1, 0.1}
// is written as 0.1.
nlohmann::json BalanceToJson(const std::array<double, 3>& value) {
    if (value[0] == value[1] && value[1] == value[2]) return value[0];
    return nlohmann::json::array({value[0], value[1], value[2]});
}

// Neutral values (lift 0, gamma 1, gain 1) are left out, so a look that changes nothing gives an
// empty object. With `resolved` the LUT is written as an absolute, normalised path, otherwise as
// the text held in lut_text.
nlohmann::json LookToJson(const Look& look, bool resolved) {
    nlohmann::json out = nlohmann::json::object();
    if (look.lut) {
        out["lut"] = resolved ? fs::absolute(look.lut_path).lexically_normal().string() : look.lut_text;
    }
    const std::array<double, 3> zero{0, 0, 0}, one{1, 1, 1};
    if (look.lift != zero) out["lift"] = BalanceToJson(look.lift);
    if (look.gamma != one) out["gamma"] = BalanceToJson(look.gamma);
    if (look.gain != one) out["gain"] = BalanceToJson(look.gain);
    return out;
}

std::string LookText(const Look& look) {
    std::string out;
    for (const char* key : {"lift", "gamma", "gain"}) {
        const nlohmann::json j = LookToJson(look, false);
        if (j.contains(key)) out += (out.empty() ? "" : ", ") + std::string(key) + " " + j[key].dump();
    }
    if (look.lut) {
        const int32_t n = look.lut->size;
        out += (out.empty() ? "" : ", ") + std::string("LUT \"") + look.lut_text + "\" (" + std::to_string(n) +
               "^3, tetrahedral)";
    }
    return out;
}

// Needs lut_path to be set. look->lut is replaced only after a full parse, so a failed load leaves
// the Look as it was.
bool LoadLookLut(Look* look, std::string* why) {
    auto lut = std::make_shared<CubeLut>();
    std::string problem;
    if (!ReadCube(look->lut_path, lut.get(), &problem)) {
        *why = look->lut_path.string() + ": " + problem;
        return false;
    }
    look->lut = std::move(lut);
    return true;
}

// Exact comparison is enough here: it only lets ApplyRgb skip the balance step, which costs a pow
// per channel, when every value is neutral.
bool Look::HasBalance() const {
    for (int c = 0; c < 3; ++c) {
        if (lift[c] != 0 || gamma[c] != 1 || gain[c] != 1) return true;
    }
    return false;
}

// Either dimension is enough: 1024 by 576 is still kBt601, while 960 by 720 is kBt709 by its
// height alone.
LookMatrix LookMatrixFor(int32_t width, int32_t height) {
    // As ColourTagsFor: HD is wider than 1024 or taller than 576 pixels.
    return width > 1024 || height > 576 ? LookMatrix::kBt709 : LookMatrix::kBt601;
}

// Keeps the red and blue luma weights; Apply derives green as what is left of 1.
LookTable::LookTable(const Look& look, LookMatrix matrix) : look_(look) {
    kr_ = matrix == LookMatrix::kBt709 ? 0.2126 : 0.299;
    kb_ = matrix == LookMatrix::kBt709 ? 0.0722 : 0.114;
}

// Lift, then gamma, then gain, each channel on its own. Lift fades out towards white: with lift
// 0.1, 0 becomes 0.1, 0.5 becomes 0.55 and 1 stays 1. With gamma 1 and gain 1.2, that 0.55 ends as
// 0.66.
std::array<double, 3> LookTable::Balance(std::array<double, 3> rgb) const {
    for (int c = 0; c < 3; ++c) {
        const double lifted = rgb[c] + look_.lift[c] * (1.0 - rgb[c]);
        // A negative lift can push a dark value below 0, where pow with a fractional exponent
        // gives NaN, so such values become 0.
        const double v = lifted <= 0 ? 0.0 : look_.gain[c] * std::pow(lifted, 1.0 / look_.gamma[c]);
        rgb[c] = std::clamp(v, 0.0, 1.0);
    }
    return rgb;
}

// Tetrahedral interpolation between the eight entries around the point.
std::array<double, 3> LookTable::Lut(std::array<double, 3> rgb) const {
    const CubeLut& l = *look_.lut;
    const int32_t n = l.size;
    int32_t lo[3], hi[3];
    double d[3];
    for (int c = 0; c < 3; ++c) {
        // Scales the value to a grid position; input outside the domain takes the edge entry. With
        // size 33 and domain 0 to 1, 0.51 gives 16.32: lo 16, hi 17, d 0.32. At 1.0 the position
        // is 32, and hi is held at 32 so that the index stays inside the table.
        const double s =
            std::clamp((rgb[c] - l.domain_min[c]) / (l.domain_max[c] - l.domain_min[c]), 0.0, 1.0) * (n - 1);
        lo[c] = std::min(static_cast<int32_t>(s), n - 1);
        hi[c] = std::min(lo[c] + 1, n - 1);
        d[c] = s - lo[c];
    }
    auto at = [&](int r, int g, int b) {
        // Red varies fastest in the table, then green, then blue; each entry is three floats.
        const size_t i = (static_cast<size_t>(b ? hi[2] : lo[2]) * n + (g ? hi[1] : lo[1])) * n + (r ? hi[0] : lo[0]);
        return &l.table[i * 3];
    };
    const float* c000 = at(0, 0, 0);
    const float* c111 = at(1, 1, 1);
    const float* p = nullptr;
    const float* q = nullptr;
    double w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    const double dr = d[0], dg = d[1], db = d[2];
    // The order of the fractions picks one of six tetrahedra. The path from c000 to c111 steps
    // along the axis with the largest fraction first, through p and q, and the weights sum to 1.
    // Fractions 0.6, 0.3, 0.1 take p at (1,0,0) and q at (1,1,0) with weights 0.4, 0.3, 0.2, 0.1.
    // On a tie the corner that differs between branches has weight 0, so either branch gives the
    // same colour.
    if (dr > dg) {
        if (dg > db) {
            p = at(1, 0, 0), q = at(1, 1, 0), w0 = 1 - dr, w1 = dr - dg, w2 = dg - db, w3 = db;
        } else if (dr > db) {
            p = at(1, 0, 0), q = at(1, 0, 1), w0 = 1 - dr, w1 = dr - db, w2 = db - dg, w3 = dg;
        } else {
            p = at(0, 0, 1), q = at(1, 0, 1), w0 = 1 - db, w1 = db - dr, w2 = dr - dg, w3 = dg;
        }
    } else {
        if (db > dg) {
            p = at(0, 0, 1), q = at(0, 1, 1), w0 = 1 - db, w1 = db - dg, w2 = dg - dr, w3 = dr;
        } else if (db > dr) {
            p = at(0, 1, 0), q = at(0, 1, 1), w0 = 1 - dg, w1 = dg - db, w2 = db - dr, w3 = dr;
        } else {
            p = at(0, 1, 0), q = at(1, 1, 0), w0 = 1 - dg, w1 = dg - dr, w2 = dr - db, w3 = db;
        }
    }
    std::array<double, 3> out;
    for (int c = 0; c < 3; ++c) out[c] = w0 * c000[c] + w1 * p[c] + w2 * q[c] + w3 * c111[c];
    return out;
}

// The LUT sees the balanced colour, so swapping the two steps changes the picture. The last clamp
// is needed because table entries may lie outside 0 to 1.
std::array<double, 3> LookTable::ApplyRgb(std::array<double, 3> rgb) const {
    if (look_.HasBalance()) rgb = Balance(rgb);
    if (look_.lut) rgb = Lut(rgb);
    for (double& x : rgb) x = std::clamp(x, 0.0, 1.0);
    return rgb;
}

// Each chroma sample is shared by a block of up to 2 by 2 luma samples. The planes are
// overwritten, so a second call would apply the look twice.
void LookTable::Apply(uint8_t* y, int32_t stride_y, uint8_t* u, int32_t stride_u, uint8_t* v, int32_t stride_v,
                      int32_t width, int32_t height) const {
    const double kg = 1.0 - kr_ - kb_;
    const double cr_r = 2 * (1 - kr_), cb_b = 2 * (1 - kb_);
    auto code = [](double x, int lo, int hi) {
        return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(x)), lo, hi));
    };
    // Rounds up for odd sizes: a width of 5 has 3 chroma columns, the last covering one luma
    // column. The std::min limits below keep that block inside the plane.
    for (int32_t cy = 0; cy < (height + 1) / 2; ++cy) {
        for (int32_t cx = 0; cx < (width + 1) / 2; ++cx) {
            uint8_t& cu = u[static_cast<ptrdiff_t>(cy) * stride_u + cx];
            uint8_t& cv = v[static_cast<ptrdiff_t>(cy) * stride_v + cx];
            // Decoded once, before the block is changed, so that its pixels all start from the
            // original chroma. Luma 16 to 235 maps to 0 to 1, and chroma is centred on 128.
            const double pb = (cu - 128) / 224.0, pr = (cv - 128) / 224.0;
            double sum_b = 0, sum_r = 0;
            int count = 0;
            for (int32_t ly = 2 * cy; ly < std::min(2 * cy + 2, height); ++ly) {
                for (int32_t lx = 2 * cx; lx < std::min(2 * cx + 2, width); ++lx) {
                    uint8_t& py = y[static_cast<ptrdiff_t>(ly) * stride_y + lx];
                    const double l = (py - 16) / 219.0;
                    const double r = l + cr_r * pr, b = l + cb_b * pb;
                    const double g = (l - kr_ * r - kb_ * b) / kg;
                    // Y, U and V can describe colours outside RGB, so they are clamped first. Luma
                    // 250 with neutral chroma is about 1.07, becomes 1, and returns as 235 if the
                    // look leaves white alone.
                    const std::array<double, 3> o =
                        ApplyRgb({std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)});
                    const double ol = kr_ * o[0] + kg * o[1] + kb_ * o[2];
                    py = code(16 + 219 * ol, 0, 255);
                    sum_b += (o[2] - ol) / cb_b;
                    sum_r += (o[0] - ol) / cr_r;
                    ++count;
                }
            }
            // The new chroma is the mean over the block's pixels, each of which may have changed
            // differently. `count` is at least 1, because each block begins inside the picture.
            cu = code(128 + 224 * sum_b / count, 0, 255);
            cv = code(128 + 224 * sum_r / count, 0, 255);
        }
    }
}

}  // namespace tavlo::compose
