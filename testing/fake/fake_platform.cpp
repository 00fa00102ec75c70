/*
 * Implements the decoder manager, data processing and log functions on top of scripted sources,
 * and keeps a record of the calls and of each handed-out object's life. A test adds sources to the
 * single Platform; an open call finds one by path and creates a decoder, and a create call wraps
 * that decoder in a processor, which delivers the frames. The processor borrows its decoder and
 * moves the decoder's position directly, so one read or seek leaves one record. Release functions
 * only count and note misuse; the objects stay allocated until Reset, so that late calls can be
 * noticed. ReleaseProblems then turns the counts and notes into text.
 */
#include "fake/fake_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/wide_format.h"
#include "media/decoder_defaults.h"
#include "media/imports.h"

namespace tavlo::test {

namespace {

// The fake records one sequence of calls on one thread, so no timeline opens
// its next clip ahead on a worker, also where the library is a DLL of its own.
[[maybe_unused]] const bool kOneThread = [] {
#if defined(_WIN32)
    // This form takes name and value as one string.
    _putenv("TAVLO_PREPARE_AHEAD=0");
#else
    // The last argument replaces a value the environment already holds.
    setenv("TAVLO_PREPARE_AHEAD", "0", 1);
#endif
    return true;
}();

// The switch has no default, so that a compiler can warn when a new kind is added without a name
// here.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::MediaInfo:
            return "MediaInfo";
        case Kind::VideoDecoder:
            return "VideoDecoder";
        case Kind::VideoProcessor:
            return "VideoProcessor";
        case Kind::AudioDecoder:
            return "AudioDecoder";
        case Kind::AudioProcessor:
            return "AudioProcessor";
    }
    // Reached only by a value outside the listed kinds.
    return "?";
}

// Makes a path printable in a report: each character outside ASCII becomes one question mark, so
// two different paths can come out alike.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(c < 128 ? static_cast<char>(c) : '?');
    return s;
}

// Marks a use of a fake object; a use after its release is a problem.
void Touch(const void* object, const char* method) {
    // An address without a life record is passed over silently here; ReleaseAs is where unknown
    // objects are reported.
    ObjectLife* life = Platform::Get().Life(object);
    if (life != nullptr && life->releases > 0) {
        life->problems.push_back(std::string(method) + " called after release");
    }
}

// Rounds to the nearest frame, halves upwards: 0.5 s at 25 a second is 12.5 and gives frame 13.
// The result may be negative or lie past the end, so callers clamp it to their own range.
int64_t FrameOfTime(double time_s, double rate) {
    const double x = time_s * rate + 0.5;
    // Only NaN differs from itself. It has to be caught before the comparisons below, which are
    // both false for it, and before the conversion, which is undefined for it.
    if (!(x == x)) return 0;
    // Converting a double outside the range of int64_t is undefined, so far times saturate just
    // inside that range.
    if (x <= -9.0e18) return INT64_MIN;
    if (x >= 9.0e18) return INT64_MAX;
    return static_cast<int64_t>(std::floor(x));
}

// ------------------------------------------------------------------ video

class FakeVideoDecoder : public VideoDecoderDefaults {
  public:
    // The source is copied, so changing the script afterwards does not alter a decoder that is
    // already open.
    FakeVideoDecoder(const Source& source, int32_t serial) : source_(source), serial_(serial) {
        info_ = source.video_format;
        // A scripted count overrides the advertised one: with TotalFrames 100 and video_frames 40,
        // GetInfo still says 100 while seeks and steps stop at frame 39. A negative count means
        // that the advertised one is true.
        frames_ = source.video_frames >= 0 ? source.video_frames : source.video_format.TotalFrames;
    }
    QORV_IMPLEMENT_SLOT0(FakeVideoDecoder)

    void Close() override {
        Platform::Get().Record("VideoDecoder::Close").ptrs = {this};
        Touch(this, "VideoDecoder::Close");
        // Closing is counted apart from releasing; an object that was closed but not released
        // still counts as live.
        if (ObjectLife* life = Platform::Get().Life(this)) ++life->closes;
    }
    VideoInfo* GetInfo() override { return &info_; }
    double SeekTime(double time_s, int32_t mode) override {
        Call& c = Platform::Get().Record("VideoDecoder::SeekTime");
        c.reals = {time_s};
        c.ints = {mode};
        return DoSeekTime(time_s);
    }
    int32_t SeekFrame(int32_t frame, int32_t mode) override {
        Call& c = Platform::Get().Record("VideoDecoder::SeekFrame");
        c.ints = {frame, mode};
        return DoSeekFrame(frame);
    }
    MediaFrame* GetFrame() override {
        Platform::Get().Record("VideoDecoder::GetFrame");
        // The bare decoder gives no picture. Pictures come from the processor made around it.
        return nullptr;
    }
    int32_t GetFrameIndex() override { return static_cast<int32_t>(position_); }
    int32_t Advance(int32_t count) override {
        Platform::Get().Record("VideoDecoder::Advance").ints = {count};
        return DoAdvance(count);
    }

