// `tavlo probe`: what the decoder manager finds in media files, with the
// container's and the codecs' names.
#include "commands/probe_command.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/ff_util.h"
#include "compose/media_query.h"
#include "compose/number_text.h"
#include "media/caps_flag.h"
#include "shared/exit_status.h"
#include "ui/log_display.h"

namespace tavlo::cli {

using namespace tavlo::compose;

namespace {

using json = nlohmann::json;

// The container's and the codecs' names, which the media information does not carry.
struct ContainerFacts {
    std::string format;               // "mov,mp4,m4a,3gp,3g2,mj2"
    std::string format_long;          // "QuickTime / MOV"
    std::vector<std::string> codecs;  // by stream index
};

ContainerFacts ReadContainer(const std::filesystem::path& path) {
    ContainerFacts c;
    // As the decoder manager opens it: the name taken literally, a local file only.
    const platform::FormatPtr fmt = platform::OpenMediaFile(path.native(), nullptr);
    if (!fmt) return c;
    c.format = fmt->iformat->name ? fmt->iformat->name : "";
    c.format_long = fmt->iformat->long_name ? fmt->iformat->long_name : c.format;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecDescriptor* d = avcodec_descriptor_get(fmt->streams[i]->codecpar->codec_id);
        c.codecs.push_back(d ? d->name : "unknown");
    }
    return c;
}

std::string Codec(const ContainerFacts& c, int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < c.codecs.size() ? c.codecs[static_cast<size_t>(id)] : "?";
}

std::string Caps(int32_t caps) {
    std::string s;
    if (caps & kCapsStillImage) s += " [still picture]";
    if (caps & kCapsNoLength) s += " [no length of its own]";
    return s;
}

}  // namespace

ProbeCommand::ProbeCommand(CLI::App& app)
    : command_(app.add_subcommand("probe", "Show what the decoder manager finds in media files")) {
    command_->add_option("files", options_.files, "Media files")->required();
    command_->add_flag("--json", options_.json, "Print JSON instead of a table");
    command_->add_flag("-v,--verbose", options_.verbose, "Show the library's log lines");
}

int RunProbe(const ProbeOptions& o) {
    ShowLibraryLog(o.verbose);
    int status = kExitOk;
    json files = json::array();
    std::string text;
    for (const std::filesystem::path& path : o.files) {
        const MediaFacts facts = QueryMediaInfo(path, 0);
        if (!facts.found) {
            std::fprintf(stderr, "tavlo probe: %s: %s\n", path.string().c_str(),
                         !facts.problem.empty()          ? facts.problem.c_str()
                         : std::filesystem::exists(path) ? "no video or audio stream that can be decoded"
                                                         : "no such file");
            status = kExitFailed;
            files.push_back({{"path", path.string()}, {"found", false}});
            continue;
        }
        const ContainerFacts container = ReadContainer(path);
        json programs = json::array();
        text += path.string() + "\n";
        text += "  container  " + (container.format_long.empty() ? std::string("?") : container.format_long) + "\n";
        for (const ProgramFacts& p : facts.programs) {
            text += "  program " + std::to_string(p.id) + "\n";
            json video = json::array(), audio = json::array();
            for (const StreamFacts& s : p.video) {
                const VideoInfo& v = s.video;
                const double len = v.FrameRate > 0 ? v.TotalFrames / v.FrameRate : 0.0;
                char row[256];
                std::snprintf(row, sizeof row, "    video  track %-3d %-10s %5dx%-5d %8s fps %8d frames %12s s%s\n",
                              s.id, Codec(container, s.id).c_str(), v.Width, v.Height, RateText(v.FrameRate).c_str(),
                              v.TotalFrames, (v.CapsFlag & kCapsNoLength) ? "-" : Seconds(len).c_str(),
                              Caps(v.CapsFlag).c_str());
                text += row;
                video.push_back({{"track", s.id},
                                 {"codec", Codec(container, s.id)},
                                 {"width", v.Width},
                                 {"height", v.Height},
                                 {"frame_rate", v.FrameRate},
                                 {"frames", v.TotalFrames},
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
                audio.push_back({{"track", s.id},
                                 {"codec", Codec(container, s.id)},
                                 {"sample_rate", a.SampleRate},
                                 {"channels", a.Channels},
                                 {"bits_per_sample", a.BitsPerSample},
                                 {"bytes_per_second", a.BytesPerSecond},
                                 {"duration", a.Duration},
                                 {"no_length", (a.CapsFlag & kCapsNoLength) != 0},
                                 {"caps", a.CapsFlag}});
            }
            programs.push_back({{"id", p.id}, {"video", video}, {"audio", audio}});
        }
        files.push_back(
            {{"path", path.string()}, {"found", true}, {"container", container.format}, {"programs", programs}});
    }
    if (o.json) {
        // JSON is UTF-8: a name that is not shows U+FFFD for each stray byte.
        std::fputs((json{{"files", files}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
    } else {
        std::fputs(text.c_str(), stdout);
    }
    return status;
}

}  // namespace tavlo::cli
