# tavlo_cli_input: the command line's input readers, the timeline file and
# OpenTimelineIO (.otio, .otioz), as a target of their own so that the
# program, its tests and the fuzzers compile one list. Included by this
# folder's CMakeLists.txt and by the fuzzers' own project.
#
# The media query (input/media_facts.cpp) asks the decoder manager through
# the seam and its own header (qorv_decmgr.h, headers only here); whoever
# links this target brings the functions (the platform's decoder manager,
# or the fake one in the fuzzers).
find_package(nlohmann_json 3.2 REQUIRED)
find_package(PkgConfig REQUIRED)
# OpenTimelineIO bundles (.otioz) are zips.
pkg_check_modules(TAVLO_CLI_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The reader looks for stills with alpha (input/alpha_matte.cpp).
pkg_check_modules(TAVLO_CLI_INPUT_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

set(_cli ${CMAKE_CURRENT_LIST_DIR})
add_library(tavlo_cli_input STATIC
  ${_cli}/input/json_lines.cpp
  ${_cli}/input/words.cpp
  ${_cli}/input/input_checks.cpp
  ${_cli}/input/media_facts.cpp
  ${_cli}/input/timeline_file.cpp
  ${_cli}/input/alpha_matte.cpp
  ${_cli}/otio/otio_reader.cpp
  ${_cli}/otio/otio_schema.cpp
  ${_cli}/otio/otio_url.cpp
  ${_cli}/otio/otio_media.cpp
  ${_cli}/otio/otio_flatten.cpp
  ${_cli}/otio/otio_bundle.cpp
  ${_cli}/otio/otio_settings.cpp
  ${_cli}/otio/otio_transitions.cpp
  ${_cli}/otio/media_relink.cpp
  ${_cli}/otio/black_picture.cpp)
get_filename_component(_decmgr_headers ${_cli}/../../platform/decmgr ABSOLUTE)
target_include_directories(tavlo_cli_input PUBLIC ${_cli} PRIVATE ${_decmgr_headers})
target_link_libraries(tavlo_cli_input
  PUBLIC tavlo_public_header tavlo_seam nlohmann_json::nlohmann_json
  PRIVATE tavlo_placement tavlo_base PkgConfig::TAVLO_CLI_ARCHIVE PkgConfig::TAVLO_CLI_INPUT_AV tavlo_warnings)