    // The processing object drives these directly, unrecorded.
    double DoSeekTime(double time_s) {
        if (source_.video_seek_fails) return -1.0;
        // A missing or negative rate becomes 1, which keeps the division below defined.
        const double rate = info_.FrameRate > 0 ? info_.FrameRate : 1.0;
        // Returns the time of the frame it landed on, not the time asked for: 10 s into 100 frames
        // at 25 a second is frame 250, held at 99, so 3.96.
        return static_cast<double>(DoSeekFrame64(FrameOfTime(time_s, rate))) / rate;
    }
    int32_t DoSeekFrame(int32_t frame) {
        if (source_.video_seek_fails) return -1;
        return static_cast<int32_t>(DoSeekFrame64(frame));
    }
    // Works in 64 bits because FrameOfTime may return the extremes of int64_t; narrowing before
    // the clamp would lose them.
    int64_t DoSeekFrame64(int64_t frame) {
        // The inner max keeps the upper bound at 0 or more when there are no frames, since clamp
        // needs its bounds in order.
        position_ = std::clamp<int64_t>(frame, 0, std::max<int64_t>(frames_ - 1, 0));
        return position_;
    }
    // Steps until the last frame and returns the steps really taken: at frame 8 of 10, a count of
    // 5 moves to frame 9 and returns 1. A count of zero or less moves nothing.
    int32_t DoAdvance(int32_t count) {
        int32_t stepped = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (position_ + 1 >= frames_) break;
            ++position_;
            ++stepped;
        }
        return stepped;
    }
    int64_t position() const { return position_; }
    bool has_frames() const { return frames_ > 0; }
    int32_t serial() const { return serial_; }
    const Source& source() const { return source_; }

  private:
    Source source_;
    int32_t serial_;
    VideoInfo info_{};
    int64_t frames_ = 0;
    int64_t position_ = 0;
};

class FakeVideoProcessor : public VideoDecoderDefaults {
  public:
    // A null resize keeps the decoder's size; otherwise the first two values replace width and
    // height in both the reported info and the picture record.
    FakeVideoProcessor(FakeVideoDecoder* decoder, const int32_t* resize)
        : decoder_(decoder), serial_(Platform::Get().NextProcessorSerial()) {
        info_ = *decoder->GetInfo();
        if (resize != nullptr) {
            info_.Width = resize[0];
            info_.Height = resize[1];
        }
        const int64_t w = std::max(info_.Width, 0), h = std::max(info_.Height, 0);
        // Chroma sides round up, so 5 by 3 gives 3 by 2. The buffer below is capped at 4194304
        // bytes plus 16; the 16 keep pixels_[0] valid even for a picture of size zero.
        const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Small pictures only: the fake carries its tags in the record, not the pixels.
        pixels_.assign(static_cast<size_t>(std::min<int64_t>(w * h + 2 * cw * ch, 1 << 22)) + 16, 0);
        frame_ = MediaFrame{};
        frame_.FrameType = kFrameTypeVideo;
        frame_.Video.FormatA = 7;
        frame_.Video.FormatB = 8;
        // All three planes point at the same buffer, so a write to one shows in the others.
        frame_.Video.Plane0 = pixels_.data();
        frame_.Video.Plane1 = pixels_.data();
        frame_.Video.Plane2 = pixels_.data();
        frame_.Video.Width = info_.Width;
        frame_.Video.Height = info_.Height;
        frame_.Video.Stride0 = info_.Width;
        frame_.Video.Stride1 = static_cast<int32_t>(cw);
        frame_.Video.Stride2 = static_cast<int32_t>(cw);
    }
    QORV_IMPLEMENT_SLOT0(FakeVideoProcessor)

