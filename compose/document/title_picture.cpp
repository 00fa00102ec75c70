#include "compose/title_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fontconfig/fontconfig.h>

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
}

#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kAlignNames[] = {"bottom-left", "bottom",   "bottom-right", "left",     "center",
                                       "right",       "top-left", "top",          "top-right"};
constexpr double kMaxTitleSize_px = 4096;
constexpr double kMaxTitleBorder_px = 256;
constexpr size_t kMaxTitleTextBytes = 65536;

std::string Describe(const json& v) {
    if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
    return v.dump();
}

// "#rrggbb" as 0xRRGGBB.
std::optional<uint32_t> ParseColor(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 1; i < 7; ++i) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

std::string ColorText(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
    return text;
}

// ASS writes colours as &HAABBGGRR, alpha 0 opaque.
std::string AssColor(uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "&H00%02X%02X%02X", rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
    return text;
}

// The text as ASS event text that shows it literally: line breaks become
// \N, and braces and backslashes are escaped so that nothing in it reads as
// an override.
std::string AssText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\N";
        } else if (c == '\r') {
            continue;
        } else if (c == '{' || c == '}') {
            out += '\\';  // libass shows \{ and \} as the brace itself
            out += c;
        } else if (c == '\\') {
            // libass has no escape for a backslash: a word joiner after it
            // (invisible, and ignored by shaping) keeps it from starting \N, \n or \h.
            out += "\\\u2060";
        } else {
            out += c;
        }
    }
    return out;
}

bool SameFamily(const std::string& a, const std::string& b) {
    return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()),
                              reinterpret_cast<const FcChar8*>(b.c_str())) == 0;
}

// fontconfig and libass set themselves up once per process: each holds a
// font cache that is slow to build, and neither is safe to use from two
// threads at once.
std::mutex& TextStackMutex() {
    static std::mutex m;
    return m;
}

struct AssLibraryFree {
    void operator()(ASS_Library* l) const { ass_library_done(l); }
};
struct AssRendererFree {
    void operator()(ASS_Renderer* r) const { ass_renderer_done(r); }
};
struct AssTrackFree {
    void operator()(ASS_Track* t) const { ass_free_track(t); }
};

void QuietAss(int, const char*, va_list, void*) {}

// The process's libass library, fonts found through fontconfig.
ASS_Library* AssLibrary() {
    static std::unique_ptr<ASS_Library, AssLibraryFree> library([] {
        ASS_Library* l = ass_library_init();
        if (l) ass_set_message_cb(l, QuietAss, nullptr);
        return l;
    }());
    if (!library) throw std::runtime_error("libass cannot be set up");
    return library.get();
}

std::string ScriptOf(const TitleEntry& t, int32_t width, int32_t height) {
    char style[512];
    // No margins: the picture is the title's rect. Border style 1 draws an outline and a drop shadow.
    std::snprintf(style, sizeof style, "Style: Title,%s,%.3f,%s,%s,%s,%s,0,0,0,0,100,100,0,0,1,%.3f,%.3f,%d,0,0,0,1\n",
                  t.font_found.c_str(), t.size_px, AssColor(t.color).c_str(), AssColor(t.color).c_str(),
                  AssColor(t.outline_color).c_str(), AssColor(t.shadow_color).c_str(), t.outline_px, t.shadow_px,
                  t.align);
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) +
           "\nPlayResY: " + std::to_string(height) +
           "\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
           "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
           "MarginL, MarginR, MarginV, Encoding\n" +
           style +
           "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.00,9:00:00.00,Title,,0,0,0,," +
           AssText(t.text) + "\n";
}

// Lays `image` (libass's list, bottom first) over `rgba` with the "over" rule on straight alpha.
void Blend(const ASS_Image* image, int32_t width, int32_t height, std::vector<uint8_t>* rgba) {
    for (; image; image = image->next) {
        const double r = (image->color >> 24) & 0xff, g = (image->color >> 16) & 0xff, b = (image->color >> 8) & 0xff;
        const double opacity = (255 - (image->color & 0xff)) / 255.0;
        for (int y = 0; y < image->h; ++y) {
            const int py = image->dst_y + y;
            if (py < 0 || py >= height) continue;
            for (int x = 0; x < image->w; ++x) {
                const int px = image->dst_x + x;
                if (px < 0 || px >= width) continue;
                const double a = image->bitmap[static_cast<ptrdiff_t>(y) * image->stride + x] / 255.0 * opacity;
                if (a <= 0) continue;
                uint8_t* p = rgba->data() + (static_cast<size_t>(py) * width + px) * 4;
                const double below = p[3] / 255.0;
                const double out = a + below * (1 - a);
                auto mix = [&](double src, uint8_t dst) {
                    return static_cast<uint8_t>(std::lround((src * a + dst * below * (1 - a)) / out));
                };
                p[0] = mix(r, p[0]);
                p[1] = mix(g, p[1]);
                p[2] = mix(b, p[2]);
                p[3] = static_cast<uint8_t>(std::lround(out * 255));
            }
        }
    }
}

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

