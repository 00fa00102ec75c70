/*
 * Turns the encoder settings a caller asks for into one checked Encoding, or throws a single
 * InvalidRequest that lists the problems found. ResolveEncoding drives it: a named preset fills
 * the gaps in what was asked, then static tables of encoders, joined with what the linked
 * libavcodec really offers, decide codec, pixel format, quality, speed preset and key frame
 * spacing. The helpers above it look up those tables and word the messages. The tables are built
 * once and not changed, so pointers into them stay valid. ParseBitrate, GivenSettings and the
 * colour functions keep no state between calls; SourcesColour is the one that opens media files.
 */
#include "compose/encoding.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "compose/errors.h"

namespace tavlo::compose {

namespace {

// One encoder of libavcodec and what it takes. The containers are those
// this libavformat writes the codec into without an experimental flag.
struct VideoEncoderInfo {
    const char* codec;                      // our name
    const char* encoder;                    // libavcodec's
    const char* label;                      // for messages
    // The CRF range is inclusive at both ends, and crf_default is used when neither a CRF nor a
    // bit rate was given.
    int32_t crf_min, crf_max, crf_default;  // crf_max < 0: no constant-quality mode
    // Whether a target bit rate may be given. ProRes has neither this nor a CRF, so its profile
    // alone sets the quality.
    bool bitrate;
    std::vector<const char*> presets;  // named presets; empty: the numbers preset_min to preset_max
    int32_t preset_min, preset_max;    // both 0 without a preset
    // An empty string where the encoder has no presets. ResolveEncoding copies it into the result
    // unchanged when no preset was asked for, so it must be a value the encoder accepts.
    const char* preset_default;
    std::vector<const char*> containers;
};

const std::vector<const char*> kX26xPresets = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                               "medium",    "slow",      "slower",   "veryslow", "placebo"};
// ProRes profiles travel through the same preset field as the x264 speed names. The last two need
// yuv444p10le and the other four yuv422p10le, which ResolveEncoding enforces.
const std::vector<const char*> kProresProfiles = {"proxy", "lt", "standard", "hq", "4444", "4444xq"};

// In the order the encoders are preferred for a codec.
const std::vector<VideoEncoderInfo>& VideoEncoders() {
    // Built on the first call and kept for the life of the program, which is why FindVideoEncoder
    // may hand out pointers to rows. A new codec also needs its name in kVideoCodecNames, or
    // ResolveEncoding rejects it before looking here. AV1 has two rows, with different CRF
    // defaults and preset ranges, so the valid numbers depend on which library is present.
    static const std::vector<VideoEncoderInfo> table = {
        {"h264", "libx264", "H.264", 0, 51, 20, true, kX26xPresets, 0, 0, "veryfast", {"mp4", "mov", "matroska"}},
        {"hevc", "libx265", "HEVC", 0, 51, 24, true, kX26xPresets, 0, 0, "veryfast", {"mp4", "mov", "matroska"}},
        {"prores", "prores_ks", "ProRes", 0, -1, 0, false, kProresProfiles, 0, 0, "hq", {"mov", "matroska"}},
        {"vp9", "libvpx-vp9", "VP9", 0, 63, 32, true, {}, 0, 8, "4", {"mp4", "matroska", "webm"}},
        {"av1", "libsvtav1", "AV1", 0, 63, 35, true, {}, 0, 13, "8", {"mp4", "matroska", "webm"}},
        {"av1", "libaom-av1", "AV1", 0, 63, 32, true, {}, 0, 8, "6", {"mp4", "matroska", "webm"}},
        {"mpeg4", "mpeg4", "MPEG-4 Part 2", 0, -1, 0, true, {}, 0, 0, "", {"mp4", "mov", "matroska"}},
    };
    return table;
}

// The audio counterpart, without CRF or presets. A false bitrate marks a lossless codec, and the
// message for a bit rate given to one says so.
struct AudioEncoderInfo {
    const char* codec;
    const char* encoder;
    const char* label;
    bool bitrate;
    std::vector<const char*> containers;
};

const std::vector<AudioEncoderInfo>& AudioEncoders() {
    // One row for each codec, so unlike AV1 video there is no second encoder to try. The names
    // must match kAudioCodecNames, which is what the error message offers.
    static const std::vector<AudioEncoderInfo> table = {
        {"aac", "aac", "AAC", true, {"mp4", "mov", "matroska"}},
        {"opus", "libopus", "Opus", true, {"mp4", "matroska", "webm"}},
        {"flac", "flac", "FLAC", false, {"matroska"}},
        {"pcm", "pcm_s16le", "16-bit PCM", false, {"mov", "matroska"}},
    };
    return table;
}

// The pieces of a render are QuickTime files (encoded_pieces.h).
const std::vector<const char*> kPieceCodecs = {"h264", "hevc", "prores", "mpeg4"};

// The formats a caller may ask for by name, whatever else an encoder supports. ResolveEncoding and
// PixelFormatsOf tell 10-bit formats by the "10" in the name, so a new entry must keep that
// pattern.
const std::vector<const char*> kPixelFormats = {"yuv420p",     "yuv420p10le", "yuv422p",
                                                "yuv422p10le", "yuv444p",     "yuv444p10le"};

// The comparison goes through std::string because comparing two const char* would compare
// addresses, not text.
bool Has(const std::vector<const char*>& list, const std::string& s) {
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return s == e; });
}

