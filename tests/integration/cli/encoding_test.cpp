// The encoder's controls end to end: each codec and pixel format rendered
// from a small tracks timeline and read back through FFmpeg's libraries
// (codec, bit depth, colour tags in the container and in the stream,
// pictures against the Y4M render), the named presets, the audio codecs,
// and the refusal of what a container or codec cannot take.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "cli/cli.h"
#include "commands/example_media.h"
#include "files/encode.h"
#include "files/media.h"

namespace tavlo::cli {
namespace {

namespace fs = std::filesystem;
using test::RunTavlo;
using test::TempDir;
using test::WriteText;

// A picture track with a frame code and gradients under a badge composited
// on a second track, and a tone: what a render of examples/tracks.json
// exercises, small.
constexpr const char* kTracks = R"({
  "audio": {"rate": 48000, "channels": 2, "clips": [{"path": "tone.wav"}]},
  "video": {"width": 128, "height": 72, "frame_rate": 25, "tracks": [
    {"clips": [{"path": "pattern.y4m", "fade_in": 0.2}]},
    {"opacity": 80, "clips": [{"path": "badge.png", "start": 0.1, "end": 0.9,
      "rect": {"x": 80, "y": 32, "width": 32, "height": 32}}]}]}})";

// Audio rows that must give back every sample of the WAV render.
const char* kLossless = "lossless";

// What FFmpeg's libraries read back of an encoded file.
struct ReadBack {
    // Empty unless the file could not be opened or probed; in that case the other fields keep
    // their defaults.
    std::string error;
    std::string video_codec, audio_codec;
    // Set again by each decoded picture, as are the bit depth and the stream's tags, so after Read
    // they describe the last one.
    std::string pixel_format;
    int bit_depth = 0;
    // The tags as the container has them, and as the stream alone says
    // (decoded without the container's).
    std::string container_colour, stream_colour;
    // Taken from the stream's parameters as the demuxer filled them in; 0 where it knows no rate.
    int64_t audio_bitrate = 0;
    int audio_rate = 0;
    std::vector<std::vector<uint8_t>> pictures;  // 8-bit 4:2:0, Y then U then V, tightly packed
    std::vector<int16_t> samples;                // interleaved, when the audio is PCM or FLAC
    std::vector<std::vector<uint16_t>> luma10;   // the luma at 10 bits, when the video has 10
};

// Joins the three names as primaries/transfer/matrix, for example "bt470bg/bt709/bt470bg".
// FFmpeg's name functions return null for a value they do not know, which a std::string cannot be
// built from, hence the "?".
std::string Tags(int primaries, int transfer, int matrix) {
    auto name = [](const char* n) { return std::string(n ? n : "?"); };
    return name(av_color_primaries_name(static_cast<AVColorPrimaries>(primaries))) + "/" +
           name(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(transfer))) + "/" +
           name(av_color_space_name(static_cast<AVColorSpace>(matrix)));
}

