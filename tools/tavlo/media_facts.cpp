/*
 * Asks the library what a media file contains and copies the answer into plain structs.
 * QueryMediaInfo widens the path with ToWide, walks programs and their streams, then releases the
 * library's record.
 */
#include "media_facts.h"

#include <string>

#include "media/imports.h"

namespace tavlo::cli {

// Decodes UTF-8 by hand: the bytes C3 A9 become the single character E9. A byte that starts no
// valid sequence is passed through with its own value, and decoding resumes at the next byte.
std::wstring ToWide(const std::filesystem::path& path) {
    const std::string s = path.string();
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the number of continuation bytes; -1 marks a byte that
        // cannot lead.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        // The last continuation byte must still lie inside the string.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0u) != 0x80u) ok = false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (!ok) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

MediaFacts QueryMediaInfo(const std::filesystem::path& path, int32_t dec_mod) {
    MediaFacts facts;
    const std::wstring wide = ToWide(path);
    MediaInfo* info = DecMgrGetMediaInfo(wide.c_str(), dec_mod);
    // Without a record, found keeps its default and there is nothing to release.
    if (!info) return facts;
    facts.found = true;
    for (int32_t p = 0; info->Programs && p < info->ProgramCount; ++p) {
        const ProgramInfo& in = info->Programs[p];
        ProgramFacts program;
        program.id = in.ID;
        for (int32_t i = 0; in.VideoStreams && i < in.VideoStreamCount; ++i) {
            program.video.push_back({in.VideoStreams[i].ID, in.VideoStreams[i].Video, {}});
        }
        for (int32_t i = 0; in.AudioStreams && i < in.AudioStreamCount; ++i) {
            program.audio.push_back({in.AudioStreams[i].ID, {}, in.AudioStreams[i].Audio});
        }
        facts.programs.push_back(std::move(program));
    }
    // Released only after the loops, which read from the record throughout.
    DecMgrReleaseMediaInfo(info);
    return facts;
}

}  // namespace tavlo::cli
