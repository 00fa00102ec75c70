/*
 * Draws title text and subtitle files into RGBA PNG pictures that then stand in the video as
 * ordinary clips. ReadTitle turns a JSON object into a TitleEntry and looks up its font;
 * MakeTitlePictures later has DrawTitle lay the text out with libass and Blend the result into
 * pixels. Subtitles use the same pieces: SrtToAss rewrites an .srt file as an ASS script, and
 * MakeSubtitleClips renders the frames where events show, making one still per unchanged stretch.
 * Calls into fontconfig and libass share one process-wide mutex and one libass library. Styles
 * must be read first, because an empty font_found makes the drawing steps skip an entry.
 */
#include "compose/title_picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fontconfig/fontconfig.h>

extern "C" {
#include <ass/ass.h>
}

#include "compose/alpha_matte.h"
#include "compose/json_lines.h"
#include "compose/scratch_folder.h"
#include "compose/timeline_file.h"

namespace tavlo::compose {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The order is the ASS Alignment numbering, less one: index 0 is alignment 1 (bottom-left) and
// index 8 is alignment 9 (top-right). AlignName and ReadTitle both convert by position, and the
// number goes straight into the script's style, so reordering the names would move the text.
constexpr const char* kAlignNames[] = {"bottom-left", "bottom",   "bottom-right", "left",     "center",
                                       "right",       "top-left", "top",          "top-right"};
constexpr double kMaxTitleSize_px = 4096;
constexpr double kMaxTitleBorder_px = 256;
// Counted in bytes of the string, not in characters, so text outside ASCII reaches the limit with
// fewer characters.
constexpr size_t kMaxTitleTextBytes = 65536;

// Shows a JSON value inside a problem message. A string is quoted as it stands, since dump() would
// escape it and throws on invalid UTF-8.
std::string Describe(const json& v) {
    if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
    return v.dump();
}

// "#rrggbb" as 0xRRGGBB.
std::optional<uint32_t> ParseColor(const std::string& s) {
    // The length check comes first, so the loop can read positions 1 to 6 freely; short forms such
    // as "#fff" are refused. Upper and lower case digits both count: "#1a2B3C" gives 0x1a2b3c.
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
    // Exactly "#", six digits and the terminating zero. The mask below keeps the number at six
    // digits even if the top byte is set.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
    return text;
}

// ASS writes colours as &HAABBGGRR, alpha 0 opaque.
std::string AssColor(uint32_t rgb) {
    char text[16];
    // The bytes turn round: 0xFF8000 has red FF, green 80 and blue 00, and comes out as
    // "&H000080FF". SrtCueText cuts this text by position, so its layout must stay fixed.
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
            // Dropping the carriage return makes a CRLF pair one line break, through its \n alone.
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
    // Compares the way fontconfig does, ignoring case, so "dejavu sans" matches "DejaVu Sans".
    return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()),
                              reinterpret_cast<const FcChar8*>(b.c_str())) == 0;
}

// fontconfig and libass set themselves up once per process: each holds a
// font cache that is slow to build, and neither is safe to use from two
// threads at once.
std::mutex& TextStackMutex() {
    // A plain mutex, so a thread that holds it must not take it again. FindFont, DrawTitle and
    // MakeSubtitleClips each lock it themselves; none of them may be called with it held.
    static std::mutex m;
    return m;
}

// The three deleters let unique_ptr release libass objects with their own functions, also when an
// exception leaves the caller early.
struct AssLibraryFree {
    void operator()(ASS_Library* l) const { ass_library_done(l); }
};
struct AssRendererFree {
    void operator()(ASS_Renderer* r) const { ass_renderer_done(r); }
};
struct AssTrackFree {
    void operator()(ASS_Track* t) const { ass_free_track(t); }
};

// Swallows libass's messages, which would otherwise go to stderr.
void QuietAss(int, const char*, va_list, void*) {}

// The process's libass library, fonts found through fontconfig.
ASS_Library* AssLibrary() {
    // Built on the first call and kept until the process ends. A failed setup is kept too: the
    // lambda returns null rather than throwing, so it is not run again and later calls throw as
    // well. Callers hold TextStackMutex.
    static std::unique_ptr<ASS_Library, AssLibraryFree> library([] {
        ASS_Library* l = ass_library_init();
        if (l) ass_set_message_cb(l, QuietAss, nullptr);
        return l;
    }());
    if (!library) throw std::runtime_error("libass cannot be set up");
    return library.get();
}

