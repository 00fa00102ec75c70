/*
 * Keeps a render on the cluster as one JSON document in its work folder, so that a later command
 * can go on from what an earlier one submitted. SaveClusterRender and LoadClusterRender name the
 * same keys by hand: a field added to one must be added to the other, since the loader throws on a
 * key it does not find. The work folder's own path is not in the document; the loader takes it
 * from its argument. A failed write throws runtime_error, while a state that is absent or
 * unreadable becomes a UsageError.
 */
#include "cluster/cluster_state.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shared/exit_status.h"

namespace tavlo::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The loader takes this number alone, so a change in the keys or their meaning needs a new one; an
// older state is then refused instead of misread.
constexpr int kStateVersion = 1;

// An absent time is written as null, not left out, because the loader asks for every key.
json Optional(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Null gives back the empty optional. A value of another type than a number throws, which
// LoadClusterRender reports as an unreadable file.
std::optional<double> OptionalOf(const json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<double>();
}

}  // namespace

fs::path StateFile(const fs::path& work) { return work / kClusterStateFile; }

// Job "812" and index 3 give "812_3", Slurm's own way to name a task of an array and the key by
// which the follower looks it up in the queue.
std::string TaskId(const std::string& job, int32_t index) { return job + "_" + std::to_string(index); }

void SaveClusterRender(const ClusterRender& r) {
    json pieces = json::array();
    // Each inner list is a pair that starts with a string, which makes nlohmann::json build an
    // object and not an array.
    for (const ClusterPiece& p : r.pieces) {
        pieces.push_back({{"index", p.plan.index},
                          {"from", p.plan.from},
                          {"to", p.plan.to},
                          {"from_s", Optional(p.plan.from_s)},
                          {"to_s", Optional(p.plan.to_s)},
                          {"file", p.file},
                          {"tries", p.tries},
                          {"job", p.job}});
    }
    const PieceLayout& l = r.layout;
    const json j = {{"version", kStateVersion},
                    {"output", r.output},
                    {"container", r.container},
                    {"layout",
                     {{"by_frames", l.by_frames},
                      {"encoded", l.encoded},
                      {"first", l.first},
                      {"count", l.count},
                      {"rate", l.rate},
                      {"from_s", Optional(l.from_s)},
                      {"to_s", Optional(l.to_s)}}},
                    {"frames", r.frames},
                    {"samples", r.samples},
                    {"as_piece", r.as_piece},
                    {"join_audio",
                     {{"preset_name", r.join_audio.preset_name},
                      {"audio_codec", r.join_audio.audio_codec},
                      {"audio_bitrate", r.join_audio.audio_bitrate}}},
                    {"key", r.key},
                    {"retries", r.retries},
                    {"sbatch", r.sbatch},
                    {"jobs", r.jobs},
                    {"submitted_at", r.submitted_at},
                    {"pieces", pieces}};
    // The temporary file lies beside the final one, so the rename stays in one file system and a
    // reader finds either the old state or the new one.
    const fs::path file = StateFile(r.work), temp = r.work / (std::string(kClusterStateFile) + ".new");
    {
        // The block closes the stream before the rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << j.dump(1) << "\n";
        // Without the flush a full disk might show only in the destructor, which reports nothing,
        // and the cut-off file would replace the good state.
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
    }
    fs::rename(temp, file);
}

ClusterRender LoadClusterRender(const fs::path& work) {
    const fs::path file = StateFile(work);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw UsageError(work.string() + " holds no render on a cluster (no " + kClusterStateFile +
                         "): give the work folder that render --slurm named");
    }
    // Whatever throws in this block, be it the parser, an absent key, a wrong type or one of the
    // checks, ends as one UsageError that names the file.
    try {
        const json j = json::parse(in);
        // Checked before the other keys, so a state of another version is named as such and not as
        // one with a key amiss.
        if (j.at("version").get<int>() != kStateVersion) throw std::runtime_error("another version wrote it");
        ClusterRender r;
        r.work = fs::absolute(work).lexically_normal();
        r.output = j.at("output").get<std::string>();
        r.container = j.at("container").get<std::string>();
        const json& l = j.at("layout");
        r.layout.by_frames = l.at("by_frames").get<bool>();
        r.layout.encoded = l.at("encoded").get<bool>();
        r.layout.first = l.at("first").get<int64_t>();
        r.layout.count = l.at("count").get<int64_t>();
        r.layout.rate = l.at("rate").get<double>();
        r.layout.from_s = OptionalOf(l.at("from_s"));
        r.layout.to_s = OptionalOf(l.at("to_s"));
        r.frames = j.at("frames").get<int64_t>();
        r.samples = j.at("samples").get<int64_t>();
        r.as_piece = j.at("as_piece").get<bool>();
        const json& audio = j.at("join_audio");
        r.join_audio.preset_name = audio.at("preset_name").get<std::string>();
        r.join_audio.audio_codec = audio.at("audio_codec").get<std::string>();
        r.join_audio.audio_bitrate = audio.at("audio_bitrate").get<std::string>();
        r.key = j.at("key").get<std::string>();
        r.retries = j.at("retries").get<int32_t>();
        r.sbatch = j.at("sbatch").get<std::vector<std::string>>();
        r.jobs = j.at("jobs").get<std::vector<std::string>>();
        r.submitted_at = j.at("submitted_at").get<double>();
        for (const json& p : j.at("pieces")) {
            ClusterPiece c;
            c.plan.index = p.at("index").get<int32_t>();
            c.plan.from = p.at("from").get<int64_t>();
            c.plan.to = p.at("to").get<int64_t>();
            c.plan.from_s = OptionalOf(p.at("from_s"));
            c.plan.to_s = OptionalOf(p.at("to_s"));
            c.file = p.at("file").get<std::string>();
            c.tries = p.at("tries").get<int32_t>();
            c.job = p.at("job").get<std::string>();
            // A name is only ever a file in pieces/.
            if (c.file.empty() || c.file.find('/') != std::string::npos || c.file[0] == '.')
                throw std::runtime_error("a piece's name is not a file name");
            r.pieces.push_back(std::move(c));
        }
        // Without pieces the follower would count 0 of 0 as done and go to the join at once; the
        // rate is a divisor in the join's closing message.
        if (r.pieces.empty() || r.layout.rate <= 0) throw std::runtime_error("it plans no pieces");
        return r;
    } catch (const std::exception& e) {
        throw UsageError("cannot read " + file.string() + ": " + e.what());
    }
}

}  // namespace tavlo::cli