std::string List(const std::vector<std::string>& items) {
    std::string s;
    // Joins for a sentence: one item stands alone, two give "mov or matroska", three give "mp4,
    // mov or matroska". An empty list gives an empty string.
    for (size_t i = 0; i < items.size(); ++i) s += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return s;
}

std::string List(const std::vector<const char*>& items) {
    return List(std::vector<std::string>(items.begin(), items.end()));
}

std::string Extension(const std::string& container) {
    // Matroska is the one container whose name is not also its file extension.
    if (container == "matroska") return ".mkv";
    return "." + container;
}

std::string Extensions(const std::vector<const char*>& containers) {
    std::vector<std::string> e;
    for (const char* c : containers) e.push_back(Extension(c));
    return List(e);
}

// The names a caller may use, kept apart from the encoder table so that an unknown name and a
// known codec missing from this libavcodec get different messages.
const std::vector<std::string> kVideoCodecNames = {"h264", "hevc", "prores", "vp9", "av1", "mpeg4"};
const std::vector<std::string> kAudioCodecNames = {"aac", "opus", "flac", "pcm"};

bool Known(const std::vector<std::string>& names, const std::string& s) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

// The first encoder of `codec` this libavcodec has, or null.
const VideoEncoderInfo* FindVideoEncoder(const std::string& codec) {
    for (const VideoEncoderInfo& e : VideoEncoders()) {
        // The presence check happens at run time, so with no libsvtav1 in the library "av1" falls
        // through to the libaom-av1 row. The returned row also brings that encoder's own limits.
        if (codec == e.codec && avcodec_find_encoder_by_name(e.encoder)) return &e;
    }
    return nullptr;
}

std::string Libraries(const std::string& codec) {
    std::vector<std::string> names;
    for (const VideoEncoderInfo& e : VideoEncoders()) {
        // Lists the candidates whether or not they are present, because the caller uses it to say
        // what is lacking: "av1" gives "libsvtav1 or libaom-av1".
        if (codec == e.codec) names.push_back(e.encoder);
    }
    return List(names);
}

bool TakesPixelFormat(const AVCodec* codec, AVPixelFormat format) {
    // An encoder that publishes no format list is taken to accept plain yuv420p and nothing else.
    // Where there is a list, it ends with AV_PIX_FMT_NONE, so an unknown name, which
    // av_get_pix_fmt turns into that value, is not matched.
    if (!codec->pix_fmts) return format == AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == format) return true;
    }
    return false;
}

std::vector<std::string> PixelFormatsOf(const AVCodec* codec) {
    std::vector<std::string> names;
    for (const char* f : kPixelFormats) {
        // Follows the order of kPixelFormats, not the encoder's, and leaves out formats a caller
        // could not ask for anyway.
        if (TakesPixelFormat(codec, av_get_pix_fmt(f))) names.push_back(f);
    }
    return names;
}

