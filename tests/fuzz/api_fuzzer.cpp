// Call sequences on both timelines, through the exports and the decoder
// interfaces, over fake decoders that misbehave as the input says.
//
// The input gives an output format (NaN, infinities, negatives, huge values,
// every channel count up to 64, bits from 0 to 64), a set of scripted
// sources (stream information, whether they open, what their processing
// objects deliver and how they fail: null frames, zero or odd data lengths,
// failing seeks, an Advance that stops early, a GetInfo that disagrees with
// the stream information), the sources added with their parameters, and then
// a sequence of reads, seeks, steps, frame takes, late adds, closes and the
// destroy. Along the way the interface's promises are checked; at the end
// the ledger must show every decoder, processing object and media
// information record released exactly once, through the function that made
// it, and nothing used after its release.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fake/fake_platform.h"
#include "qorv_tavlo.h"

namespace test = tavlo::test;

namespace {

// Reads the input front to back; past its end every value is 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return size_ == 0; }
    uint8_t Byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    bool Bit() { return Byte() & 1; }
    template <typename T>
    T Raw() {
        T value{};
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& b : bytes) b = Byte();
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    // Mostly a value from the table, sometimes any bit pattern.
    template <typename T, size_t N>
    T Pick(const T (&table)[N]) {
        const uint8_t b = Byte();
        if (b >= 0xF0) return Raw<T>();
        return table[b % N];
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

const double kTimes[] = {0.0,   1e-7, -1e-7, 0.0005, 0.0009, 0.001, 0.02,   0.1,     0.5,   1.0,
                         1.5,   2.0,  2.5,   3.7,    10.0,   60.0,  3600.0, 36000.0, 1e9,   1e18,
                         1e300, -0.5, -1.0,  -1e300, kNaN,   kInf,  -kInf,  1.0 / 3, 0.026, 4.0};
const double kRates[] = {0.0,  0.0005, -0.0005,  0.001, 1.0, 10.0,  24.0, 25.0, 29.97, 30.0,
                         60.0, 200.0,  200.0001, 250.0, 1e9, -25.0, kNaN, kInf, -kInf, 1e-300};
const int32_t kSampleRates[] = {0, 1, 8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000, -1, kMax, kMin, 7};
const int32_t kBits[] = {16, 16, 16, 0, 8, 24, 32, 1, 7, 15, 17, 64, -16};
const int32_t kCounts[] = {0, 1, 2, 3, 10, 24, 25, 30, 100, 250, 1000, -1, kMax, kMin};
const int32_t kSides[] = {0, 1, 2, 3, 4, 15, 16, 17, 32, 63, 64, 320, 240, -1, -64, kMax, kMin, 65536, 1 << 20};
const int32_t kWords[] = {0, 1, 2, 3, 4, -1, 50, 100, 200, 255, 256, 1000, kMax, kMin};
const int32_t kVolumes[] = {100, 0, 50, 200, 1000, -100, -1, 1, 32767, kMax, kMin};

const wchar_t* const kPaths[] = {L"s0", L"s1", L"s2", L"s3", L"s4", L"s5"};
constexpr int kSourceCount = 6;

// TAVLO_FUZZ_TRACE=1 prints what an input does (for reading a finding).
bool Tracing() {
    static const bool on = std::getenv("TAVLO_FUZZ_TRACE") != nullptr;
    return on;
}
#define TRACE(...) (Tracing() ? (void)std::fprintf(stderr, __VA_ARGS__) : (void)0)

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "api_fuzzer: %s\n", message.c_str());
    std::abort();
}

volatile uint8_t g_sink;
void Touch(const uint8_t* data, int64_t bytes) {
    uint8_t x = 0;
    for (int64_t i = 0; i < bytes; i += 97) x ^= data[i];
    if (bytes > 0) x ^= data[bytes - 1];
    g_sink = x;
}

// Channel counts: every one up to 64 is as likely as the odd values.
int32_t PickChannels(Input& in) {
    const uint8_t b = in.Byte();
    if (b < 0xC0) return b % 65;
    const int32_t odd[] = {-1, -2, 65, 1000, kMax, kMin};
    return odd[b % 6];
}