// Opens a decoder for the first video and the first audio stream, sends them the packets in file
// order and collects what comes out. A file that does not open is reported in the error field and
// not as a test failure, so callers that want a clear message compare that field with "" first.
ReadBack Read(const fs::path& file) {
    ReadBack r;
    AVFormatContext* fmt = nullptr;
    // When opening fails the context is null and closing it does nothing; when probing fails it is
    // still open and has to be closed. The one call below serves both cases.
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        r.error = "cannot open " + file.string();
        return r;
    }
    // An index of -1 means that no stream of the kind was found; it equals no packet's stream
    // index, so the read loop needs no separate test for it.
    struct Decoder {
        AVCodecContext* ctx = nullptr;
        int index = -1;
    } video, audio;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        // Whatever is not video is paired with the audio decoder at first; the next line then
        // skips streams of other kinds, such as subtitles, and second streams of a kind already
        // found.
        Decoder& d = par->codec_type == AVMEDIA_TYPE_VIDEO ? video : audio;
        if (d.index >= 0 || (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)) continue;
        d.index = static_cast<int>(i);
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        d.ctx = avcodec_alloc_context3(codec);
        // Copies the container's parameters into the decoder, colour tags included. The clearing
        // further down therefore has to come after this call, and before the decoder is opened.
        avcodec_parameters_to_context(d.ctx, par);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            r.video_codec = avcodec_get_name(par->codec_id);
            // Read from the stream's parameters, which stay as the demuxer set them when the
            // decoder's own copy is cleared below.
            r.container_colour = Tags(par->color_primaries, par->color_trc, par->color_space);
            // What the pictures carry must come from the stream itself.
            d.ctx->color_primaries = AVCOL_PRI_UNSPECIFIED;
            d.ctx->color_trc = AVCOL_TRC_UNSPECIFIED;
            d.ctx->colorspace = AVCOL_SPC_UNSPECIFIED;
        } else {
            r.audio_codec = avcodec_get_name(par->codec_id);
            r.audio_bitrate = par->bit_rate;
            r.audio_rate = par->sample_rate;
        }
        avcodec_open2(d.ctx, codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // Empties a decoder of the frames it has ready. It runs after every packet sent and once more
    // after the flush; the loop ends when the decoder wants more input or has reached its end,
    // both of which are nonzero results.
    auto take = [&](Decoder& d) {
        while (avcodec_receive_frame(d.ctx, frame) == 0) {
            if (&d == &video) {
                r.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
                // Component 0 is the luma, so yuv420p gives 8, yuv422p10le gives 10 and
                // yuv444p12le gives 12.
                r.bit_depth = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format))->comp[0].depth;
                r.stream_colour = Tags(frame->color_primaries, frame->color_trc, frame->colorspace);
                // Chroma sizes round up, so an odd width or height keeps its last column or row.
                // For 128 x 72 the chroma planes are 64 x 36, and a picture takes 9216 + 2 * 2304
                // = 13824 bytes.
                const int w = frame->width, h = frame->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
                // Brings any decoded format to 8-bit 4:2:0, the layout of the Y4M render, so that
                // the two can be compared byte for byte. The scaler is kept from picture to
                // picture while size and format stay the same; the flags ask for exact rounding
                // that does not depend on the processor.
                sws =
                    sws_getCachedContext(sws, w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
                std::vector<uint8_t> p(static_cast<size_t>(w * h + 2 * cw * ch));
                uint8_t* planes[3] = {p.data(), p.data() + w * h, p.data() + w * h + cw * ch};
                int strides[3] = {w, cw, cw};
                sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
                r.pictures.push_back(std::move(p));
                if (frame->format == AV_PIX_FMT_YUV420P10LE) {
                    std::vector<uint16_t> luma(static_cast<size_t>(w) * h);
                    // Copied row by row because a decoder's rows may be padded: linesize counts
                    // bytes and can be larger than the w * 2 bytes that hold samples.
                    for (int y = 0; y < h; ++y)
                        std::memcpy(luma.data() + static_cast<size_t>(y) * w, frame->data[0] + y * frame->linesize[0],
                                    static_cast<size_t>(w) * 2);
                    r.luma10.push_back(std::move(luma));
                }
            } else if (frame->format == AV_SAMPLE_FMT_S16) {
                // This format is interleaved, so both channels lie in the first plane and the
                // count is samples per channel times channels. Audio decoded to another format,
                // such as planar float, leaves the samples empty.
                const int16_t* s = reinterpret_cast<const int16_t*>(frame->data[0]);
                r.samples.insert(r.samples.end(), s, s + frame->nb_samples * frame->ch_layout.nb_channels);
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        // Packets of streams that have no decoder here get a null pointer and are dropped.
        Decoder* d = pkt->stream_index == video.index ? &video : pkt->stream_index == audio.index ? &audio : nullptr;
        if (d && d->ctx) {
            avcodec_send_packet(d->ctx, pkt);
            take(*d);
        }
        // Gives the packet's data back before the next read fills the same packet, whether or not
        // a decoder took it.
        av_packet_unref(pkt);
    }
    for (Decoder* d : {&video, &audio}) {
        if (!d->ctx) continue;
        // A null packet tells the decoder that the input is over. Decoders hold pictures back to
        // put them in display order, so without this flush the last ones would be missing and the
        // picture counts in the tests would fall short.
        avcodec_send_packet(d->ctx, nullptr);
        take(*d);
        avcodec_free_context(&d->ctx);
    }
    // Still null when the file had no pictures, which this call accepts.
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return r;
}

// The PSNR of `got` against `want` over all samples, in dB (99 when equal).
double Psnr(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
    // `got` must hold at least as many samples as `want`, whose size bounds the loop. A difference
    // of 5 on every sample gives 20 * log10(255 / 5), about 34.2 dB. Equal pictures are answered
    // apart because their sum of 0 would be a division by zero.
    double sum = 0;
    for (size_t i = 0; i < want.size(); ++i) sum += (want[i] - got[i]) * (want[i] - got[i]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(want.size()) / sum);
}

// Luma of frame f of the deep source: every value of 64 to 940 in turn, so
// that its two low bits vary from sample to sample.
uint16_t DeepLuma(int x, int y, int f) { return static_cast<uint16_t>(64 + (x * 7 + y * 3 + f * 5) % 877); }

// A 10-bit 4:2:0 source with real low bits, coded losslessly (FFV1 in Matroska).
void WriteDeepSource(const fs::path& path, int w, int h, int frames) {
    // The assertions below return from this function alone, which is why it returns void.
    AVFormatContext* fmt = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()), 0);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    // One tick is one picture at 25 frames/s, so the picture number can serve as its timestamp
    // further down.
    enc->time_base = {1, 25};
    // Limited range, which at 10 bits puts luma in 64 to 940, the span that DeepLuma covers.
    enc->color_range = AVCOL_RANGE_MPEG;
    // Matroska keeps the codec's setup data in its own header instead of in the packets. The
    // encoder has to know that before it is opened, since opening it is what produces the data.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_GE(avcodec_open2(enc, codec, nullptr), 0);
    AVStream* st = avformat_new_stream(fmt, nullptr);
    // A wish and not a promise: writing the header may replace it with the container's own unit.
    // The packets are therefore rescaled with the value the stream holds at that time.
    st->time_base = enc->time_base;
    // Has to follow the opening of the encoder, so that the setup data it produced reaches the
    // stream and then the file's header.
    avcodec_parameters_from_context(st->codecpar, enc);
    ASSERT_GE(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(fmt, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    // Writes the packets the encoder has ready. Their times go from 1/25 s to the stream's unit:
    // with Matroska's milliseconds, picture 1 moves from 1 to 40.
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            // Takes over the packet's data and leaves the packet blank, so there is nothing to
            // unreference before it is used again.
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    for (int f = 0; f < frames; ++f) {
        // The encoder may still hold the buffers of the picture sent before. This gives the frame
        // buffers of its own in that case, so the row pointers have to be taken afterwards, inside
        // the loop.
        av_frame_make_writable(frame);
        for (int y = 0; y < h; ++y) {
            // linesize counts bytes, so the row is found on the byte pointer and cast to 16-bit
            // samples after that.
            auto* row = reinterpret_cast<uint16_t*>(frame->data[0] + y * frame->linesize[0]);
            for (int x = 0; x < w; ++x) row[x] = DeepLuma(x, y, f);
        }
        for (int p = 1; p < 3; ++p) {
            for (int y = 0; y < h / 2; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(frame->data[p] + y * frame->linesize[p]);
                // The chroma planes do not change with time. At 128 x 72 the first runs from 301
                // to 616 across the picture and the second from 723 down to 618, both well inside
                // the 10-bit range.
                for (int x = 0; x < w / 2; ++x) row[x] = static_cast<uint16_t>(p == 1 ? 301 + x * 5 : 723 - y * 3);
            }
        }
        frame->pts = f;
        avcodec_send_frame(enc, frame);
        drain();
    }
    // A null frame ends the input and makes the encoder give up what it still holds. Those packets
    // have to be written before the trailer, which closes the container's structure.
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(fmt);
    // The trailer is written through this handle and the format context owns the pointer to it, so
    // it is closed between the two.
    avio_closep(&fmt->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(fmt);
}

// Gives each test a folder of its own with one second of picture, one second of sound, a badge and
// the timeline that combines them. The renders go to "out", which starts empty, so a test can
// count what a run left there.
class EncodingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteY4m(dir_ / "pattern.y4m", 128, 72, 25, 25, [](int f, test::Yuv& p) {
            // Luma stays in 16 to 235, the limited range at 8 bits. It moves by 3 from picture to
            // picture, so a picture compared with its neighbour does not match.
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) p.Y(x, y) = static_cast<uint8_t>(16 + (x * 2 + y + f * 3) % 220);
            for (int y = 0; y < p.height / 2; ++y)
                for (int x = 0; x < p.width / 2; ++x) {
                    // Over the 64 x 36 chroma planes U runs from 64 to 190 and V from 192 down to
                    // 87.
                    p.U(x, y) = static_cast<uint8_t>(64 + x * 2);
                    p.V(x, y) = static_cast<uint8_t>(192 - y * 3);
                }
            // Drawn last, or the gradients would cover the code.
            test::DrawFrameCode(f, p);
        });
        // A plain light grey of 16 x 16, which the timeline enlarges to 32 x 32.
        WritePng(dir_ / "badge.png", RgbImage{16, 16, 3, std::vector<uint8_t>(16 * 16 * 3, 220)});
        // One second, with 440 Hz in the first channel and 660 Hz in the second, so that swapped
        // or mixed channels change the samples. The peak of 8000 stays far from the 16-bit limit.
        test::WriteWav(dir_ / "tone.wav", 48000, 2, 48000, [](int64_t i, int c) {
            return static_cast<int16_t>(8000 * std::sin(2 * M_PI * (c ? 660 : 440) * static_cast<double>(i) / 48000));
        });
        WriteText(dir_ / "tracks.json", kTracks);
        fs::create_directories(dir_ / "out");
    }
    // Runs in the scratch folder, so the relative paths in the timeline and in the output name
    // resolve there. The status is left to the caller, because some tests expect a refusal.
    test::RunResult Render(const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"render", "tracks.json", "-o", out, "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTavlo(args, dir_.path());
    }
    // The Y4M render's pictures, 4:2:0 planes back to back.
    std::vector<std::vector<uint8_t>> Reference(std::vector<std::string> extra = {}) {
        // The function returns a value, which rules out the assertions that stop a test; a failed
        // render is recorded here, and callers compare the number of pictures before they index
        // them.
        const test::RunResult r = Render("out/reference.y4m", extra);
        EXPECT_EQ(r.status, 0) << r.err;
        const test::Y4m y4m = test::ParseY4m(test::ReadFile(dir_ / "out/reference.y4m"));
        std::vector<std::vector<uint8_t>> pictures;
        for (const std::string& f : y4m.frames) pictures.emplace_back(f.begin(), f.end());
        return pictures;
    }
    TempDir dir_;
};

