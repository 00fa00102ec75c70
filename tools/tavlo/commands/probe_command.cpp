// `tavlo probe`: what the decoder manager finds in media files, with the
// container's and the codecs' names.
#include "commands/probe_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "common/ff_util.h"
#include "compose/composition.h"
#include "compose/media_query.h"
#include "compose/number_text.h"
#include "media/caps_flag.h"
#include "plan/loudness_format.h"
#include "shared/exit_status.h"
#include "ui/log_display.h"
#include "ui/terminal_text.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

using json = nlohmann::json;

// What a video stream's pictures are, beyond their size and rate.
struct PictureFacts {
    // These defaults stay for a stream that is not video and for a fact the stream does not tell,
    // so the report prints them without a test of its own.
    std::string pixel_format = "unknown";     // libavutil's name: "yuv420p", "yuv422p10le"
    int bit_depth = 0;                        // bits of each luma (or first) component; 0 when unknown
    int rotation_deg = 0;                     // clockwise turn for display: 0, 90, 180 or 270 (or another angle)
    std::string color_space = "unknown";      // libavutil's name: "bt709", "bt470bg"
    std::string color_range = "unknown";      // "limited" (video levels), "full" or "unknown"
    std::string frame_rate_mode = "unknown";  // "constant" or "variable", judged by the first pictures' times
};

// The container's and the codecs' names, and the pictures' facts, which the
// media information does not carry.
struct ContainerFacts {
    // Both names stay empty when the file could not be opened; the table then prints ? and the
    // JSON an empty container.
    std::string format;                  // "mov,mp4,m4a,3gp,3g2,mj2"
    std::string format_long;             // "QuickTime / MOV"
    // ReadContainer adds one entry per stream to each vector, so both have the same length and one
    // index means the same stream in both.
    std::vector<std::string> codecs;     // by stream index
    std::vector<PictureFacts> pictures;  // by stream index; defaults for other streams
};

// Packets of the first seconds are enough to tell a steady rate from an
// irregular one, without reading a long file to its end.
constexpr int kRateModePictures = 300;

// Works from the codec parameters and side data that are there once the file is open; no picture
// is decoded. ReadContainer calls it for video streams alone, because par.format is a pixel format
// only there: for audio the same field holds a sample format. The frame-rate mode keeps its
// default until ReadRateModes judges it.
PictureFacts PictureFactsOf(const AVStream& st) {
    PictureFacts f;
    const AVCodecParameters& par = *st.codecpar;
    const auto format = static_cast<AVPixelFormat>(par.format);
    // libavutil has no descriptor for an unset format; the name then stays "unknown" and the depth
    // 0.
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format)) {
        f.pixel_format = d->name;
        f.bit_depth = d->comp[0].depth;
    }
    // The matrix is nine 32-bit numbers, 36 bytes; shorter side data is ignored rather than read
    // past its end.
    size_t size = 0;
    if (const uint8_t* m = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        m && size >= 9 * sizeof(int32_t)) {
        // The matrix turns counter-clockwise; players turn the picture the other way.
        const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        // A singular matrix gives NaN, which rounds to no angle, so the rotation stays 0.
        if (std::isfinite(ccw)) {
            const long cw = std::lround(-ccw);
            // A C++ remainder keeps the sign, hence the added 360: 90 counter-clockwise makes cw
            // -90 and the result 270, while -90 gives 90, and 180 of either sign gives 180.
            f.rotation_deg = static_cast<int>(((cw % 360) + 360) % 360);
        }
    }
    if (par.color_space != AVCOL_SPC_UNSPECIFIED) {
        // The name is null for a value libavutil does not know, and a string must not be assigned
        // from null.
        if (const char* name = av_color_space_name(par.color_space)) f.color_space = name;
    }
    // The JPEG pixel formats are full range whatever the stream says.
    const bool jpeg = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                      format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    // The pixel format is tested along with the full-range mark, ahead of the limited one, so a
    // JPEG format marked limited still reads as full.
    if (par.color_range == AVCOL_RANGE_JPEG || jpeg) {
        f.color_range = "full";
    } else if (par.color_range == AVCOL_RANGE_MPEG) {
        f.color_range = "limited";
    }
    return f;
}