// A source's true channel count: the fake processing object holds a frame
// of that many channels, so it stays a count a decoder could deliver.
int32_t PickSourceChannels(Input& in) {
    const uint8_t b = in.Byte();
    return b < 0xF0 ? b % 65 : -(b % 3);
}

int32_t PickBits(Input& in) {
    const uint8_t b = in.Byte();
    return b < 0x80 ? kBits[b % (sizeof(kBits) / sizeof(kBits[0]))] : b % 65;
}

// A picture size. Sizes whose black picture would be a large but possible
// allocation are made small: the fuzzer looks for faults, not for a host
// that asks for gigabytes and gets them.
void PickSize(Input& in, int32_t* width, int32_t* height) {
    *width = in.Pick(kSides);
    *height = in.Pick(kSides);
    const int64_t w = *width, h = *height;
    if (w > 0 && h > 0 && w * h > (int64_t{1} << 24) && w * h < (int64_t{1} << 32) / 3) {
        *width = static_cast<int32_t>(w % 64) + 1;
        *height = static_cast<int32_t>(h % 64) + 1;
    }
}

void ScriptSource(Input& in, int index, bool audio) {
    test::Source s;
    if (audio) {
        // One statement per value: the order of a call's arguments is not fixed.
        const int32_t rate = in.Pick(kSampleRates);
        const int32_t channels = PickSourceChannels(in);
        const double duration = in.Pick(kTimes);
        s = test::AudioSource(rate, channels, duration, in.Pick(kWords) & 7);
        s.audio_format.BitsPerSample = PickBits(in);
        s.programs[0].audio[0].audio = s.audio_format;
        const uint8_t length = in.Byte();
        if (length >= 0xC0) s.audio_frames = length % 5 == 0 ? 0 : in.Raw<uint16_t>();
        const int32_t chunks[] = {1152, 1024, 1, 7, 4096, 8192, 0, -5};
        s.audio_chunk_frames = chunks[in.Byte() % 8];
        s.audio_seek_fails = in.Byte() < 0x20;
        // A read costs source samples in proportion to the stretch and the
        // rate ratio, which have no bound; the fake dries up after about
        // two million samples so that extreme ratios end instead of running
        // for hours (they are played through in the long runs).
        const int64_t per_read = int64_t{std::max(s.audio_chunk_frames, 1)} * std::max(channels, 1);
        s.read_limit = std::max<int64_t>(1, (int64_t{1} << 21) / per_read);
    } else {
        const double rate = in.Pick(kRates);
        const int32_t total = in.Pick(kCounts);
        s = test::VideoSource(0, 0, rate, total, in.Pick(kWords) & 7);
        PickSize(in, &s.video_format.Width, &s.video_format.Height);
        s.programs[0].video[0].video = s.video_format;
        const uint8_t frames = in.Byte();
        if (frames >= 0xC0) s.video_frames = frames % 40;
        // A stream may claim up to 2^31 - 1 frames; the fake delivers at most
        // 5000 of them (a source shorter than it says), so that a clip which
        // drops frames to squeeze years of pictures into a second ends.
        if (s.video_frames < 0) s.video_frames = std::clamp(s.video_format.TotalFrames, 0, 5000);
        s.video_seek_fails = in.Byte() < 0x20;
    }
    const uint8_t info = in.Byte();
    if (info < 0x10)
        s.has_media_info = false;
    else if (info < 0x18)
        s.programs.clear();
    // A count below the programs there are (the library cannot know the
    // length of the array, so a larger count is not a fault it can meet).
    else if (info < 0x20)
        s.forced_program_count = in.Byte() % 2;
    else if (info < 0x28)
        s.programs[0].id = in.Pick(kWords);
    else if (info < 0x30)
        s.programs.push_back(s.programs[0]);
    const uint8_t failures = in.Byte();
    s.open_fails = (failures & 0x0F) == 1;
    s.process_fails = (failures & 0x0F) == 2;
    // Misbehaviours of the processing object.
    const uint8_t odd = in.Byte();
    if (odd & 1) s.null_frame_every = 1 + in.Byte() % 8;
    if (odd & 2) s.data_length_skew = static_cast<int8_t>(in.Byte());
    if (odd & 4) s.advance_limit = in.Byte() % 50;
    if (odd & 8) {
        if (audio) {
            AudioInfo lie = s.audio_format;
            lie.SampleRate = in.Pick(kSampleRates);
            lie.Channels = PickChannels(in);
            lie.BitsPerSample = PickBits(in);
            lie.Duration = in.Pick(kTimes);
            s.processor_audio_info = lie;
        } else {
            VideoInfo lie = s.video_format;
            PickSize(in, &lie.Width, &lie.Height);
            lie.FrameRate = in.Pick(kRates);
            lie.TotalFrames = in.Pick(kCounts);
            s.processor_video_info = lie;
        }
    }
    if (audio) {
        TRACE(
            "source %d: info %d open_fails %d process_fails %d rate %d ch %d bits %d dur %g frames %lld chunk %d "
            "seek_fails %d null_every %d skew %d lie %d\n",
            index, s.has_media_info, s.open_fails, s.process_fails, s.audio_format.SampleRate, s.audio_format.Channels,
            s.audio_format.BitsPerSample, s.audio_format.Duration, static_cast<long long>(s.audio_frames),
            s.audio_chunk_frames, s.audio_seek_fails, s.null_frame_every, s.data_length_skew,
            s.processor_audio_info.has_value());
    } else {
        TRACE(
            "source %d: info %d open_fails %d process_fails %d %dx%d rate %g total %d frames %d seek_fails %d "
            "null_every %d advance_limit %d lie %d\n",
            index, s.has_media_info, s.open_fails, s.process_fails, s.video_format.Width, s.video_format.Height,
            s.video_format.FrameRate, s.video_format.TotalFrames, s.video_frames, s.video_seek_fails,
            s.null_frame_every, s.advance_limit, s.processor_video_info.has_value());
    }
    test::Platform::Get().AddSource(kPaths[index], std::move(s));
}

