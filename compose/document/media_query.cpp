/*
 * Asks the decoder manager which programs and streams a file holds and keeps the answer as
 * MediaFacts. QueryMediaInfo fills the facts and releases the manager's structure, while
 * MediaInfoCopy builds the pointer-linked structure again from facts. RememberingQuery wraps a
 * query so that repeated questions are answered from memory, and NoStreamMessage words the error
 * when a wanted stream is absent.
 */
#include "compose/media_query.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/wide_text.h"
#include "media/imports.h"
#include "qorv_decmgr.h"

namespace tavlo::compose {

std::wstring ToWide(const std::filesystem::path& path) { return BytesToWide(path.native()); }

MediaInfoCopy::MediaInfoCopy(const MediaFacts& facts) : found_(facts.found) {
    size_t streams = 0;
    for (const ProgramFacts& p : facts.programs) streams += p.video.size() + p.audio.size();
    streams_.reserve(streams);  // no reallocation below: the programs point into it
    for (const ProgramFacts& p : facts.programs) {
        ProgramInfo program{};
        program.ID = p.id;
        program.VideoStreamCount = static_cast<int32_t>(p.video.size());
        program.AudioStreamCount = static_cast<int32_t>(p.audio.size());
        const auto add = [this](const StreamFacts& s) {
            StreamInfo stream{};
            stream.ID = s.id;
            stream.Video = s.video;
            stream.Audio = s.audio;
            streams_.push_back(stream);
        };
        // Taken before the streams are added, so it points at the slot the first one will fill.
        // With one video and two audio streams, video starts at index 0 and audio at index 1; a
        // kind with no streams keeps its null pointer.
        if (!p.video.empty()) program.VideoStreams = streams_.data() + streams_.size();
        for (const StreamFacts& s : p.video) add(s);
        if (!p.audio.empty()) program.AudioStreams = streams_.data() + streams_.size();
        for (const StreamFacts& s : p.audio) add(s);
        programs_.push_back(program);
    }
    // Set only after the loop, because programs_ may reallocate while it grows.
    info_.ProgramCount = static_cast<int32_t>(programs_.size());
    info_.Programs = programs_.empty() ? nullptr : programs_.data();
}

// A null answer becomes found = false with the manager's problem text, and there is then nothing
// to release.
MediaFacts QueryMediaInfo(const std::filesystem::path& path, int32_t dec_mod) {
    MediaFacts facts;
    const std::wstring wide = ToWide(path);
    MediaInfo* info = DecMgrGetMediaInfo(wide.c_str(), dec_mod);
    if (!info) {
        facts.problem = WideToDisplayBytes(QorvDecMgrLastProblem());
        return facts;
    }
    facts.found = true;
    for (int32_t p = 0; info->Programs && p < info->ProgramCount; ++p) {
        const ProgramInfo& in = info->Programs[p];
        ProgramFacts program;
        program.id = in.ID;
        for (int32_t i = 0; in.VideoStreams && i < in.VideoStreamCount; ++i) {
            program.video.push_back({in.VideoStreams[i].ID, in.VideoStreams[i].Video, {}});
        }
        for (int32_t i = 0; in.AudioStreams && i < in.AudioStreamCount; ++i) {
            program.audio.push_back({in.AudioStreams[i].ID, {}, in.AudioStreams[i].Audio});
        }
        facts.programs.push_back(std::move(program));
    }
    // Must come after the loops, which still read from `info`.
    DecMgrReleaseMediaInfo(info);
    return facts;
}

// rfind with position 0 tests for a prefix: a problem that begins with "no " is replaced by the
// message for this kind, and another problem is passed on after the path.
std::string NoStreamMessage(const MediaFacts& facts, const char* kind, const std::filesystem::path& path) {
    // A file without streams of either kind has none of this one either.
    if (facts.found || facts.problem.empty() || facts.problem.rfind("no ", 0) == 0) {
        return std::string("no ") + kind + " stream in " + path.string();
    }
    return path.string() + ": " + facts.problem;
}

// Copies of the returned function share one memory through the shared_ptr. Answers are keyed by
// the path as given and dec_mod, and failed ones are remembered too, so a file that appears later
// is still reported as before.
MediaQuery RememberingQuery(MediaQuery query) {
    struct Memory {
        std::mutex mutex;
        std::map<std::pair<std::filesystem::path, int32_t>, MediaFacts> answers;
    };
    auto memory = std::make_shared<Memory>();
    return [query = std::move(query), memory](const std::filesystem::path& path, int32_t dec_mod) {
        const auto key = std::make_pair(path, dec_mod);
        {
            std::lock_guard<std::mutex> lock(memory->mutex);
            auto it = memory->answers.find(key);
            if (it != memory->answers.end()) return it->second;
        }
        // Runs without the lock, so a slow query does not hold up other threads. Two threads may
        // then ask about the same file at once; emplace keeps the first answer, and both return
        // that one.
        MediaFacts facts = query(path, dec_mod);
        std::lock_guard<std::mutex> lock(memory->mutex);
        return memory->answers.emplace(key, std::move(facts)).first->second;
    };
}

}  // namespace tavlo::compose