// Judges each video stream's frame-rate mode by the times of its first
// pictures: constant when every step between them is the same, to a tick
// of the stream's clock (a 1/1000 clock steps 29.97 fps by 33 and 34).
void ReadRateModes(AVFormatContext& fmt, std::vector<PictureFacts>& pictures) {
    // All vectors here go by stream index, and `pictures` must already have an entry for each
    // stream, since the verdicts are written into it by that index.
    std::vector<std::vector<int64_t>> times(fmt.nb_streams);
    std::vector<bool> wanted(fmt.nb_streams, false);
    // Counts the streams still collecting times. Each is taken off once, when its `wanted` flag
    // falls, and reading stops at zero.
    size_t open = 0;
    for (unsigned i = 0; i < fmt.nb_streams; ++i) {
        const AVStream* st = fmt.streams[i];
        // An attached picture is cover art, with no rate to judge. Counted here, it would not
        // reach its 300 times and would keep the loop reading to the end of the file.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            wanted[i] = true;
            ++open;
        }
    }
    // The packets that finding the stream information read come first.
    if (open == 0) return;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return;
    // The end of the file or a read error also ends the loop, and the times gathered until then
    // are still judged.
    while (open > 0 && av_read_frame(&fmt, pkt) >= 0) {
        const auto i = static_cast<size_t>(pkt->stream_index);
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        // Some containers announce a stream only while they are read, so a packet's index can lie
        // past the vectors sized at the start.
        if (i < wanted.size() && wanted[i] && t != AV_NOPTS_VALUE) {
            times[i].push_back(t);
            if (times[i].size() >= static_cast<size_t>(kRateModePictures)) {
                wanted[i] = false;
                --open;
            }
        }
        // Packets of unwanted streams hold a buffer too, so each one is released before the next
        // read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (size_t i = 0; i < times.size(); ++i) {
        std::vector<int64_t>& t = times[i];
        // Packets come in decode order, which is not display order where pictures refer to later
        // ones: 0, 3, 1, 2 becomes 0, 1, 2, 3. Repeated times are then dropped, because a step of
        // 0 would make a steady stream look variable.
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        // A still, or too few pictures to compare two steps.
        if (t.size() < 3) continue;
        int64_t lo = INT64_MAX, hi = 0;
        for (size_t k = 1; k < t.size(); ++k) {
            lo = std::min(lo, t[k] - t[k - 1]);
            hi = std::max(hi, t[k] - t[k - 1]);
        }
        // Times 0, 33, 67, 100 step by 33, 34, 33, a spread of 1: constant. Times 0, 33, 100 step
        // by 33 and 67, a spread of 34: variable.
        pictures[i].frame_rate_mode = hi - lo <= 1 ? "constant" : "variable";
    }
}

// A file that does not open gives an empty result instead of an error: RunProbe still reports what
// QueryMediaInfo found, and only the names and picture facts are lacking.
ContainerFacts ReadContainer(const std::filesystem::path& path) {
    ContainerFacts c;
    // As the decoder manager opens it: the name taken literally, a local file only.
    const platform::FormatPtr fmt = platform::OpenMediaFile(path.native(), nullptr);
    if (!fmt) return c;
    c.format = fmt->iformat->name ? fmt->iformat->name : "";
    c.format_long = fmt->iformat->long_name ? fmt->iformat->long_name : c.format;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream& st = *fmt->streams[i];
        const AVCodecDescriptor* d = avcodec_descriptor_get(st.codecpar->codec_id);
        // "unknown" marks a stream whose codec has no descriptor; the "?" of Codec marks an id
        // with no stream in this list.
        c.codecs.push_back(d ? d->name : "unknown");
        c.pictures.push_back(st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? PictureFactsOf(st) : PictureFacts{});
    }
    // Comes after the loop, which has by now given every stream its entry in `pictures`.
    ReadRateModes(*fmt, c.pictures);
    return c;
}

