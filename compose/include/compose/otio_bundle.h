// OpenTimelineIO bundles (.otioz): a zip holding content.otio and the media
// it names (under media/, relative to the bundle). The decoders need real
// files, so a bundle is unpacked into the document's private folder
// (scratch_folder.h), removed with the document, and read from there.
//
// Unpacking is refused, with the entry that caused it, for anything that
// could write outside that folder or fill the disk: absolute names, drive
// names, `..` components, symbolic and hard links, devices, more than
// kMaxBundleEntries entries, or more bytes than kMaxBundleBytes or the free
// space of the temporary folder allows.
#ifndef TAVLO_COMPOSE_OTIO_BUNDLE_H
#define TAVLO_COMPOSE_OTIO_BUNDLE_H

#include <cstdint>
#include <filesystem>

namespace tavlo::compose {

class ScratchFolder;

constexpr int64_t kMaxBundleEntries = 100000;
constexpr int64_t kMaxBundleBytes = int64_t{256} << 30;  // 256 GiB unpacked

// True when `file` ends in `.otioz`, in any case.
bool IsOtiozPath(const std::filesystem::path& file);

// Unpacks `bundle` and returns the unpacked content.otio; its media lie
// beside it as the bundle holds them. Throws InvalidTimeline naming the
// bundle and the entry at fault.
std::filesystem::path UnpackOtioz(const std::filesystem::path& bundle, ScratchFolder& scratch);

}  // namespace tavlo::compose

#endif  // TAVLO_COMPOSE_OTIO_BUNDLE_H
