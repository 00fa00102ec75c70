// Qorv_DecMgr: the media query (ordinals 1, 2) and the decoder open and
// release calls (10, 11, 20, 21) of the import seam.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/wide_text.h"
#include "common/ff_util.h"
#include "common/seam.h"
#include "decmgr/audio_decoder.h"
#include "decmgr/media_info_cache.h"
#include "decmgr/stream_catalog.h"
#include "decmgr/video_decoder.h"
#include "media/dec_mod.h"
#include "media/slot0.h"
#include "qorv_decmgr.h"

namespace tavlo::platform {

namespace {

// Marks the first bytes of every MediaInfo this library hands out, so that
// its release can refuse anything else.
constexpr char kMediaInfoTag[8] = {'Q', 'o', 'r', 'v', 'M', 'I', '0', '1'};

constexpr size_t AlignUp(size_t n) {
    constexpr size_t a = alignof(std::max_align_t);
    return (n + a - 1) / a * a;
}

// Decoders of both kinds alive now. Every open and release logs it, so a
// host (tavlo render --verbose, the side-by-side benchmark) can see the most
// that were ever open at once.
std::atomic<int32_t> g_open_decoders{0};

void LogOpened(const wchar_t* call, const wchar_t* path) {
    LogPrintf(L"DecMgr::%s [%s]: %d decoders open.", call, path, ++g_open_decoders);
}

// What QorvDecMgrLastProblem answers on this thread.
thread_local std::wstring t_problem;

// Notes why `call` failed for `path` and logs it.
void Refuse(const wchar_t* call, const wchar_t* path, const std::string& reason) {
    t_problem = tavlo::BytesToWide(reason);
    LogPrintf(L"DecMgr::%s: [%s]: %s.", call, path, t_problem.c_str());
}

// The bytes of `path` for `call`, or nothing after noting and logging why.
// Clears the last problem: every call starts afresh.
std::optional<std::string> NameForCall(const wchar_t* call, const wchar_t* path) {
    t_problem.clear();
    auto name = FileNameBytes(path);
    if (!name) {
        t_problem = L"no usable file name";
        LogPrintf(L"DecMgr::%s: no usable file name.", call);
    }
    return name;
}

void LogReleased(const wchar_t* call) { LogPrintf(L"DecMgr::%s: %d decoders open.", call, --g_open_decoders); }

// Decoding threads for a DecMod word: 0 chooses by the cores, 1 to 16 as
// given, below 0 one thread; the deep-pictures bit and the clip's picking
// bit aside.
int ThreadsFor(int32_t word) {
    int32_t dec_mod = DecodingThreadsWord(word);
    if (dec_mod > 0) dec_mod &= ~QORV_DECMOD_DEEP_PICTURES;
    if (dec_mod == 0) return AutomaticDecodingThreads();
    if (dec_mod < 1) return 1;
    return dec_mod > 16 ? 16 : dec_mod;
}

// The whole answer in one block: MediaInfo, then its programs, then every
// stream record. One free releases it.
MediaInfo* BuildMediaInfo(const ProbedFile& probed) {
    const std::vector<CatalogProgram>& programs = probed.programs;
    size_t streams = 0;
    for (const CatalogProgram& p : programs) streams += p.video_streams.size() + p.audio_streams.size();
    const size_t programs_offset = AlignUp(sizeof(MediaInfo));
    const size_t streams_offset = programs_offset + AlignUp(programs.size() * sizeof(ProgramInfo));
    const size_t total = streams_offset + streams * sizeof(StreamInfo);
    auto* block = static_cast<unsigned char*>(std::calloc(1, total));
    if (block == nullptr) return nullptr;
    auto* info = reinterpret_cast<MediaInfo*>(block);
    std::memcpy(info->Reserved, kMediaInfoTag, sizeof(kMediaInfoTag));
    info->ProgramCount = static_cast<int32_t>(programs.size());
    info->Programs = reinterpret_cast<ProgramInfo*>(block + programs_offset);
    auto* next_stream = reinterpret_cast<StreamInfo*>(block + streams_offset);
    for (size_t i = 0; i < programs.size(); ++i) {
        ProgramInfo& out = info->Programs[i];
        out.ID = programs[i].id;
        out.VideoStreamCount = static_cast<int32_t>(programs[i].video_streams.size());
        out.AudioStreamCount = static_cast<int32_t>(programs[i].audio_streams.size());
        if (out.VideoStreamCount > 0) out.VideoStreams = next_stream;
        for (int index : programs[i].video_streams) {
            next_stream->ID = index;
            next_stream->Video = probed.video.at(index);
            ++next_stream;
        }
        if (out.AudioStreamCount > 0) out.AudioStreams = next_stream;
        for (int index : programs[i].audio_streams) {
            next_stream->ID = index;
            next_stream->Audio = probed.audio.at(index);
            ++next_stream;
        }
    }
    return info;
}

// Picks the stream of the file behind `path` that the type words select,
// from the file's probe (made once while the file stays as it is); logs why
// when it cannot. -1 for no stream. *probed gets the probe, *opened the file
// as the probe left it when it is still open and unread, or as a closed
// decoder gave it back (else opened afresh), so that the decoder need not
// open and probe it once more.
int PickStream(const wchar_t* call, const wchar_t* path, StreamKind kind, const int32_t* type_word,
               std::string* utf8_path, std::shared_ptr<const ProbedFile>* probed, FormatPtr* opened) {
    const auto name = NameForCall(call, path);
    if (!name) return -1;
    std::string problem;
    std::shared_ptr<const ProbedFile> file = ProbeFile(*name, &problem);
    if (!file) {
        Refuse(call, path, problem);
        return -1;
    }
    const int index = SelectStream(file->programs, kind, type_word);
    if (index < 0) {
        Refuse(call, path, kind == StreamKind::kVideo ? file->no_video_text : file->no_audio_text);
        return -1;
    }
    FormatPtr format = TakeOpenedFile(*name, index);
    if (!format) {
        int error = 0;
        format = OpenMediaFile(*name, &error);
        if (!format) {
            Refuse(call, path, OpenFailureText(*name, error));
            return -1;
        }
    }
    *utf8_path = *name;
    *opened = std::move(format);
    *probed = std::move(file);
    return index;
}

}  // namespace

}  // namespace tavlo::platform

