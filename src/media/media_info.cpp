/*
 * Finds a program by ID, the first match winning; an unmatched ID gets the first entry instead of
 * null.
 */
#include "media/media_info.h"

namespace tavlo {

const ProgramInfo* FindProgram(const MediaInfo& info, int32_t program_id) {
    if (info.Programs == nullptr) return nullptr;
    for (int32_t i = 0; i < info.ProgramCount; ++i) {
        if (info.Programs[i].ID == program_id) return &info.Programs[i];
    }
    return &info.Programs[0];
}

}  // namespace tavlo
