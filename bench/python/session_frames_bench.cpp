// Pictures of a timeline through compose::Session, timed in the process: the
// C++ host that bench/python/frames_bench.py is measured beside, so that the
// difference is the Python module's own cost.
//
//   tavlo_session_frames_bench TIMELINE MODE FORMAT [FRAMES]
//     MODE frame: PictureAt(i / rate) for i = 0 .. FRAMES - 1 (as tl.frame(t));
//     MODE iterate: NextPicture FRAMES times (as `for picture in tl`).
//     FORMAT rgb24 or yuv420p. FRAMES: default all of the timeline's.
//   Prints "frames N seconds S fps F" (open excluded).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compose/session.h"

int main(int argc, char** argv) {
    using tavlo::compose::PixelFormat;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TIMELINE frame|iterate rgb24|yuv420p [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    const PixelFormat format = std::strcmp(argv[3], "rgb24") == 0 ? PixelFormat::kRgb24 : PixelFormat::kYuv420p;
    try {
        std::unique_ptr<tavlo::compose::Session> session = tavlo::compose::Session::Open(argv[1]);
        const int64_t frames = argc > 4 ? std::atoll(argv[4]) : session->FrameCount();
        const double rate = session->FrameRate();
        std::vector<uint8_t> picture;  // reused, as a host that shows pictures one at a time would
        // The middle byte of each picture (of Y for yuv420p), as frames_bench.py
        // sums it: the two checks agree when both saw the same pictures.
        const size_t middle =
            static_cast<size_t>(session->Width()) * session->Height() * (format == PixelFormat::kRgb24 ? 3 : 1) / 2;
        uint64_t sum = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < frames; ++i) {
            if (mode == "iterate") {
                if (!session->NextPicture(format, &picture)) break;
            } else {
                session->PictureAt(static_cast<double>(i) / rate, format, &picture);
            }
            sum += picture[middle];
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("frames %lld seconds %.3f fps %.1f (check %llu)\n", static_cast<long long>(frames), s, frames / s,
                    static_cast<unsigned long long>(sum));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
