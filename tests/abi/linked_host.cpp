// A MinGW host built the ordinary way: it includes the public header and links
// the import library, so the header's interfaces (with their hand-made slot 0)
// and the import library's decorated names must agree with the DLL.
#include <cstdio>

#include "qorv_tavlo.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (ok) return;
    ++g_failures;
    std::fprintf(stderr, "linked host: FAILED %s\n", what);
}

}  // namespace

int main() {
    VideoOutputFormat video{};
    video.Width = 16;
    video.Height = 8;
    video.FrameRate = 250;
    VideoDecoder* v = TLVideoCreate(&video);
    Check(v != nullptr, "TLVideoCreate");
    if (v != nullptr) {
        Check(v->GetInfo() != nullptr && v->GetInfo()->FrameRate == 30.0, "GetInfo: a rate above 200 counts as 30");
        const MediaFrame* f = v->GetFrame();
        Check(f != nullptr && f->FrameType == kFrameTypeVideo && f->Video.Width == 16 && f->Video.Plane0 != nullptr &&
                  f->Video.Plane0[0] == 16 && f->Duration == 333333,
              "GetFrame: the black frame");
        Check(v->Advance(1) == 0 && v->ReservedQuery() == 0, "Advance and ReservedQuery on an empty timeline");
        TLVideoDestroy(v);
    }
    AudioOutputFormat audio{};
    audio.SampleRate = 44100;
    audio.Channels = 2;
    audio.BitsPerSample = 16;
    AudioDecoder* a = TLAudioCreate(&audio);
    Check(a != nullptr, "TLAudioCreate");
    if (a != nullptr) {
        Check(a->GetInfo() != nullptr && a->GetInfo()->BytesPerSecond == 176400, "GetInfo: bytes per second");
        Check(a->GetPosition() == 0.0 && a->ReservedOpA(1, 2, 3) == 0, "GetPosition and ReservedOpA");
        Check(TLAddAudioSource(a, nullptr, nullptr) == 0, "TLAddAudioSource refuses a null path");
        TLAudioDestroy(a);
    }
    std::fprintf(stderr, "linked host: %d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
