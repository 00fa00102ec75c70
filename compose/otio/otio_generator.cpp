/*
 * Draws the pictures and the sound that stand in where a clip has no media file. A generator
 * reference is first reduced to a short fill text, "bars" or "rgb 255 0 0"; that text names the
 * picture in the scratch folder and is parsed again when its pixels are drawn, so the writer and
 * the parser of it must agree. Kinds and colours that are not understood become black, with the
 * reason handed back to the caller. Silence is written separately, as a small PCM WAV file.
 */
#include "compose/otio_generator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <map>

namespace tavlo::compose {

using json = nlohmann::json;

namespace {

using Rgb = std::array<uint8_t, 3>;
using Yuv = std::array<int, 3>;

// The colour names of OpenTimelineIO's markers, and a few more.
const std::map<std::string, Rgb>& ColourNames() {
    static const std::map<std::string, Rgb> names = {
        {"black", {0, 0, 0}},      {"white", {255, 255, 255}}, {"red", {255, 0, 0}},      {"green", {0, 255, 0}},
        {"blue", {0, 0, 255}},     {"yellow", {255, 255, 0}},  {"cyan", {0, 255, 255}},   {"magenta", {255, 0, 255}},
        {"orange", {255, 165, 0}}, {"pink", {255, 192, 203}},  {"purple", {128, 0, 128}}, {"gray", {128, 128, 128}},
        {"grey", {128, 128, 128}},
    };
    return names;
}

// 0.5 becomes 127.5 and rounds to 128. The clamp does not catch NaN, so ReadColour tests for
// finite values first.
uint8_t Channel(double x) { return static_cast<uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); }

// A colour as editors write it: a name, "#rrggbb", [r, g, b(, a)] or {"r", "g", "b"} from 0 to 1
// (or whole numbers to 255 when any is above 1).
bool ReadColour(const json& c, Rgb* out) {
    if (c.is_string()) {
        std::string s = c.get<std::string>();
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (auto it = ColourNames().find(s); it != ColourNames().end()) {
            *out = it->second;
            return true;
        }
        // The digit test comes before std::stoi, which would throw on other characters. "#ff8000"
        // gives the pairs ff, 80 and 00, so 255, 128, 0.
        if (s.size() == 7 && s[0] == '#' &&
            std::all_of(s.begin() + 1, s.end(), [](unsigned char ch) { return std::isxdigit(ch) != 0; })) {
            for (int i = 0; i < 3; ++i)
                (*out)[i] = static_cast<uint8_t>(std::stoi(s.substr(1 + 2 * i, 2), nullptr, 16));
            return true;
        }
        return false;
    }
    std::vector<double> v;
    if (c.is_array() && (c.size() == 3 || c.size() == 4)) {
        for (const json& x : c) {
            if (!x.is_number()) return false;
            v.push_back(x.get<double>());
        }
    } else if (c.is_object()) {
        for (const char* key : {"r", "g", "b"}) {
            auto it = c.find(key);
            if (it == c.end() || !it->is_number()) return false;
            v.push_back(it->get<double>());
        }
    } else {
        return false;
    }
    // An alpha is left out of this test and unused after it. [255, 128, 0] is read as bytes, but
    // [1, 1, 1] stays on the unit scale and is white, not nearly black.
    const bool bytes = std::any_of(v.begin(), v.begin() + 3, [](double x) { return x > 1.0; });
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(v[i])) return false;
        (*out)[i] = Channel(bytes ? v[i] / 255.0 : v[i]);
    }
    return true;
}

