# The 32-bit Windows DLL, Qorv_Tavlo.dll, built from the same objects as the
# library on Linux. Its exports come from src/api/qorv_tavlo.def; the maker's
# three libraries are bound by ordinal through import libraries made from the
# .def files beside this file. libstdc++ and libgcc are linked statically, so
# the DLL needs nothing beyond Windows' own DLLs and those three.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "Qorv_Tavlo.dll is a 32-bit DLL: use cmake/mingw-i686.cmake")
endif()
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()

set(TAVLO_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVLO_IMPORT_LIBRARIES)
foreach(lib Qorv_DecMgr Qorv_DataProcess Qorv_Log)
  set(_def ${TAVLO_WIN32_DIR}/${lib}.def)
  set(_implib ${CMAKE_CURRENT_BINARY_DIR}/win32/lib${lib}.a)
  add_custom_command(OUTPUT ${_implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/win32
    COMMAND ${CMAKE_DLLTOOL} --machine i386 --input-def ${_def} --output-lib ${_implib}
    DEPENDS ${_def}
    COMMENT "Import library for ${lib}.dll (by ordinal)"
    VERBATIM)
  add_custom_target(${lib}_implib DEPENDS ${_implib})
  add_library(${lib}::import STATIC IMPORTED GLOBAL)
  set_target_properties(${lib}::import PROPERTIES IMPORTED_LOCATION ${_implib})
  add_dependencies(${lib}::import ${lib}_implib)
  list(APPEND TAVLO_IMPORT_LIBRARIES ${lib}::import)
endforeach()

# Named apart from the Linux target, whose install rules expect the platform
# layer beside it; the file is Qorv_Tavlo.dll all the same.
add_library(Qorv_Tavlo_win32 SHARED ${PROJECT_SOURCE_DIR}/src/api/qorv_tavlo.def)
target_link_libraries(Qorv_Tavlo_win32 PRIVATE tavlo_objects ${TAVLO_IMPORT_LIBRARIES})
target_include_directories(Qorv_Tavlo_win32 PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_options(Qorv_Tavlo_win32 PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined -Wl,--kill-at)
set_target_properties(Qorv_Tavlo_win32 PROPERTIES
  OUTPUT_NAME Qorv_Tavlo PREFIX "" IMPORT_PREFIX "lib"
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/qorv_tavlo.def)
add_dependencies(Qorv_Tavlo_win32 Qorv_DecMgr_implib Qorv_DataProcess_implib Qorv_Log_implib)
# The linker's own import library would bind the undecorated names, which no
# compiler emits for stdcall; this one binds TLAudioCreate@4 and the rest.
add_custom_command(TARGET Qorv_Tavlo_win32 POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --machine i386 --kill-at --input-def ${PROJECT_SOURCE_DIR}/src/api/qorv_tavlo.def
          --output-lib $<TARGET_LINKER_FILE:Qorv_Tavlo_win32>
  COMMENT "Import library for Qorv_Tavlo.dll"
  VERBATIM)

include(GNUInstallDirs)
install(TARGETS Qorv_Tavlo_win32
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qorv_tavlo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
