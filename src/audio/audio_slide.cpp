#include "audio/audio_slide.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/rounding.h"
#include "base/saturating_add.h"
#include "media/imports.h"
#include "media/media_info.h"
#include "media/slot0.h"
#include "placement/clip_timing.h"

namespace tavlo {

namespace {

constexpr int64_t kFrameBytesPerChannel = 2304;
constexpr int64_t kMaxBufferBytes = std::numeric_limits<int32_t>::max();
// Samples skipped at the head of the mixing buffer: the frame and the mixing
// buffer both start a page in, and an add whose two arrays share their
// address bits below 4096 stalls on false store-to-load dependencies.
constexpr int64_t kMixSkew = 32;

// The frame buffer holds one ReadFrame's request for any channel count.
int64_t FrameBytesFor(int32_t channels) {
    return std::max<int64_t>(AudioSlide::kMinFrameBytes, int64_t{channels} * kFrameBytesPerChannel);
}

bool EarlierThan(double start_a, int64_t order_a, double start_b, int64_t order_b) {
    return start_a < start_b || (start_a == start_b && order_a < order_b);
}

}  // namespace

void AudioSlide::ClipDeleter::operator()(AudioClip* clip) const {
    DeleteThroughSlot0(static_cast<AudioDecoder*>(clip));
}

AudioSlide::AudioSlide(const AudioOutputFormat& format) : format_(format) {
    UpdateInfoFormat();
    info_.Duration = 0.0;
    info_.CapsFlag = 0;

    mix_.reset(new (std::nothrow) int16_t[kInitialMixSamples]);
    mix_cap_ = mix_ ? kInitialMixSamples : 0;

    frame_.FrameType = kFrameTypeAudio;
    frame_.Audio.SampleRate = format.SampleRate;
    frame_.Audio.Channels = format.Channels;
    frame_.Audio.BitsPerSample = format.BitsPerSample;
    frame_.Audio.DataLength = 0;
    frame_.TimeStamp = -1;
    frame_.TimeStamp2 = -1;
    frame_.Duration = 0;
    EnsureFrameCapacity(FrameBytesFor(format.Channels));
}

AudioSlide::~AudioSlide() {
    if (!closed_) CloseAllClips();
}

void AudioSlide::UpdateInfoFormat() {
    info_.SampleRate = format_.SampleRate;
    info_.Channels = format_.Channels;
    info_.BitsPerSample = format_.BitsPerSample;
    info_.BytesPerSecond = BytesPerSecondOf(format_.SampleRate, format_.Channels, format_.BitsPerSample);
}

bool AudioSlide::EnsureFrameCapacity(int64_t bytes) {
    if (frame_data_ && bytes <= frame_.Audio.Capacity) return true;
    if (bytes > kMaxBufferBytes) return false;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!data) return false;
    frame_data_ = std::move(data);
    frame_.Audio.Data = frame_data_.get();
    frame_.Audio.Capacity = static_cast<int32_t>(bytes);
    return true;
}

int64_t AudioSlide::SampleIndex(double time_s) const {
    return SampleIndexAt(time_s, format_.SampleRate, format_.Channels);
}

int32_t AudioSlide::AddAudioSource(const AudioSourceParams* params, const wchar_t* path) {
    if (started_ || closed_ || path == nullptr || params == nullptr) return 0;

    LogPrintf(
        L"AddAudioSource[%d]:file[%s];\r\n\tdStart[%0.3f], dEnd[%0.3f], dTrimFrom[%0.3f], "
        L"dTrimTo[%0.3f];\r\n\tVolum[%d], Track[%d], Type[%d], DecMod[%d].\r\n",
        static_cast<int32_t>(pending_.size()), path, params->dStart, params->dEnd, params->dTrimFrom, params->dTrimTo,
        params->Volum, params->Track, params->Type, params->DecMod);

    if (format_.SampleRate == 0 || format_.Channels == 0 || format_.BitsPerSample == 0) {
        MediaInfo* info = DecMgrGetMediaInfo(path, params->DecMod);
        const StreamInfo* first = FirstStream(info, StreamKind::kAudio);
        const bool found = first != nullptr;
        if (found) {
            // The stream the clip will play: its program and track, as the clip picks them.
            const StreamInfo* chosen = SelectStream(info, StreamKind::kAudio, params->ProgramID, params->Track);
            const AudioInfo& audio = (chosen != nullptr ? chosen : first)->Audio;
            if (format_.SampleRate == 0) format_.SampleRate = audio.SampleRate;
            if (format_.Channels == 0) format_.Channels = audio.Channels;
            if (format_.BitsPerSample == 0) format_.BitsPerSample = audio.BitsPerSample;
            UpdateInfoFormat();
        }
        DecMgrReleaseMediaInfo(info);
        if (!found) {
            LogPrintf(L"AudioSlide::Get audio info failure[%s].", path);
            return 0;
        }
        // Frames describe what they carry: the completed format. A buffer that
        // cannot grow here is tried again by ReadFrame.
        frame_.Audio.SampleRate = format_.SampleRate;
        frame_.Audio.Channels = format_.Channels;
        frame_.Audio.BitsPerSample = format_.BitsPerSample;
        EnsureFrameCapacity(FrameBytesFor(format_.Channels));
    }

    ClipPtr clip(new (std::nothrow) AudioClip(*params, path, format_));
    if (!clip) return 0;
    const AudioInfo* clip_info = clip->GetInfo();
    if (!(clip_info->Duration - 0.0 >= kMinAudioLength_s)) return 0;

    // Every list can hold every clip, so moving clips between them during
    // playback never allocates.
    const size_t clips = pending_.size() + 1;
    try {
        pending_.reserve(clips);
        active_.reserve(clips);
        ended_.reserve(clips);
        staging_.reserve(clips);
    } catch (const std::bad_alloc&) {
        return 0;
    }

    const double end_s = clip->StartTime() + clip_info->Duration;
    const int32_t caps = clip_info->CapsFlag;
    InsertOrdered(pending_, Entry{std::move(clip), next_order_++});
    if (end_s > info_.Duration) info_.Duration = end_s;
    info_.CapsFlag |= caps;
    return 1;
}