const wchar_t* PickPath(Input& in) {
    const uint8_t b = in.Byte();
    if (b < 0xE0) return kPaths[b % kSourceCount];
    return b < 0xF0 ? L"not scripted" : nullptr;
}

AudioSourceParams AudioParams(Input& in) {
    AudioSourceParams p{};
    p.dStart = in.Pick(kTimes);
    p.dEnd = in.Pick(kTimes);
    p.dTrimFrom = in.Pick(kTimes);
    p.dTrimTo = in.Pick(kTimes);
    p.Volum = in.Pick(kVolumes);
    p.DecMod = in.Pick(kWords);
    p.Type = in.Pick(kWords);
    p.ProgramID = in.Bit() ? 0 : in.Pick(kWords);
    p.Track = in.Bit() ? 0 : in.Pick(kWords);
    return p;
}

VideoSourceParams VideoParams(Input& in) {
    VideoSourceParams p{};
    p.dStart = in.Pick(kTimes);
    p.dEnd = in.Pick(kTimes);
    p.dTrimFrom = in.Pick(kTimes);
    p.dTrimTo = in.Pick(kTimes);
    if (in.Bit()) p.CropRect = {in.Pick(kWords), in.Pick(kWords), in.Pick(kWords), in.Pick(kWords)};
    p.Brightness = in.Pick(kWords);
    p.nContrast = in.Pick(kWords);
    p.nSaturation = in.Pick(kWords);
    p.uExFilterID = static_cast<uint32_t>(in.Pick(kWords));
    p.FlipFlag = in.Pick(kWords);
    p.DecMod = in.Pick(kWords);
    p.Type = in.Pick(kWords);
    p.ProgramID = in.Bit() ? 0 : in.Pick(kWords);
    p.Track = in.Bit() ? 0 : in.Pick(kWords);
    p.SubTitle = in.Pick(kWords);
    p.ExtraOption = in.Pick(kWords);
    p.ResizeOptionA = in.Pick(kWords);
    p.ResizeOptionB = in.Pick(kWords);
    return p;
}