// Builds a whole ASS script with one style and one event. PlayResX and PlayResY equal the
// picture's size, so font size, outline and shadow in the style are in picture pixels. The event
// runs from 0 to 9 hours, which covers the time 0 that DrawTitle renders. The values in the style
// line must keep the order of the Format line below.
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
    // The list is drawn in its own order, so shadow and outline end up under the letters. A null
    // list draws nothing.
    for (; image; image = image->next) {
        const double r = (image->color >> 24) & 0xff, g = (image->color >> 16) & 0xff, b = (image->color >> 8) & 0xff;
        // libass packs a colour as RRGGBBAA, where the last byte is transparency: 0 gives opacity
        // 1.0 and 255 gives 0.
        const double opacity = (255 - (image->color & 0xff)) / 255.0;
        for (int y = 0; y < image->h; ++y) {
            const int py = image->dst_y + y;
            // A glyph, outline or shadow may reach past the picture's edge; rows and columns
            // outside are skipped here and below, which keeps the writes inside the buffer.
            if (py < 0 || py >= height) continue;
            for (int x = 0; x < image->w; ++x) {
                const int px = image->dst_x + x;
                if (px < 0 || px >= width) continue;
                // The bitmap holds one coverage byte per pixel, and its rows are stride bytes
                // apart, which may be more than w.
                const double a = image->bitmap[static_cast<ptrdiff_t>(y) * image->stride + x] / 255.0 * opacity;
                // Skipping zero coverage also keeps `out` above 0, so the division in mix is
                // defined.
                if (a <= 0) continue;
                uint8_t* p = rgba->data() + (static_cast<size_t>(py) * width + px) * 4;
                // Read before p[3] is overwritten, because the three colour channels need the old
                // alpha.
                const double below = p[3] / 255.0;
                const double out = a + below * (1 - a);
                // Weighs both colours by their share of the result and divides by the new alpha,
                // as straight alpha needs. With a = 0.5 over below = 0.5, out is 0.75; a source of
                // 200 over 80 gives (100 + 20) / 0.75 = 160, and the alpha byte becomes 191. Over
                // a fully transparent pixel the source colour comes through unchanged.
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

}  // namespace

// Turns alignment 1 to 9 back into its name; any other number gives an empty string instead of
// reading outside the table.
const char* AlignName(int32_t align) { return align >= 1 && align <= 9 ? kAlignNames[align - 1] : ""; }

std::string ShortText(const std::string& text, size_t max_chars) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes have the form 10xxxxxx, so this is true only where a character
        // starts. The cut happens only here, which keeps a multi-byte character whole. With
        // max_chars 3, "abcd" becomes "abc..." while "abc" stays as it is.
        if ((c & 0xc0) != 0x80) {
            if (chars == max_chars) return out + "...";
            ++chars;
        }
        // A line break becomes a space, so the text fits into a one-line message.
        out += c == '\n' ? ' ' : static_cast<char>(c);
    }
    return out;
}

// Returns the installed font of the family, or of the default when `family` is empty. When nothing
// fits, `offered` gets the family fontconfig would use instead, or is cleared if it has none; on
// success it is left untouched. Takes TextStackMutex, so the caller must not hold it.
std::optional<FontMatch> FindFont(const std::string& family, std::string* offered) {
    std::lock_guard<std::mutex> lock(TextStackMutex());
    if (!FcInit()) throw std::runtime_error("fontconfig cannot be set up");
    std::unique_ptr<FcPattern, void (*)(FcPattern*)> pattern(FcPatternCreate(), FcPatternDestroy);
    const std::string asked = family.empty() ? "sans-serif" : family;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(asked.c_str()));
    // Both substitutions have to come before FcFontMatch: the first applies the user's and the
    // system's configuration, the second fills in properties still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, void (*)(FcPattern*)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                           FcPatternDestroy);
    // Both pointers lead into `match`, which owns the strings, so they are copied out before it is
    // released.
    FcChar8* file = nullptr;
    FcChar8* first = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FAMILY, 0, &first) != FcResultMatch) {
        if (offered) offered->clear();
        return std::nullopt;
    }
    // fontconfig always offers something: the font counts only when one of its family names is the one asked for.
    FcChar8* name = nullptr;
    // A font can carry several family names, for instance in different languages, so each is
    // tried. With an empty `family` the first name is taken as it is.
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        const std::string n = reinterpret_cast<const char*>(name);
        if (family.empty() || SameFamily(n, family)) return FontMatch{n, fs::path(reinterpret_cast<const char*>(file))};
    }
    if (offered) *offered = reinterpret_cast<const char*>(first);
    return std::nullopt;
}