void AudioSlide::InsertOrdered(std::vector<Entry>& list, Entry entry) {
    const double start = entry.clip->StartTime();
    auto at = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
        return EarlierThan(start, entry.order, e.clip->StartTime(), e.order);
    });
    list.insert(at, std::move(entry));
}

void AudioSlide::Start() {
    total_ = SampleIndex(info_.Duration);
    position_ = 0;
    started_ = true;
}

void AudioSlide::Activate(int64_t lookahead_samples) {
    size_t ready = 0;
    // Start indexes and the position are never negative, so the difference cannot overflow.
    while (ready < pending_.size() && SampleIndex(pending_[ready].clip->StartTime()) - position_ <= lookahead_samples) {
        ++ready;
    }
    for (size_t i = 0; i < ready; ++i) InsertOrdered(active_, std::move(pending_[i]));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ready));
}

int32_t AudioSlide::Mix(int32_t request_bytes) {
    if (!started_) Start();
    // The mixer works on 16-bit samples; other sample sizes deliver nothing.
    constexpr int32_t B = 2;
    if (format_.BitsPerSample != 16 || format_.Channels <= 0 || format_.SampleRate <= 0) return 0;
    const int64_t n = request_bytes / B;
    Activate(n);
    const int64_t count = std::min(n, total_ - position_);
    if (count <= 0) return 0;

    auto* frame = reinterpret_cast<int16_t*>(frame_data_.get());

    if (mix_cap_ < n) {
        mix_.reset();
        mix_cap_ = 0;
        if (2 * n * B <= kMaxBufferBytes) mix_.reset(new (std::nothrow) int16_t[static_cast<size_t>(2 * n)]);
        if (mix_) mix_cap_ = 2 * n;
    }
    // Without a mixing buffer the frame stays silent; the clips wait.
    if (!mix_ || mix_cap_ < n) {
        std::memset(frame, 0, static_cast<size_t>(count) * B);
    } else {
        // The first clip that reads writes its samples into the frame itself
        // (silence plus its sound is its sound: no add, no copy); the frame
        // outside what it wrote is silenced then, and later clips add to it.
        bool frame_written = false;
        int16_t* mix = mix_.get() + (mix_cap_ >= n + kMixSkew ? kMixSkew : 0);
        size_t kept = 0;
        for (size_t i = 0; i < active_.size(); ++i) {
            Entry& entry = active_[i];
            const int64_t start = SampleIndex(entry.clip->StartTime());
            const int64_t offset = start > position_ ? start - position_ : 0;
            const int64_t want = count - offset;
            bool ended = false;
            if (want > 0) {
                const auto asked = static_cast<int32_t>(want * B);
                int16_t* to = frame + offset;
                if (!frame_written) {
                    const int32_t got = std::max(entry.clip->ReadPcm(to, asked), 0);
                    const int64_t got_samples = got / B;
                    std::memset(frame, 0, static_cast<size_t>(offset) * B);
                    std::memset(to + got_samples, 0, static_cast<size_t>(want - got_samples) * B);
                    frame_written = true;
                    ended = got < asked || entry.clip->IsFinished();
                } else {
                    const int32_t got = std::max(entry.clip->ReadPcm(mix, asked), 0);
                    // Only what the clip wrote is touched; the rest of the frame
                    // keeps the other clips' sound, or silence.
                    AddSaturating(to, mix, got / B);
                    ended = got < asked || entry.clip->IsFinished();
                }
                // A clip that has just delivered its last sample lets go now,
                // not one read later: the end of the timeline may come first.
            }
            if (ended) {
                entry.clip->Close();
                ended_.push_back(std::move(entry));
            } else {
                if (kept != i) active_[kept] = std::move(entry);
                ++kept;
            }
        }
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(kept), active_.end());
        if (!frame_written) std::memset(frame, 0, static_cast<size_t>(count) * B);
    }

    position_ += count;
    // At the end nothing more is read, so a clip whose rounded length reaches
    // a sample past the total would otherwise hold its decoder until Close.
    if (position_ >= total_) {
        for (Entry& entry : active_) {
            entry.clip->Close();
            ended_.push_back(std::move(entry));
        }
        active_.clear();
    }
    return static_cast<int32_t>(count * B);
}

