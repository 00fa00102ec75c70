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

AudioSlide::AudioSlide(const AudioOutputFormat& format) : Format_(format) {
    UpdateInfoFormat();
    Info_.Duration = 0.0;
    Info_.CapsFlag = 0;

    Mix_.reset(new (std::nothrow) int16_t[kInitialMixSamples]);
    MixCap_ = Mix_ ? kInitialMixSamples : 0;

    Frame_.FrameType = kFrameTypeAudio;
    Frame_.Audio.SampleRate = format.SampleRate;
    Frame_.Audio.Channels = format.Channels;
    Frame_.Audio.BitsPerSample = format.BitsPerSample;
    Frame_.Audio.DataLength = 0;
    Frame_.TimeStamp = -1;
    Frame_.TimeStamp2 = -1;
    Frame_.Duration = 0;
    EnsureFrameCapacity(FrameBytesFor(format.Channels));
}

AudioSlide::~AudioSlide() {
    if (!Closed_) CloseAllClips();
}

void AudioSlide::UpdateInfoFormat() {
    Info_.SampleRate = Format_.SampleRate;
    Info_.Channels = Format_.Channels;
    Info_.BitsPerSample = Format_.BitsPerSample;
    Info_.BytesPerSecond = BytesPerSecondOf(Format_.SampleRate, Format_.Channels, Format_.BitsPerSample);
}

bool AudioSlide::EnsureFrameCapacity(int64_t bytes) {
    if (FrameData_ && bytes <= Frame_.Audio.Capacity) return true;
    if (bytes > kMaxBufferBytes) return false;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!data) return false;
    FrameData_ = std::move(data);
    Frame_.Audio.Data = FrameData_.get();
    Frame_.Audio.Capacity = static_cast<int32_t>(bytes);
    return true;
}

int64_t AudioSlide::SampleIndex(double time_s) const {
    return SampleIndexAt(time_s, Format_.SampleRate, Format_.Channels);
}

int32_t AudioSlide::AddAudioSource(const AudioSourceParams* params, const wchar_t* path) {
    if (Started_ || Closed_ || path == nullptr || params == nullptr) return 0;

    LogPrintf(
        L"AddAudioSource[%d]:file[%s];\r\n\tdStart[%0.3f], dEnd[%0.3f], dTrimFrom[%0.3f], "
        L"dTrimTo[%0.3f];\r\n\tVolum[%d], Track[%d], Type[%d], DecMod[%d].\r\n",
        static_cast<int32_t>(Pending_.size()), path, params->dStart, params->dEnd, params->dTrimFrom, params->dTrimTo,
        params->Volum, params->Track, params->Type, params->DecMod);

    if (Format_.SampleRate == 0 || Format_.Channels == 0 || Format_.BitsPerSample == 0) {
        MediaInfo* info = DecMgrGetMediaInfo(path, params->DecMod);
        const StreamInfo* first = FirstStream(info, StreamKind::kAudio);
        const bool found = first != nullptr;
        if (found) {
            // The stream the clip will play: its program and track, as the clip picks them.
            const StreamInfo* chosen = SelectStream(info, StreamKind::kAudio, params->ProgramID, params->Track);
            const AudioInfo& audio = (chosen != nullptr ? chosen : first)->Audio;
            if (Format_.SampleRate == 0) Format_.SampleRate = audio.SampleRate;
            if (Format_.Channels == 0) Format_.Channels = audio.Channels;
            if (Format_.BitsPerSample == 0) Format_.BitsPerSample = audio.BitsPerSample;
            UpdateInfoFormat();
        }
        DecMgrReleaseMediaInfo(info);
        if (!found) {
            LogPrintf(L"AudioSlide::Get audio info failure[%s].", path);
            return 0;
        }
        // Frames describe what they carry: the completed format. A buffer that
        // cannot grow here is tried again by ReadFrame.
        Frame_.Audio.SampleRate = Format_.SampleRate;
        Frame_.Audio.Channels = Format_.Channels;
        Frame_.Audio.BitsPerSample = Format_.BitsPerSample;
        EnsureFrameCapacity(FrameBytesFor(Format_.Channels));
    }

    ClipPtr clip(new (std::nothrow) AudioClip(*params, path, Format_));
    if (!clip) return 0;
    const AudioInfo* clip_info = clip->GetInfo();
    if (!(clip_info->Duration - 0.0 >= kMinAudioLength_s)) return 0;

    // Every list can hold every clip, so moving clips between them during
    // playback never allocates.
    const size_t clips = Pending_.size() + 1;
    try {
        Pending_.reserve(clips);
        Active_.reserve(clips);
        Ended_.reserve(clips);
        Staging_.reserve(clips);
    } catch (const std::bad_alloc&) {
        return 0;
    }

    const double end_s = clip->StartTime() + clip_info->Duration;
    const int32_t caps = clip_info->CapsFlag;
    InsertOrdered(Pending_, Entry{std::move(clip), NextOrder_++});
    if (end_s > Info_.Duration) Info_.Duration = end_s;
    Info_.CapsFlag |= caps;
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
    Total_ = SampleIndex(Info_.Duration);
    Position_ = 0;
    Started_ = true;
}

void AudioSlide::Activate(int64_t lookahead_samples) {
    size_t ready = 0;
    // Start indexes and the position are never negative, so the difference cannot overflow.
    while (ready < Pending_.size() && SampleIndex(Pending_[ready].clip->StartTime()) - Position_ <= lookahead_samples) {
        ++ready;
    }
    for (size_t i = 0; i < ready; ++i) InsertOrdered(Active_, std::move(Pending_[i]));
    Pending_.erase(Pending_.begin(), Pending_.begin() + static_cast<std::ptrdiff_t>(ready));
}