// A codec and pixel format, and what a render in it reads back as.
struct CodecRow {
    const char* name;  // the test's
    const char* codec;
    const char* encoder;  // the library it needs
    const char* pixel_format;
    const char* out;
    const char* codec_name;  // FFmpeg's, read back
    // Which tags the stream itself carries: "all", "matrix" (VP9 codes only
    // the matrix) or "none" (MPEG-4 Part 2 as libavcodec writes it).
    const char* stream_tags;
    double min_psnr_db;                    // every picture against the Y4M render
    const char* decoded_format = nullptr;  // when the decoder hands out another than the coded one
};

// The names become parts of test names, so they have to be unique and made of letters, digits and
// underscores. The lowest accepted PSNR differs by codec, as each is rendered at its default
// quality: 40 dB for ProRes, 35 for H.264, 33 for HEVC and 30 for the rest.
const CodecRow kCodecRows[] = {
    {"H264", "h264", "libx264", "yuv420p", "out/h264.mp4", "h264", "all", 35},
    {"H264_422", "h264", "libx264", "yuv422p", "out/h264_422.mkv", "h264", "all", 35},
    {"H264_10", "h264", "libx264", "yuv420p10le", "out/h264_10.mp4", "h264", "all", 35},
    {"H264_444_10", "h264", "libx264", "yuv444p10le", "out/h264_444_10.mov", "h264", "all", 35},
    {"Hevc", "hevc", "libx265", "yuv420p", "out/hevc.mp4", "hevc", "all", 33},
    {"Hevc_10", "hevc", "libx265", "yuv420p10le", "out/hevc_10.mkv", "hevc", "all", 33},
    {"Hevc_422_10", "hevc", "libx265", "yuv422p10le", "out/hevc_422_10.mov", "hevc", "all", 33},
    {"Hevc_444", "hevc", "libx265", "yuv444p", "out/hevc_444.mkv", "hevc", "all", 33},
    {"Prores", "prores", "prores_ks", "yuv422p10le", "out/prores.mov", "prores", "all", 40},
    // libavcodec's ProRes decoder hands out 4444 at 12 bits, whatever was coded.
    {"Prores_4444", "prores", "prores_ks", "yuv444p10le", "out/prores_4444.mkv", "prores", "all", 40, "yuv444p12le"},
    {"Vp9", "vp9", "libvpx-vp9", "yuv420p", "out/vp9.webm", "vp9", "matrix", 30},
    {"Vp9_10", "vp9", "libvpx-vp9", "yuv420p10le", "out/vp9_10.webm", "vp9", "matrix", 30},
    {"Vp9_444", "vp9", "libvpx-vp9", "yuv444p", "out/vp9_444.mkv", "vp9", "matrix", 30},
    {"Av1", "av1", "libsvtav1", "yuv420p", "out/av1.webm", "av1", "all", 30},
    {"Av1_10", "av1", "libsvtav1", "yuv420p10le", "out/av1_10.mp4", "av1", "all", 30},
    {"Mpeg4", "mpeg4", "mpeg4", "yuv420p", "out/mpeg4.mp4", "mpeg4", "none", 30},
};