// Collects problems instead of stopping at the first, so that a user sees them together. The entry
// that comes back keeps the fallback for a field that was wrong, and an empty font_found when no
// font was found.
TitleEntry ReadTitle(const json& object, std::vector<TitleProblem>* problems) {
    TitleEntry t;
    if (!object.is_object()) {
        problems->push_back({"", "expected an object with the title's \"text\", got " + Describe(object)});
        return t;
    }
    static const char* const kKnown[] = {"text",          "font",   "size",         "color", "outline",
                                         "outline_color", "shadow", "shadow_color", "align"};
    // Unknown keys are told but do not stop the reading, so a misspelt field is reported next to
    // problems with the others.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find_if(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return it.key() == k; }) ==
            std::end(kKnown)) {
            problems->push_back({it.key(), "unknown field"});
        }
    }
    // Gives nothing both for a missing field and for one of the wrong type; only the wrong type
    // adds a problem here. A caller that needs the field must check for its absence itself, as is
    // done for "text".
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (!it->is_string()) {
            problems->push_back({key, "expected a string, got " + Describe(*it)});
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    // The limits are inclusive. A missing field gives the fallback silently; one that is not a
    // number or lies out of range gives it together with a problem, so the result is usable either
    // way.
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
            // The position in the table plus one is the ASS alignment: "top" is at index 7 and
            // becomes 8.
            t.align = static_cast<int32_t>(at - std::begin(kAlignNames)) + 1;
        }
    }
    if (std::optional<std::string> font = string("font")) {
        t.font = *font;
        if (t.font.empty()) problems->push_back({"font", "must not be empty (leave it out for the default font)"});
    }
    std::string offered;
    // Runs even when "font" is missing or empty, in which case it looks for the default font. The
    // style needs the family name found and the renderer its file, so both are kept.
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

// Writes the fields ReadTitle reads. A missing outline or shadow is read back as 0 and a missing
// font as the default, so those values are left out. The font found is not written; reading looks
// it up again.
json TitleToJson(const TitleEntry& t) {
    json j = {{"text", t.text}, {"size", t.size_px}, {"color", ColorText(t.color)}, {"align", AlignName(t.align)}};
    if (!t.font.empty()) j["font"] = t.font;
    if (t.outline_px > 0) j["outline"] = t.outline_px;
    if (t.outline_color != 0) j["outline_color"] = ColorText(t.outline_color);
    if (t.shadow_px > 0) j["shadow"] = t.shadow_px;
    if (t.shadow_color != 0) j["shadow_color"] = ColorText(t.shadow_color);
    return j;
}

// Gives width x height pixels of straight-alpha RGBA, row by row from the top. Throws if the size
// is not positive or libass fails. It takes TextStackMutex for the whole drawing.
std::vector<uint8_t> DrawTitle(const TitleEntry& t, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) throw std::runtime_error("a title needs a picture size");
    std::lock_guard<std::mutex> lock(TextStackMutex());
    ASS_Library* library = AssLibrary();
    std::unique_ptr<ASS_Renderer, AssRendererFree> renderer(ass_renderer_init(library));
    if (!renderer) throw std::runtime_error("libass cannot make a renderer");
    // The same size as the script's PlayRes, so one script unit is one pixel and nothing is
    // scaled.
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
    // Time 0 lies inside the script's only event. The list belongs to the renderer, so it has to
    // be blended before the renderer goes away. It can be null when nothing is visible, and the
    // picture then stays fully transparent.
    const ASS_Image* image = ass_render_frame(renderer.get(), track.get(), 0, &changed);
    // Transparent pixels carry the text's colour, so that scaling or chroma subsampling draws no dark fringe.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    // Only the colour bytes are set; alpha keeps the 0 from the vector's construction. The preset
    // colour does not tint the letters' soft edges, since Blend gives a pixel with alpha 0 no
    // weight.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<uint8_t>(t.color >> 16);
        rgba[i + 1] = static_cast<uint8_t>(t.color >> 8);
        rgba[i + 2] = static_cast<uint8_t>(t.color);
    }
    Blend(image, width, height, &rgba);
    return rgba;
}

