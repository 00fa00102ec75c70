// A host outside the source tree: renders an audio timeline of one file and
// prints how many samples it delivered.
#include <qorv_tavlo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string narrow = argv[1];
    const std::wstring path(narrow.begin(), narrow.end());
    AudioOutputFormat format{};  // all 0: from the first source
    AudioDecoder* timeline = TLAudioCreate(&format);
    AudioSourceParams clip{};
    clip.Volum = 100;
    if (timeline == nullptr || TLAddAudioSource(timeline, path.c_str(), &clip) != 1) return 1;
    long long samples = 0;
    for (MediaFrame* frame = timeline->ReadFrame(); frame->Audio.DataLength > 0; frame = timeline->ReadFrame()) {
        samples += frame->Audio.DataLength / 2;
    }
    std::printf("samples %lld\n", samples);
    TLAudioDestroy(timeline);
    return 0;
}