    void Close() override {
        Platform::Get().Record("VideoProcessor::Close").ptrs = {this};
        Touch(this, "VideoProcessor::Close");
        if (ObjectLife* life = Platform::Get().Life(this)) ++life->closes;
    }
    // A script may have the processor report an info that differs from the truth. Only this answer
    // changes: seeking, stepping and the picture record go on using the real values.
    VideoInfo* GetInfo() override { return lie_ ? &*lie_ : &info_; }
    double SeekTime(double time_s, int32_t mode) override {
        Call& c = Platform::Get().Record("VideoProcessor::SeekTime");
        c.reals = {time_s};
        c.ints = {mode};
        Touch(this, "VideoProcessor::SeekTime");
        return decoder_->DoSeekTime(time_s);
    }
    int32_t SeekFrame(int32_t frame, int32_t mode) override {
        Call& c = Platform::Get().Record("VideoProcessor::SeekFrame");
        c.ints = {frame, mode};
        Touch(this, "VideoProcessor::SeekFrame");
        return decoder_->DoSeekFrame(frame);
    }
    MediaFrame* GetFrame() override {
        Platform::Get().Record("VideoProcessor::GetFrame");
        Touch(this, "VideoProcessor::GetFrame");
        const int32_t every = decoder_->source().null_frame_every;
        // With null_frame_every at 3, calls 3, 6 and 9 give null. The position does not move, so
        // the next call delivers the picture that was held back.
        if (every > 0 && ++frame_calls_ % every == 0) return nullptr;
        if (!decoder_->has_frames()) return nullptr;
        // Reading does not advance: repeated calls give the same frame until a step or a seek.
        const auto index = static_cast<int32_t>(decoder_->position());
        frame_.Video.Reserved = decoder_->serial();
        // Bytes 0 to 3 hold the frame index and bytes 4 to 7 the processor's serial. TagOf reads
        // the same offsets, so the two must change together.
        std::memcpy(frame_.Video.Reserved2, &index, 4);
        std::memcpy(frame_.Video.Reserved2 + 4, &serial_, 4);
        frame_.TimeStamp = frame_.TimeStamp2 = index;
        // The low byte of the index also goes into the first pixel: frame 300 leaves 44.
        pixels_[0] = static_cast<uint8_t>(index);
        // The one record is reused, so a later call overwrites what an earlier pointer shows.
        return &frame_;
    }
    int32_t GetFrameIndex() override { return static_cast<int32_t>(decoder_->position()); }
    int32_t Advance(int32_t count) override {
        Platform::Get().Record("VideoProcessor::Advance").ints = {count};
        Touch(this, "VideoProcessor::Advance");
        const int32_t limit = decoder_->source().advance_limit;
        // The limit covers all steps in this processor's life, and seeking does not renew it. With
        // a limit of 10 and 8 steps taken, a count of 5 is cut to 2. A negative limit means none.
        if (limit >= 0) count = static_cast<int32_t>(std::min<int64_t>(count, limit - steps_));
        const int32_t stepped = decoder_->DoAdvance(count);
        // Adds the steps really taken, so a step refused at the end of the source does not use up
        // the limit.
        steps_ += stepped;
        return stepped;
    }

  private:
    FakeVideoDecoder* decoder_;  // borrowed; released separately by the clip
    int32_t serial_;
    VideoInfo info_{};
    // Initialized through decoder_, so decoder_ has to stay declared above it: members are set up
    // in the order of declaration.
    std::optional<VideoInfo> lie_ = decoder_->source().processor_video_info;
    int64_t frame_calls_ = 0;
    int64_t steps_ = 0;
    std::vector<uint8_t> pixels_;
    MediaFrame frame_{};
};

// ------------------------------------------------------------------ audio

class FakeAudioDecoder : public AudioDecoderDefaults {
  public:
    explicit FakeAudioDecoder(const Source& source) : source_(source) {
        // The info is reported as scripted even where the number of frames differs. Without a
        // scripted count the length follows from it: 2 s at 48000 Hz gives 96000 frames.
        info_ = source.audio_format;
        // A scripted length below zero (a live source's) holds no frames.
        frames_ = std::max<int64_t>(0, source.audio_frames >= 0
                                           ? source.audio_frames
                                           : FrameOfTime(source.audio_format.Duration, source.audio_format.SampleRate));
    }
    QORV_IMPLEMENT_SLOT0(FakeAudioDecoder)

    void Close() override {
        Platform::Get().Record("AudioDecoder::Close").ptrs = {this};
        Touch(this, "AudioDecoder::Close");
        if (ObjectLife* life = Platform::Get().Life(this)) ++life->closes;
    }
    double Seek(double time_s) override {
        Platform::Get().Record("AudioDecoder::Seek").reals = {time_s};
        return DoSeek(time_s);
    }
    MediaFrame* ReadFrame() override {
        Platform::Get().Record("AudioDecoder::ReadFrame");
        // As with video, the bare decoder delivers nothing; samples are read through the
        // processor.
        return nullptr;
    }
    double GetPosition() override { return 0.0; }
    AudioInfo* GetInfo() override { return &info_; }

    double DoSeek(double time_s) {
        if (source_.audio_seek_fails) return -1.0;
        const int32_t rate = info_.SampleRate > 0 ? info_.SampleRate : 1;
        // The upper bound is frames_ itself, one past the last frame, unlike the video seek. A
        // seek to the end or beyond therefore succeeds, and the next read finds no samples left.
        position_ = std::clamp<int64_t>(FrameOfTime(time_s, rate), 0, frames_);
        return static_cast<double>(position_) / rate;
    }
    const Source& source() const { return source_; }
    int64_t frames() const { return frames_; }
    // Handed out as a reference because the processor's reads move it; seeks and reads thus share
    // one position.
    int64_t& position() { return position_; }

  private:
    Source source_;
    AudioInfo info_{};
    int64_t frames_ = 0;
    int64_t position_ = 0;  // sample frames
};

