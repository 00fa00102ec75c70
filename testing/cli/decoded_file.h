// An encoded file as FFmpeg's libraries decode it, and what a joined file
// must share with the single render: the oracle of the tests of pieces.
#ifndef TAVLO_TESTING_CLI_DECODED_FILE_H
#define TAVLO_TESTING_CLI_DECODED_FILE_H

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tavlo::test {

// An encoded file as FFmpeg decodes it.
struct Decoded {
    std::string video_codec;
    std::vector<int64_t> picture_times;  // each picture's time as shown, in its stream's units
    std::vector<double> luma;            // each picture's mean luma
    std::vector<std::string> pictures;   // each picture's planes, Y then U then V, tightly packed
    std::set<int64_t> key_frames;        // pictures (in showing order) whose packet is a key frame
    std::vector<int64_t> audio_times;    // each decoded audio frame's time
    std::vector<float> audio;            // the first channel
    int64_t audio_samples = 0;
    bool audio_continuous = true;  // each audio frame starts where the one before it ended
};

Decoded Decode(const std::filesystem::path& file);

// What a joined encoded file must share with the single render: its
// pictures at their times (each like the single render's, as two encoders
// of the same pictures make them), a key frame at each join (the first
// picture of each piece but the first), and its audio, sample for sample.
void ExpectJoinedLikeSingle(const Decoded& joined, const Decoded& single, const std::vector<int64_t>& joins);

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CLI_DECODED_FILE_H