// Takes a track's id as a stream index. An id outside the list gives the defaults, as every id
// does when ReadContainer could not open the file.
PictureFacts Pictures(const ContainerFacts& c, int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < c.pictures.size() ? c.pictures[static_cast<size_t>(id)]
                                                                  : PictureFacts{};
}

std::string Codec(const ContainerFacts& c, int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < c.codecs.size() ? c.codecs[static_cast<size_t>(id)] : "?";
}

// Each tag brings its own leading space, so the result goes straight after the "s" of a row;
// without either flag it is empty.
std::string Caps(int32_t caps) {
    std::string s;
    if (caps & kCapsStillImage) s += " [still picture]";
    if (caps & kCapsNoLength) s += " [no length of its own]";
    return s;
}

}  // namespace

// CLI11 keeps references to the fields of `options_` and writes to them while parsing, so this
// object must stay where it is until then.
ProbeCommand::ProbeCommand(CLI::App& app)
    : command_(app.add_subcommand("probe", "Show what the decoder manager finds in media files")) {
    command_->add_option("files", options_.files, "Media files")->required();
    command_->add_flag("--json", options_.json, "Print JSON instead of a table");
    command_->add_flag("-v,--verbose", options_.verbose, "Show the library's log lines");
    command_->add_flag("--loudness", options_.loudness,
                       "Measure each audio stream (EBU R128: integrated loudness, range, true peak); this decodes "
                       "it whole");
}

