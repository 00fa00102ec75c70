// Text titles: a clip that shows a line or a few lines of text instead of a
// source file. The text is laid out and drawn by libass (HarfBuzz shapes
// it, so right-to-left scripts and combining marks come out as they
// should; fontconfig finds the font) once per clip, into a still picture
// with alpha in the document's private folder. That still then plays like
// any still with alpha: its matte gives the transparency, and the clip's
// rect, opacity and fades apply as to any clip.
#ifndef TAVLO_COMPOSE_TITLE_PICTURE_H
#define TAVLO_COMPOSE_TITLE_PICTURE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavlo::compose {

class ScratchFolder;
struct VideoSection;

// The generator_kind of an OpenTimelineIO GeneratorReference that is a
// title; its parameters are the title object of the timeline file.
inline constexpr const char* kTitleGeneratorKind = "tavlo.title";

struct TitleEntry {
    std::string text;                 // UTF-8; "\n" breaks a line
    std::string font;                 // the family asked for; "" the default sans-serif
    std::string font_found;           // the family fontconfig matched
    std::filesystem::path font_file;  // and its file
    double size_px = 48;              // the line's height in picture pixels, as libass sizes a font
    uint32_t color = 0xffffff;        // 0xRRGGBB
    double outline_px = 0;            // border around each glyph
    uint32_t outline_color = 0x000000;
    double shadow_px = 0;  // offset of the shadow, right and down
    uint32_t shadow_color = 0x000000;
    int32_t align = 5;  // as a numeric keypad: 7 8 9 top, 4 5 6 middle, 1 2 3 bottom
};

// One problem of a title object: the field below `title` ("size", or "" for
// the object itself) and what is wrong.
struct TitleProblem {
    std::string field;
    std::string message;
};

// Reads a `title` object as the timeline file writes it, and finds its font.
// Every problem is appended to `problems`; the title is still returned with
// the bad fields at their defaults.
TitleEntry ReadTitle(const nlohmann::json& object, std::vector<TitleProblem>* problems);
// The object ReadTitle reads back into the same title.
nlohmann::json TitleToJson(const TitleEntry& title);

// The alignment words: "top-left", "top", ..., "center", ..., "bottom-right".
const char* AlignName(int32_t align);

// The title's text cut to `max_chars` characters (not bytes), "..." added when cut.
std::string ShortText(const std::string& text, size_t max_chars);

// The font fontconfig picks for `family`: nothing, with `offered` set to
// the family it would fall back to, when no installed font has that family.
struct FontMatch {
    std::string family;
    std::filesystem::path file;
};
std::optional<FontMatch> FindFont(const std::string& family, std::string* offered);

// The title drawn over a transparent `width` x `height` picture: RGBA, not
// premultiplied, rows top first. Throws std::runtime_error when libass fails.
std::vector<uint8_t> DrawTitle(const TitleEntry& title, int32_t width, int32_t height);

// Draws every title clip of `video` at the size it is shown (its rect, or
// the whole frame) into `scratch` as a PNG with alpha, and points the clip
// at it. Throws std::runtime_error when a picture cannot be made.
void MakeTitlePictures(VideoSection* video, ScratchFolder& scratch);

// A video track of burnt-in subtitles: an .srt file drawn in `style`, or an
// .ass/.ssa file in its own styles. Its clips are made by
// MakeSubtitleClips: one still with alpha for each stretch of frames over
// which the drawing does not change.
struct SubtitleSource {
    std::string path_text;       // as written
    std::filesystem::path file;  // resolved
    TitleEntry style;            // .srt: the text's look (its text unused)
    double margin_px = -1;       // .srt: from the picture's edge; below 0: a twentieth of the height
    size_t events = 0;           // set by MakeSubtitleClips
};

// Reads a subtitles track's `style` object: the fields of a title but its
// text, and `margin`. Problems as ReadTitle's.
SubtitleSource ReadSubtitleStyle(const nlohmann::json* style, std::vector<TitleProblem>* problems);
// The style object ReadSubtitleStyle reads back into the same style.
nlohmann::json SubtitleStyleToJson(const SubtitleSource& source);

// Adds the clips of every subtitles track of `video` (tracks[k].subtitles)
// at the section's size and frame rate, pictures into `scratch`. Each
// problem of a file (one it cannot read, a malformed time) is appended with
// the track's field.
struct Problem;
void MakeSubtitleClips(VideoSection* video, ScratchFolder& scratch, std::vector<Problem>* problems);
// The same after the section's size or rate changed: the clips made before
// (the last of the section's list) are dropped and made again.
void RedrawSubtitleClips(VideoSection* video, ScratchFolder& scratch, std::vector<Problem>* problems);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_TITLE_PICTURE_H
