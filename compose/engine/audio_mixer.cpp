/*
 * Mixes several audio lanes, each a library timeline of its own, into one 16-bit stream. The
 * constructor builds the lanes and converts planned sample positions to frames; the first read or
 * seek runs Begin, which measures the clips that have a loudness target and starts every lane.
 * ReadFrame then reads each lane somewhat past the block, applies the gains, adds the lanes with
 * saturation and drops what is no longer needed. In each lane, `first` is the frame number of the
 * first sample in its buffer, and position_ is the next frame to give out.
 */
#include "compose/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/rounding.h"
#include "base/saturating_add.h"
#include "compose/media_query.h"
#include "compose/transitions.h"
#include "placement/clip_timing.h"

namespace tavlo::compose {

namespace {

// The most frames one read gives. It also sizes gained_, so a run inside a block cannot outgrow
// that buffer.
constexpr int64_t kBlockFrames = 1152;

}  // namespace

AudioMixer::AudioMixer(const TimelineFile& t, const AudioPlan& plan, TrackLayout layout, const MediaQuery& query,
                       std::vector<Problem>* refused) {
    const AudioSection& a = *t.audio;
    tracks_ = TracksOf(a.tracks, a.clips.size(), "audio");
    rate_ = plan.rate;
    channels_ = plan.channels;
    // The ramp is kept in frames: 5 ms at 48000 Hz is 240.
    ramp_ = RoundHalfUp64(a.edge_ramp_ms * rate_ / 1000.0);
    for (const LaidTransition& tr : layout.transitions) {
        crossfades_.push_back({RoundHalfUp64(tr.from_s * rate_), RoundHalfUp64(tr.to_s * rate_), tr.entry.linear});
    }
    for (const Lane& lane : layout.lanes) {
        LaneState state;
        state.track = lane.track;
        const AudioOutputFormat format = lane.file.audio->Format();
        state.timeline = TLAudioCreate(&format);
        if (!state.timeline) throw std::runtime_error("an audio timeline cannot be created");
        for (const AudioClipEntry& c : lane.file.audio->clips) {
            const AudioSourceParams params = c.ToSourceParams();
            if (TLAddAudioSource(state.timeline, ToWide(c.path).c_str(), &params) != 1) {
                // Refusals are gathered, not thrown, so that the caller can report them together.
                refused->push_back({c.line, c.field, "the audio timeline refused this clip"});
            }
        }
        // The lane is planned as a document of its own. Its clip k is clip lane.clips[k] of the
        // whole document, and that second number is the one kept in Clip::index.
        const Plan lane_plan = MakePlan(lane.file, query);
        for (size_t k = 0; k < lane_plan.audio.clips.size(); ++k) {
            const AudioClipPlan& p = lane_plan.audio.clips[k];
            if (!p.accepted || channels_ <= 0) continue;
            const AudioClipEntry& e = a.clips[lane.clips[k]];
            Clip c;
            c.index = lane.clips[k];
            // The plan counts single samples and the mixer counts frames: sample 96000 of a stereo
            // lane is frame 48000.
            c.from = p.first_sample / channels_;
            c.to = c.from + p.output_total / channels_;
            c.fade_in = RoundHalfUp64(e.fade_in_s * rate_);
            c.fade_out = RoundHalfUp64(e.fade_out_s * rate_);
            for (size_t x = 0; x < layout.transitions.size(); ++x) {
                // The clip after a transition fades in through it and the clip before fades out. A
                // negative number means no transition on that side.
                if (layout.transitions[x].entry.after == c.index) c.transition_in = static_cast<int>(x);
                if (layout.transitions[x].entry.before == c.index) c.transition_out = static_cast<int>(x);
            }
            c.target_lufs = e.loudness_lufs;
            c.volume_percent = e.volume_percent;
            // An edge that already has a fade or a crossfade gets no ramp, so the two are not
            // multiplied together.
            c.ramp_in = ramp_ > 0 && c.fade_in == 0 && c.transition_in < 0;
            c.ramp_out = ramp_ > 0 && c.fade_out == 0 && c.transition_out < 0;
            state.clips.push_back(c);
        }
        // ReadFrame searches these clips by their ends and then walks forward, so both starts and
        // ends must ascend.
        std::sort(state.clips.begin(), state.clips.end(), [](const Clip& x, const Clip& y) { return x.from < y.from; });
        lanes_.push_back(std::move(state));
    }
    ceiling_dbtp_ = a.true_peak_dbtp;
    // One slot for each clip of the document, not of a lane; MeasureClips fills those of the clips
    // with a target.
    clip_gains_.resize(a.clips.size());
    gained_.assign(static_cast<size_t>(kBlockFrames * std::max(channels_, 0)), 0);
    info_.SampleRate = rate_;
    info_.Channels = channels_;
    info_.BitsPerSample = 16;
    info_.BytesPerSecond = rate_ * channels_ * 2;
    frame_.FrameType = kFrameTypeAudio;
    frame_.TimeStamp = frame_.TimeStamp2 = -1;
}

AudioMixer::~AudioMixer() {
    for (LaneState& l : lanes_) TLAudioDestroy(l.timeline);
}

// The mix is as long as its longest lane and carries the caps flags of all lanes together. Each
// call also works out total_, the frame count at which ReadFrame stops.
AudioInfo* AudioMixer::GetInfo() {
    double duration = 0;
    int32_t caps = 0;
    for (LaneState& l : lanes_) {
        const AudioInfo* i = l.timeline->GetInfo();
        duration = std::max(duration, i->Duration);
        caps |= i->CapsFlag;
    }
    info_.Duration = duration;
    info_.CapsFlag = caps;
    total_ = channels_ > 0 ? SampleIndexAt(duration, rate_, channels_) / channels_ : 0;
    return &info_;
}

// The lanes' first reads, which fix their lengths, wait for the render's
// first read: the processing objects' format is set before it.
void AudioMixer::Begin() {
    if (begun_) return;
    begun_ = true;
    // Sets total_, which Seek needs for clamping right after Begin.
    GetInfo();
    // Comes before the loop below because it reads the lanes; it leaves those it measured sought
    // back to 0 with empty buffers.
    MeasureClips();
    for (LaneState& l : lanes_) {
        l.buffer.clear();
        l.first = 0;
        Fill(l, 1);
        l.started = true;
    }
}

// A clip is measured as it plays on its lane (trimmed, at its speed, in the
// output's format), before its fades and its track's volume. Its volume acts
// after the gain: a clip at 50% ends 6 dB under its target.
void AudioMixer::MeasureClips() {
    const int64_t ch = channels_;
    // The meter is fed in steps of 18432 frames, so a long clip is not held whole in the buffer.
    constexpr int64_t kStepFrames = 16 * kBlockFrames;
    for (LaneState& l : lanes_) {
        if (std::none_of(l.clips.begin(), l.clips.end(), [](const Clip& c) { return c.target_lufs.has_value(); })) {
            continue;
        }
        // Such a lane could not be brought back to 0 after measuring.
        if (l.timeline->GetInfo()->CapsFlag != 0) {
            throw std::runtime_error("a clip of a source without a usable length cannot be brought to a loudness");
        }
        l.buffer.clear();
        l.first = 0;
        l.ended = false;
        Fill(l, 1);  // the first read fixes the lane's length
        for (Clip& c : l.clips) {
            if (!c.target_lufs) continue;
            const int64_t have_to = l.first + static_cast<int64_t>(l.buffer.size()) / ch;
            // Seeks when the clip's start is neither in the buffer nor the next frame to be read.
            // Clips that follow each other directly are read on without a seek.
            if (c.from < l.first || c.from > have_to) {
                l.timeline->Seek(static_cast<double>(c.from) / rate_);
                l.buffer.clear();
                // The buffer is numbered from where the seek landed. If that is before the clip,
                // the frames between are read and dropped without reaching the meter.
                l.first = RoundHalfUp64(l.timeline->GetPosition() * rate_);
                l.ended = false;
            }
            PipedLoudnessMeter meter(rate_, channels_);
            for (int64_t at = c.from; at < c.to && !l.ended;) {
                Fill(l, std::min(c.to, at + kStepFrames));
                const int64_t have = l.first + static_cast<int64_t>(l.buffer.size()) / ch;
                const int64_t upto = std::min(c.to, have);
                // If the lane ends early, the clip is judged by the part that could be read.
                if (upto > at) meter.Add(l.buffer.data() + (at - l.first) * ch, upto - at);
                at = std::max(at, upto);
                const int64_t drop = std::clamp<int64_t>(at - l.first, 0, static_cast<int64_t>(l.buffer.size()) / ch);
                l.buffer.erase(l.buffer.begin(), l.buffer.begin() + drop * ch);
                l.first += drop;
            }
            Loudness measured = meter.Result();
            // The clip at full volume: its volume is then applied after the gain.
            if (!measured.IsSilent() && c.volume_percent > 0 && c.volume_percent != 100) {
                // At 50% the volume is about -6 dB, so a clip measured at -26 LUFS counts as about
                // -20. Silence has no level to shift, and a volume of 0 has no logarithm, so both
                // skip this.
                const double volume_db = 20.0 * std::log10(c.volume_percent / 100.0);
                measured.integrated_lufs -= volume_db;
                measured.true_peak_dbtp -= volume_db;
            }
            const LoudnessGain g = GainToward(measured, *c.target_lufs, ceiling_dbtp_);
            c.gain = g.Factor();
            clip_gains_[c.index] = g;
        }
        l.timeline->Seek(0);
        l.buffer.clear();
        l.first = 0;
        l.ended = false;
        l.loud.clear();
    }
}

// Reads on until the buffer reaches frame `upto` or the lane ends. Library frames are appended
// whole, so the buffer may reach further than asked. Once `ended` is set nothing more is read
// until a seek clears it.
void AudioMixer::Fill(LaneState& lane, int64_t upto) {
    const int64_t ch = channels_;
    while (!lane.ended && lane.first + static_cast<int64_t>(lane.buffer.size()) / ch < upto) {
        const MediaFrame* f = lane.timeline->ReadFrame();
        if (!f || f->Audio.DataLength <= 0 || !f->Audio.Data) {
            lane.ended = true;
            break;
        }
        const auto* data = reinterpret_cast<const int16_t*>(f->Audio.Data);
        // DataLength counts bytes, and a sample has two.
        lane.buffer.insert(lane.buffer.end(), data, data + f->Audio.DataLength / 2);
    }
}

// Starts every lane `ramp_` frames before `frame`, so that the edges a ramp
// there depends on have passed through the buffer, as they do in play.
void AudioMixer::MoveTo(int64_t frame) {
    const int64_t ch = channels_;
    // For frame 48000 and a ramp of 240 frames the lanes start at 47759. Near the beginning this
    // stops at 0.
    const int64_t from = std::max<int64_t>(0, frame - ramp_ - 1);
    for (LaneState& l : lanes_) {
        const int64_t have_to = l.first + static_cast<int64_t>(l.buffer.size()) / ch;
        if (from >= l.first && from <= have_to) continue;  // already in reach by reading on
        if (l.timeline->GetInfo()->CapsFlag != 0) {
            if (from < l.first) throw std::runtime_error("an audio track without a usable length cannot seek back");
            // A lane that cannot seek gets to a later frame by the ordinary reading in Fill.
            continue;
        }
        l.timeline->Seek(static_cast<double>(from) / rate_);
        const int64_t at = RoundHalfUp64(l.timeline->GetPosition() * rate_);
        // Starting late would leave a hole in the mix. Starting early is fine, since Fill reads on
        // from there.
        if (at > from) throw std::runtime_error("an audio track sought past the start of the range");
        l.buffer.clear();
        l.first = at;
        l.ended = false;
    }
    position_ = frame;
}

double AudioMixer::Seek(double time_s) {
    // Must come first: total_ is set there, and the lanes' first reads have to precede a seek. The
    // time returned is that of the whole frame reached, so 1.00001 s at 48000 Hz comes back as
    // 1.0.
    Begin();
    MoveTo(std::clamp<int64_t>(RoundHalfUp64(time_s * rate_), 0, total_));
    return GetPosition();
}

double AudioMixer::GetPosition() { return rate_ > 0 ? static_cast<double>(position_) / rate_ : 0.0; }

// Tells whether a clip has sound right at one of its edges, looking at a short window inside the
// clip: after its start or before its end. The answer is kept by edge, because Gain asks again for
// each frame of a ramp.
bool AudioMixer::Loud(LaneState& lane, int64_t edge, bool end) {
    // Start and end at one frame need separate keys: for frame 480 they are 960 and 961. ReadFrame
    // halves the key to get the frame back.
    const int64_t key = 2 * edge + (end ? 1 : 0);
    auto it = lane.loud.find(key);
    if (it != lane.loud.end()) return it->second;
    const int64_t ch = channels_;
    // The window is no longer than the ramp (one frame at least), which keeps it within what
    // ReadFrame buffers around a block.
    const int64_t window =
        std::clamp<int64_t>(RoundHalfUp64(kEdgeWindowMs * rate_ / 1000.0), 1, std::max<int64_t>(1, ramp_));
    const int64_t from = end ? edge - window : edge;
    const int64_t have = lane.first + static_cast<int64_t>(lane.buffer.size()) / ch;  // frames in the buffer
    bool loud = false;
    for (int64_t f = std::max(from, lane.first); f < std::min(from + window, have) && !loud; ++f) {
        const int16_t* s = lane.buffer.data() + (f - lane.first) * ch;
        for (int64_t c = 0; c < ch; ++c) loud = loud || std::abs(int32_t{s[c]}) > kEdgeSilence;
    }
    // Judged once the whole window has been read (or the source has ended), so
    // that a render in blocks and one after a seek judge an edge alike.
    if (loud || (from >= lane.first && (from + window <= have || lane.ended))) lane.loud[key] = loud;
    return loud;
}

// Works out the gain of one frame inside a clip: track level times loudness gain, then every fade,
// ramp and crossfade that covers the frame. The clip's own volume is not a factor here, since it
// is already in the samples.
double AudioMixer::Gain(LaneState& lane, const Clip& c, int64_t i) {
    double g = tracks_[lane.track].level / 100.0 * c.gain;
    // Taking the middle of each frame keeps the steps even and off 0 and 1: a fade-in of 4 frames
    // gives 0.125, 0.375, 0.625, 0.875, and a fade-out the same backwards.
    if (c.fade_in > 0 && i - c.from < c.fade_in)
        g *= (static_cast<double>(i - c.from) + 0.5) / static_cast<double>(c.fade_in);
    if (c.fade_out > 0 && c.to - i <= c.fade_out)
        g *= (static_cast<double>(c.to - i) - 0.5) / static_cast<double>(c.fade_out);
    // The edge is examined just for frames within the ramp; an edge that is silent already needs
    // no ramp.
    if (c.ramp_in && i - c.from < ramp_ && Loud(lane, c.from, false)) {
        g *= (static_cast<double>(i - c.from) + 0.5) / static_cast<double>(ramp_);
    }
    if (c.ramp_out && c.to - i <= ramp_ && Loud(lane, c.to, true)) {
        g *= (static_cast<double>(c.to - i) - 0.5) / static_cast<double>(ramp_);
    }
    for (int x : {c.transition_in, c.transition_out}) {
        if (x < 0) continue;
        const Crossfade& cf = crossfades_[static_cast<size_t>(x)];
        // Outside the crossfade's half-open range the clip keeps its gain.
        if (i < cf.from || i >= cf.to) continue;
        const auto [before, after] = CrossfadeGains(TransitionProgress(i, cf.from, cf.to), cf.linear);
        g *= x == c.transition_in ? after : before;
    }
    return g;
}

// Gives the next block of the mix. The frame returned points into out_, which the next call
// refills, so its samples must be used or copied before then. The end is told by null data and
// length 0.
MediaFrame* AudioMixer::ReadFrame() {
    Begin();
    const int64_t ch = channels_;
    // The last block may be shorter: 3000 frames come as 1152, 1152 and 696.
    const int64_t n = std::min(kBlockFrames, total_ - position_);
    if (n <= 0 || ch <= 0) {
        frame_.Audio.Data = nullptr;
        frame_.Audio.DataLength = 0;
        return &frame_;
    }
    out_.assign(static_cast<size_t>(n * ch), 0);
    const int64_t p = position_;
    for (LaneState& l : lanes_) {
        // Reads a ramp's length past the block, because a frame near its end may lie in the ramp
        // of a clip edge still to come, and Loud must see that edge first.
        Fill(l, p + n + ramp_ + 1);
        // The clips this block touches; a frame outside every clip is the lane's silence.
        auto clip =
            std::lower_bound(l.clips.begin(), l.clips.end(), p, [](const Clip& c, int64_t f) { return c.to <= f; });
        const double level = tracks_[l.track].level / 100.0;
        const int64_t have = l.first + static_cast<int64_t>(l.buffer.size()) / ch;  // frames in the buffer
        // Runs of frames under one gain are mixed at once: outside every
        // clip, and inside one away from its fades, ramps and crossfades,
        // the gain is the track's level; elsewhere it is worked out frame by frame.
        for (int64_t i = std::max(p, l.first); i < std::min(p + n, have);) {
            while (clip != l.clips.end() && clip->to <= i) ++clip;
            int64_t run_end = std::min(p + n, have);
            double g = level;
            if (clip != l.clips.end() && clip->from <= i) {
                // Between these two bounds the gain is constant. For a clip on frames 0 to 48000
                // with a fade-in of 4800 and an end ramp of 240, that is 4800 up to, not
                // including, 47760.
                const int64_t plain_from = clip->from + std::max(clip->fade_in, clip->ramp_in ? ramp_ : 0);
                const int64_t plain_to = clip->to - std::max(clip->fade_out, clip->ramp_out ? ramp_ : 0);
                // A clip with a crossfade on either side is worked out frame by frame over its
                // whole length.
                const bool crossfaded = clip->transition_in >= 0 || clip->transition_out >= 0;
                if (!crossfaded && i >= plain_from && i < plain_to) {
                    run_end = std::min(run_end, plain_to);
                    g = level * clip->gain;
                } else {
                    g = Gain(l, *clip, i);
                    run_end = i + 1;
                }
            } else if (clip != l.clips.end()) {
                // In the gap before a clip the run must stop where the clip starts, as another
                // gain applies from there.
                run_end = std::min(run_end, clip->from);
            }
            const int16_t* s = l.buffer.data() + (i - l.first) * ch;
            int16_t* o = out_.data() + (i - p) * ch;
            const int64_t count = (run_end - i) * ch;
            if (g == 1.0) {
                AddSaturating(o, s, count);
            } else {
                int16_t* gained = gained_.data();
                for (int64_t k = 0; k < count; ++k) {
                    // A gain above 1 can leave the 16-bit range, so the value is limited before
                    // the cast: 30000 at 1.5 becomes 32767, not a wrapped number.
                    gained[k] = static_cast<int16_t>(std::clamp<long>(std::lround(s[k] * g), -32767, 32767));
                }
                AddSaturating(o, gained, count);
            }
            i = run_end;
        }
        // Keep what a ramp may still look back at.
        const int64_t drop = std::min<int64_t>(std::max<int64_t>(0, p + n - ramp_ - 1 - l.first),
                                               static_cast<int64_t>(l.buffer.size()) / ch);
        // With a ramp of 240, a block that ends at frame 1152 leaves the buffer starting at frame
        // 911.
        l.buffer.erase(l.buffer.begin(), l.buffer.begin() + drop * ch);
        l.first += drop;
        const int64_t keep_from = l.first;
        // Forgets edges more than a ramp behind the buffer. Stopping at the first younger one
        // relies on the keys being in ascending order.
        for (auto it = l.loud.begin(); it != l.loud.end() && it->first / 2 < keep_from - ramp_;) it = l.loud.erase(it);
    }
    position_ += n;
    frame_.Audio.SampleRate = rate_;
    frame_.Audio.Channels = channels_;
    frame_.Audio.BitsPerSample = 16;
    frame_.Audio.Data = reinterpret_cast<uint8_t*>(out_.data());
    frame_.Audio.DataLength = static_cast<int32_t>(n * ch * 2);
    frame_.Audio.Capacity = frame_.Audio.DataLength;
    return &frame_;
}

}  // namespace tavlo::compose
