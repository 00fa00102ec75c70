/*
 * Reads back the .mov pieces of a render done in parts and joins them into one output, copying the
 * video packets instead of encoding them again. ReadEncodedPiece turns the metadata that
 * EncodedPieceTags lays out into ranges and a format string, and CheckEncodedPiecesJoin sorts the
 * pieces and demands equal formats and abutting ranges. An EncodedJoiner is then built from the
 * first piece, fed through Append in order, the first piece included, and ended with Commit. Its
 * State carries the running frame, sample and decode-time positions that Append checks against and
 * Commit compares with the promised totals.
 */
#include "compose/encoded_pieces.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "compose/encoder.h"
#include "compose/errors.h"
#include "compose/output_file.h"

namespace tavlo::compose {

namespace {

// These keys are both written by EncodedPieceTags and looked up, case and all, by
// ReadEncodedPiece. Changing one makes pieces already on disk unreadable.
constexpr const char* kVideoTag = "TAVLO_PIECE_VIDEO";
constexpr const char* kAudioTag = "TAVLO_PIECE_AUDIO";
constexpr const char* kRateTag = "TAVLO_PIECE_RATE";

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

InvalidRequest Bad(const std::filesystem::path& path, const std::string& why) {
    return InvalidRequest(path.string() + " is no piece of a render: " + why);
}

// Holds one open demuxer. Copying is off because two copies would close the same context.
struct Input {
    AVFormatContext* fmt = nullptr;
    // -1 means no such stream. Where a file has several of one kind, the lowest index wins.
    int video = -1, audio = -1;  // stream indices
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { avformat_close_input(&fmt); }

    // With `probe`, the stream parameters that only decoding tells (an
    // MPEG-4 picture's size in a QuickTime file) too.
    explicit Input(const std::filesystem::path& path, bool probe = false) {
        AVDictionary* options = nullptr;
        // The "file:" prefix below makes a path that contains a colon a plain file name, and the
        // whitelist keeps the demuxer from opening anything through another protocol.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path.string();
        const int r = avformat_open_input(&fmt, url.c_str(), nullptr, &options);
        // Freed before the result is looked at, so the throw below does not leak it.
        av_dict_free(&options);
        if (r < 0) throw Bad(path, "libavformat cannot read it (" + AvError(r) + "; cut short?)");
        if (probe && avformat_find_stream_info(fmt, nullptr) < 0)
            throw Bad(path, "libavformat cannot read its streams");
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVMediaType type = fmt->streams[i]->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
            if (type == AVMEDIA_TYPE_AUDIO && audio < 0) audio = static_cast<int>(i);
        }
    }
    const AVCodecParameters* par(int index) const { return fmt->streams[index]->codecpar; }
};

// Reads two integers around `sep` and fails on anything left over but white space: with ',' the
// text "100,50" gives 100 and 50, while "100,50x" and "100/50" are refused. Signs are let through,
// so the callers check the ranges.
bool ParsePair(const char* text, char sep, int64_t* a, int64_t* b) {
    std::istringstream in(text);
    char c = 0, rest = 0;
    return (in >> *a >> c >> *b) && c == sep && !(in >> rest);
}

// The end shown is exclusive: first 100 and count 50 read "100-150 frames", and the next piece
// should start at 150.
std::string RangeText(const PieceRange& r, const char* unit) {
    return std::to_string(r.first) + "-" + std::to_string(r.first + r.count) + " " + unit;
}

// The range that orders pieces: frames where there is video.
const PieceRange& Order(const EncodedPiece& p) { return p.video ? p.frames : p.samples; }

}  // namespace

// Frames {100, 50} at 30000/1001 become "100,50" and "30000/1001", the forms ParsePair takes apart
// again. The rate goes with video alone, since the sound's rate is read from its stream.
std::vector<std::pair<std::string, std::string>> EncodedPieceTags(bool video, const PieceRange& frames,
                                                                  int64_t rate_num, int64_t rate_den, bool audio,
                                                                  const PieceRange& samples) {
    std::vector<std::pair<std::string, std::string>> tags;
    if (video) {
        tags.emplace_back(kVideoTag, std::to_string(frames.first) + "," + std::to_string(frames.count));
        tags.emplace_back(kRateTag, std::to_string(rate_num) + "/" + std::to_string(rate_den));
    }
    if (audio) tags.emplace_back(kAudioTag, std::to_string(samples.first) + "," + std::to_string(samples.count));
    return tags;
}

// A cheap test on the first box's type, bytes 4 to 7. It holds for MP4 and QuickTime files in
// general, so ReadEncodedPiece still has to decide whether the file is a piece. An unreadable file
// or one under 8 bytes gives false.
bool LooksLikeEncodedPiece(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    return in.read(head, 8) && std::memcmp(head + 4, "ftyp", 4) == 0;
}