void WriteRgbaPng(const fs::path& file, int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) throw std::runtime_error("FFmpeg has no PNG encoder for a title");
    std::unique_ptr<AVCodecContext, CodecFree> enc(avcodec_alloc_context3(codec));
    if (!enc) throw std::runtime_error("out of memory");
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_RGBA;
    enc->time_base = AVRational{1, 25};
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) throw std::runtime_error("the PNG encoder cannot be opened");
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_RGBA;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("out of memory");
    for (int y = 0; y < height; ++y) {
        std::copy_n(rgba.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4,
                    frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 || avcodec_send_frame(enc.get(), nullptr) < 0 ||
        avcodec_receive_packet(enc.get(), packet.get()) < 0) {
        throw std::runtime_error("a title cannot be encoded as PNG");
    }
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    const bool ok =
        std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), out) == static_cast<size_t>(packet->size);
    if (std::fclose(out) != 0 || !ok) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

const char* AlignName(int32_t align) { return align >= 1 && align <= 9 ? kAlignNames[align - 1] : ""; }

std::string ShortText(const std::string& text, size_t max_chars) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xc0) != 0x80) {
            if (chars == max_chars) return out + "...";
            ++chars;
        }
        out += c == '\n' ? ' ' : static_cast<char>(c);
    }
    return out;
}

std::optional<FontMatch> FindFont(const std::string& family, std::string* offered) {
    std::lock_guard<std::mutex> lock(TextStackMutex());
    if (!FcInit()) throw std::runtime_error("fontconfig cannot be set up");
    std::unique_ptr<FcPattern, void (*)(FcPattern*)> pattern(FcPatternCreate(), FcPatternDestroy);
    const std::string asked = family.empty() ? "sans-serif" : family;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(asked.c_str()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, void (*)(FcPattern*)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                           FcPatternDestroy);
    FcChar8* file = nullptr;
    FcChar8* first = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FAMILY, 0, &first) != FcResultMatch) {
        if (offered) offered->clear();
        return std::nullopt;
    }
    // fontconfig always offers something: the font counts only when one of its family names is the one asked for.
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        const std::string n = reinterpret_cast<const char*>(name);
        if (family.empty() || SameFamily(n, family)) return FontMatch{n, fs::path(reinterpret_cast<const char*>(file))};
    }
    if (offered) *offered = reinterpret_cast<const char*>(first);
    return std::nullopt;
}

TitleEntry ReadTitle(const json& object, std::vector<TitleProblem>* problems) {
    TitleEntry t;
    if (!object.is_object()) {
        problems->push_back({"", "expected an object with the title's \"text\", got " + Describe(object)});
        return t;
    }
    static const char* const kKnown[] = {"text",          "font",   "size",         "color", "outline",
                                         "outline_color", "shadow", "shadow_color", "align"};
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find_if(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return it.key() == k; }) ==
            std::end(kKnown)) {
            problems->push_back({it.key(), "unknown field"});
        }
    }
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (!it->is_string()) {
            problems->push_back({key, "expected a string, got " + Describe(*it)});
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    auto number = [&](const char* key, double fallback, double min, double max) {
        auto it = object.find(key);
        if (it == object.end()) return fallback;
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < min ||
            it->get<double>() > max) {
            char range[64];
            std::snprintf(range, sizeof range, "%g and %g", min, max);
            problems->push_back({key, std::string(it->is_number() ? "must be between " : "expected a number between ") +
                                          range + ", got " + Describe(*it)});
            return fallback;
        }
        return it->get<double>();
    };
    auto color = [&](const char* key, uint32_t fallback) {
        std::optional<std::string> s = string(key);
        if (!s) return fallback;
        std::optional<uint32_t> c = ParseColor(*s);
        if (!c) {
            problems->push_back({key, "expected a colour as \"#rrggbb\", got \"" + *s + "\""});
            return fallback;
        }
        return *c;
    };
    if (std::optional<std::string> text = string("text")) {
        t.text = *text;
        if (t.text.empty()) problems->push_back({"text", "must not be empty"});
        if (t.text.size() > kMaxTitleTextBytes) {
            problems->push_back({"text", "is too long (at most " + std::to_string(kMaxTitleTextBytes) + " bytes)"});
        }
    } else if (!object.contains("text")) {
        problems->push_back({"text", "missing (the title's text)"});
    }
    t.size_px = number("size", t.size_px, 1, kMaxTitleSize_px);
    t.color = color("color", t.color);
    t.outline_px = number("outline", 0, 0, kMaxTitleBorder_px);
    t.outline_color = color("outline_color", t.outline_color);
    t.shadow_px = number("shadow", 0, 0, kMaxTitleBorder_px);
    t.shadow_color = color("shadow_color", t.shadow_color);
    if (std::optional<std::string> align = string("align")) {
        const auto* at =
            std::find_if(std::begin(kAlignNames), std::end(kAlignNames), [&](const char* n) { return *align == n; });
        if (at == std::end(kAlignNames)) {
            std::string names;
            for (const char* n : kAlignNames) names += (names.empty() ? "" : ", ") + std::string(n);
            problems->push_back({"align", "expected one of " + names + ", got \"" + *align + "\""});
        } else {
            t.align = static_cast<int32_t>(at - std::begin(kAlignNames)) + 1;
        }
    }
    if (std::optional<std::string> font = string("font")) {
        t.font = *font;
        if (t.font.empty()) problems->push_back({"font", "must not be empty (leave it out for the default font)"});
    }
    std::string offered;
    if (std::optional<FontMatch> found = FindFont(t.font, &offered)) {
        t.font_found = found->family;
        t.font_file = found->file;
    } else if (!t.font.empty()) {
        problems->push_back({"font", "no font of the family \"" + t.font + "\" is installed" +
                                         (offered.empty() ? std::string(" (fontconfig found no font at all)")
                                                          : " (fontconfig would use \"" + offered + "\" instead)")});
    } else {
        problems->push_back({"font", "fontconfig finds no font at all"});
    }
    return t;
}