// One test per row, each with its own folder and its own reference render.
class CodecTest : public EncodingTest, public ::testing::WithParamInterface<CodecRow> {};

TEST_P(CodecTest, ReadsBackAsAsked) {
    const CodecRow& row = GetParam();
    // AV1 takes libaom where SVT-AV1 is missing.
    if (!test::HasEncoder(row.encoder) && !(std::string(row.codec) == "av1" && test::HasEncoder("libaom-av1")))
        GTEST_SKIP() << "this libavcodec has no " << row.encoder;
    const std::vector<std::vector<uint8_t>> reference = Reference();
    // One second at 25 frames/s.
    ASSERT_EQ(reference.size(), 25u);
    const test::RunResult r = Render(row.out, {"--video-codec", row.codec, "--pixel-format", row.pixel_format});
    ASSERT_EQ(r.status, 0) << r.err;
    const ReadBack b = Read(dir_ / row.out);
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.video_codec, row.codec_name);
    const std::string decoded = row.decoded_format ? row.decoded_format : row.pixel_format;
    EXPECT_EQ(b.pixel_format, decoded);
    // Read from the format's name, "12" before "10": yuv444p12le gives 12, yuv420p10le gives 10,
    // and a name with neither, such as yuv420p, gives 8.
    EXPECT_EQ(b.bit_depth, decoded.find("12") != std::string::npos   ? 12
                           : decoded.find("10") != std::string::npos ? 10
                                                                     : 8);
    // 128 x 72 is SD: BT.601 with the 525-line primaries, limited range.
    EXPECT_EQ(b.container_colour, "smpte170m/smpte170m/smpte170m");
    const std::string stream = row.stream_tags;
    // A row marked "none" meets neither condition, so nothing is claimed about its stream tags;
    // the container's were checked above.
    if (stream == "all") {
        EXPECT_EQ(b.stream_colour, "smpte170m/smpte170m/smpte170m");
    }
    if (stream == "matrix") {
        // Compares the part from the last slash on, the matrix, since VP9 carries no primaries or
        // transfer.
        EXPECT_EQ(b.stream_colour.substr(b.stream_colour.rfind('/')), "/smpte170m");
    }
    // Stops here on a lost or doubled picture, because the loop below indexes both lists together.
    ASSERT_EQ(b.pictures.size(), reference.size());
    // Starts at the value for equal pictures and keeps the lowest, so a single bad picture fails
    // the row where an average could hide it.
    double worst = 99;
    for (size_t i = 0; i < reference.size(); ++i) worst = std::min(worst, Psnr(reference[i], b.pictures[i]));
    EXPECT_GE(worst, row.min_psnr_db);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecTest, ::testing::ValuesIn(kCodecRows),
                         [](const ::testing::TestParamInfo<CodecRow>& info) { return info.param.name; });