std::string RgbFill(const Rgb& c) {
    return "rgb " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// Video-range BT.601, as FFmpeg's smptebars writes its values and as the
// decoder reads an RGB still back.
Rgb FromYuv(const Yuv& p) {
    // White at 235 gives 1.164 * 219 = 254.9, so 255. The level 7 comes out below zero and is
    // clamped to 0, the same as black at 16.
    const double y = 1.164 * (p[0] - 16), u = p[1] - 128, v = p[2] - 128;
    auto byte = [](double x) { return static_cast<uint8_t>(std::lround(std::clamp(x, 0.0, 255.0))); };
    return {byte(y + 1.596 * v), byte(y - 0.392 * u - 0.813 * v), byte(y + 2.017 * u)};
}

int Align2(int x) { return (x + 1) & ~1; }

// FFmpeg's smptebars: seven bars over two thirds of the height, their
// reversed castellations, then -I, white, +Q, black and the pluge.
void DrawBars(std::vector<uint8_t>& rgb, int32_t w, int32_t h) {
    static const Yuv kTop[7] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                {84, 184, 198},  {65, 100, 212}, {35, 212, 114}};
    static const Yuv kMiddle[7] = {{35, 212, 114}, {19, 128, 128}, {84, 184, 198}, {19, 128, 128},
                                   {131, 156, 44}, {19, 128, 128}, {180, 128, 128}};
    const Yuv kWhite{235, 128, 128}, kBlack{16, 128, 128}, kBelowBlack{7, 128, 128}, kAboveBlack{24, 128, 128};
    const Yuv kMinusI{57, 156, 97}, kPlusQ{44, 171, 147};
    auto fill = [&](const Yuv& c, int x0, int y0, int bw, int bh) {
        const Rgb p = FromYuv(c);
        for (int y = std::max(0, y0); y < std::min(h, y0 + bh); ++y) {
            for (int x = std::max(0, x0); x < std::min(w, x0 + bw); ++x) {
                std::copy(p.begin(), p.end(), rgb.begin() + (static_cast<size_t>(y) * w + x) * 3);
            }
        }
    };
    // At 1920x1080 a bar is 276 wide, the top part 720 high, the middle 90 and the wide blocks
    // 346. Rounding up makes seven bars 1932 wide, so the last is cut at the picture's edge by
    // fill.
    const int bar_w = Align2((w + 6) / 7), top_h = Align2(h * 2 / 3);
    const int middle_h = Align2(h * 3 / 4 - top_h), wide_w = Align2(bar_w * 5 / 4);
    const int bottom = top_h + middle_h, bottom_h = h - bottom;
    int x = 0;
    for (int i = 0; i < 7; ++i, x += bar_w) {
        fill(kTop[i], x, 0, bar_w, top_h);
        fill(kMiddle[i], x, top_h, bar_w, middle_h);
    }
    x = 0;
    for (const Yuv* c : {&kMinusI, &kWhite, &kPlusQ}) {
        fill(*c, x, bottom, wide_w, bottom_h);
        x += wide_w;
    }
    // The black block ends where the fifth bar ends: 5 * 276 - 3 * 346 = 342 in the same example,
    // so the pluge starts at x = 1380.
    const int black_w = Align2(5 * bar_w - x);
    fill(kBlack, x, bottom, black_w, bottom_h);
    x += black_w;
    const int pluge_w = Align2(bar_w / 3);
    for (const Yuv* c : {&kBelowBlack, &kBlack, &kAboveBlack}) {
        fill(*c, x, bottom, pluge_w, bottom_h);
        x += pluge_w;
    }
    fill(kBlack, x, bottom, w - x, bottom_h);
}

}  // namespace

// Writes *why only when black takes the place of what was asked, so the caller passes an empty
// string and tests it afterwards. A solid colour without a color parameter is plain black and
// gives no reason.
std::string GeneratorFill(const json& ref, std::string* why) {
    auto kind_it = ref.find("generator_kind");
    const std::string kind = kind_it != ref.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
    std::string folded = kind;
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
    if (folded == "smptebars") return "bars";
    if (folded == "black" || folded == "slug") return RgbFill({0, 0, 0});
    if (folded == "solidcolor" || folded == "solid_color") {
        auto params = ref.find("parameters");
        const json* colour = nullptr;
        if (params != ref.end() && params->is_object()) {
            if (auto c = params->find("color"); c != params->end() && !c->is_null()) colour = &*c;
        }
        Rgb rgb{0, 0, 0};
        if (colour && !ReadColour(*colour, &rgb)) {
            *why = "its color " + colour->dump() + " is not a colour name, #rrggbb or [r, g, b] from 0 to 1: black";
        }
        return RgbFill(rgb);
    }
    *why = "the generator kind " + (kind.empty() ? std::string("(none)") : "\"" + kind + "\"") +
           " has no picture here: black";
    return RgbFill({0, 0, 0});
}

std::vector<uint8_t> GeneratorPixels(const std::string& fill, int32_t width, int32_t height) {
    // Zeroed at the start, so a fill text that is neither form leaves black.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
    if (fill == "bars") {
        DrawBars(rgb, width, height);
        return rgb;
    }
    int r = 0, g = 0, b = 0;
    if (std::sscanf(fill.c_str(), "rgb %d %d %d", &r, &g, &b) == 3) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = static_cast<uint8_t>(r);
            rgb[i + 1] = static_cast<uint8_t>(g);
            rgb[i + 2] = static_cast<uint8_t>(b);
        }
    }
    return rgb;
}

std::filesystem::path GeneratorPicture(ScratchFolder& scratch, const std::string& fill, int32_t width, int32_t height) {
    std::string key = fill;
    std::replace(key.begin(), key.end(), ' ', '-');
    return scratch.Picture(key, width, height, [&] { return GeneratorPixels(fill, width, height); });
}

std::filesystem::path SilenceSound(ScratchFolder& scratch, int32_t rate, int32_t channels) {
    const std::filesystem::path file = scratch.NewFileName("silence", ".wav");
    // Samples are 16 bits, hence the 2 bytes per frame and channel in the size below.
    const uint32_t frames = static_cast<uint32_t>(std::lround(kSilenceSound_s * rate));
    const uint32_t data = frames * static_cast<uint32_t>(channels) * 2;
    std::ofstream out(file, std::ios::binary);
    // Bytes go out lowest first by shifting, as WAV wants, whatever the machine's own order.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint32_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>((v >> 8) & 0xff));
    };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36, then the samples.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(static_cast<uint32_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint32_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data);
    const std::string zeros(data, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    // A stream that failed to open or to write stays failed, so this one test covers all the
    // writes above.
    if (!out.flush()) throw std::runtime_error("cannot write a silent sound to " + file.string());
    return file;
}

}  // namespace tavlo::compose