class FakeAudioProcessor : public AudioDecoderDefaults {
  public:
    // Describes output in 16-bit samples whatever the source's own depth, and allocates one chunk
    // that each read refills.
    explicit FakeAudioProcessor(FakeAudioDecoder* decoder) : decoder_(decoder) {
        const AudioInfo& in = decoder->source().audio_format;
        info_ = in;
        info_.BitsPerSample = 16;
        // Multiplied in 64 bits so that extreme scripted rates do not overflow on the way: 48000
        // Hz in stereo gives 192000.
        info_.BytesPerSecond = static_cast<int32_t>(int64_t{in.SampleRate} * in.Channels * 2);
        // At least one channel and one frame to a chunk, so the buffer is not empty and the modulo
        // and copy steps have something to work on. The reported channel count stays as scripted.
        channels_ = std::max(in.Channels, 1);
        chunk_frames_ = std::max(decoder->source().audio_chunk_frames, 1);
        data_.resize(static_cast<size_t>(chunk_frames_) * channels_);
        frame_ = MediaFrame{};
        frame_.FrameType = kFrameTypeAudio;
        frame_.Audio.SampleRate = info_.SampleRate;
        frame_.Audio.Channels = info_.Channels;
        frame_.Audio.BitsPerSample = 16;
        frame_.Audio.Data = reinterpret_cast<uint8_t*>(data_.data());
        // In bytes, two to a sample: 1024 stereo frames are 2048 samples and 4096 bytes.
        frame_.Audio.Capacity = static_cast<int32_t>(data_.size() * 2);
    }
    QORV_IMPLEMENT_SLOT0(FakeAudioProcessor)

    void Close() override {
        Platform::Get().Record("AudioProcessor::Close").ptrs = {this};
        Touch(this, "AudioProcessor::Close");
        if (ObjectLife* life = Platform::Get().Life(this)) ++life->closes;
    }
    double Seek(double time_s) override {
        Platform::Get().Record("AudioProcessor::Seek").reals = {time_s};
        Touch(this, "AudioProcessor::Seek");
        return decoder_->DoSeek(time_s);
    }
    MediaFrame* ReadFrame() override {
        // Quiet leaves out the record of the read, but the check for use after release still runs.
        if (!Platform::Get().Quiet()) Platform::Get().Record("AudioProcessor::ReadFrame");
        Touch(this, "AudioProcessor::ReadFrame");
        const int32_t every = decoder_->source().null_frame_every;
        // Returns before the position moves, so no samples are lost across a null read.
        if (every > 0 && ++frame_calls_ % every == 0) return nullptr;
        int64_t& position = decoder_->position();
        const int64_t limit = decoder_->source().read_limit;
        const bool spent = limit >= 0 && reads_ >= limit;
        // What is left of the source, up to one chunk: 1000 frames in chunks of 480 come as 480,
        // 480, 40 and then 0. Once read_limit counted reads have been made, it is 0 wherever the
        // position stands.
        const int64_t n = spent ? 0 : std::clamp<int64_t>(decoder_->frames() - position, 0, chunk_frames_);
        const Source& source = decoder_->source();
        // A skewed length delivers bytes even when no frame is left: those reads count too.
        if (n > 0 || source.data_length_skew > 0) ++reads_;
        // Scripted samples come first, then the script's sample function, then the plain ramp. All
        // three depend on the absolute position, so a frame has the same content whether it was
        // reached by reading or by seeking.
        if (source.pcm && !source.pcm->empty()) {
            const std::vector<int16_t>& pcm = *source.pcm;
            const size_t total = static_cast<size_t>(n * channels_);
            size_t at = static_cast<size_t>(position * channels_) % pcm.size();
            // Repeats the scripted samples end to end. With 6 of them in stereo and the position
            // at frame 2, copying starts at sample 4: 8 wanted samples come as 2 up to the end,
            // then 6 from the start.
            for (size_t done = 0; done < total; at = 0) {
                const size_t k = std::min(total - done, pcm.size() - at);
                std::memcpy(&data_[done], &pcm[at], k * sizeof(int16_t));
                done += k;
            }
        }
        for (int64_t f = 0; f < n && !(source.pcm && !source.pcm->empty()); ++f) {
            for (int32_t c = 0; c < channels_; ++c) {
                data_[static_cast<size_t>(f * channels_ + c)] =
                    source.sample ? source.sample(position + f, c) : Ramp(position + f, c, channels_);
            }
        }
        // The skew makes the length disagree with the samples written: 480 stereo frames are 1920
        // bytes, and a skew of -2 reports 1918. The clamp keeps the length within the buffer, and
        // a spent source reports 0 whatever the skew.
        frame_.Audio.DataLength = static_cast<int32_t>(
            std::clamp<int64_t>(spent ? 0 : n * channels_ * 2 + source.data_length_skew, 0, frame_.Audio.Capacity));
        // In double: a source scripted with an absurd length must not overflow here.
        frame_.TimeStamp = frame_.TimeStamp2 =
            info_.SampleRate > 0 ? static_cast<int64_t>(std::clamp(
                                       static_cast<double>(position) * 1e7 / info_.SampleRate, -9.0e18, 9.0e18))
                                 : 0;
        // Moved last, because the samples and the time stamp above are taken from the start of the
        // chunk. The stamp counts ten-millionths of a second: frame 24000 at 48000 Hz gives
        // 5000000.
        position += n;
        return &frame_;
    }
    double GetPosition() override {
        // The position is already past the last chunk, so this is the time of the next frame to be
        // read.
        return info_.SampleRate > 0 ? static_cast<double>(decoder_->position()) / info_.SampleRate : 0.0;
    }
    AudioInfo* GetInfo() override {
        // Recorded here, while the audio decoder's own GetInfo and both video ones leave no trace
        // among the calls.
        Platform::Get().Record("AudioProcessor::GetInfo");
        return lie_ ? &*lie_ : &info_;
    }

