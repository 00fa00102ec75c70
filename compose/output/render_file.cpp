/*
 * Turns an open composition into one output file, and settles beforehand which format that is and
 * which part of the timeline it covers. The range is first measured into counts of interleaved
 * audio samples and video frames; RenderFile then creates the writer for the format, and RunLoop
 * feeds it until both counts are met. The timelines are read ahead on threads of their own while
 * the calling thread writes. The writer must finish before the file is committed, and an exception
 * on the way leaves it uncommitted.
 */
#include "compose/render.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/rounding.h"
#include "compose/encoded_pieces.h"
#include "compose/encoder.h"
#include "compose/errors.h"
#include "compose/feeds.h"
#include "compose/output_file.h"
#include "compose/pieces.h"
#include "compose/wav_writer.h"
#include "compose/y4m_writer.h"
#include "placement/clip_timing.h"
#include "placement/switch_schedule.h"

namespace tavlo::compose {

std::optional<OutputKind> OutputKindNamed(std::string name) {
    // The lambda takes an unsigned char because std::tolower is undefined for most negative
    // values, which a plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "wav") return OutputKind::kWav;
    if (name == "y4m") return OutputKind::kY4m;
    if (name == "mp4") return OutputKind::kMp4;
    if (name == "mkv") return OutputKind::kMkv;
    if (name == "mov") return OutputKind::kMov;
    if (name == "webm") return OutputKind::kWebm;
    return std::nullopt;
}

bool IsEncoded(OutputKind k) {
    return k == OutputKind::kMp4 || k == OutputKind::kMkv || k == OutputKind::kMov || k == OutputKind::kWebm;
}

OutputKind StreamOutputKind(const TimelineFile& t) {
    if (t.HasVideo()) return t.HasAudio() ? OutputKind::kMkv : OutputKind::kY4m;
    return OutputKind::kWav;
}

// A given format wins over the extension, and an unknown one gives nothing rather than falling
// back to the name. "-" counts as a name without an extension. "clip.MKV" yields "MKV", which
// OutputKindNamed lowers.
std::optional<OutputKind> OutputKindFor(const std::string& output, const std::string& format,
                                        const TimelineFile& document) {
    if (!format.empty()) return OutputKindNamed(format);
    std::string name = output == "-" ? "" : std::filesystem::path(output).extension().string();
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (name.empty() && OutputFile::WritesInPlace(output)) return StreamOutputKind(document);
    return OutputKindNamed(name);
}

bool Streams(OutputKind k) { return k != OutputKind::kMp4 && k != OutputKind::kMov; }

const char* ContainerOf(OutputKind k) {
    switch (k) {
        case OutputKind::kMp4:
            return "mp4";
        case OutputKind::kMkv:
            return "matroska";
        case OutputKind::kMov:
            return "mov";
        case OutputKind::kWebm:
            return "webm";
        default:
            return "";
    }
}

// Positions are measured from the start of the timeline. For 48000 Hz stereo, a range from 2 s to
// 5 s starts at sample 192000 and counts 288000, both channels included.
RenderRange MeasureRange(const Composition& composition, OutputKind kind, std::optional<double> from_s,
                         std::optional<double> to_s) {
    const TimelineFile& t = composition.Document();
    AudioDecoder* audio = composition.Audio();
    VideoDecoder* video = composition.Video();
    RenderRange r;
    const int32_t rate = audio ? audio->GetInfo()->SampleRate : 0;
    const int32_t channels = audio ? audio->GetInfo()->Channels : 0;
    r.rate = rate;
    r.channels = channels;
    int64_t audio_total = 0;
    if (audio) {
        if (rate <= 0 || channels <= 0) throw std::runtime_error("the audio timeline has no rate or channel count");
        audio_total = SampleIndexAt(audio->GetInfo()->Duration, rate, channels);
    }
    int32_t n_frames = 0;
    if (video) {
        const VideoInfo* info = video->GetInfo();
        r.fps = info->FrameRate;
        n_frames = info->TotalFrames;
        r.width = info->Width;
        r.height = info->Height;
        if (!IsUsableRate(r.fps)) throw std::runtime_error("the video timeline has no frame rate");
    }
    const double fps = r.fps;
    const double length = r.length_s = composition.LengthSeconds();
    const double from = r.from = from_s.value_or(0.0);
    // WAV and Y4M ranges are cut at the timeline's length, while an encoded one may run past it.
    // With 10 s of timeline and an end of 12 s, a WAV stops at 10 and an MP4 at 12.
    const double to = r.to = IsEncoded(kind) ? to_s.value_or(length) : std::min(to_s.value_or(length), length);
    // The document's own rate is preferred because it is kept as a fraction, where fps is a
    // double.
    r.frame_rate = t.video && !t.video->frame_rate.IsFromSource() ? t.video->frame_rate : FrameRateOf(fps);

    // What each stream covers: a WAV or Y4M stops at its own timeline's end;
    // an encoded file pads the shorter stream so that both last as long.
    if (audio) {
        r.audio_first = std::min(SampleIndexAt(from, rate, channels), audio_total);
        // Silence past the audio timeline's end, to the end of the timeline.
        const int64_t end = std::max(audio_total, SampleIndexAt(t.duration_s, rate, channels));
        const int64_t last =
            IsEncoded(kind) ? SampleIndexAt(to, rate, channels) : std::min(SampleIndexAt(to, rate, channels), end);
        r.audio_count = std::max<int64_t>(0, last - r.audio_first);
    }
    if (video) {
        r.video_first = std::min(FrameAt(from, fps), n_frames);
        const int32_t end = std::max(n_frames, FrameAt(t.duration_s, fps));
        const int32_t last = IsEncoded(kind) ? FrameAt(to, fps) : std::min(FrameAt(to, fps), end);
        r.video_count = std::max<int64_t>(0, int64_t{last} - r.video_first);
        // The frames the video timeline can supply itself; the feed does not ask the decoder for
        // the rest. With 100 frames, a start at 40 and a count of 80, 60 are real and 20 are not.
        r.video_real = std::clamp<int64_t>(int64_t{n_frames} - r.video_first, 0, r.video_count);
    }
    return r;
}

namespace {

// The output file and the one writer that fills it.
struct Writers {
    // Declared first so that it is destroyed last: the WAV and Y4M writers are built on its
    // stream.
    OutputFile out;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<Y4mWriter> y4m;
    std::unique_ptr<MediaEncoder> encoder;
    explicit Writers(const std::string& output) : out(output) {}
};

// Makes one writer, chosen by kind. A segment also carries a note of where it lies in the whole,
// as first and count: in frames for video and in samples per channel for audio, hence the
// divisions by channels.
void PrepareWriters(const RenderRequest& o, const RenderRange& r, bool audio, bool video, Writers& w) {
    if (o.kind == OutputKind::kWav) {
        w.wav = std::make_unique<WavWriter>(
            w.out.Stream(), r.rate, r.channels, r.audio_count,
            o.segment ? WavPieceChunk({r.audio_first / r.channels, r.audio_count / r.channels})
                      : std::vector<uint8_t>{});
    } else if (o.kind == OutputKind::kY4m) {
        w.y4m = std::make_unique<Y4mWriter>(w.out.Stream(), r.width, r.height, r.frame_rate.num, r.frame_rate.den,
                                            o.segment ? Y4mPieceParam({r.video_first, r.video_count}) : "");
    } else {
        // The encoder is given the temporary path and not the stream, so the stream is let go
        // first.
        w.out.ReleaseStream();
        EncodeSettings s;
        s.container = ContainerOf(o.kind);
        s.video = video;
        s.width = r.width;
        s.height = r.height;
        s.rate_num = r.frame_rate.num;
        s.rate_den = r.frame_rate.den;
        s.audio = audio;
        s.sample_rate = r.rate;
        s.channels = r.channels;
        s.threads = o.threads;
        // A piece's audio stays PCM until the join encodes it.
        s.encoding = ResolveEncoding(
            o.encoding, {s.container, video, audio && !o.segment, r.width, r.height, r.fps, o.segment, o.colour});
        if (o.segment) {
            s.container = "mov";
            s.piece = true;
            const int32_t ch = std::max(1, r.channels);
            s.tags = EncodedPieceTags(video, {r.video_first, r.video_count}, r.frame_rate.num, r.frame_rate.den, audio,
                                      {r.audio_first / ch, r.audio_count / ch});
        }
        w.encoder = std::make_unique<MediaEncoder>(w.out.TempPath(), s);
    }
}

// A clip that cannot be opened fails the render, or is left out and told.
void HearClipFailures(Composition& c, const RenderRequest& o, const RenderObserver& observer, RenderSummary* summary) {
    // Without skip_failed_clips, the first failure ends the render. With it, each failure is
    // counted even when the observer has no callback for it.
    for (const ClipOpenFailure& f : c.TakeClipFailures()) {
        if (!o.skip_failed_clips) throw std::runtime_error(c.ClipFailureText(f));
        if (observer.clip_left_out) observer.clip_left_out(c.ClipFailureText(f));
        ++summary->clips_left_out;
    }
}

// Pulls the range from the timelines into the writer, hearing clips that
// fail to open as it goes.
void RunLoop(Composition& c, const RenderRequest& o, const RenderRange& r, Writers& w, const RenderObserver& observer,
             RenderSummary* summary) {
    AudioDecoder* audio = c.Audio();
    VideoDecoder* video = c.Video();
    const int32_t rate = r.rate, channels = r.channels;
    const double fps = r.fps;
    AudioReader pump(audio, rate, channels);
    if (audio) pump.Start(r.audio_first, r.from);
    // Both timelines are placed before the feeds are built, since the feeds' threads read them
    // from then on. A start at frame 0 needs no seek, and without real frames the decoder is not
    // read at all.
    if (video && r.video_first > 0 && r.video_real > 0) video->SeekTime(r.from, 1);

    // Each timeline is pulled on a thread of its own, a few items ahead;
    // the writer takes pictures and samples in the order it always has.
    // The chunks are those the pump hands out, as when one thread did it all.
    // A WAV alone takes larger ones: nothing interleaves with them, and each
    // chunk costs the two threads a hand-over.
    const size_t chunk_frames = w.wav && r.video_count == 0 ? 16 * 1152 : 1152;
    // Stereo gives 2304 samples a chunk, or 36864 for a WAV alone.
    const size_t chunk_samples = static_cast<size_t>(std::max(1, channels)) * chunk_frames;
    const int64_t audio_count = r.audio_count, video_count = r.video_count, video_real = r.video_real;
    int64_t audio_made = 0, video_made = 0;
    Feed<std::vector<int16_t>> audio_feed(16, [&]() -> std::optional<std::vector<int16_t>> {
        if (audio_made >= audio_count) return std::nullopt;
        // The last chunk is cut to what is left, so the count is not overrun: 5000 stereo samples
        // are asked for as 2304, 2304 and 392.
        std::vector<int16_t> chunk(
            static_cast<size_t>(std::min<int64_t>(audio_count - audio_made, static_cast<int64_t>(chunk_samples))));
        size_t got = pump.Next(chunk.data(), chunk.size());
        // Where a larger chunk is wanted, the pump is asked again until the chunk is full or it
        // hands out nothing. An ordinary chunk goes on as the pump gave it.
        for (size_t more = got; chunk_frames > 1152 && more > 0 && got < chunk.size(); got += more)
            more = pump.Next(chunk.data() + got, chunk.size() - got);
        chunk.resize(got);
        audio_made += static_cast<int64_t>(chunk.size());
        return chunk;
    });
    Feed<OwnedPicture> video_feed(8, [&]() -> std::optional<OwnedPicture> {
        if (video_made >= video_count) return std::nullopt;
        OwnedPicture picture;
        if (video_made < video_real) {
            const MediaFrame* frame = video->GetFrame();
            if (frame) picture = OwnedPicture::Of(PictureOf(*frame));
            // Runs even when GetFrame gave no frame, so that the frames after the gap keep their
            // places.
            video->Advance(1);
        }
        ++video_made;
        return picture;
    });
    int64_t audio_done = 0, video_done = 0;
    auto keep_going = [&](double done_s) {
        if (observer.progress && !observer.progress(done_s)) throw Cancelled();
    };
    // Lets the observer cancel before the first item is written.
    keep_going(0);
    while (audio_done < audio_count || video_done < video_count) {
        // A missing stream gets a time beyond any real one, which also avoids dividing by zero.
        const double audio_time = channels ? static_cast<double>(audio_done / channels) / rate : 1e300;
        const double video_time = fps > 0 ? video_done / fps : 1e300;
        // The stream that is behind goes next, video on a tie. At 25 fps and 48000 Hz a frame
        // lasts 0.04 s and an ordinary chunk 0.024 s, so the order starts video, audio, audio,
        // video.
        const bool video_next = video_done < video_count && (audio_done >= audio_count || video_time <= audio_time);
        if (video_next) {
            const OwnedPicture picture = video_feed.Next();
            if (w.y4m) {
                picture.black ? w.y4m->WriteBlack() : w.y4m->Write(picture.view);
            } else {
                picture.black ? w.encoder->WriteBlackVideo() : w.encoder->WriteVideo(picture.view);
            }
            ++video_done;
        } else {
            const std::vector<int16_t> chunk = audio_feed.Next();
            const size_t got = chunk.size();
            if (w.wav) {
                w.wav->Write(chunk.data(), got);
            } else {
                w.encoder->WriteAudio(chunk.data(), static_cast<int64_t>(got) / channels);
            }
            audio_done += static_cast<int64_t>(got);
        }
        if (c.HasNewClipFailures()) HearClipFailures(c, o, observer, summary);
        // Progress is that of the stream furthest behind, at times taken before this item was
        // written. The call after the loop reports the full length of the range.
        keep_going(std::min(audio_count ? audio_time : 1e300, video_count ? video_time : 1e300));
    }
    keep_going(r.to - r.from);
    if (c.HasNewClipFailures()) HearClipFailures(c, o, observer, summary);
}

}  // namespace

RenderSummary RenderFile(Composition& composition, const RenderRequest& request, const RenderRange& range,
                         const RenderObserver& observer) {
    RenderSummary summary;
    Writers writers(request.output);
    PrepareWriters(request, range, composition.Audio() != nullptr, composition.Video() != nullptr, writers);
    RunLoop(composition, request, range, writers, observer, &summary);
    if (writers.wav) writers.wav->Finish();
    if (writers.y4m) writers.y4m->Finish();
    // The codec names are read once the encoder has finished; a WAV or Y4M leaves them as they
    // were.
    if (writers.encoder) {
        writers.encoder->Finish();
        summary.video_codec = writers.encoder->VideoCodec();
        summary.audio_codec = writers.encoder->AudioCodec();
    }
    writers.out.Commit();
    return summary;
}

}  // namespace tavlo::compose