// What a named preset sets, for `container`.
EncoderSettings PresetSettings(const std::string& name, const std::string& container) {
    EncoderSettings s;
    const bool webm = container == "webm";
    if (name == "web") {
        s.video_codec = webm ? "vp9" : "h264";
        s.crf = webm ? 33 : 23;
        s.preset = webm ? "4" : "medium";
        s.pixel_format = "yuv420p";
        s.audio_codec = webm ? "opus" : "aac";
        s.audio_bitrate = "128k";
    } else if (name == "archive") {
        s.video_codec = webm ? "av1" : "hevc";
        s.crf = webm ? 24 : 18;
        // For webm the codec is AV1, and preset 6 and CRF 24 lie within the ranges of both AV1
        // encoders, so the choice holds whichever one FindVideoEncoder picks.
        s.preset = webm ? "6" : "slow";
        s.pixel_format = "yuv420p10le";
        // Lossless audio where the container table allows it: FLAC goes only in Matroska and PCM
        // also in mov. The others get a lossy codec at a high bit rate.
        if (container == "matroska") {
            s.audio_codec = "flac";
        } else if (container == "mov") {
            s.audio_codec = "pcm";
        } else {
            s.audio_codec = webm ? "opus" : "aac";
            s.audio_bitrate = webm ? "192k" : "256k";
        }
    } else if (name == "edit") {
        // Does not look at the container. With mp4 or webm the ProRes and PCM chosen here fail the
        // container checks in ResolveEncoding, unless the caller asked for other codecs. No CRF is
        // set because ProRes has no such mode.
        s.video_codec = "prores";
        s.preset = "hq";
        s.pixel_format = "yuv422p10le";
        s.audio_codec = "pcm";
    }
    // An unknown name gives empty settings without an error, so ResolveEncoding checks the name
    // before calling.
    return s;
}

// `asked` over the preset's: the preset's video choices hold only for its
// own codec, its audio bit rate only for its own audio codec.
EncoderSettings WithPreset(const EncoderSettings& asked, const EncoderSettings& preset) {
    EncoderSettings s = asked;
    // Naming the preset's own codec counts the same as leaving the codec out. "archive" with
    // "h264" in mp4 keeps only the codec asked for: the CRF 18, "slow" and 10-bit choices were
    // meant for HEVC and are dropped.
    const bool own_video = asked.video_codec.empty() || asked.video_codec == preset.video_codec;
    const bool own_audio = asked.audio_codec.empty() || asked.audio_codec == preset.audio_codec;
    if (s.video_codec.empty()) s.video_codec = preset.video_codec;
    if (own_video) {
        // A bit rate asked for displaces the preset's CRF. Without this test "web" with "5M" would
        // carry both, and ResolveEncoding would reject the pair although the caller gave only one.
        if (!asked.crf && asked.bitrate.empty()) s.crf = preset.crf;
        if (s.preset.empty()) s.preset = preset.preset;
        // A ProRes 4444 profile asked over the preset's brings its own pixel format.
        const bool own_profile = preset.video_codec == "prores" && (asked.preset == "4444" || asked.preset == "4444xq");
        // With "edit" and profile "4444" the format stays empty here, and ResolveEncoding then
        // picks yuv444p10le. Filling in the preset's yuv422p10le would make profile and format
        // contradict each other.
        if (s.pixel_format.empty() && !own_profile) s.pixel_format = preset.pixel_format;
    }
    if (s.audio_codec.empty()) s.audio_codec = preset.audio_codec;
    // "web" in mp4 with "opus" asked for does not take over the 128k meant for AAC, so the audio
    // bit rate stays unset.
    if (own_audio && s.audio_bitrate.empty()) s.audio_bitrate = preset.audio_bitrate;
    return s;
}

// Lets the caller translate a setting's key into the name its own users know, so messages speak
// their terms. Without a translator the key itself is shown.
std::string Key(SettingName name, const std::string& key) { return name ? name(key) : key; }

}  // namespace

std::vector<std::string> GivenSettings(const EncoderSettings& s, SettingName name) {
    std::vector<std::string> given;
    // Reports whether a setting was given, not whether it is valid. The optional fields are tested
    // with has_value, so an explicit CRF of 0 still counts.
    auto add = [&](bool set, const char* key) {
        if (set) given.push_back(Key(name, key));
    };
    add(!s.preset_name.empty(), "preset_name");
    add(!s.video_codec.empty(), "video_codec");
    add(s.crf.has_value(), "crf");
    add(!s.bitrate.empty(), "bitrate");
    add(!s.preset.empty(), "preset");
    add(s.keyframe_interval_frames.has_value(), "keyframe_interval");
    add(!s.pixel_format.empty(), "pixel_format");
    add(!s.audio_codec.empty(), "audio_codec");
    add(!s.audio_bitrate.empty(), "audio_bitrate");
    return given;
}