  private:
    FakeAudioDecoder* decoder_;  // borrowed; released separately by the clip
    AudioInfo info_{};
    // Like its video counterpart, it reads decoder_ while the members are being set up and must
    // stay declared after it.
    std::optional<AudioInfo> lie_ = decoder_->source().processor_audio_info;
    int64_t frame_calls_ = 0;
    int64_t reads_ = 0;
    int32_t channels_ = 1;
    int32_t chunk_frames_ = 1;
    std::vector<int16_t> data_;
    MediaFrame frame_{};
};

// The media information with the arrays it points into.
struct MediaInfoHolder {
    // Points into programs, whose entries point into video and audio. The four have to live and
    // die together, and the vectors must not grow once the pointers are taken.
    MediaInfo info{};
    std::vector<ProgramInfo> programs;
    std::vector<std::vector<StreamInfo>> video;
    std::vector<std::vector<StreamInfo>> audio;
};

StreamInfo ToStreamInfo(const Stream& s) {
    StreamInfo out{};
    out.ID = s.id;
    out.Video = s.video;
    out.Audio = s.audio;
    return out;
}

// Lets objects of unrelated types be kept as shared_ptr<void>; the deleter casts back to T so that
// the right destructor runs.
template <typename T>
std::shared_ptr<void> Own(T* object) {
    return std::shared_ptr<void>(object, [](void* p) { delete static_cast<T*>(p); });
}

// Shared by the release functions. The call is recorded before anything is checked, so releasing
// null shows among the calls though it does nothing else.
void ReleaseAs(const char* function, const void* object, std::initializer_list<Kind> accepted) {
    Call& c = Platform::Get().Record(function);
    c.ptrs = {object};
    if (object == nullptr) return;
    ObjectLife* life = Platform::Get().Life(object);
    if (life == nullptr) {
        // There is no life record to attach this problem to, so it goes to the platform as a
        // whole.
        Platform::Get().Fail(std::string(function) + " given an object the fake never handed out");
        return;
    }
    if (std::find(accepted.begin(), accepted.end(), life->kind) == accepted.end()) {
        // A release through the wrong function is noted but still counts, so the object is not
        // reported as never released as well.
        life->problems.push_back(std::string(KindName(life->kind)) + " released through " + function);
    }
    // Checked before the count goes up, so the first release passes and each later one adds a
    // note. Nothing is deleted here.
    if (life->releases > 0) life->problems.push_back(std::string("released again through ") + function);
    ++life->releases;
}

}  // namespace

PictureTag TagOf(const MediaFrame* frame) {
    PictureTag tag;
    if (frame == nullptr || frame->FrameType != kFrameTypeVideo) return tag;
    tag.source = frame->Video.Reserved;
    // Source serials start at 1, so 0 means a picture that came from no source; its tag keeps the
    // default frame and processor.
    if (tag.source == 0) return tag;
    std::memcpy(&tag.frame, frame->Video.Reserved2, 4);
    std::memcpy(&tag.processor, frame->Video.Reserved2 + 4, 4);
    return tag;
}

// ---------------------------------------------------------------- Platform

Platform& Platform::Get() {
    // Created on first use, so it does not depend on the order in which other static objects are
    // set up.
    static Platform platform;
    return platform;
}

// Drops the objects the platform owns along with the records about them, so nothing may still hold
// a fake decoder, processor or media info at this point. Serials start over, while the failure
// handler stays set.
void Platform::Reset() {
    strays_.clear();
    sources_.clear();
    calls_.clear();
    objects_.clear();
    owned_.clear();
    processor_serial_ = 0;
    quiet_ = false;
}

int32_t Platform::AddSource(const std::wstring& path, Source source) {
    // Counts from 1, which leaves 0 for an unknown path in SerialOf and for an untagged picture in
    // TagOf.
    const auto serial = static_cast<int32_t>(sources_.size() + 1);
    sources_.push_back(Entry{path, serial, std::move(source)});
    return serial;
}

Source* Platform::FindSource(const std::wstring& path) {
    for (Entry& e : sources_) {
        // The first match wins, here and in SerialOf: a path added twice keeps answering with its
        // first source and serial.
        if (e.path == path) return &e.source;
    }
    return nullptr;
}

int32_t Platform::SerialOf(const std::wstring& path) const {
    for (const Entry& e : sources_) {
        if (e.path == path) return e.serial;
    }
    return 0;
}

// Every name starts with the empty prefix, so this lists all recorded calls in order.
std::vector<std::string> Platform::CallNames() const { return CallNames(""); }

std::vector<std::string> Platform::CallNames(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const Call& c : calls_) {
        // Compares only the start of the name: "VideoDecoder::" picks VideoDecoder::Close but not
        // VideoProcessor::Close.
        if (c.name.compare(0, prefix.size(), prefix) == 0) names.push_back(c.name);
    }
    return names;
}

// Needs the whole name to match, unlike CallNames with its prefix.
int Platform::Count(const std::string& name) const {
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == name; }));
}