// Reads the header without probing, so no picture is decoded. Whatever the tags claim must be
// matched by a stream in the file, or it throws; the number of pictures and samples is counted
// later, in Append.
EncodedPiece ReadEncodedPiece(const std::filesystem::path& path) {
    const Input in(path);
    EncodedPiece p;
    p.path = path;
    const AVDictionaryEntry* v = av_dict_get(in.fmt->metadata, kVideoTag, nullptr, AV_DICT_MATCH_CASE);
    const AVDictionaryEntry* a = av_dict_get(in.fmt->metadata, kAudioTag, nullptr, AV_DICT_MATCH_CASE);
    const AVDictionaryEntry* r = av_dict_get(in.fmt->metadata, kRateTag, nullptr, AV_DICT_MATCH_CASE);
    if (!v && !a) throw Bad(path, "its metadata names no range (render it with --segment to .mov)");
    std::ostringstream format;
    if (v) {
        p.video = true;
        // A count of 0 is accepted, a negative one is not.
        if (!ParsePair(v->value, ',', &p.frames.first, &p.frames.count) || p.frames.first < 0 || p.frames.count < 0)
            throw Bad(path, std::string("its range \"") + v->value + "\" is not FIRST,COUNT");
        if (!r || !ParsePair(r->value, '/', &p.rate_num, &p.rate_den) || p.rate_num <= 0 || p.rate_den <= 0)
            throw Bad(path, "its frame rate is missing");
        if (in.video < 0) throw Bad(path, "its video stream is missing");
        const AVCodecParameters* par = in.par(in.video);
        format << "video " << avcodec_get_name(par->codec_id) << " " << par->width << "x" << par->height << " at "
               << p.rate_num << "/" << p.rate_den << " setup ";
        // The codec's setup bytes are part of the format because the joined file carries a single
        // setup, the first piece's, for all pictures. They are raw bytes and may hold zeros, hence
        // write(); the string is for comparing, not for showing.
        format.write(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    }
    if (a) {
        p.audio = true;
        if (!ParsePair(a->value, ',', &p.samples.first, &p.samples.count) || p.samples.first < 0 || p.samples.count < 0)
            throw Bad(path, std::string("its range \"") + a->value + "\" is not FIRST,COUNT");
        // Append reads the packets as 16-bit samples and divides their size by 2 * channels, so
        // another sample format would give wrong sound and counts.
        if (in.audio < 0 || in.par(in.audio)->codec_id != AV_CODEC_ID_PCM_S16LE)
            throw Bad(path, "its audio is not 16-bit PCM");
        const AVCodecParameters* par = in.par(in.audio);
        p.sample_rate = par->sample_rate;
        p.channels = par->ch_layout.nb_channels;
        if (p.sample_rate <= 0 || p.channels <= 0) throw Bad(path, "its audio has no rate or channel count");
        format << " audio " << p.sample_rate << " Hz " << p.channels << " channels";
    }
    p.format = format.str();
    // The index comes first in a piece, so one cut short still opens: its
    // index then names bytes past the file's end.
    const int64_t size = avio_size(in.fmt->pb);
    // A missing stream, an unknown file size or an empty index skips this test; the counts in
    // Append still catch a loss there.
    for (const int stream : {in.video, in.audio}) {
        if (stream < 0 || size < 0) continue;
        AVStream* st = in.fmt->streams[stream];
        const int entries = avformat_index_get_entries_count(st);
        const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(st, entries - 1) : nullptr;
        if (last && last->pos + last->size > size)
            throw Bad(path, "it is cut short: it ends at byte " + std::to_string(size) + ", its index names bytes to " +
                                std::to_string(last->pos + last->size));
    }
    return p;
}

// Sorts in place, so the caller's vector is in joining order afterwards. Pieces with the same
// start keep their given order, and they pass only if the earlier one is empty. An empty list or a
// single piece passes unexamined.
void CheckEncodedPiecesJoin(std::vector<EncodedPiece>* pieces) {
    std::stable_sort(pieces->begin(), pieces->end(),
                     [](const EncodedPiece& a, const EncodedPiece& b) { return Order(a).first < Order(b).first; });
    for (size_t i = 1; i < pieces->size(); ++i) {
        const EncodedPiece& a = (*pieces)[i - 1];
        const EncodedPiece& b = (*pieces)[i];
        // Compared before the ranges: equal formats mean the same kinds of stream in both, so
        // below it is enough to ask `a` whether there is video or audio.
        if (a.format != b.format)
            throw InvalidRequest(b.path.string() + " does not share the format of " + a.path.string());
        // Frames 0 to 50 (first 0, count 50) need a successor with first 50. Video and audio must
        // both abut, though the order came from one of them.
        const bool frames_abut = !a.video || b.frames.first == a.frames.first + a.frames.count;
        const bool samples_abut = !a.audio || b.samples.first == a.samples.first + a.samples.count;
        if (!frames_abut || !samples_abut) {
            const bool gap = Order(b).first > Order(a).first + Order(a).count;
            throw InvalidRequest(a.path.string() + " (" + RangeText(Order(a), a.video ? "frames" : "samples") +
                                 ") and " + b.path.string() + " (" +
                                 RangeText(Order(b), b.video ? "frames" : "samples") +
                                 ") do not abut: " + (gap ? "a gap lies between them" : "they overlap"));
        }
    }
}

struct EncodedJoiner::State {
    OutputFile out;
    // Declared after `out`, so it is destroyed first and closes its file before the OutputFile
    // goes away.
    std::unique_ptr<MediaEncoder> encoder;
    EncodedPiece first;
    int64_t total_frames, total_samples;
    // Where the next piece must begin, in the numbering of the whole render. They start at the
    // first piece's own start, so a join may begin mid-render.
    int64_t next_frame, next_sample;
    AVRational frame_tb{1, 1};  // a frame of the output
    int64_t delay = -1;         // the first piece's pictures held back before their show (frames)
    int64_t last_dts = INT64_MIN;
    AVPacket* pkt = nullptr;
    State(const std::string& output, const EncodedPiece& p, int64_t frames, int64_t samples)
        : out(output),
          first(p),
          total_frames(frames),
          total_samples(samples),
          next_frame(p.frames.first),
          next_sample(p.samples.first) {}
    ~State() { av_packet_free(&pkt); }
};

// Sets up the output from the first piece's parameters but copies none of its packets; it must
// still go through Append. `frames` and `samples` are the totals for the whole join.
EncodedJoiner::EncodedJoiner(const std::string& output, const std::string& container, const EncodedPiece& first,
                             int64_t frames, int64_t samples, bool as_piece, const EncoderSettings& audio)
    : s_(std::make_unique<State>(output, first, frames, samples)) {
    State& s = *s_;
    s.pkt = av_packet_alloc();
    if (!s.pkt) throw std::runtime_error("out of memory");
    // Probed, unlike in ReadEncodedPiece, because the output's header needs the real picture size.
    // `in` must outlive the MediaEncoder constructor, which copies the parameters that video_copy
    // points to.
    const Input in(first.path, true);
    EncodeSettings st;
    st.container = as_piece ? "mov" : container;
    st.video = first.video;
    st.rate_num = first.rate_num;
    st.rate_den = first.rate_den;
    if (first.video) {
        st.video_copy = in.par(in.video);
        st.width = st.video_copy->width;
        st.height = st.video_copy->height;
    }
    st.audio = first.audio;
    st.sample_rate = first.sample_rate;
    st.channels = first.channels;
    st.piece = as_piece;
    // A joined piece keeps its sound as PCM, so the audio settings matter only for a final output.
    if (first.audio && !as_piece) {
        EncodeTarget sound;
        sound.container = st.container;
        sound.audio = true;
        st.encoding = ResolveEncoding(audio, sound);
    }
    // The tags describe the joined range, so the result can itself be joined again. They are
    // written with the header, before any piece is read; Commit checks that the counts came true.
    if (as_piece) {
        st.tags = EncodedPieceTags(first.video, {first.frames.first, frames}, first.rate_num, first.rate_den,
                                   first.audio, {first.samples.first, samples});
    }
    s.out.ReleaseStream();
    s.encoder = std::make_unique<MediaEncoder>(s.out.TempPath(), st);
    // One frame's duration is the rate upside down: 30000/1001 gives 1001/30000. Terms beyond 32
    // bits do not fit an AVRational and are approximated.
    s.frame_tb =
        first.rate_num > INT32_MAX || first.rate_den > INT32_MAX
            ? av_inv_q(av_d2q(static_cast<double>(first.rate_num) / static_cast<double>(first.rate_den), 1000000))
            : av_make_q(static_cast<int>(first.rate_den), static_cast<int>(first.rate_num));
}

EncodedJoiner::~EncodedJoiner() = default;

std::string EncodedJoiner::Codecs() const {
    const std::string v = s_->encoder->VideoCodec(), a = s_->encoder->AudioCodec();
    return v + (v.empty() || a.empty() ? "" : " + ") + a;
}

// Copies one piece's pictures and passes on its sound. The counters move only once the whole piece
// has checked out, but packets go out as they are read, so after a throw the output is incomplete
// and the join cannot go on.
void EncodedJoiner::Append(const EncodedPiece& p) {
    State& s = *s_;
    if (p.format != s.first.format)
        throw InvalidRequest(p.path.string() + " does not share the format of " + s.first.path.string());
    if ((p.video && p.frames.first != s.next_frame) || (p.audio && p.samples.first != s.next_sample)) {
        throw InvalidRequest(p.path.string() + " (" + RangeText(Order(p), p.video ? "frames" : "samples") +
                             ") does not begin where the pieces before it end");
    }
    const Input in(p.path);
    // The output's time starts at 0 wherever the first piece lies in the render: with a first
    // piece at frame 100, one at 150 gets offset 50.
    const int64_t offset = p.frames.first - s.first.frames.first;
    const AVStream* vs = p.video ? in.fmt->streams[in.video] : nullptr;
    int64_t pictures = 0, samples = 0, shift = 0;
    for (;;) {
        ThrowIfInterrupted();
        const int r = av_read_frame(in.fmt, s.pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) throw InvalidRequest("cannot read " + p.path.string() + ": " + AvError(r) + " (cut short?)");
        if (vs && s.pkt->stream_index == in.video) {
            if (s.pkt->pts == AV_NOPTS_VALUE || s.pkt->dts == AV_NOPTS_VALUE)
                throw Bad(p.path, "a picture of it has no time");
            // From stream ticks to frame numbers: at 30 frames a second and a time base of
            // 1/15360, pts 1024 becomes 2.
            const int64_t pts = av_rescale_q(s.pkt->pts, vs->time_base, s.frame_tb);
            const int64_t dts = av_rescale_q(s.pkt->dts, vs->time_base, s.frame_tb);
            if (pictures == 0) {
                // The decoder has nothing from this piece's encoder before this picture, so it
                // must stand on its own.
                if (!(s.pkt->flags & AV_PKT_FLAG_KEY) || pts != 0)
                    throw Bad(p.path, "its video does not begin on a key frame");
                // Each piece's encoder held its first pictures back by as
                // many frames as the first piece's did, or fewer: its
                // decode times move down by the difference so that they
                // continue those before them.
                if (s.delay < 0) s.delay = -dts;
                // Say the first piece starts at dts -2, so delay is 2 and its shift 0. A later
                // piece starting at -1 gets shift 1 and begins at offset - 2 as well. One starting
                // at -3 would get -1 and is refused, since its decode times would run into those
                // before it.
                shift = s.delay + dts;
                if (shift < 0) {
                    throw std::runtime_error(p.path.string() + " holds its pictures back longer than " +
                                             s.first.path.string() + " (encoded with other settings?)");
                }
            }
            const int64_t out_dts = offset + dts - shift;
            // Muxers need decode times that strictly rise. INT64_MIN at the start lets the first
            // one pass.
            if (out_dts <= s.last_dts)
                throw std::runtime_error("the pictures of " + p.path.string() + " go back in decoding order");
            s.last_dts = out_dts;
            s.encoder->WriteVideoPacket(s.pkt, offset + pts, out_dts);
            ++pictures;
        } else if (p.audio && s.pkt->stream_index == in.audio) {
            // Sample frames, not single samples: 4096 bytes of stereo are 1024.
            const int64_t n = s.pkt->size / (2 * p.channels);
            s.encoder->WriteAudio(reinterpret_cast<const int16_t*>(s.pkt->data), n);
            samples += n;
        }
        // Needed for audio and for packets of other streams; a video packet was already emptied
        // when the muxer took it over.
        av_packet_unref(s.pkt);
    }
    // Reaching the end of the file is no proof of a whole piece, so the counts have the last word.
    if ((p.video && pictures != p.frames.count) || (p.audio && samples != p.samples.count)) {
        throw Bad(p.path, "it holds " + std::to_string(pictures) + " pictures and " + std::to_string(samples) +
                              " sample frames, its metadata says " + std::to_string(p.frames.count) + " and " +
                              std::to_string(p.samples.count) + " (cut short?)");
    }
    s.next_frame += p.frames.count;
    s.next_sample += p.samples.count;
}

// Checks the totals before anything is completed, then has the encoder flush and close the file,
// and only then commits it. The other order would commit a file without its trailer.
void EncodedJoiner::Commit() {
    State& s = *s_;
    if ((s.first.video && s.next_frame - s.first.frames.first != s.total_frames) ||
        (s.first.audio && s.next_sample - s.first.samples.first != s.total_samples))
        throw std::runtime_error("the pieces do not fill the output");
    s.encoder->Finish();
    s.out.Commit();
}

}  // namespace tavlo::compose