// Builds the table and the JSON side by side and prints one of them after the last file. Errors go
// to standard error as they occur, which leaves standard output to the report. One failure sets
// the exit status for the whole run, but the remaining files are still probed.
int RunProbe(const ProbeOptions& o) {
    ShowLibraryLog(o.verbose);
    int status = kExitOk;
    json files = json::array();
    std::string text;
    for (const std::filesystem::path& path : o.files) {
        const MediaFacts facts = QueryMediaInfo(path, 0);
        if (!facts.found) {
            // The query's own reason comes first; without one, the file's existence decides
            // between the other two messages.
            std::fprintf(stderr, "tavlo probe: %s: %s\n", TerminalText(path.string()).c_str(),
                         !facts.problem.empty()          ? TerminalText(facts.problem).c_str()
                         : std::filesystem::exists(path) ? "no video or audio stream that can be decoded"
                                                         : "no such file");
            status = kExitFailed;
            // A failed file keeps its place in the JSON, so a script finds one entry for each file
            // it named.
            files.push_back({{"path", path.string()}, {"found", false}});
            continue;
        }
        const ContainerFacts container = ReadContainer(path);
        json programs = json::array();
        text += TerminalText(path.string()) + "\n";
        text += "  container  " + (container.format_long.empty() ? std::string("?") : container.format_long) + "\n";
        for (const ProgramFacts& p : facts.programs) {
            text += "  program " + std::to_string(p.id) + "\n";
            json video = json::array(), audio = json::array();
            for (const StreamFacts& s : p.video) {
                const VideoInfo& v = s.video;
                // 250 frames at 25 fps make 10 s; a rate of 0 gives 0 instead of a division by
                // zero.
                const double len = v.FrameRate > 0 ? v.TotalFrames / v.FrameRate : 0.0;
                char row[256];
                std::snprintf(row, sizeof row, "    video  track %-3d %-10s %5dx%-5d %8s fps %8d frames %12s s%s\n",
                              s.id, Codec(container, s.id).c_str(), v.Width, v.Height, RateText(v.FrameRate).c_str(),
                              v.TotalFrames, (v.CapsFlag & kCapsNoLength) ? "-" : Seconds(len).c_str(),
                              Caps(v.CapsFlag).c_str());
                text += row;
                const PictureFacts pf = Pictures(container, s.id);
                // A depth of 0 means unknown and shows as "? bits"; the JSON keeps the 0.
                text += "           " + pf.pixel_format + ", " +
                        (pf.bit_depth > 0 ? std::to_string(pf.bit_depth) + "-bit" : std::string("? bits")) +
                        ", colour " + pf.color_space + ", " + pf.color_range + " range, rotation " +
                        std::to_string(pf.rotation_deg) + ", " + pf.frame_rate_mode + " frame rate\n";
                // The duration is the computed length even where the table shows "-", so a reader
                // has to look at `no_length` before using it.
                video.push_back({{"track", s.id},
                                 {"codec", Codec(container, s.id)},
                                 {"width", v.Width},
                                 {"height", v.Height},
                                 {"frame_rate", v.FrameRate},
                                 {"frames", v.TotalFrames},
                                 {"pixel_format", pf.pixel_format},
                                 {"bit_depth", pf.bit_depth},
                                 {"rotation", pf.rotation_deg},
                                 {"color_space", pf.color_space},
                                 {"color_range", pf.color_range},
                                 {"frame_rate_mode", pf.frame_rate_mode},
                                 {"duration", len},
                                 {"still", (v.CapsFlag & kCapsStillImage) != 0},
                                 {"no_length", (v.CapsFlag & kCapsNoLength) != 0},
                                 {"caps", v.CapsFlag}});
            }
            for (const StreamFacts& s : p.audio) {
                const AudioInfo& a = s.audio;
                char row[256];
                std::snprintf(row, sizeof row, "    audio  track %-3d %-10s %6d Hz  %-11s %3d-bit %12s s%s\n", s.id,
                              Codec(container, s.id).c_str(), a.SampleRate, ChannelsName(a.Channels).c_str(),
                              a.BitsPerSample, (a.CapsFlag & kCapsNoLength) ? "-" : Seconds(a.Duration).c_str(),
                              Caps(a.CapsFlag).c_str());
                text += row;
                // Stays null when no measurement was asked for or it failed, and the track then
                // gets no `loudness` key.
                json loudness;
                if (o.loudness) {
                    // Caught for each track, so one that cannot be measured costs only its own
                    // loudness and the exit status.
                    try {
                        const Loudness l = MeasureSourceLoudness(path, p.id, s.id);
                        text += "           loudness: " + LoudnessLine(l) + "\n";
                        // Going through text yields this file's `json` type, whatever JSON type
                        // LoudnessJson returns.
                        loudness = json::parse(LoudnessJson(l).dump());
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "tavlo probe: %s: audio track %d: its loudness cannot be measured: %s\n",
                                     path.string().c_str(), s.id, e.what());
                        status = kExitFailed;
                    }
                }
                audio.push_back({{"track", s.id},
                                 {"codec", Codec(container, s.id)},
                                 {"sample_rate", a.SampleRate},
                                 {"channels", a.Channels},
                                 {"bits_per_sample", a.BitsPerSample},
                                 {"bytes_per_second", a.BytesPerSecond},
                                 {"duration", a.Duration},
                                 {"no_length", (a.CapsFlag & kCapsNoLength) != 0},
                                 {"caps", a.CapsFlag}});
                if (!loudness.is_null()) audio.back()["loudness"] = loudness;
            }
            programs.push_back({{"id", p.id}, {"video", video}, {"audio", audio}});
        }
        // The JSON carries the container's short name, the table its long one.
        files.push_back(
            {{"path", path.string()}, {"found", true}, {"container", container.format}, {"programs", programs}});
    }
    if (o.json) {
        // JSON is UTF-8: a name that is not shows U+FFFD for each stray byte.
        const json out{{"files", files}};
        std::fputs(TerminalJson(out.dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
    } else {
        std::fputs(text.c_str(), stdout);
    }
    return status;
}

}  // namespace tavlo::cli