const Call* Platform::Last(const std::string& name) const {
    // Searches from the newest call backwards; null means that no such call was recorded.
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (it->name == name) return &*it;
    }
    return nullptr;
}

// The pointers lead into the platform's own list of calls, so they must not be used after Reset.
std::vector<const Call*> Platform::All(const std::string& name) const {
    std::vector<const Call*> out;
    for (const Call& c : calls_) {
        if (c.name == name) out.push_back(&c);
    }
    return out;
}

std::vector<std::wstring> Platform::LogLines() const {
    std::vector<std::wstring> lines;
    for (const Call& c : calls_) {
        // Both log functions are merged in the order they were called, with the text as it reads
        // after formatting.
        if (c.name == "LogMessage" || c.name == "LogPrintf") lines.push_back(c.text);
    }
    return lines;
}

int Platform::Live() const {
    // Live means not yet released; whether the object was closed makes no difference.
    return static_cast<int>(
        std::count_if(objects_.begin(), objects_.end(), [](const ObjectLife& o) { return o.releases == 0; }));
}

int Platform::Live(Kind kind) const {
    return static_cast<int>(std::count_if(objects_.begin(), objects_.end(),
                                          [&](const ObjectLife& o) { return o.kind == kind && o.releases == 0; }));
}

// Counts released objects too, so Created minus Live is the number of that kind already released.
int Platform::Created(Kind kind) const {
    return static_cast<int>(
        std::count_if(objects_.begin(), objects_.end(), [&](const ObjectLife& o) { return o.kind == kind; }));
}

void Platform::SetFailureHandler(FailureHandler handler) { failure_handler_ = handler; }

// With a handler set, the message goes there and nowhere else; without one it waits for
// ReleaseProblems.
void Platform::Fail(const std::string& message) {
    if (failure_handler_ != nullptr) {
        failure_handler_(message);
    } else {
        strays_.push_back(message);
    }
}

// Gives one line for each problem, and an empty string when there is nothing to report. An object
// released twice appears both as released 2 times and with the note ReleaseAs made at the second
// release.
std::string Platform::ReleaseProblems() const {
    std::ostringstream out;
    for (const std::string& s : strays_) out << s << "\n";
    for (const ObjectLife& o : objects_) {
        const std::string who = std::string(KindName(o.kind)) + " for " + Narrow(o.path);
        if (o.releases == 0) out << who << ": never released\n";
        if (o.releases > 1) out << who << ": released " << o.releases << " times\n";
        for (const std::string& p : o.problems) out << who << ": " << p << "\n";
    }
    return out.str();
}

// Appends a call holding just its name and returns it for the caller to fill in, so the order of
// the list is the order in which calls began.
Call& Platform::Record(std::string name) {
    calls_.push_back(Call{});
    calls_.back().name = std::move(name);
    return calls_.back();
}

ObjectLife* Platform::Register(Kind kind, const void* address, const std::wstring& path) {
    objects_.push_back(ObjectLife{kind, address, path, 0, 0, {}});
    return &objects_.back();
}

ObjectLife* Platform::Life(const void* address) {
    // The newest first: addresses are never reused before Reset, but be safe.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        if (it->address == address) return &*it;
    }
    return nullptr;
}

}  // namespace tavlo::test

namespace test = tavlo::test;

// ------------------------------------------------------- the seam functions

using test::Call;
using test::Kind;
using test::Platform;

