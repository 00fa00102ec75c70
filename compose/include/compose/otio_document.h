// The timeline document that `tavlo convert` keeps beside its
// OpenTimelineIO placement, so that tavlo reads its own files back to the
// same document, and so renders them alike to the sample and the pixel.
//
// OpenTimelineIO places items by durations summed at a rate, which cannot
// carry every time a timeline file gives to the last bit, and has no place
// for a plain clips list's rules (a clip holds through a gap). So each
// object's metadata.tavlo also holds a "document" record: a clip's four
// times as the document has them and its index in its section, a track's
// index, a transition's two lengths, and on the timeline the sections'
// own fields. The timeline's record carries a print of the placement as
// written (every item's kind, times and time warps): while the edit's placement still
// has that print, the records are the document; once an editor has moved
// anything, the file is read as any OpenTimelineIO file, with the settings
// of metadata.tavlo applied.
#ifndef TAVLO_COMPOSE_OTIO_DOCUMENT_H
#define TAVLO_COMPOSE_OTIO_DOCUMENT_H

#include <string>

#include <nlohmann/json.hpp>

namespace tavlo::compose {

// A print of the placement in `stack` (a Stack.1 of tracks): the tracks'
// kinds, and each item's schema, whether it is enabled, its source_range,
// a transition's offsets, its effects' time scalars and the start of its
// media's available_range, as hex of a 64-bit FNV-1a hash. Equal for the
// written document and the same text read back.
std::string OtioPlacementPrint(const nlohmann::json& stack);

// The member of an object's metadata.tavlo that holds its record.
inline constexpr const char* kOtioDocumentKey = "document";

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_DOCUMENT_H