// Gives each drawable title clip a fresh PNG and points its path there. Must not be called with
// TextStackMutex held, as DrawTitle takes it.
void MakeTitlePictures(VideoSection* video, ScratchFolder& scratch) {
    for (VideoClipEntry& e : video->clips) {
        if (!e.title) continue;
        // A clip with its own width uses its own width and height; otherwise the picture fills the
        // whole output.
        const int32_t width = e.width > 0 ? e.width : video->width;
        const int32_t height = e.width > 0 ? e.height : video->height;
        // Such an entry is passed over and its path left alone; ReadTitle reports empty text and
        // missing fonts where it reads them.
        if (e.title->text.empty() || e.title->font_found.empty() || width <= 0 || height <= 0) continue;
        const std::vector<uint8_t> rgba = DrawTitle(*e.title, width, height);
        e.path = scratch.NewFileName("title", ".png");
        WriteRgbaPng(e.path, width, height, rgba);
    }
}

}  // namespace tavlo::compose

namespace tavlo::compose {

namespace {

constexpr uintmax_t kMaxSubtitleFileBytes = 64u << 20;

// "00:01:02,345" (or with a full stop) as milliseconds.
std::optional<int64_t> SrtTime(const std::string& s) {
    int h = 0, m = 0, sec = 0, ms = 0, used = 0;
    char sep = 0;
    // The %n is not counted in the 5 results; it stores how many characters were read, so the next
    // check can refuse anything after the milliseconds.
    if (std::sscanf(s.c_str(), "%d:%d:%d%c%d%n", &h, &m, &sec, &sep, &ms, &used) != 5 || (sep != ',' && sep != '.'))
        return std::nullopt;
    // %d also takes a sign, hence the checks below 0. Hours have no upper limit here, while
    // minutes and seconds stop at 59.
    if (static_cast<size_t>(used) != s.size() || h < 0 || m < 0 || m > 59 || sec < 0 || sec > 59 || ms < 0 || ms > 999)
        return std::nullopt;
    // "00:01:02,345" is ((0 * 60 + 1) * 60 + 2) * 1000 + 345 = 62345.
    return ((static_cast<int64_t>(h) * 60 + m) * 60 + sec) * 1000 + ms;
}

std::string AssTime(int64_t ms) {
    char text[32];
    // The last digit is cut off, not rounded: 62345 ms becomes 6234 and prints as "0:01:02.34".
    // MakeSubtitleClips puts the exact times back after libass has read the script.
    const int64_t cs = ms / 10;  // ASS counts centiseconds
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", static_cast<long long>(cs / 360000),
                  static_cast<long long>(cs / 6000 % 60), static_cast<long long>(cs / 100 % 60),
                  static_cast<long long>(cs % 100));
    return text;
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An .srt cue's text as ASS event text: the tags subtitle files use (<i>,
// <b>, <u>, <font color>) become overrides, other tags are dropped, and
// everything else shows as written.
std::string SrtCueText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            // A "<" with no ">" after it is no tag; it falls through to the plain text below and
            // shows as written.
            const size_t close = text.find('>', i);
            if (close != std::string::npos) {
                const std::string tag = Lower(text.substr(i + 1, close - i - 1));
                if (tag == "i" || tag == "b" || tag == "u") out += "{\\" + tag + "1}";
                if (tag == "/i" || tag == "/b" || tag == "/u") out += "{\\" + tag.substr(1) + "0}";
                if (tag == "/font") out += "{\\c}";
                const size_t color = tag.find("color=");
                if (tag.rfind("font", 0) == 0 && color != std::string::npos) {
                    // Skips the six characters of "color=". Quotes are removed first, so both
                    // color="#ff0000" and color=#ff0000 leave the seven characters ParseColor
                    // takes. A colour by name fails there and adds no override.
                    std::string value = tag.substr(color + 6);
                    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
                    if (std::optional<uint32_t> c = ParseColor(value.substr(0, 7))) {
                        // An inline \c takes no alpha, so the two alpha digits are cut out:
                        // "&H000000FF" for red becomes "&H0000FF" and is closed with "&".
                        out += "{\\c" + AssColor(*c).substr(0, 2) + AssColor(*c).substr(4) + "&}";
                    }
                }
                i = close + 1;
                continue;
            }
        }
        // The search starts at i + 1, so a lone "<" at i does not find itself and the loop moves
        // on. Only these plain pieces go through AssText; the overrides added above must keep
        // their braces and backslashes.
        const size_t next = text.find('<', i + 1);
        out += AssText(text.substr(i, next == std::string::npos ? std::string::npos : next - i));
        i = next == std::string::npos ? text.size() : next;
    }
    return out;
}