MediaFrame* AudioSlide::ReadFrame() {
    const double p = GetPosition();
    const int64_t request = int64_t{std::max(format_.Channels, 0)} * kFrameBytesPerChannel;
    int32_t bytes = 0;
    if (request > 0 && EnsureFrameCapacity(request)) {
        bytes = Mix(static_cast<int32_t>(request));
    } else if (!started_) {
        Start();
    }
    frame_.Audio.DataLength = bytes;
    frame_.TimeStamp = SecondsToTicks64(p);
    frame_.TimeStamp2 = frame_.TimeStamp;
    frame_.Duration = info_.BytesPerSecond > 0
                          ? SecondsToTicks32(static_cast<double>(bytes) / static_cast<double>(info_.BytesPerSecond))
                          : 0;
    return &frame_;
}

double AudioSlide::Seek(double time_s) {
    if (info_.CapsFlag != 0 || format_.Channels <= 0 || format_.SampleRate <= 0) return GetPosition();
    // A seek starts playback, as a ReadFrame does: the end is fixed from here
    // on, and so is the list of sources.
    if (!started_) Start();
    const double t = time_s > 0.0 ? time_s : 0.0;  // negative and NaN count as 0
    const int64_t target = SampleIndex(t);
    const int32_t channels = format_.Channels;
    const int32_t rate = format_.SampleRate;

    // Every clip, in (start, order) order, goes where the new position puts
    // it: after it, pending; over before it, ended; covering it, active and
    // sought. The lists hold all clips between them, so nothing allocates.
    std::vector<Entry>& all = staging_;
    for (std::vector<Entry>* list : {&pending_, &active_, &ended_}) {
        for (Entry& e : *list) all.push_back(std::move(e));
        list->clear();
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return EarlierThan(a.clip->StartTime(), a.order, b.clip->StartTime(), b.order);
    });

    for (Entry& entry : all) {
        AudioClip& clip = *entry.clip;
        const int64_t start = SampleIndex(clip.StartTime());
        if (start > target) {
            if (clip.Timing().Opened || clip.IsClosed()) {
                clip.Close();
                clip.Rewind();
            }
            pending_.push_back(std::move(entry));
            continue;
        }
        // The clip time of the target sample itself, so that the clip lands on
        // the sample that playing through would have given it.
        const double d = channels > 0 && rate > 0
                             ? static_cast<double>((target - start) / channels) / static_cast<double>(rate)
                             : 0.0;
        if (d > clip.GetInfo()->Duration - 0.000001) {
            if (!clip.IsClosed()) clip.Close();
            ended_.push_back(std::move(entry));
            continue;
        }
        if (clip.IsClosed()) clip.Rewind();
        const double reached = clip.Seek(d);
        if (reached < d) {
            clip.Close();
            ended_.push_back(std::move(entry));
        } else {
            active_.push_back(std::move(entry));
        }
    }
    all.clear();
    position_ = std::min(target, total_);
    return GetPosition();
}

double AudioSlide::GetPosition() {
    if (format_.Channels <= 0 || format_.SampleRate <= 0) return 0.0;
    return static_cast<double>(position_ / format_.Channels) / static_cast<double>(format_.SampleRate);
}

AudioInfo* AudioSlide::GetInfo() { return &info_; }

void AudioSlide::CloseAllClips() {
    for (std::vector<Entry>* list : {&pending_, &active_, &ended_}) {
        for (Entry& entry : *list) entry.clip->Close();
        list->clear();
    }
}

void AudioSlide::Close() {
    if (closed_) return;
    CloseAllClips();
    closed_ = true;
}

}  // namespace tavlo