json TitleToJson(const TitleEntry& t) {
    json j = {{"text", t.text}, {"size", t.size_px}, {"color", ColorText(t.color)}, {"align", AlignName(t.align)}};
    if (!t.font.empty()) j["font"] = t.font;
    if (t.outline_px > 0) j["outline"] = t.outline_px;
    if (t.outline_color != 0) j["outline_color"] = ColorText(t.outline_color);
    if (t.shadow_px > 0) j["shadow"] = t.shadow_px;
    if (t.shadow_color != 0) j["shadow_color"] = ColorText(t.shadow_color);
    return j;
}

std::vector<uint8_t> DrawTitle(const TitleEntry& t, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) throw std::runtime_error("a title needs a picture size");
    std::lock_guard<std::mutex> lock(TextStackMutex());
    ASS_Library* library = AssLibrary();
    std::unique_ptr<ASS_Renderer, AssRendererFree> renderer(ass_renderer_init(library));
    if (!renderer) throw std::runtime_error("libass cannot make a renderer");
    ass_set_frame_size(renderer.get(), width, height);
    ass_set_storage_size(renderer.get(), width, height);
    ass_set_shaper(renderer.get(), ASS_SHAPING_COMPLEX);
    // The font found is the fallback too, so a glyph it lacks comes from fontconfig's choice for that character.
    ass_set_fonts(renderer.get(), t.font_file.empty() ? nullptr : t.font_file.string().c_str(), "sans-serif",
                  ASS_FONTPROVIDER_FONTCONFIG, nullptr, 1);
    std::string script = ScriptOf(t, width, height);
    std::unique_ptr<ASS_Track, AssTrackFree> track(ass_read_memory(library, script.data(), script.size(), nullptr));
    if (!track) throw std::runtime_error("libass cannot read the title \"" + ShortText(t.text, 20) + "\"");
    int changed = 0;
    const ASS_Image* image = ass_render_frame(renderer.get(), track.get(), 0, &changed);
    // Transparent pixels carry the text's colour, so that scaling or chroma subsampling draws no dark fringe.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<uint8_t>(t.color >> 16);
        rgba[i + 1] = static_cast<uint8_t>(t.color >> 8);
        rgba[i + 2] = static_cast<uint8_t>(t.color);
    }
    Blend(image, width, height, &rgba);
    return rgba;
}

void MakeTitlePictures(VideoSection* video, ScratchFolder& scratch) {
    for (VideoClipEntry& e : video->clips) {
        if (!e.title) continue;
        const int32_t width = e.width > 0 ? e.width : video->width;
        const int32_t height = e.width > 0 ? e.height : video->height;
        if (e.title->text.empty() || e.title->font_found.empty() || width <= 0 || height <= 0) continue;
        const std::vector<uint8_t> rgba = DrawTitle(*e.title, width, height);
        e.path = scratch.NewFileName("title", ".png");
        WriteRgbaPng(e.path, width, height, rgba);
    }
}

}  // namespace tavlo::compose