// The .srt file `text` as an ASS script at width x height in `style`.
// Problems name the file's line.
// ASS counts centiseconds: `times` gets each cue's own milliseconds, for the events read from the script.
std::string SrtToAss(const std::string& text, const SubtitleSource& source, int32_t width, int32_t height,
                     std::vector<std::pair<int64_t, int64_t>>* times, std::vector<std::string>* problems) {
    TitleEntry style = source.style;
    // A negative margin means none was given, and a twentieth of the height is used: 54 pixels at
    // a height of 1080. The same margin applies to left, right and bottom or top.
    const double margin = source.margin_px >= 0 ? source.margin_px : height / 20.0;
    char head[512];
    std::snprintf(head, sizeof head,
                  "Style: Default,%s,%.3f,%s,%s,%s,%s,0,0,0,0,100,100,0,0,1,%.3f,%.3f,%d,%d,%d,%d,1\n",
                  style.font_found.c_str(), style.size_px, AssColor(style.color).c_str(), AssColor(style.color).c_str(),
                  AssColor(style.outline_color).c_str(), AssColor(style.shadow_color).c_str(), style.outline_px,
                  style.shadow_px, style.align, static_cast<int>(std::lround(margin)),
                  static_cast<int>(std::lround(margin)), static_cast<int>(std::lround(margin)));
    std::string script = "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) +
                         "\nPlayResY: " + std::to_string(height) +
                         "\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
                         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
                         "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n" +
                         std::string(head) +
                         "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                         "Text\n";
    std::vector<std::string> lines;
    {
        // A UTF-8 byte order mark at the start is skipped, or it would stick to the first line.
        size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // The test uses <= so that the text after the last line break is added too, even if empty;
        // `at` then passes size() and the loop ends.
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            at = end + 1;
        }
    }
    size_t i = 0;
    while (i < lines.size()) {
        while (i < lines.size() && lines[i].find_first_not_of(" \t") == std::string::npos) ++i;
        // Only blank lines were left, so the file ends properly here.
        if (i == lines.size()) break;
        // The number line is optional, and its content is not checked. If the file ends right
        // after it, `line` below is empty and the cue is reported as lacking its times.
        if (lines[i].find("-->") == std::string::npos) ++i;  // the cue's number
        const size_t timing = i;
        const std::string line = i < lines.size() ? lines[i] : "";
        const size_t arrow = line.find("-->");
        std::optional<int64_t> from, to;
        if (arrow != std::string::npos) {
            auto trim = [](std::string s) {
                s.erase(0, s.find_first_not_of(" \t"));
                s.erase(s.find_last_not_of(" \t") + 1);
                return s.substr(0, s.find(' '));  // position words after the time are ignored
            };
            from = SrtTime(trim(line.substr(0, arrow)));
            to = SrtTime(trim(line.substr(arrow + 3)));
        }
        if (!from || !to) {
            problems->push_back("line " + std::to_string(timing + 1) +
                                ": expected a cue's times as 00:00:01,000 --> 00:00:02,500, got \"" +
                                ShortText(line, 40) + "\"");
            // One bad cue gives up the whole file. The empty script is no sign by itself; the
            // caller must look at `problems`.
            return "";
        }
        // Equal times pass; MakeSubtitleClips later skips an event that has no duration.
        if (*to < *from) {
            problems->push_back("line " + std::to_string(timing + 1) + ": the cue ends before it starts");
            return "";
        }
        std::string cue;
        // The cue runs to the next blank line or the end of the file. Its lines are joined with
        // \n, which AssText turns into \N, so the Dialogue entry stays on one line.
        for (++i; i < lines.size() && lines[i].find_first_not_of(" \t") != std::string::npos; ++i) {
            cue += (cue.empty() ? "" : "\n") + lines[i];
        }
        script += "Dialogue: 0," + AssTime(*from) + "," + AssTime(*to) + ",Default,,0,0,0,," + SrtCueText(cue) + "\n";
        // Added together with its Dialogue line, so entry k of `times` belongs to event k of the
        // script.
        times->push_back({*from, *to});
    }
    return script;
}

