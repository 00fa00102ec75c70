# Install rules, the CMake package (Qorv::Tavlo, Qorv::TavloCompose), the
# pkg-config files and the Debian package. Everything installed is
# relocatable: the package files find the prefix from their own location.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qorv_Tavlo)
set(TAVLO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The libraries find each other next to themselves wherever they are installed.
set(_tavlo_shared_libraries Qorv_Tavlo Qorv_Log Qorv_DecMgr Qorv_DataProcess)
if(TARGET Qorv_TavloCompose)
  list(APPEND _tavlo_shared_libraries Qorv_TavloCompose)
endif()
foreach(lib IN LISTS _tavlo_shared_libraries)
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
endforeach()
set_target_properties(Qorv_Tavlo PROPERTIES EXPORT_NAME Tavlo)
target_include_directories(Qorv_Tavlo INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(FILES ${PROJECT_SOURCE_DIR}/include/qorv_tavlo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Qorv_Tavlo EXPORT Qorv_TavloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS Qorv_Log Qorv_DecMgr Qorv_DataProcess EXPORT Qorv_TavloTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
# The composition's C and C++ interfaces (Qorv::TavloCompose), where they are built.
if(TARGET Qorv_TavloCompose)
  set_target_properties(Qorv_TavloCompose PROPERTIES EXPORT_NAME TavloCompose)
  target_include_directories(Qorv_TavloCompose INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(FILES ${PROJECT_SOURCE_DIR}/include/qorv_tavlo_compose.h ${PROJECT_SOURCE_DIR}/include/qorv_tavlo_compose.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS Qorv_TavloCompose EXPORT Qorv_TavloTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
endif()
if(TARGET tavlo)
  file(RELATIVE_PATH _tavlo_bin_to_lib
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(tavlo PROPERTIES INSTALL_RPATH "$ORIGIN/${_tavlo_bin_to_lib}")
  install(TARGETS tavlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB _tavlo_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${_tavlo_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/tavlo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT Qorv_TavloTargets NAMESPACE Qorv:: FILE Qorv_TavloTargets.cmake DESTINATION ${TAVLO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/Qorv_TavloConfig.cmake.in
  ${PROJECT_BINARY_DIR}/Qorv_TavloConfig.cmake INSTALL_DESTINATION ${TAVLO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/Qorv_TavloConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Qorv_TavloConfig.cmake ${PROJECT_BINARY_DIR}/Qorv_TavloConfigVersion.cmake
  DESTINATION ${TAVLO_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own directory.
file(RELATIVE_PATH TAVLO_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${TAVLO_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAVLO_PC_TO_PREFIX "${TAVLO_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qorv-tavlo.pc.in ${PROJECT_BINARY_DIR}/qorv-tavlo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorv-tavlo.pc DESTINATION ${TAVLO_PKGCONFIG_DIR})
if(TARGET Qorv_TavloCompose)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qorv-tavlo-compose.pc.in ${PROJECT_BINARY_DIR}/qorv-tavlo-compose.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qorv-tavlo-compose.pc DESTINATION ${TAVLO_PKGCONFIG_DIR})
endif()

# The Debian package: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME qorv-tavlo)
set(CPACK_PACKAGE_VENDOR "Qorv_Tavlo developers")
set(CPACK_PACKAGE_CONTACT "Qorv_Tavlo developers <dev@qorv-tavlo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: timelines of media files as one decoded stream")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: the interpreter and numpy of the Python module.
if(TARGET tavlo_python)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TAVLO_PYTHON_DEB_DEPENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
