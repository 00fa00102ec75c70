# tavlo_compose_document: the timeline document and everything that reads,
# checks, plans and lays it out, with no decoding of its own: the timeline
# file, OpenTimelineIO (.otio, .otiod, .otioz) and its writer, relinking,
# the media query, the plan and the track layout. A target of its own so
# that the composition library and the fuzzers compile one list. Included
# by this folder's CMakeLists.txt and by the fuzzers' own project.
#
# The media query (document/media_query.cpp) asks the decoder manager
# through the seam and its own header (qorv_decmgr.h, headers only here);
# whoever links this target brings the functions (the platform's decoder
# manager, or the fake one in the fuzzers).
find_package(nlohmann_json 3.2 REQUIRED)
find_package(PkgConfig REQUIRED)
# OpenTimelineIO bundles (.otioz) are zips.
pkg_check_modules(TAVLO_COMPOSE_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The reader looks for stills with alpha (document/alpha_matte.cpp).
pkg_check_modules(TAVLO_COMPOSE_DOCUMENT_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
# Titles and subtitles are drawn by libass; fontconfig finds their fonts.
pkg_check_modules(TAVLO_COMPOSE_TEXT REQUIRED IMPORTED_TARGET libass fontconfig)

set(_compose ${CMAKE_CURRENT_LIST_DIR})
add_library(tavlo_compose_document STATIC
  ${_compose}/document/json_lines.cpp
  ${_compose}/document/words.cpp
  ${_compose}/document/input_checks.cpp
  ${_compose}/document/media_query.cpp
  ${_compose}/document/timeline_file.cpp
  ${_compose}/document/alpha_matte.cpp
  ${_compose}/document/title_picture.cpp
  ${_compose}/document/look.cpp
  ${_compose}/document/load.cpp
  ${_compose}/document/output_format.cpp
  ${_compose}/document/plan.cpp
  ${_compose}/document/plan_json.cpp
  ${_compose}/document/layout.cpp
  ${_compose}/document/timeline_drawing.cpp
  ${_compose}/otio/otio_reader.cpp
  ${_compose}/otio/otio_schema.cpp
  ${_compose}/otio/otio_url.cpp
  ${_compose}/otio/otio_media.cpp
  ${_compose}/otio/otio_flatten.cpp
  ${_compose}/otio/otio_generator.cpp
  ${_compose}/otio/otio_literals.cpp
  ${_compose}/otio/otio_bundle.cpp
  ${_compose}/otio/otio_settings.cpp
  ${_compose}/otio/otio_transitions.cpp
  ${_compose}/otio/otio_writer.cpp
  ${_compose}/otio/otio_document.cpp
  ${_compose}/otio/media_relink.cpp
  ${_compose}/document/scratch_folder.cpp)
get_filename_component(_decmgr_headers ${_compose}/../platform/decmgr ABSOLUTE)
target_include_directories(tavlo_compose_document PUBLIC $<BUILD_INTERFACE:${_compose}/include>
  PRIVATE ${_decmgr_headers})
target_link_libraries(tavlo_compose_document
  PUBLIC tavlo_public_header tavlo_seam tavlo_placement nlohmann_json::nlohmann_json
  PRIVATE tavlo_base PkgConfig::TAVLO_COMPOSE_ARCHIVE PkgConfig::TAVLO_COMPOSE_DOCUMENT_AV PkgConfig::TAVLO_COMPOSE_TEXT tavlo_warnings)
