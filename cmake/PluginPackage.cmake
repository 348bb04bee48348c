# What plug-in libraries build against: the framework's headers and the toolkit, and no library of
# ours. A plug-in's references to the framework stay open in its file and are bound when it loads,
# to the setup program's exported interface (or, in a test program, to the framework's shared
# libraries): one copy of every class, store and registry in the process.
add_library(noxpluginapi INTERFACE)
add_library(Kavix::plugin ALIAS noxpluginapi)
target_include_directories(noxpluginapi INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/libraries>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kavix>)
target_link_libraries(noxpluginapi INTERFACE Qt6::Core Qt6::Gui Qt6::Widgets)
set_target_properties(noxpluginapi PROPERTIES EXPORT_NAME plugin)

# Installed for plug-in authors: the headers of the exported interface, and a CMake package,
#   find_package(KavixSetup REQUIRED)
#   add_library(qvz_mytask MODULE ...)   target_link_libraries(qvz_mytask PRIVATE Kavix::plugin)
foreach(area payload platform io xml core wizard ui)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/libraries/${area}/*.h)
  # The installer service's headers need its GLib libraries and are not part of the interface.
  list(FILTER headers EXCLUDE REGEX "/msi[^/]*\\.h$")
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kavix/${area} COMPONENT sdk)
endforeach()
install(TARGETS noxpluginapi EXPORT KavixSetupTargets)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KavixSetup)
install(EXPORT KavixSetupTargets NAMESPACE Kavix:: DESTINATION ${package_dir} COMPONENT sdk)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KavixSetupConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KavixSetupConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KavixSetupConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KavixSetupConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KavixSetupConfigVersion.cmake DESTINATION ${package_dir} COMPONENT sdk)
