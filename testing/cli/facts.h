// The command-line host's media facts for a scripted source: what its media
// query (QueryMediaInfo) makes of the record the decoder manager would hand
// out for it, so that the host's tests and fuzzer describe media as every
// other test does.
#ifndef TAVLO_TESTING_CLI_FACTS_H
#define TAVLO_TESTING_CLI_FACTS_H

#include <algorithm>
#include <utility>

#include "compose/media_query.h"
#include "fake/source.h"

namespace tavlo::test {

inline compose::MediaFacts FactsOf(const Source& source) {
    compose::MediaFacts facts;
    facts.found = source.has_media_info;
    if (!facts.found) return facts;
    size_t count = source.programs.size();
    if (source.forced_program_count >= 0) count = std::min(count, static_cast<size_t>(source.forced_program_count));
    for (size_t i = 0; i < count; ++i) {
        const Program& p = source.programs[i];
        compose::ProgramFacts program;
        program.id = p.id;
        for (const Stream& s : p.video) program.video.push_back(compose::StreamFacts{s.id, s.video, {}});
        for (const Stream& s : p.audio) program.audio.push_back(compose::StreamFacts{s.id, {}, s.audio});
        facts.programs.push_back(std::move(program));
    }
    return facts;
}

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_CLI_FACTS_H
