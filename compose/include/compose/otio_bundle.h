// OpenTimelineIO bundles (.otioz): a zip holding content.otio and the media
// it names (under media/, relative to the bundle). The decoders need real
// files, so the media a bundle's timeline names are unpacked into the
// document's private folder (scratch_folder.h), removed with the document,
// and read from there; the rest of the bundle is never written.
//
// Every entry is checked first, and the bundle refused with the entry that
// caused it, for anything that could write outside that folder: absolute
// names, drive names, `..` components, symbolic and hard links, devices, an
// entry twice, more than kMaxBundleEntries entries. content.otio is read
// next, then each entry it names is checked against what is left of
// kMaxBundleBytes and of the free space of the temporary folder before it
// is written, and held to the size its header gives while it is.
#ifndef TAVLO_COMPOSE_OTIO_BUNDLE_H
#define TAVLO_COMPOSE_OTIO_BUNDLE_H

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tavlo::compose {

class ScratchFolder;

constexpr int64_t kMaxBundleEntries = 100000;
constexpr int64_t kMaxBundleBytes = int64_t{256} << 30;  // 256 GiB unpacked

// True when `file` ends in `.otioz`, in any case.
bool IsOtiozPath(const std::filesystem::path& file);

// Unpacks `bundle` and returns the unpacked content.otio; the media it names
// lie beside it as the bundle holds them. Throws InvalidTimeline naming the
// bundle and the entry at fault. `cancelled`, when given, is asked between
// entries and every 64 KB within one: true stops with Interrupted. Whatever
// stops it leaves nothing unpacked.
std::filesystem::path UnpackOtioz(const std::filesystem::path& bundle, ScratchFolder& scratch,
                                  const std::function<bool()>& cancelled = {});

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_BUNDLE_H