std::optional<int64_t> ParseBitrate(const std::string& text) {
    // find_first_not_of returns npos when the text is nothing but digits, and min turns that into
    // the full length. "2.5M" splits into "2.5" and "M". A sign, a space or an exponent lands in
    // the suffix and is refused there.
    const size_t digits = std::min(text.size(), text.find_first_not_of("0123456789."));
    const std::string suffix = text.substr(digits);
    double scale = 1;
    if (suffix == "k" || suffix == "K") {
        scale = 1e3;
    } else if (suffix == "M") {
        scale = 1e6;
    } else if (suffix == "G") {
        scale = 1e9;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    double v = 0;
    // Not the C locale's strtod: "2.5M" reads alike whatever locale a host set.
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + digits, v);
    // The parse must use up the whole number part: for "1.2.3k" from_chars stops after "1.2", so
    // the text is rejected instead of being read as 1.2k.
    if (digits == 0 || r.ec != std::errc() || r.ptr != text.data() + digits) return std::nullopt;
    v *= scale;
    // The range is checked after scaling, so "0.5" fails while "0.5k" gives 500, and "1000G" is
    // the largest value taken. It also keeps the cast to int64_t below from overflowing.
    if (!std::isfinite(v) || v < 1 || v > 1e12) return std::nullopt;
    return static_cast<int64_t>(v + 0.5);
}

std::string ColourTags::Text() const {
    // libavutil returns null for a value it has no name for, and building a std::string from null
    // is undefined, hence the "?" in its place.
    const char* p = av_color_primaries_name(static_cast<AVColorPrimaries>(primaries));
    const char* t = av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(transfer));
    const char* m = av_color_space_name(static_cast<AVColorSpace>(matrix));
    return std::string(p ? p : "?") + "/" + (t ? t : "?") + "/" + (m ? m : "?");
}

ColourTags ColourTagsFor(int32_t width, int32_t height) {
    // Guesses from the picture size. 1280x720 gets BT.709, and so does an upright 720x1280 because
    // of its height; 720x576 gets the 625-line tags; 720x480 and 640x360 get SMPTE 170M. The order
    // matters: the height test for 576 is reached only by pictures at most 1024 wide.
    if (width > 1024 || height > 576) return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709};
    if (height == 576 || height == 288) return {AVCOL_PRI_BT470BG, AVCOL_TRC_BT709, AVCOL_SPC_BT470BG};
    return {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M};
}

