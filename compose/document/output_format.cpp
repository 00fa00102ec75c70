/*
 * Reads a picture size or frame rate from text and writes a requested output format over a
 * timeline. Both parsers return nullopt for text they cannot use in full, while ApplyOutputFormat
 * throws InvalidRequest with the bad value in the message. In the request, a zero, an absent
 * optional or a rate "from source" means that the timeline's own value stays. The range checks
 * come before the first write, so a value out of range leaves the timeline as it was. Titles and
 * subtitles are then drawn again, because their pictures depend on the new size and rate.
 */
#include "compose/output_format.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "compose/errors.h"
#include "compose/scratch_folder.h"
#include "compose/title_picture.h"
#include "placement/clip_timing.h"

namespace tavlo::compose {

// The read of `rest` has to fail for the text to be accepted: "640x480" ends there, while
// "640x480p" leaves a 'p' and is refused. Stream reads skip blanks, so "640 x 480" passes too. A
// number too large for int fails the read itself.
std::optional<std::pair<int32_t, int32_t>> ParsePictureSize(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    std::istringstream in(text);
    if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || (in >> rest) || w < 1 || h < 1 || w > kMaxPictureSidePixels ||
        h > kMaxPictureSidePixels) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<int32_t>(w), static_cast<int32_t>(h));
}

// A fraction such as "30000/1001" is kept exactly, while a plain number goes through FrameRateOf.
// When either branch refuses the text, `r` stays as constructed, and the check at the end turns
// that into nullopt.
std::optional<FrameRate> ParseFrameRate(const std::string& text) {
    FrameRate r;
    std::istringstream in(text);
    char rest = 0;
    if (text.find('/') != std::string::npos) {
        long long num = 0, den = 1;
        char slash = 0;
        if ((in >> num >> slash >> den) && slash == '/' && !(in >> rest) && num > 0 && den > 0) r = FrameRate{num, den};
    } else {
        double fps = 0;
        // Checked as a number before it becomes a fraction: 1e20 has no int64 numerator.
        if ((in >> fps) && !(in >> rest) && fps > 0 && fps <= kMaxFrameRate) r = FrameRateOf(fps);
    }
    // The fraction branch has no upper limit of its own, so kMaxFrameRate is applied to it here.
    if (r.IsFromSource() || r.Value() > kMaxFrameRate) return std::nullopt;
    return r;
}

namespace {

// "-23", "-16.5": a level as given, to a tenth.
std::string Level(double x) {
    char buf[48];
    // %g drops trailing zeros, so -23.0 prints as "-23" and -16.5 keeps its decimal.
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

}  // namespace

void ApplyOutputFormat(const OutputFormat& f, TimelineFile* t) {
    // Width and height come as a pair: 1280x0 is refused, and only 0x0 means no change.
    if ((f.width != 0 || f.height != 0) &&
        (f.width < 1 || f.height < 1 || f.width > kMaxPictureSidePixels || f.height > kMaxPictureSidePixels)) {
        throw InvalidRequest("a picture size is 1 to " + std::to_string(kMaxPictureSidePixels) +
                             " pixels each way, got " + std::to_string(f.width) + "x" + std::to_string(f.height));
    }
    if (!f.frame_rate.IsFromSource() &&
        (f.frame_rate.num < 0 || f.frame_rate.den <= 0 || !(f.frame_rate.Value() <= kMaxFrameRate))) {
        throw InvalidRequest("a frame rate is above 0 and at most " + std::to_string(static_cast<int>(kMaxFrameRate)) +
                             " frames per second, got " + std::to_string(f.frame_rate.num) + "/" +
                             std::to_string(f.frame_rate.den));
    }
    if (f.sample_rate_hz != 0 && (f.sample_rate_hz < kMinSampleRate_hz || f.sample_rate_hz > kMaxSampleRate_hz)) {
        throw InvalidRequest("a sample rate is " + std::to_string(kMinSampleRate_hz) + " to " +
                             std::to_string(kMaxSampleRate_hz) + " Hz, got " + std::to_string(f.sample_rate_hz));
    }
    if (f.channels != 0 && (f.channels < 1 || f.channels > kMaxChannels)) {
        throw InvalidRequest("a channel count is 1 to " + std::to_string(kMaxChannels) + ", got " +
                             std::to_string(f.channels));
    }
    // The range test is negated so that NaN, which fails both comparisons, is refused as well.
    if (f.loudness_lufs && !(*f.loudness_lufs >= kMinLoudness_lufs && *f.loudness_lufs <= kMaxLoudness_lufs)) {
        throw InvalidRequest("a loudness target is " + Level(kMinLoudness_lufs) + " to " + Level(kMaxLoudness_lufs) +
                             " LUFS, got " + Level(*f.loudness_lufs));
    }
    if (f.true_peak_dbtp && !(*f.true_peak_dbtp >= kMinTruePeak_dbtp && *f.true_peak_dbtp <= kMaxTruePeak_dbtp)) {
        throw InvalidRequest("a true-peak ceiling is " + Level(kMinTruePeak_dbtp) + " to " + Level(kMaxTruePeak_dbtp) +
                             " dBTP, got " + Level(*f.true_peak_dbtp));
    }
    if (f.loudness_lufs && !t->HasAudio()) {
        throw InvalidRequest("a loudness target needs sound: the timeline has no audio clips");
    }
    // Testing the width is enough, since the check above lets no positive width through with a
    // height below 1.
    if (t->video && f.width > 0) {
        t->video->width = f.width;
        t->video->height = f.height;
        // Titles that fill the frame are drawn again at the new size rather than scaled.
        if (t->scratch) MakeTitlePictures(&*t->video, *t->scratch);
    }
    if (t->video && !f.frame_rate.IsFromSource()) t->video->frame_rate = f.frame_rate;
    if (t->video && t->scratch && (f.width > 0 || !f.frame_rate.IsFromSource())) {
        // Subtitles are drawn for the frames of the output: drawn again for its size and rate.
        std::vector<Problem> problems;
        // Runs after both the size and the rate are stored, because the redraw works from the
        // video section itself. Only the first problem found goes into the exception.
        RedrawSubtitleClips(&*t->video, *t->scratch, &problems);
        if (!problems.empty()) throw InvalidRequest(problems.front().field + ": " + problems.front().message);
    }
    if (t->audio && f.sample_rate_hz > 0) t->audio->rate = f.sample_rate_hz;
    if (t->audio && f.channels > 0) t->audio->channels = f.channels;
    // Copied only when the request has a target, so an absent one does not clear the timeline's
    // own.
    if (t->audio && f.loudness_lufs) t->audio->loudness_lufs = f.loudness_lufs;
    if (t->audio && f.true_peak_dbtp) t->audio->true_peak_dbtp = *f.true_peak_dbtp;
}

}  // namespace tavlo::compose