void CheckAudioFrame(const MediaFrame* frame) {
    if (frame == nullptr) Fail("the audio timeline's ReadFrame returned null");
    if (frame->FrameType != kFrameTypeAudio) Fail("audio frame of type " + std::to_string(frame->FrameType));
    const MediaFrameAudio& a = frame->Audio;
    if (a.DataLength < 0 || a.DataLength > a.Capacity) {
        Fail("audio frame: DataLength " + std::to_string(a.DataLength) + ", Capacity " + std::to_string(a.Capacity));
    }
    if (a.DataLength > 0 && a.Data == nullptr) Fail("audio frame with data but no buffer");
    if (a.DataLength > 0) Touch(a.Data, a.DataLength);
}

void CheckVideoFrame(const MediaFrame* frame, const VideoOutputFormat& format) {
    if (frame == nullptr) return;  // no black picture and no clip picture
    if (frame->FrameType != kFrameTypeVideo) Fail("video frame of type " + std::to_string(frame->FrameType));
    if (test::TagOf(frame).source != 0) return;  // a fake picture: its planes are the fake's
    // The timeline's own black picture: every byte its record describes is ours to read.
    const MediaFrameVideo& v = frame->Video;
    if (v.Width != format.Width || v.Height != format.Height) Fail("black picture of another size than the output");
    if (v.Width <= 0 || v.Height <= 0) return;
    if (v.Plane0 == nullptr || v.Plane1 == nullptr || v.Plane2 == nullptr) Fail("black picture without planes");
    Touch(v.Plane0, int64_t{v.Stride0} * v.Height);
    const int64_t ch = (int64_t{v.Height} + 1) / 2;
    Touch(v.Plane1, int64_t{v.Stride1} * ch);
    Touch(v.Plane2, int64_t{v.Stride2} * ch);
}

void CheckReserved(int32_t a, int32_t b, int32_t c) {
    if (a != 0 || b != 0 || c != 0) Fail("a reserved slot returned other than 0");
}

// Time values count as zero below a microsecond, as in the library.
double Given(double t) { return std::fabs(t) < 0.000001 ? 0.0 : t; }

// Output samples one source sample frame of the scripted source at `path`
// may become in the clip `p` of a timeline at `out_rate` Hz x `out_channels`:
// the rate ratio times the stretch (timeline span over used span) times the
// output channels; a rough upper bound, infinite where it has none.
double SamplesPerSourceFrame(const test::Source& source, const AudioSourceParams& p, int32_t out_rate,
                             int32_t out_channels) {
    double in_rate = source.audio_format.SampleRate;
    // The clip converts from what the processing object says, which may lie.
    if (source.processor_audio_info && source.processor_audio_info->SampleRate > 0) {
        in_rate = std::min<double>(in_rate > 0 ? in_rate : kMax, source.processor_audio_info->SampleRate);
    }
    if (in_rate <= 0 || out_rate <= 0) return 0.0;  // no clip plays
    const double duration = source.audio_format.Duration;
    double used = Given(p.dTrimTo) != 0.0 ? p.dTrimTo - p.dTrimFrom : duration - Given(p.dTrimFrom);
    if (!std::isfinite(used) || used <= 0) used = duration;
    double span = Given(p.dEnd) != 0.0 ? p.dEnd - p.dStart : used;
    if (!std::isfinite(span) || span <= 0) span = used;
    const double stretch = used > 0 && std::isfinite(used) ? std::max(1.0, span / used) : 1.0;
    return out_rate / in_rate * stretch * std::max(out_channels, 1);
}