// `why` is set only on failure and is the one sign of it, since an empty file also returns an
// empty string.
std::string ReadWhole(const fs::path& file, std::string* why) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        *why = "cannot read " + file.string() + ": " + ec.message();
        return "";
    }
    if (size > kMaxSubtitleFileBytes) {
        *why = file.string() + " is larger than a subtitles file can be (64 MiB)";
        return "";
    }
    std::FILE* in = std::fopen(file.string().c_str(), "rb");
    if (!in) {
        *why = "cannot open " + file.string();
        return "";
    }
    std::string text(static_cast<size_t>(size), '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), in);
    std::fclose(in);
    // Keeps just what was really read, in case the file became shorter after its size was taken.
    text.resize(got);
    return text;
}

// Frame k of a rate num/den starts at floor(k × 1000 × den / num) ms: the
// event [start, end) shows on frame k exactly when that time lies in it.
int64_t FrameTime_ms(int64_t k, const FrameRate& rate) { return k * 1000 * rate.den / rate.num; }
// The first frame whose time is at or after `ms`.
int64_t FirstFrameFrom(int64_t ms, const FrameRate& rate) {
    const int64_t n = ms * rate.num, d = 1000 * rate.den;
    // Rounds ms * num / (1000 * den) up, which matches the rounding down in FrameTime_ms: at
    // 30000/1001, 33 ms gives frame 1 but 34 ms gives frame 2. Times at or before 0 give frame 0.
    return n <= 0 ? 0 : (n + d - 1) / d;
}

}  // namespace

// Reads a subtitle style by adding subtitle defaults to a copy of the object and passing it to
// ReadTitle. A null `style` is allowed and gives the defaults.
SubtitleSource ReadSubtitleStyle(const json* style, std::vector<TitleProblem>* problems) {
    SubtitleSource s;
    json object = style ? *style : json::object();
    if (style && !style->is_object()) {
        problems->push_back({"", "expected an object, got " + Describe(*style)});
        object = json::object();
    }
    if (object.contains("text")) problems->push_back({"text", "unknown field (the text is the file's)"});
    if (object.contains("margin")) {
        const json& m = object["margin"];
        if (!m.is_number() || m.get<double>() < 0 || m.get<double>() > 4096) {
            problems->push_back({"margin", "must be between 0 and 4096, got " + Describe(m)});
        } else {
            s.margin_px = m.get<double>();
        }
        // Removed once read, because ReadTitle does not know "margin" and would report it as an
        // unknown field.
        object.erase("margin");
    }
    // ReadTitle insists on a text, so a placeholder stands in for it; SubtitleStyleToJson takes it
    // out again. This has to come after the check above, which reports a text the user gave.
    object["text"] = "-";
    if (!object.contains("align")) object["align"] = "bottom";
    if (!object.contains("outline")) object["outline"] = 2;
    s.style = ReadTitle(object, problems);
    return s;
}

json SubtitleStyleToJson(const SubtitleSource& source) {
    json j = TitleToJson(source.style);
    j.erase("text");
    // Written even when 0, unlike in TitleToJson: ReadSubtitleStyle would read a missing outline
    // as 2.
    j["outline"] = source.style.outline_px;
    if (source.margin_px >= 0) j["margin"] = source.margin_px;
    return j;
}