int32_t AudioSlide::Mix(int32_t request_bytes) {
    if (!Started_) Start();
    // The mixer works on 16-bit samples; other sample sizes deliver nothing.
    constexpr int32_t B = 2;
    if (Format_.BitsPerSample != 16 || Format_.Channels <= 0 || Format_.SampleRate <= 0) return 0;
    const int64_t n = request_bytes / B;
    Activate(n);
    const int64_t count = std::min(n, Total_ - Position_);
    if (count <= 0) return 0;

    auto* frame = reinterpret_cast<int16_t*>(FrameData_.get());

    if (MixCap_ < n) {
        Mix_.reset();
        MixCap_ = 0;
        if (2 * n * B <= kMaxBufferBytes) Mix_.reset(new (std::nothrow) int16_t[static_cast<size_t>(2 * n)]);
        if (Mix_) MixCap_ = 2 * n;
    }
    // Without a mixing buffer the frame stays silent; the clips wait.
    if (!Mix_ || MixCap_ < n) {
        std::memset(frame, 0, static_cast<size_t>(count) * B);
    } else {
        // The first clip that reads writes its samples into the frame itself
        // (silence plus its sound is its sound: no add, no copy); the frame
        // outside what it wrote is silenced then, and later clips add to it.
        bool frame_written = false;
        int16_t* mix = Mix_.get() + (MixCap_ >= n + kMixSkew ? kMixSkew : 0);
        size_t kept = 0;
        for (size_t i = 0; i < Active_.size(); ++i) {
            Entry& entry = Active_[i];
            const int64_t start = SampleIndex(entry.clip->StartTime());
            const int64_t offset = start > Position_ ? start - Position_ : 0;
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
                Ended_.push_back(std::move(entry));
            } else {
                if (kept != i) Active_[kept] = std::move(entry);
                ++kept;
            }
        }
        Active_.erase(Active_.begin() + static_cast<std::ptrdiff_t>(kept), Active_.end());
        if (!frame_written) std::memset(frame, 0, static_cast<size_t>(count) * B);
    }

    Position_ += count;
    // At the end nothing more is read, so a clip whose rounded length reaches
    // a sample past the total would otherwise hold its decoder until Close.
    if (Position_ >= Total_) {
        for (Entry& entry : Active_) {
            entry.clip->Close();
            Ended_.push_back(std::move(entry));
        }
        Active_.clear();
    }
    return static_cast<int32_t>(count * B);
}

MediaFrame* AudioSlide::ReadFrame() {
    const double p = GetPosition();
    const int64_t request = int64_t{std::max(Format_.Channels, 0)} * kFrameBytesPerChannel;
    int32_t bytes = 0;
    if (request > 0 && EnsureFrameCapacity(request)) {
        bytes = Mix(static_cast<int32_t>(request));
    } else if (!Started_) {
        Start();
    }
    Frame_.Audio.DataLength = bytes;
    Frame_.TimeStamp = SecondsToTicks64(p);
    Frame_.TimeStamp2 = Frame_.TimeStamp;
    Frame_.Duration = Info_.BytesPerSecond > 0
                          ? SecondsToTicks32(static_cast<double>(bytes) / static_cast<double>(Info_.BytesPerSecond))
                          : 0;
    return &Frame_;
}

double AudioSlide::Seek(double time_s) {
    if (Info_.CapsFlag != 0 || Format_.Channels <= 0 || Format_.SampleRate <= 0) return GetPosition();
    // A seek starts playback, as a ReadFrame does: the end is fixed from here
    // on, and so is the list of sources.
    if (!Started_) Start();
    const double t = time_s > 0.0 ? time_s : 0.0;  // negative and NaN count as 0
    const int64_t target = SampleIndex(t);
    const int32_t channels = Format_.Channels;
    const int32_t rate = Format_.SampleRate;

    // Every clip, in (start, order) order, goes where the new position puts
    // it: after it, pending; over before it, ended; covering it, active and
    // sought. The lists hold all clips between them, so nothing allocates.
    std::vector<Entry>& all = Staging_;
    for (std::vector<Entry>* list : {&Pending_, &Active_, &Ended_}) {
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
            Pending_.push_back(std::move(entry));
            continue;
        }
        // The clip time of the target sample itself, so that the clip lands on
        // the sample that playing through would have given it.
        const double d = channels > 0 && rate > 0
                             ? static_cast<double>((target - start) / channels) / static_cast<double>(rate)
                             : 0.0;
        if (d > clip.GetInfo()->Duration - 0.000001) {
            if (!clip.IsClosed()) clip.Close();
            Ended_.push_back(std::move(entry));
            continue;
        }
        if (clip.IsClosed()) clip.Rewind();
        const double reached = clip.Seek(d);
        if (reached < d) {
            clip.Close();
            Ended_.push_back(std::move(entry));
        } else {
            Active_.push_back(std::move(entry));
        }
    }
    all.clear();
    Position_ = std::min(target, Total_);
    return GetPosition();
}

double AudioSlide::GetPosition() {
    if (Format_.Channels <= 0 || Format_.SampleRate <= 0) return 0.0;
    return static_cast<double>(Position_ / Format_.Channels) / static_cast<double>(Format_.SampleRate);
}

AudioInfo* AudioSlide::GetInfo() { return &Info_; }

void AudioSlide::CloseAllClips() {
    for (std::vector<Entry>* list : {&Pending_, &Active_, &Ended_}) {
        for (Entry& entry : *list) entry.clip->Close();
        list->clear();
    }
}

void AudioSlide::Close() {
    if (Closed_) return;
    CloseAllClips();
    Closed_ = true;
}

}  // namespace tavlo