// Keeps one input's work small: a source frame that may become many output
// samples (a 1 Hz source in a 192 kHz timeline, a millisecond stretched over
// a minute) is delivered in small chunks and few of them; a clip where one
// source frame alone would become millions of samples (hundreds of MB in
// the converter) is not added (false). The paths stay, only shorter:
// libFuzzer runs thousands of inputs a second instead of tens. The long
// runs play such ratios through.
bool BoundAudioWork(const wchar_t* path, const AudioSourceParams& p, const AudioOutputFormat& format) {
    test::Source* source = path != nullptr ? test::Platform::Get().FindSource(path) : nullptr;
    if (source == nullptr) return true;
    constexpr double kBudget = double(1 << 18);  // output samples per delivered chunk
    const int32_t out_rate = format.SampleRate > 0 ? format.SampleRate : source->audio_format.SampleRate;
    const int32_t out_channels = format.Channels > 0 ? format.Channels : source->audio_format.Channels;
    const double per_frame = SamplesPerSourceFrame(*source, p, out_rate, out_channels);
    if (!(per_frame <= 8 * kBudget)) {
        TRACE("not added: one source frame may become %g output samples\n", per_frame);
        return false;
    }
    if (per_frame * std::max(source->audio_chunk_frames, 1) <= kBudget) return true;
    if (source->audio_chunk_frames > 0) {  // 0 and negative sizes are misbehaviours of their own
        const double frames = std::clamp(kBudget / per_frame, 1.0, double(source->audio_chunk_frames));
        source->audio_chunk_frames = static_cast<int32_t>(frames);
    }
    const double chunk = std::max(source->audio_chunk_frames, 1);
    const auto chunks = static_cast<int64_t>(std::clamp(8 * kBudget / (per_frame * chunk), 1.0, 1e6));
    source->read_limit = source->read_limit < 0 ? chunks : std::min(source->read_limit, chunks);
    return true;
}

void RunAudio(Input& in) {
    AudioOutputFormat format{};
    format.SampleRate = in.Pick(kSampleRates);
    format.Channels = PickChannels(in);
    format.BitsPerSample = PickBits(in);
    TRACE("audio timeline %d Hz %d ch %d bits\n", format.SampleRate, format.Channels, format.BitsPerSample);
    AudioDecoder* timeline = TLAudioCreate(&format);
    if (timeline == nullptr) return;

    const int adds = in.Byte() % 8;
    for (int i = 0; i < adds; ++i) {
        const AudioSourceParams params = AudioParams(in);
        const wchar_t* path = PickPath(in);
        const bool no_params = in.Byte() < 0x08;
        if (!no_params && !BoundAudioWork(path, params, format)) continue;
        const int32_t added = TLAddAudioSource(timeline, path, no_params ? nullptr : &params);
        TRACE("add %ls%s start %g end %g from %g to %g vol %d -> %d\n", path ? path : L"(null)",
              no_params ? " (no params)" : "", params.dStart, params.dEnd, params.dTrimFrom, params.dTrimTo,
              params.Volum, added);
    }
    bool started = false;
    for (int op = 0; op < 256 && !in.Empty(); ++op) {
        test::Platform::Get().ClearCalls();  // only the objects' lives are checked; the call log would grow
        const int code = in.Byte() % 9;
        TRACE("op %d\n", code);
        switch (code) {
            case 0:
                CheckAudioFrame(timeline->ReadFrame());
                started = true;
                break;
            case 1:
                (void)timeline->Seek(in.Pick(kTimes));
                break;
            case 2:
                (void)timeline->GetPosition();
                break;
            case 3:
                if (timeline->GetInfo() == nullptr) Fail("the audio timeline's GetInfo returned null");
                break;
            case 4:
                timeline->Close();
                break;
            case 5: {
                const AudioSourceParams params = AudioParams(in);
                const wchar_t* path = PickPath(in);
                if (!BoundAudioWork(path, params, format)) break;
                const int32_t added = TLAddAudioSource(timeline, path, &params);
                if (started && added != 0) Fail("a source was added to an audio timeline that has started");
                break;
            }
            case 6:
                CheckReserved(timeline->ReservedOpA(in.Byte(), 2, 3), timeline->ReservedQuery(), 0);
                break;
            case 7: {
                const int reads = 1 + in.Byte() % 64;
                for (int i = 0; i < reads; ++i) CheckAudioFrame(timeline->ReadFrame());
                started = true;
                break;
            }
            default:
                op = 256;  // destroy now
                break;
        }
    }
    TLAudioDestroy(timeline);
}