std::optional<ColourTags> SourcesColour(const std::vector<std::filesystem::path>& files,
                                        const std::vector<int32_t>& tracks) {
    std::vector<std::pair<std::filesystem::path, int32_t>> sources;
    for (size_t i = 0; i < files.size(); ++i) {
        // The tracks list may be shorter than the files list; a file without an entry uses track
        // 0.
        const std::pair<std::filesystem::path, int32_t> s{files[i], i < tracks.size() ? tracks[i] : 0};
        // A file used many times is opened once and counts once towards the limit, while two
        // tracks of one file count separately. The limit is applied here, before any file is
        // opened, so a long list costs no probing.
        if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
        if (sources.size() > kMaxColourSources) return std::nullopt;
    }
    std::optional<ColourTags> agreed;
    for (const auto& [file, track] : sources) {
        AVFormatContext* fmt = nullptr;
        AVDictionary* options = nullptr;
        // Restricts libavformat to local files, so an input that refers to other resources, as a
        // playlist does, cannot make it open a network address. The "file:" prefix below keeps a
        // path containing a colon from being read as a protocol.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + file.string();
        const int opened = avformat_open_input(&fmt, url.c_str(), nullptr, &options);
        // avformat_open_input leaves the options it did not use in the dictionary, so it must be
        // freed on success and failure alike. On failure the context has already been freed and
        // the file is simply passed over.
        av_dict_free(&options);
        if (opened < 0) continue;
        // Some containers leave the tags to the codec's headers, which probing reads.
        if (avformat_find_stream_info(fmt, nullptr) >= 0) {
            const AVStream* st = nullptr;
            // The track is an index over the file's streams of every kind. If it is out of range
            // or not video, as when stream 0 is audio, the loop below takes the first video stream
            // that is not cover art.
            if (track >= 0 && static_cast<unsigned>(track) < fmt->nb_streams &&
                fmt->streams[track]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                st = fmt->streams[track];
            for (unsigned i = 0; !st && i < fmt->nb_streams; ++i) {
                if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                    st = fmt->streams[i];
            }
            const AVCodecParameters* par = st ? st->codecpar : nullptr;
            // The matrix decides whether a stream has a say. Untagged and RGB streams are skipped,
            // so they neither set the result nor break an agreement among the others.
            if (par && par->color_space != AVCOL_SPC_UNSPECIFIED && par->color_space != AVCOL_SPC_RGB) {
                ColourTags c;
                c.matrix = par->color_space;
                const bool b709 = par->color_space == AVCOL_SPC_BT709;
                const bool pal = par->color_space == AVCOL_SPC_BT470BG;
                // Missing primaries and transfer are derived from the matrix, so a file tagged
                // only with a BT.709 matrix agrees with one that carries all three BT.709 tags.
                c.primaries = par->color_primaries != AVCOL_PRI_UNSPECIFIED ? par->color_primaries
                              : b709                                        ? AVCOL_PRI_BT709
                              : pal                                         ? AVCOL_PRI_BT470BG
                                                                            : AVCOL_PRI_SMPTE170M;
                c.transfer = par->color_trc != AVCOL_TRC_UNSPECIFIED ? par->color_trc
                             : b709 || pal                           ? AVCOL_TRC_BT709
                                                                     : AVCOL_TRC_SMPTE170M;
                if (agreed && !(*agreed == c)) {
                    // This return skips the close at the end of the loop body, so the context must
                    // be closed here or it would leak.
                    avformat_close_input(&fmt);
                    return std::nullopt;
                }
                agreed = c;
            }
        }
        avformat_close_input(&fmt);
    }
    // Empty when no file could be read or none carried usable tags, so a caller cannot tell that
    // from a disagreement or from too many sources.
    return agreed;
}

Encoding ResolveEncoding(const EncoderSettings& asked, const EncodeTarget& target, SettingName name) {
    // Problems are gathered instead of thrown at once, so the caller sees them together. A setting
    // that fails is left unset in the result, which later steps rely on, and the result is
    // returned only if this list stays empty.
    std::vector<std::string> problems;
    auto key = [&](const char* k) { return Key(name, k); };
    const std::string where = Extension(target.container);

    // With an unknown preset name the plain settings go on through the checks below, so their own
    // problems are reported too.
    EncoderSettings s = asked;
    if (!asked.preset_name.empty()) {
        if (asked.preset_name != "web" && asked.preset_name != "archive" && asked.preset_name != "edit") {
            problems.push_back(key("preset_name") + " \"" + asked.preset_name + "\": use web, archive or edit");
        } else {
            s = WithPreset(asked, PresetSettings(asked.preset_name, target.container));
        }
    }

    Encoding e;
    if (target.video) {
        // Also true when a named preset filled in the codec. The mpeg4 fallback therefore serves
        // only a bare default: "web" without an H.264 encoder is an error, not a silent change of
        // codec.
        const bool chosen = !s.video_codec.empty();
        std::string codec = chosen ? s.video_codec : target.container == "webm" ? "vp9" : "h264";
        const VideoEncoderInfo* info = nullptr;
        if (!Known(kVideoCodecNames, codec)) {
            problems.push_back(key("video_codec") + " \"" + codec + "\": use " + List(kVideoCodecNames));
        } else if (!(info = FindVideoEncoder(codec)) && !chosen && codec == "h264") {
            codec = "mpeg4";  // the fallback of a libavcodec without libx264
            info = FindVideoEncoder(codec);
        }
        if (Known(kVideoCodecNames, codec) && !info) {
            problems.push_back(key("video_codec") + " " + codec + ": this libavcodec has no " + codec + " encoder (" +
                               Libraries(codec) + ")");
        }
        if (info) {
            e.video_codec = codec;
            e.video_encoder = info->encoder;
            const AVCodec* av = avcodec_find_encoder_by_name(info->encoder);
            // The pieces check comes second, so a codec that does not fit the container gets one
            // message, not two. Neither failure stops the checks that follow.
            if (!Has(info->containers, target.container)) {
                problems.push_back(key("video_codec") + " " + codec + " does not go in " + where + ": use " +
                                   Extensions(info->containers));
            } else if (target.pieces && !Has(kPieceCodecs, codec)) {
                problems.push_back(
                    (chosen ? key("video_codec") + " " + codec : codec + " (the default of " + where + ")") +
                    " cannot be rendered in pieces (" + key("jobs") + ", " + key("segment") +
                    "): the pieces are QuickTime files, which take " + List(kPieceCodecs));
            }
            // Pixel format; ProRes takes the one its profile needs.
            const bool prores_4444 = codec == "prores" && (s.preset == "4444" || s.preset == "4444xq");
            // The format asked for wins even over a 4444 profile; a mismatch between the two is
            // caught further down, once the profile is settled.
            const std::string pix = !s.pixel_format.empty() ? s.pixel_format
                                    : prores_4444           ? "yuv444p10le"
                                    : codec == "prores"     ? "yuv422p10le"
                                                            : "yuv420p";
            if (!Has(kPixelFormats, pix)) {
                problems.push_back(key("pixel_format") + " \"" + pix + "\": use " + List(kPixelFormats));
            } else if (!TakesPixelFormat(av, av_get_pix_fmt(pix.c_str()))) {
                const bool ten = pix.find("10") != std::string::npos;
                const std::vector<std::string> takes = PixelFormatsOf(av);
                const bool has_ten = std::any_of(
                    takes.begin(), takes.end(), [](const std::string& f) { return f.find("10") != std::string::npos; });
                problems.push_back(key("pixel_format") + " " + pix + ": " + info->encoder +
                                   (ten && !has_ten ? " has no 10-bit pictures" : " does not take it") + "; it takes " +
                                   List(takes));
            } else {
                e.pixel_format = pix;
                // The depth of the first component, luma in these formats: 8 for yuv420p, 10 for
                // yuv420p10le. The descriptor exists because the encoder has just been found to
                // take this format.
                e.bit_depth = av_pix_fmt_desc_get(av_get_pix_fmt(pix.c_str()))->comp[0].depth;
            }
            // Quality or bit rate.
            if (s.crf && !s.bitrate.empty()) {
                problems.push_back(key("crf") + " and " + key("bitrate") + " cannot both be given: " + key("crf") +
                                   " asks for a quality, " + key("bitrate") + " for a size");
            }
            if (s.crf) {
                if (info->crf_max < 0) {
                    problems.push_back(key("crf") + ": " + codec + " has no constant-quality (CRF) mode" +
                                       (info->bitrate ? "; give " + key("bitrate") + " instead"
                                                      : "; choose its profile with " + key("preset")));
                } else if (*s.crf < info->crf_min || *s.crf > info->crf_max) {
                    problems.push_back(key("crf") + " " + std::to_string(*s.crf) + ": " + codec + " takes " +
                                       std::to_string(info->crf_min) + " to " + std::to_string(info->crf_max));
                } else {
                    e.crf = s.crf;
                }
            }
            if (!s.bitrate.empty()) {
                const std::optional<int64_t> bps = ParseBitrate(s.bitrate);
                if (!info->bitrate) {
                    problems.push_back(key("bitrate") + ": " + codec +
                                       " has no bit rate control; choose its profile with " + key("preset"));
                } else if (!bps) {
                    problems.push_back(key("bitrate") + " \"" + s.bitrate + "\": give bits per second, as 5M or 800k");
                } else {
                    e.bitrate_bps = *bps;
                }
            }
            // Tests what was asked, not what was accepted, so a rejected CRF is not quietly
            // replaced by the default. A codec without a CRF mode, such as mpeg4, keeps both CRF
            // and bit rate unset here.
            if (!s.crf && s.bitrate.empty() && info->crf_max >= 0) e.crf = info->crf_default;
            // The encoder's preset.
            if (!s.preset.empty()) {
                bool ok = false;
                std::string takes;
                if (!info->presets.empty()) {
                    ok = Has(info->presets, s.preset);
                    takes = List(info->presets);
                } else if (info->preset_max > 0) {
                    char* end = nullptr;
                    const long n = std::strtol(s.preset.c_str(), &end, 10);
                    // The number must fill the whole text, so "4x" fails. A number too large for
                    // long is clamped by strtol and then falls outside the range.
                    ok = !s.preset.empty() && *end == '\0' && n >= info->preset_min && n <= info->preset_max;
                    takes = std::to_string(info->preset_min) + " (slowest) to " + std::to_string(info->preset_max) +
                            " (fastest)";
                }
                // takes is empty only when the row has neither names nor a number range, as for
                // mpeg4.
                if (takes.empty()) {
                    problems.push_back(key("preset") + ": " + codec + " has no speed presets");
                } else if (!ok) {
                    problems.push_back(key("preset") + " \"" + s.preset + "\": " + info->encoder + " takes " + takes);
                } else {
                    e.preset = s.preset;
                }
            } else {
                e.preset = info->preset_default;
                // yuv444p10le asked for on its own raises the default profile from "hq" to "4444",
                // since the two would otherwise clash in the check below.
                if (codec == "prores" && e.pixel_format == "yuv444p10le") e.preset = "4444";
            }
            // If either value is empty it has already been reported, and comparing it would add a
            // misleading second message.
            if (codec == "prores" && !e.pixel_format.empty() && !e.preset.empty()) {
                const bool full = e.preset == "4444" || e.preset == "4444xq";
                if (full != (e.pixel_format == "yuv444p10le")) {
                    problems.push_back(
                        key("preset") + " " + e.preset + " and " + key("pixel_format") + " " + e.pixel_format +
                        ": ProRes " +
                        (full ? "4444 takes yuv444p10le" : "proxy, lt, standard and hq take yuv422p10le"));
                }
            }
            if (s.keyframe_interval_frames) {
                if (codec == "prores") {
                    problems.push_back(key("keyframe_interval") + ": every ProRes picture is a key frame");
                } else if (*s.keyframe_interval_frames < 1) {
                    problems.push_back(key("keyframe_interval") + " takes 1 frame or more");
                } else {
                    e.keyframe_interval_frames = *s.keyframe_interval_frames;
                }
            }
            // Zero means no interval was accepted. The default is two seconds of frames: 29.97 fps
            // gives 59.94, rounded to 60. The floor of 1 covers very low rates, where 0.2 fps
            // would round to 0.
            if (e.keyframe_interval_frames == 0)
                e.keyframe_interval_frames = std::max(1, static_cast<int32_t>(std::lround(target.fps * 2.0)));
            // Colour given with the target takes precedence over the guess from the picture size.
            e.colour = target.colour ? *target.colour : ColourTagsFor(target.width, target.height);
        }
    }
    if (target.audio) {
        // Unlike H.264 video, a default audio codec whose encoder is absent has no fallback and is
        // reported as a problem.
        const std::string codec = !s.audio_codec.empty() ? s.audio_codec : target.container == "webm" ? "opus" : "aac";
        const AudioEncoderInfo* info = nullptr;
        for (const AudioEncoderInfo& a : AudioEncoders()) {
            if (codec == a.codec) info = &a;
        }
        if (!info) {
            problems.push_back(key("audio_codec") + " \"" + codec + "\": use " + List(kAudioCodecNames));
        } else if (!avcodec_find_encoder_by_name(info->encoder)) {
            problems.push_back(key("audio_codec") + " " + codec + ": this libavcodec has no " + info->label +
                               " encoder (" + info->encoder + ")");
        } else {
            if (!Has(info->containers, target.container)) {
                problems.push_back(key("audio_codec") + " " + codec + " does not go in " + where + ": use " +
                                   Extensions(info->containers));
            }
            e.audio_codec = codec;
            e.audio_encoder = info->encoder;
            if (!s.audio_bitrate.empty()) {
                const std::optional<int64_t> bps = ParseBitrate(s.audio_bitrate);
                // Tested before the parsed value, so a lossless codec reports that it takes no bit
                // rate even when the text is also malformed.
                if (!info->bitrate) {
                    problems.push_back(key("audio_bitrate") + ": " + info->label +
                                       " takes no bit rate (it is lossless)");
                } else if (!bps) {
                    problems.push_back(key("audio_bitrate") + " \"" + s.audio_bitrate +
                                       "\": give bits per second, as 192k");
                } else {
                    e.audio_bitrate_bps = *bps;
                }
            }
        }
    }
    if (!problems.empty()) {
        std::string text;
        // Joins the messages with "; " in the order the checks ran: preset name, video, then
        // audio.
        for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
        throw InvalidRequest(text);
    }
    return e;
}

}  // namespace tavlo::compose
