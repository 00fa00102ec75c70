/*
 * Encodes generated speech into a raw AMR-NB file by feeding the codec library one 160-sample
 * block at a time; a build without the library only reports this and returns false.
 */
#include "files/amr_nb.h"

#include <cstdio>
#include <vector>

#if defined(TAVLO_HAVE_AMRNB)
extern "C" {
#include <opencore-amrnb/interf_enc.h>
}
#endif

namespace tavlo::test {

bool EncodeAmrNb(const std::string& path, int64_t frames, const SampleFn& sample) {
#if defined(TAVLO_HAVE_AMRNB)
    constexpr int kFrameSamples = 160;
    void* encoder = Encoder_Interface_init(0);
    if (encoder == nullptr) {
        std::fprintf(stderr, "EncodeAmrNb: the encoder cannot be made\n");
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        Encoder_Interface_exit(encoder);
        std::fprintf(stderr, "EncodeAmrNb: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite("#!AMR\n", 1, 6, out) == 6;
    short speech[kFrameSamples];
    unsigned char packet[64];
    for (int64_t first = 0; ok && first < frames; first += kFrameSamples) {
        // Fills the last block up with silence, since the encoder takes whole blocks: 400 samples
        // make 3 packets, the third with 80 samples and 80 zeros.
        for (int i = 0; i < kFrameSamples; ++i) speech[i] = first + i < frames ? sample(first + i, 0) : 0;
        const int bytes = Encoder_Interface_Encode(encoder, MR122, speech, packet, 0);
        ok = bytes > 0 && std::fwrite(packet, 1, static_cast<size_t>(bytes), out) == static_cast<size_t>(bytes);
    }
    Encoder_Interface_exit(encoder);
    // Closing flushes buffered bytes and so can itself fail; fclose stands first so that the file
    // is closed even when ok is already false.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::fprintf(stderr, "EncodeAmrNb: writing %s failed\n", path.c_str());
    return ok;
#else
    (void)frames;
    (void)sample;
    std::fprintf(stderr, "EncodeAmrNb: built without opencore-amrnb; %s not made\n", path.c_str());
    return false;
#endif
}

}  // namespace tavlo::test