void RunVideo(Input& in) {
    VideoOutputFormat format{};
    PickSize(in, &format.Width, &format.Height);
    format.FrameRate = in.Pick(kRates);
    format.Extra1 = in.Pick(kWords);
    format.Extra2 = in.Pick(kWords);
    const uint8_t overlay = in.Byte();
    if (overlay & 1) format.OverlayA = in.Pick(kWords);
    if (overlay & 2) format.OverlayB = in.Pick(kWords);
    if (overlay & 4) format.OverlayN = in.Pick(kWords);
    if (overlay & 8) {
        for (int32_t& w : format.OverlayRect) w = in.Pick(kWords);
    }
    TRACE("video timeline %dx%d at %g\n", format.Width, format.Height, format.FrameRate);
    VideoDecoder* timeline = TLVideoCreate(&format);
    if (timeline == nullptr) return;
    // The output size of the black picture is the format's as created.
    const VideoOutputFormat created = format;

    const int adds = in.Byte() % 8;
    for (int i = 0; i < adds; ++i) {
        const VideoSourceParams params = VideoParams(in);
        const wchar_t* path = PickPath(in);
        const bool no_params = in.Byte() < 0x08;
        const int32_t added = TLAddVideoSource(timeline, path, no_params ? nullptr : &params);
        TRACE("add %ls%s start %g end %g from %g to %g -> %d\n", path ? path : L"(null)",
              no_params ? " (no params)" : "", params.dStart, params.dEnd, params.dTrimFrom, params.dTrimTo, added);
    }
    bool started = false;
    for (int op = 0; op < 256 && !in.Empty(); ++op) {
        test::Platform::Get().ClearCalls();
        const int code = in.Byte() % 10;
        TRACE("op %d\n", code);
        switch (code) {
            case 0:
                CheckVideoFrame(timeline->GetFrame(), created);
                started = true;
                break;
            case 1: {
                const int32_t steps[] = {1, 1, 1, 2, 3, 10, 100, 0, -1, kMin};
                const int32_t count = steps[in.Byte() % 10];
                const int32_t stepped = timeline->Advance(count);
                if (stepped < 0 || (count >= 0 && stepped > count) || (count < 0 && stepped != 0)) {
                    Fail("Advance(" + std::to_string(count) + ") stepped " + std::to_string(stepped));
                }
                if (count > 0) started = true;
                break;
            }
            case 2: {
                const double time_s = in.Pick(kTimes);
                (void)timeline->SeekTime(time_s, in.Pick(kWords));
                started = true;
                break;
            }
            case 3: {
                const int32_t frame = in.Pick(kCounts);
                (void)timeline->SeekFrame(frame, in.Pick(kWords));
                started = true;
                break;
            }
            case 4:
                (void)timeline->GetFrameIndex();
                break;
            case 5:
                if (timeline->GetInfo() == nullptr) Fail("the video timeline's GetInfo returned null");
                break;
            case 6:
                timeline->Close();
                started = true;  // a closed timeline takes no sources either
                break;
            case 7: {
                const VideoSourceParams params = VideoParams(in);
                const int32_t added = TLAddVideoSource(timeline, PickPath(in), &params);
                if (started && added != 0) Fail("a source was added to a video timeline that has started");
                break;
            }
            case 8:
                CheckReserved(timeline->ReservedOpA(1, 2, 3), timeline->ReservedOpB(4, 5, 6),
                              timeline->ReservedQuery());
                break;
            default:
                op = 256;
                break;
        }
    }
    TLVideoDestroy(timeline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::Platform& platform = test::Platform::Get();
    platform.Reset();
    // Only the objects' lives are checked: a source that never ends would
    // otherwise log millions of reads within one operation.
    platform.SetQuiet(true);
    platform.SetFailureHandler([](const std::string& message) { Fail("ledger: " + message); });
    Input in(data, size);
    const bool audio = in.Bit();
    for (int i = 0; i < kSourceCount; ++i) ScriptSource(in, i, audio);
    if (audio) {
        RunAudio(in);
    } else {
        RunVideo(in);
    }
    const std::string problems = platform.ReleaseProblems();
    if (!problems.empty()) Fail("ledger after destroy:\n" + problems);
    platform.Reset();
    return 0;
}