using namespace tavlo::platform;

extern "C" {

MediaInfo* QORV_API_CALL DecMgrGetMediaInfo(const wchar_t* path, int32_t /*decMod*/) {
    const auto name = NameForCall(L"GetMediaInfo", path);
    if (!name) return nullptr;
    std::string problem;
    const std::shared_ptr<const ProbedFile> probed = ProbeFile(*name, &problem);
    if (!probed) {
        Refuse(L"GetMediaInfo", path, problem);
        return nullptr;
    }
    if (probed->programs.empty()) {
        Refuse(L"GetMediaInfo", path, probed->no_stream_text);
        return nullptr;
    }
    return BuildMediaInfo(*probed);
}

void QorvDecMgrSetMaxPixels(int64_t pixels) { SetMaxPicturePixels(pixels); }

const wchar_t* QorvDecMgrLastProblem(void) { return t_problem.c_str(); }

void QORV_API_CALL DecMgrReleaseMediaInfo(MediaInfo* info) {
    if (info == nullptr) return;
    if (std::memcmp(info->Reserved, kMediaInfoTag, sizeof(kMediaInfoTag)) != 0) {
        LogPrintf(L"DecMgr::ReleaseMediaInfo: not a media information record of this library; ignored.");
        return;
    }
    std::memset(info->Reserved, 0, sizeof(kMediaInfoTag));
    std::free(info);
}

VideoDecoder* QORV_API_CALL DecMgrOpenVideo(const wchar_t* path, const int32_t* typeWord, int32_t /*reserved*/,
                                            int32_t decMod) {
    std::string name;
    std::shared_ptr<const ProbedFile> probed;
    FormatPtr opened;
    const int index = PickStream(L"OpenVideo", path, StreamKind::kVideo, typeWord, &name, &probed, &opened);
    if (index < 0) return nullptr;
    VideoSourceDecoder* decoder =
        VideoSourceDecoder::Open(name, index, ThreadsFor(decMod), std::move(opened), &probed->video.at(index));
    if (decoder != nullptr) decoder->DeliverDeepPictures(decMod > 0 && (decMod & QORV_DECMOD_DEEP_PICTURES) != 0);
    if (decoder == nullptr) {
        t_problem = L"the video stream does not decode";
        LogPrintf(L"DecMgr::OpenVideo: stream %d of [%s] does not decode.", index, path);
    } else {
        LogOpened(L"OpenVideo", path);
    }
    return decoder;
}

void QORV_API_CALL DecMgrReleaseVideo(VideoDecoder* decoder) {
    // A processing object may stand in a decoder's place; both kinds are
    // made by this platform and end through their own destructor.
    const bool counted = dynamic_cast<VideoSourceDecoder*>(decoder) != nullptr;
    tavlo::DeleteThroughSlot0(decoder);
    if (counted) LogReleased(L"ReleaseVideo");
}

AudioDecoder* QORV_API_CALL DecMgrOpenAudio(const wchar_t* path, const int32_t* typeWord, int32_t /*reserved*/,
                                            int32_t decMod) {
    std::string name;
    std::shared_ptr<const ProbedFile> probed;
    FormatPtr opened;
    const int index = PickStream(L"OpenAudio", path, StreamKind::kAudio, typeWord, &name, &probed, &opened);
    if (index < 0) return nullptr;
    AudioDecoder* decoder =
        AudioSourceDecoder::Open(name, index, ThreadsFor(decMod), std::move(opened), &probed->audio.at(index));
    if (decoder == nullptr) {
        t_problem = L"the audio stream does not decode";
        LogPrintf(L"DecMgr::OpenAudio: stream %d of [%s] does not decode.", index, path);
    } else {
        LogOpened(L"OpenAudio", path);
    }
    return decoder;
}

void QORV_API_CALL DecMgrReleaseAudio(AudioDecoder* decoder) {
    const bool counted = dynamic_cast<AudioSourceDecoder*>(decoder) != nullptr;
    tavlo::DeleteThroughSlot0(decoder);
    if (counted) LogReleased(L"ReleaseAudio");
}

}  // extern "C"