extern "C" {

// The decoder manager's answer beside the seam: the fake gives no reasons.
const wchar_t* QorvDecMgrLastProblem(void) { return L""; }

MediaInfo* QORV_API_CALL DecMgrGetMediaInfo(const wchar_t* path, int32_t decMod) {
    Platform& platform = Platform::Get();
    Call& call = platform.Record("DecMgrGetMediaInfo");
    // A null path is recorded as empty text, so the text alone does not tell null from an empty
    // path.
    call.text = path != nullptr ? path : L"";
    call.ints = {decMod};
    const test::Source* source = path != nullptr ? platform.FindSource(path) : nullptr;
    // A failed query has been recorded by now, with its result left as it was created.
    if (source == nullptr || !source->has_media_info) return nullptr;

    auto* holder = new test::MediaInfoHolder;
    for (const test::Program& p : source->programs) {
        holder->video.emplace_back();
        holder->audio.emplace_back();
        for (const test::Stream& s : p.video) holder->video.back().push_back(test::ToStreamInfo(s));
        for (const test::Stream& s : p.audio) holder->audio.back().push_back(test::ToStreamInfo(s));
    }
    // A second pass, because the addresses of the stream lists are taken only once the first pass
    // has filled them all.
    for (size_t i = 0; i < source->programs.size(); ++i) {
        ProgramInfo program{};
        program.ID = source->programs[i].id;
        program.VideoStreamCount = static_cast<int32_t>(holder->video[i].size());
        program.AudioStreamCount = static_cast<int32_t>(holder->audio[i].size());
        // An empty list is given as null with a count of 0, not as a pointer to nothing.
        program.VideoStreams = holder->video[i].empty() ? nullptr : holder->video[i].data();
        program.AudioStreams = holder->audio[i].empty() ? nullptr : holder->audio[i].data();
        holder->programs.push_back(program);
    }
    // A forced count may disagree with the array behind it, which lets a test script a record
    // whose count is wrong.
    holder->info.ProgramCount = source->forced_program_count >= 0 ? source->forced_program_count
                                                                  : static_cast<int32_t>(holder->programs.size());
    holder->info.Programs = holder->programs.empty() ? nullptr : holder->programs.data();
    platform.Keep(test::Own(holder));
    // Registers the address of the inner record, not the holder's, since that is the pointer the
    // caller gets and later releases.
    platform.Register(Kind::MediaInfo, &holder->info, call.text);
    call.result = &holder->info;
    return &holder->info;
}

void QORV_API_CALL DecMgrReleaseMediaInfo(MediaInfo* info) {
    test::ReleaseAs("DecMgrReleaseMediaInfo", info, {Kind::MediaInfo});
}

VideoDecoder* QORV_API_CALL DecMgrOpenVideo(const wchar_t* path, const int32_t* typeWord, int32_t reserved,
                                            int32_t decMod) {
    Platform& platform = Platform::Get();
    Call& call = platform.Record("DecMgrOpenVideo");
    call.text = path != nullptr ? path : L"";
    // Only the address is kept here; the values behind it are copied below, as the caller's array
    // may be gone when a test looks.
    call.ptrs = {typeWord};
    call.ints = {reserved, decMod};
    // A pointer that is not null must lead to four values. They follow the two plain arguments, so
    // they stand at ints[2] to ints[5].
    if (typeWord != nullptr)
        call.ints.insert(call.ints.end(), typeWord, typeWord + 4);  // Type, ProgramID, Track, SubTitle
    const test::Source* source = path != nullptr ? platform.FindSource(path) : nullptr;
    if (source == nullptr || source->open_fails) return nullptr;
    // The decoder carries the path's serial, which the processor later writes into its pictures to
    // show which source they came from.
    auto* decoder = new test::FakeVideoDecoder(*source, platform.SerialOf(path));
    platform.Keep(test::Own(decoder));
    platform.Register(Kind::VideoDecoder, decoder, call.text);
    call.result = decoder;
    return decoder;
}

void QORV_API_CALL DecMgrReleaseVideo(VideoDecoder* decoder) {
    // A processing object may stand in for a decoder that failed to open.
    test::ReleaseAs("DecMgrReleaseVideo", decoder, {Kind::VideoDecoder, Kind::VideoProcessor});
}

AudioDecoder* QORV_API_CALL DecMgrOpenAudio(const wchar_t* path, const int32_t* typeWord, int32_t reserved,
                                            int32_t decMod) {
    Platform& platform = Platform::Get();
    Call& call = platform.Record("DecMgrOpenAudio");
    call.text = path != nullptr ? path : L"";
    call.ptrs = {typeWord};
    call.ints = {reserved, decMod};
    // Audio takes three values where video takes four, so reading a fourth here could run past the
    // caller's array.
    if (typeWord != nullptr) call.ints.insert(call.ints.end(), typeWord, typeWord + 3);  // Type, ProgramID, Track
    const test::Source* source = path != nullptr ? platform.FindSource(path) : nullptr;
    if (source == nullptr || source->open_fails) return nullptr;
    auto* decoder = new test::FakeAudioDecoder(*source);
    platform.Keep(test::Own(decoder));
    platform.Register(Kind::AudioDecoder, decoder, call.text);
    call.result = decoder;
    return decoder;
}

void QORV_API_CALL DecMgrReleaseAudio(AudioDecoder* decoder) {
    // Accepts a processor as well as a decoder, as the video release does.
    test::ReleaseAs("DecMgrReleaseAudio", decoder, {Kind::AudioDecoder, Kind::AudioProcessor});
}

VideoDecoder* QORV_API_CALL DataProcCreateVideo(VideoDecoder* decoder, const int32_t* resize, double reserved) {
    Platform& platform = Platform::Get();
    Call& call = platform.Record("DataProcCreateVideo");
    call.ptrs = {decoder, resize};
    call.reals = {reserved};
    // All four values are recorded, though the processor uses only the first two.
    if (resize != nullptr) call.ints.assign(resize, resize + 4);
    test::ObjectLife* life = platform.Life(decoder);
    // Only a decoder registered by DecMgrOpenVideo gets through, which is what makes the cast
    // below valid; a processor cannot be wrapped again.
    if (decoder == nullptr || life == nullptr || life->kind != Kind::VideoDecoder) return nullptr;
    auto* inner = static_cast<test::FakeVideoDecoder*>(decoder);
    // Looks the script up again by path, so process_fails can be switched after the decoder was
    // opened, unlike the values the decoder copied.
    const test::Source* source = platform.FindSource(life->path);
    if (source != nullptr && source->process_fails) return nullptr;
    auto* processor = new test::FakeVideoProcessor(inner, resize);
    // Copied out first, so the new record does not depend on the old one staying in place while
    // the list grows.
    const std::wstring path = life->path;
    platform.Keep(test::Own(processor));
    platform.Register(Kind::VideoProcessor, processor, path);
    call.result = processor;
    return processor;
}

void QORV_API_CALL DataProcReleaseVideo(VideoDecoder* processor) {
    test::ReleaseAs("DataProcReleaseVideo", processor, {Kind::VideoProcessor});
}

AudioDecoder* QORV_API_CALL DataProcCreateAudio(AudioDecoder* decoder, int32_t a, int32_t b, int32_t c, int32_t d) {
    Platform& platform = Platform::Get();
    Call& call = platform.Record("DataProcCreateAudio");
    call.ptrs = {decoder};
    call.ints = {a, b, c, d};
    test::ObjectLife* life = platform.Life(decoder);
    // The same guard as for video: the cast to the fake decoder relies on the kind checked here.
    if (decoder == nullptr || life == nullptr || life->kind != Kind::AudioDecoder) return nullptr;
    const test::Source* source = platform.FindSource(life->path);
    if (source != nullptr && source->process_fails) return nullptr;
    auto* processor = new test::FakeAudioProcessor(static_cast<test::FakeAudioDecoder*>(decoder));
    const std::wstring path = life->path;
    platform.Keep(test::Own(processor));
    platform.Register(Kind::AudioProcessor, processor, path);
    call.result = processor;
    return processor;
}

void QORV_API_CALL DataProcReleaseAudio(AudioDecoder* processor) {
    test::ReleaseAs("DataProcReleaseAudio", processor, {Kind::AudioProcessor});
}

void QORV_API_CALL DataProcSetCrop(VideoDecoder* p, const int32_t* rect) {
    Call& call = Platform::Get().Record("DataProcSetCrop");
    call.ptrs = {p, rect};
    // Reads four values; with a null rect the list stays empty, which tells a cleared crop from
    // one of zeros.
    if (rect != nullptr) call.ints.assign(rect, rect + 4);
}

// Makes one recording setter for each name. The name becomes the recorded text, so it matches the
// function exactly, and widening to 64 bits keeps unsigned values whole: 4294967295 does not turn
// into -1.
#define TAVLO_FAKE_SETTER(Name, Type)                      \
    void QORV_API_CALL Name(VideoDecoder* p, Type value) { \
        Call& call = Platform::Get().Record(#Name);        \
        call.ptrs = {p};                                   \
        call.ints = {static_cast<int64_t>(value)};         \
    }
TAVLO_FAKE_SETTER(DataProcSetBrightness, int32_t)
TAVLO_FAKE_SETTER(DataProcSetContrast, int32_t)
TAVLO_FAKE_SETTER(DataProcSetSaturation, int32_t)
TAVLO_FAKE_SETTER(DataProcSetFilter, uint32_t)
TAVLO_FAKE_SETTER(DataProcSetFlip, int32_t)
TAVLO_FAKE_SETTER(DataProcSetExtraOption, int32_t)
#undef TAVLO_FAKE_SETTER

void QORV_API_CALL DataProcSetOverlay(VideoDecoder* p, int32_t a, const void* block, const int32_t* rect,
                                      int32_t param) {
    Call& call = Platform::Get().Record("DataProcSetOverlay");
    // Only the addresses of the block and the rectangle are kept, not their contents, so tests
    // should not read through them after the call.
    call.ptrs = {p, block, rect};
    call.ints = {a, param};
}

void QORV_API_CALL DataProcSetOverlayB(VideoDecoder* p, int32_t b, int32_t b2, const int32_t* rect, int32_t param) {
    Call& call = Platform::Get().Record("DataProcSetOverlayB");
    // The pointers and the numbers go to separate lists, each in the order of the arguments.
    call.ptrs = {p, rect};
    call.ints = {b, b2, param};
}

void QORV_API_CALL DataProcSetOverlayN(VideoDecoder* p, int32_t a, const void* block, int32_t n, int32_t param) {
    Call& call = Platform::Get().Record("DataProcSetOverlayN");
    call.ptrs = {p, block};
    call.ints = {a, n, param};
}

void QORV_API_CALL DataProcSetOverlayBN(VideoDecoder* p, int32_t b, int32_t b2, int32_t n, int32_t param) {
    Call& call = Platform::Get().Record("DataProcSetOverlayBN");
    call.ptrs = {p};
    call.ints = {b, b2, n, param};
}

void QORV_API_CALL LogMessage(const wchar_t* message) {
    Call& call = Platform::Get().Record("LogMessage");
    call.text = message != nullptr ? message : L"";
    // The message is taken literally, so text and format are equal and percent signs in it mean
    // nothing.
    call.format = call.text;
}

void LogPrintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The arguments can be read only between va_start and va_end, so the text is built here and
    // moved into the record afterwards.
    std::wstring text = qorv_log::FormatWide(format, args);
    va_end(args);
    Call& call = Platform::Get().Record("LogPrintf");
    call.text = std::move(text);
    // Kept beside the finished text, so a test can check which format was used apart from the
    // values put into it.
    call.format = format != nullptr ? format : L"";
}

}  // extern "C"