// The usual rule: BT.709 above SD, BT.601 below with the primaries of the
// line count.
TEST_F(EncodingTest, ColourTagsFollowThePictureSize) {
    // 720 lines count as above SD; 576 and 480 lines share a width and differ in primaries and
    // matrix. The 576-line row keeps the BT.709 transfer.
    const struct {
        const char* size;
        const char* tags;
    } rows[] = {{"1280x720", "bt709/bt709/bt709"},
                {"720x576", "bt470bg/bt709/bt470bg"},
                {"720x480", "smpte170m/smpte170m/smpte170m"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // The tags do not depend on the compression effort, so the fastest preset will do. Each
        // round renders to the same name, so render has to replace a file that is there already.
        const test::RunResult r = Render("out/size.mkv", {"--size", row.size, "--preset", "ultrafast"});
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadBack b = Read(dir_ / "out/size.mkv");
        EXPECT_EQ(b.container_colour, row.tags);
        EXPECT_EQ(b.stream_colour, row.tags);
    }
}

// As the sources say, where those that say anything agree; untagged
// sources and stills do not count.
TEST_F(EncodingTest, ColourTagsFollowTheSourcesWhereTheyAgree) {
    // Writes bt709.mkv and bt470bg.mkv, which differ in the colour space they are tagged with.
    for (const char* space : {"bt709", "bt470bg"}) {
        test::VideoRecipe recipe;
        recipe.container = "matroska";
        recipe.width = 128;
        recipe.height = 72;
        recipe.frames = 10;
        recipe.color_space = space;
        ASSERT_TRUE(test::EncodeVideo((dir_ / (std::string(space) + ".mkv")).string(), recipe,
                                      test::FlatPicture([](int f) { return static_cast<uint8_t>(40 + f); })));
    }
    // At 128 x 72 the size rule would give smpte170m for the first two rows as well. Their
    // different tags therefore show that the sources decided.
    const struct {
        const char* clips;
        const char* tags;
    } rows[] = {
        {R"({"path": "bt709.mkv"}, {"path": "pattern.y4m", "start": 0.4})", "bt709/bt709/bt709"},
        {R"({"path": "bt470bg.mkv"}, {"path": "badge.png", "start": 0.4, "end": 0.8})", "bt470bg/bt709/bt470bg"},
        // Disagreeing sources: the rule of the picture size (SD here).
        {R"({"path": "bt709.mkv"}, {"path": "bt470bg.mkv", "start": 0.4})", "smpte170m/smpte170m/smpte170m"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.clips);
        WriteText(
            dir_ / "sources.json",
            std::string(R"({"video": {"width": 128, "height": 72, "frame_rate": 25, "clips": [)") + row.clips + "]}}");
        const test::RunResult r = RunTavlo({"render", "sources.json", "-o", "out/sources.mkv", "-q"}, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadBack b = Read(dir_ / "out/sources.mkv");
        EXPECT_EQ(b.container_colour, row.tags);
        EXPECT_EQ(b.stream_colour, row.tags);
    }
}

TEST_F(EncodingTest, AudioCodecsReadBackAndLosslessOnesKeepEverySample) {
    const test::RunResult wav = Render("out/reference.wav");
    ASSERT_EQ(wav.status, 0) << wav.err;
    const std::string bytes = test::ReadFile(dir_ / "out/reference.wav");
    // Skips the four letters of the chunk's name and the four bytes of its size; with a plain
    // 44-byte header the name is at 36 and the samples start at 44. What follows to the end of the
    // file is taken as 16-bit samples.
    const size_t data = bytes.find("data") + 8;
    std::vector<int16_t> want((bytes.size() - data) / 2);
    // Copied rather than cast, because a string's bytes need not be aligned for 16-bit access.
    std::memcpy(want.data(), bytes.data() + data, want.size() * 2);
    const struct {
        const char* codec;
        const char* out;
        std::vector<std::string> options;
        const char* codec_name;
        int64_t bitrate;  // asked, as the container reports it (its average, within 10%)
        // Compared as a pointer below, so a lossless row has to use kLossless itself; another
        // literal with the same text need not have the same address.
        const char* lossless;
    } rows[] = {
        {"aac", "out/aac.mp4", {"--audio-bitrate", "192k"}, "aac", 192000, ""},
        {"opus", "out/opus.webm", {"--audio-bitrate", "96k"}, "opus", 0, ""},
        {"opus", "out/opus.mp4", {}, "opus", 0, ""},
        {"flac", "out/flac.mkv", {}, "flac", 0, kLossless},
        {"pcm", "out/pcm.mov", {}, "pcm_s16le", 0, kLossless},
        {"pcm", "out/pcm.mkv", {}, "pcm_s16le", 0, kLossless},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        std::vector<std::string> options{"--audio-codec", row.codec};
        options.insert(options.end(), row.options.begin(), row.options.end());
        const test::RunResult r = Render(row.out, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadBack b = Read(dir_ / row.out);
        EXPECT_EQ(b.audio_codec, row.codec_name);
        EXPECT_EQ(b.audio_rate, 48000);
        // A 0 skips the check. The opus row that asks for 96k thus shows that the option is
        // accepted, not which rate came out.
        if (row.bitrate) {
            EXPECT_NEAR(static_cast<double>(b.audio_bitrate), static_cast<double>(row.bitrate), 0.1 * row.bitrate);
        }
        if (row.lossless == kLossless) {
            // Compares lengths as well as values, so padding added or samples lost at either end
            // fail too.
            EXPECT_EQ(b.samples, want);
        }
    }
}

TEST_F(EncodingTest, NamedPresetsSetTheirChoicesAndExplicitOptionsOverride) {
    // A preset's choices depend on the container: "web" means H.264 with AAC in .mp4 but VP9 with
    // Opus in .webm, and "archive" stores FLAC in .mkv but PCM in .mov.
    const struct {
        const char* out;
        std::vector<std::string> options;
        const char* video_codec;
        const char* pixel_format;
        const char* audio_codec;
    } rows[] = {
        {"out/web.mp4", {"--preset-name", "web"}, "h264", "yuv420p", "aac"},
        {"out/web.webm", {"--preset-name", "web"}, "vp9", "yuv420p", "opus"},
        {"out/archive.mkv", {"--preset-name", "archive"}, "hevc", "yuv420p10le", "flac"},
        {"out/archive.mov", {"--preset-name", "archive"}, "hevc", "yuv420p10le", "pcm_s16le"},
        {"out/edit.mov", {"--preset-name", "edit"}, "prores", "yuv422p10le", "pcm_s16le"},
        // The 4444 profile brings its pixel format; libavcodec decodes it at 12 bits.
        {"out/edit444.mov", {"--preset-name", "edit", "--preset", "4444"}, "prores", "yuv444p12le", "pcm_s16le"},
        {"out/web8.mkv",
         {"--preset-name", "archive", "--pixel-format", "yuv420p", "--audio-codec", "aac"},
         "hevc",
         "yuv420p",
         "aac"},
        // Another codec drops the preset's video choices (its CRF, preset and pixel format).
        {"out/web_vp9.mkv", {"--preset-name", "archive", "--video-codec", "vp9"}, "vp9", "yuv420p", "flac"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        const test::RunResult r = Render(row.out, row.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadBack b = Read(dir_ / row.out);
        EXPECT_EQ(b.video_codec, row.video_codec);
        EXPECT_EQ(b.pixel_format, row.pixel_format);
        EXPECT_EQ(b.audio_codec, row.audio_codec);
    }
}

TEST_F(EncodingTest, CombinationsTheContainerOrCodecCannotTakeAreRefusedBeforeRendering) {
    const struct {
        const char* out;
        std::vector<std::string> options;
        // A part of the expected message, searched for in standard error, so a row may stop before
        // the message ends.
        const char* message;
    } rows[] = {
        {"out/a.webm", {"--video-codec", "prores"}, "--video-codec prores does not go in .webm: use .mov or .mkv"},
        {"out/a.mp4", {"--video-codec", "prores"}, "--video-codec prores does not go in .mp4"},
        {"out/a.mov", {"--video-codec", "vp9"}, "--video-codec vp9 does not go in .mov"},
        {"out/a.mp4", {"--preset-name", "edit"}, "--video-codec prores does not go in .mp4"},
        {"out/a.mov", {"--audio-codec", "opus"}, "--audio-codec opus does not go in .mov"},
        {"out/a.mp4", {"--audio-codec", "flac"}, "--audio-codec flac does not go in .mp4: use .mkv"},
        {"out/a.mp4", {"--audio-codec", "pcm"}, "--audio-codec pcm does not go in .mp4"},
        {"out/a.webm", {"--audio-codec", "aac"}, "--audio-codec aac does not go in .webm"},
        {"out/a.mp4",
         {"--video-codec", "mpeg4", "--pixel-format", "yuv420p10le"},
         "--pixel-format yuv420p10le: mpeg4 has no 10-bit pictures; it takes yuv420p"},
        {"out/a.mov",
         {"--video-codec", "prores", "--pixel-format", "yuv420p"},
         "--pixel-format yuv420p: prores_ks does not take it; it takes yuv422p10le or yuv444p10le"},
        {"out/a.mp4",
         {"--video-codec", "mpeg4", "--crf", "20"},
         "--crf: mpeg4 has no constant-quality (CRF) mode; give --bitrate instead"},
        {"out/a.mov", {"--video-codec", "prores", "--crf", "20"}, "--crf: prores has no constant-quality"},
        {"out/a.mov", {"--video-codec", "prores", "--bitrate", "50M"}, "--bitrate: prores has no bit rate control"},
        {"out/a.mp4", {"--crf", "20", "--bitrate", "5M"}, "--crf and --bitrate cannot both be given"},
        {"out/a.mp4", {"--crf", "52"}, "--crf 52: h264 takes 0 to 51"},
        {"out/a.webm", {"--crf", "64"}, "--crf 64: vp9 takes 0 to 63"},
        {"out/a.mp4", {"--preset", "fastest"}, "--preset \"fastest\": libx264 takes ultrafast,"},
        {"out/a.webm", {"--preset", "9"}, "--preset \"9\": libvpx-vp9 takes 0 (slowest) to 8 (fastest)"},
        {"out/a.mp4", {"--video-codec", "mpeg4", "--preset", "fast"}, "--preset: mpeg4 has no speed presets"},
        {"out/a.mov",
         {"--video-codec", "prores", "--preset", "4444", "--pixel-format", "yuv422p10le"},
         "--preset 4444 and --pixel-format yuv422p10le: ProRes 4444 takes yuv444p10le"},
        {"out/a.mov",
         {"--video-codec", "prores", "--keyframe-interval", "10"},
         "--keyframe-interval: every ProRes picture is a key frame"},
        {"out/a.mp4", {"--bitrate", "fast"}, "--bitrate \"fast\": give bits per second, as 5M or 800k"},
        {"out/a.mkv", {"--audio-codec", "flac", "--audio-bitrate", "192k"}, "--audio-bitrate: FLAC takes no bit rate"},
        {"out/a.mkv", {"--audio-bitrate", "loud"}, "--audio-bitrate \"loud\": give bits per second, as 192k"},
        {"out/a.wav",
         {"--crf", "20", "--audio-codec", "flac"},
         "--crf, --audio-codec apply to encoded output (.mp4, .mkv, .mov, .webm), not WAV"},
        {"out/a.mkv", {"--video-codec", "vp9", "--jobs", "2"}, "--video-codec vp9 cannot be rendered in pieces"},
        {"out/a.mov", {"--segment", "--audio-codec", "pcm"}, "--audio-codec and --audio-bitrate go to tavlo join"},
    };
    for (const auto& row : rows) {
        std::string trace = row.out;
        for (const std::string& o : row.options) trace += " " + o;
        SCOPED_TRACE(trace);
        const test::RunResult r = Render(row.out, row.options);
        // Status 2 is the refusal of a request. The rows go on after a failed expectation, so one
        // run shows all the combinations that behave differently.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / row.out));
        // Counts the entries of "out", which catches temporary and partial files under other names
        // too. It relies on no row of this test rendering successfully, as a finished file would
        // count in the rows after it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 0);
    }
}

// Pieces rendered in processes of their own and joined: the video codec and
// pixel format of the whole, the audio encoded once in the asked codec.
TEST_F(EncodingTest, JobsKeepTheEncodingOfTheWhole) {
    const std::vector<std::vector<uint8_t>> reference = Reference();
    // 25 pictures do not divide evenly by three, so the pieces differ in length. The count below
    // finds a picture lost or doubled at a joint, and the comparison in order finds a swapped
    // piece.
    const test::RunResult r = Render("out/jobs.mkv", {"--jobs", "3", "--video-codec", "hevc", "--pixel-format",
                                                      "yuv420p10le", "--audio-codec", "flac"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ReadBack b = Read(dir_ / "out/jobs.mkv");
    EXPECT_EQ(b.video_codec, "hevc");
    EXPECT_EQ(b.pixel_format, "yuv420p10le");
    EXPECT_EQ(b.audio_codec, "flac");
    EXPECT_EQ(b.container_colour, "smpte170m/smpte170m/smpte170m");
    ASSERT_EQ(b.pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_GE(Psnr(reference[i], b.pictures[i]), 33) << i;
}

// The stated rule for deep sources: a video of one library timeline (no
// tracks composited) whose clip the platform need not process reaches a
// 10-bit output at 10 bits, in play and after the seeks a piece starts
// with; composited tracks are 8-bit. Coded at CRF 0, the output's luma
// keeps the source's two low bits where the picture does: an 8-bit path
// keeps them for about a quarter of the samples (chance), the deep one for
// most of them.
TEST_F(EncodingTest, ATenBitSourceKeepsItsLowBitsThroughATenBitOutput) {
    if (!test::HasEncoder("libx264")) GTEST_SKIP() << "this libavcodec has no libx264";
    WriteDeepSource(dir_ / "deep.mkv", 128, 72, 25);
    // Size and frame rate equal the source's, so the clip needs neither scaling nor a change of
    // rate.
    WriteText(dir_ / "plain.json", R"({"video": {"width": 128, "height": 72, "frame_rate": 25,
        "clips": [{"path": "deep.mkv"}]}})");
    // The badge sits in the corner the comparison leaves out.
    WriteText(dir_ / "composited.json", R"({"video": {"width": 128, "height": 72, "frame_rate": 25, "tracks": [
        {"clips": [{"path": "deep.mkv"}]},
        {"clips": [{"path": "badge.png", "end": 1, "rect": {"x": 112, "y": 56, "width": 16, "height": 16}}]}]}})");
    const struct {
        const char* timeline;
        std::vector<std::string> options;
        bool deep;
    } rows[] = {
        {"plain.json", {}, true},
        {"plain.json", {"--jobs", "3"}, true},
        {"plain.json", {"--from", "0.4"}, true},
        {"composited.json", {}, false},
    };
    for (const auto& row : rows) {
        std::string trace = row.timeline;
        for (const std::string& o : row.options) trace += " " + o;
        SCOPED_TRACE(trace);
        std::vector<std::string> args{"render",      row.timeline, "-o", "out/deep.mkv", "-q", "--pixel-format",
                                      "yuv420p10le", "--crf",      "0"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const test::RunResult r = RunTavlo(args, dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadBack b = Read(dir_ / "out/deep.mkv");
        // Starting at 0.4 s means picture 0.4 * 25 = 10, so that row yields 15 pictures and the
        // first is compared with picture 10 of the source.
        const int first = row.options.size() == 2 && row.options[0] == "--from" ? 10 : 0;
        // Luma is collected only from pictures decoded as yuv420p10le, so this count also fails
        // when the output has another format.
        ASSERT_EQ(b.luma10.size(), static_cast<size_t>(25 - first));
        int64_t same_low_bits = 0, samples = 0, error = 0;
        for (size_t k = 0; k < b.luma10.size(); ++k) {
            // Stops at row 56 and column 112, where the badge of the composited timeline begins.
            // The same area is used for all rows, which makes their shares comparable: 6272
            // samples a picture.
            for (int y = 0; y < 56; ++y) {
                for (int x = 0; x < 112; ++x) {
                    const int want = DeepLuma(x, y, first + static_cast<int>(k));
                    // The luma was packed without padding, so a row is 128 samples long although
                    // just 112 are compared.
                    const int got = b.luma10[k][static_cast<size_t>(y) * 128 + x];
                    // Adds 1 when the two lowest bits agree: 65 against 64 does not count,
                    // although the error is just 1.
                    same_low_bits += (want & 3) == (got & 3);
                    error += std::abs(want - got);
                    ++samples;
                }
            }
        }
        const double kept = static_cast<double>(same_low_bits) / samples;
        const double mean_error = static_cast<double>(error) / samples;
        if (row.deep) {
            // The bounds leave room for small coding errors, yet lie far above the quarter that
            // chance gives. The mean error also rules out values that agree in the low bits but
            // are off by a multiple of 4.
            EXPECT_GT(kept, 0.8);
            EXPECT_LT(mean_error, 0.5);
        } else {
            // Chance gives about 0.25; the margin up to 0.4 allows for a pattern that is not
            // random.
            EXPECT_LT(kept, 0.4);
        }
        // Removed so that the next row cannot read this row's pictures.
        fs::remove(dir_ / "out/deep.mkv");
    }
}

// tavlo join encodes the pieces' PCM once, in the codec it is asked for.
TEST_F(EncodingTest, JoinTakesTheAudioCodec) {
    // Renders the timeline as two pieces that meet at 0.6 s: piece0.mov with the first 15 pictures
    // and piece0.6.mov with the last 10.
    for (const char* range : {"0", "0.6"}) {
        const std::string piece = std::string("out/piece") + range + ".mov";
        const test::RunResult r =
            Render(piece, {"--segment", "--from", range, "--to", std::string(range) == "0" ? "0.6" : "1"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The refused join comes first and must leave no output. The pieces stay as they were, since
    // the join after it reads the same two files.
    const test::RunResult refused = RunTavlo(
        {"join", "out/piece0.mov", "out/piece0.6.mov", "-o", "out/j.mp4", "--audio-codec", "flac"}, dir_.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--audio-codec flac does not go in .mp4"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "out/j.mp4"));
    const test::RunResult r = RunTavlo(
        {"join", "out/piece0.mov", "out/piece0.6.mov", "-o", "out/j.mkv", "--audio-codec", "flac", "-q"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const ReadBack b = Read(dir_ / "out/j.mkv");
    // No video codec was named for the pieces or for the join, so this is the default one the
    // pieces were rendered in.
    EXPECT_EQ(b.video_codec, "h264");
    EXPECT_EQ(b.audio_codec, "flac");
    // One second in two channels, 96000 samples. A gap or an overlap in the sound where the pieces
    // meet, or padding at the end, would change the number.
    EXPECT_EQ(b.samples.size(), 48000u * 2);
}

}  // namespace
}  // namespace tavlo::cli