// Appends clips for each subtitles track to the end of video->clips and records their indices in
// the track. A track with a problem is reported and skipped, and the others go on. Calling it
// again would add the clips a second time; RedrawSubtitleClips removes the old ones first.
void MakeSubtitleClips(VideoSection* video, ScratchFolder& scratch, std::vector<Problem>* problems) {
    const FrameRate rate = video->frame_rate;
    for (size_t k = 0; k < video->tracks.size(); ++k) {
        TrackEntry& track = video->tracks[k];
        if (!track.subtitles) continue;
        SubtitleSource& source = *track.subtitles;
        const std::string field = MemberPath(track.field, "subtitles");
        auto problem = [&](const std::string& message) { problems->push_back({track.line, field, message}); };
        if (rate.IsFromSource() || rate.num <= 0 || rate.den <= 0) {
            problem("a subtitles track needs the output's frame rate: give video.frame_rate");
            continue;
        }
        if (source.style.font_found.empty()) continue;  // its style's problem is told
        std::string why;
        const std::string text = ReadWhole(source.file, &why);
        if (!why.empty()) {
            problem(why);
            continue;
        }
        const std::string ext = Lower(source.file.extension().string());
        std::vector<std::string> srt_problems;
        std::vector<std::pair<int64_t, int64_t>> srt_times;
        const bool srt = ext == ".srt";
        // Only .srt is converted. Any other file goes to libass as it is and brings its own
        // styles; source.style then gives just the fallback font and the colour under transparent
        // pixels.
        const std::string script =
            srt ? SrtToAss(text, source, video->width, video->height, &srt_times, &srt_problems) : text;
        for (const std::string& p : srt_problems) problem(source.path_text + ": " + p);
        if (!srt_problems.empty()) continue;

        // Held to the end of this track's turn, so nothing below may call FindFont or DrawTitle.
        std::lock_guard<std::mutex> lock(TextStackMutex());
        ASS_Library* library = AssLibrary();
        std::unique_ptr<ASS_Track, AssTrackFree> ass(
            ass_read_memory(library, const_cast<char*>(script.data()), script.size(), nullptr));
        if (!ass) {
            problem("libass cannot read " + source.file.string());
            continue;
        }
        std::unique_ptr<ASS_Renderer, AssRendererFree> renderer(ass_renderer_init(library));
        if (!renderer) throw std::runtime_error("libass cannot make a renderer");
        ass_set_frame_size(renderer.get(), video->width, video->height);
        ass_set_storage_size(renderer.get(), video->width, video->height);
        ass_set_shaper(renderer.get(), ASS_SHAPING_COMPLEX);
        ass_set_fonts(renderer.get(), source.style.font_file.string().c_str(), "sans-serif",
                      ASS_FONTPROVIDER_FONTCONFIG, nullptr, 1);
        // Restores the milliseconds AssTime cut off. The counts must agree, or the times could
        // land on the wrong events; if they differ, the centisecond times stay.
        if (srt && static_cast<size_t>(ass->n_events) == srt_times.size()) {
            for (int e = 0; e < ass->n_events; ++e) {
                ass->events[e].Start = srt_times[static_cast<size_t>(e)].first;
                ass->events[e].Duration =
                    srt_times[static_cast<size_t>(e)].second - srt_times[static_cast<size_t>(e)].first;
            }
        }
        source.events = static_cast<size_t>(ass->n_events);
        // The frames on which some event shows, as sorted, merged runs.
        std::vector<std::pair<int64_t, int64_t>> runs;
        for (int e = 0; e < ass->n_events; ++e) {
            const ASS_Event& ev = ass->events[e];
            if (ev.Duration <= 0) continue;
            // The end is exclusive. At 25 frames per second, 1000 to 2500 ms covers frames 25 to
            // 62, so `to` is 63. An event from 1010 to 1030 ms gives 26 for both and shows on no
            // frame.
            const int64_t from = FirstFrameFrom(ev.Start, rate), to = FirstFrameFrom(ev.Start + ev.Duration, rate);
            if (to > from) runs.push_back({from, to});
        }
        std::sort(runs.begin(), runs.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& r : runs) {
            // Runs that overlap or just touch become one, [25, 63) and [63, 80) giving [25, 80),
            // so a frame is rendered once however many events share it.
            if (!merged.empty() && r.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, r.second);
            } else {
                merged.push_back(r);
            }
        }
        // One still for each stretch of frames whose drawing does not change.
        struct Still {
            int64_t from = 0, to = 0;
            int32_t x = 0, y = 0, width = 0, height = 0;
            fs::path file;
        };
        std::vector<Still> stills;
        for (const auto& [from, to] : merged) {
            // True while the last still can be extended. It starts false for each run, so a still
            // does not reach across a gap in which nothing shows.
            bool open = false;
            for (int64_t f = from; f < to; ++f) {
                int changed = 0;
                const ASS_Image* image = ass_render_frame(renderer.get(), ass.get(), FrameTime_ms(f, rate), &changed);
                // libass sets `changed` to 0 when the drawing equals the one of the previous call.
                // The still then grows by a frame and no new picture is written.
                if (open && changed == 0) {
                    stills.back().to = f + 1;
                    continue;
                }
                open = false;
                if (!image) continue;
                // The drawing's bounds, on even pixels as a clip's place is.
                int x0 = video->width, y0 = video->height, x1 = 0, y1 = 0;
                for (const ASS_Image* i = image; i; i = i->next) {
                    if (i->w <= 0 || i->h <= 0) continue;
                    x0 = std::min(x0, i->dst_x);
                    y0 = std::min(y0, i->dst_y);
                    x1 = std::max(x1, i->dst_x + i->w);
                    y1 = std::max(y1, i->dst_y + i->h);
                }
                // Clearing the lowest bit rounds the left and top down to even, and odd right and
                // bottom edges go up by one: 101 to 253 becomes 100 to 254. Clamping to the
                // picture cuts off what hangs over its edges.
                x0 = std::max(0, x0) & ~1;
                y0 = std::max(0, y0) & ~1;
                x1 = std::min(video->width, x1 + (x1 & 1));
                y1 = std::min(video->height, y1 + (y1 & 1));
                if (x1 <= x0 || y1 <= y0) continue;
                Still s{f, f + 1, x0, y0, x1 - x0, y1 - y0, scratch.NewFileName("subtitle", ".png")};
                std::vector<uint8_t> rgba(static_cast<size_t>(s.width) * s.height * 4);
                for (size_t i = 0; i < rgba.size(); i += 4) {
                    rgba[i] = static_cast<uint8_t>(source.style.color >> 16);
                    rgba[i + 1] = static_cast<uint8_t>(source.style.color >> 8);
                    rgba[i + 2] = static_cast<uint8_t>(source.style.color);
                }
                // Shifted into the still's own frame.
                std::vector<ASS_Image> moved;
                for (const ASS_Image* i = image; i; i = i->next) {
                    // Copies the list entries so the shift leaves libass's own list alone. The
                    // bitmaps are still the renderer's and last only until the next
                    // ass_render_frame, so they are blended within this turn.
                    moved.push_back(*i);
                    moved.back().dst_x -= x0;
                    moved.back().dst_y -= y0;
                }
                // Linked only after the vector is full, since its growth moves the elements and
                // would leave earlier pointers dangling.
                for (size_t i = 0; i < moved.size(); ++i)
                    moved[i].next = i + 1 < moved.size() ? &moved[i + 1] : nullptr;
                Blend(moved.empty() ? nullptr : &moved[0], s.width, s.height, &rgba);
                WriteRgbaPng(s.file, s.width, s.height, rgba);
                stills.push_back(std::move(s));
                open = true;
            }
        }
        const std::string name = source.file.filename().string();
        for (size_t i = 0; i < stills.size(); ++i) {
            const Still& s = stills[i];
            VideoClipEntry e;
            e.field = field;
            e.line = track.line;
            e.path_text = "(subtitles: " + ShortText(name, 10) + ")";
            e.path = s.file;
            // Frame numbers become seconds: frames 25 up to 63 at 25 per second last from 1.0 s to
            // 2.52 s.
            e.times.start_s = static_cast<double>(s.from) * rate.den / rate.num;
            e.times.end_s = static_cast<double>(s.to) * rate.den / rate.num;
            e.x = s.x;
            e.y = s.y;
            e.width = s.width;
            e.height = s.height;
            e.track = k;
            // The size before push_back is the index the new clip is about to get, so this line
            // must come first.
            track.clips.push_back(video->clips.size());
            video->clips.push_back(std::move(e));
        }
    }
}

// Draws the subtitles anew, for instance after their style has changed. It relies on subtitle
// clips lying together at the end of video->clips, as MakeSubtitleClips leaves them when nothing
// is appended later.
void RedrawSubtitleClips(VideoSection* video, ScratchFolder& scratch, std::vector<Problem>* problems) {
    size_t first = video->clips.size();
    for (TrackEntry& track : video->tracks) {
        if (!track.subtitles) continue;
        // Finds the lowest index any subtitles track uses: with clips 0 to 4 from elsewhere and 5
        // to 9 from subtitles, `first` is 5.
        for (size_t i : track.clips) first = std::min(first, i);
        track.clips.clear();
    }
    if (first == video->clips.size()) return;
    // Cuts off everything from `first` on, whichever track it belongs to. Clips before it keep
    // their indices, so the lists of the other tracks stay valid.
    video->clips.resize(first);
    MakeSubtitleClips(video, scratch, problems);
}

}  // namespace tavlo::compose
