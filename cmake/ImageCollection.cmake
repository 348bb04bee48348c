# nox_add_image_collection(<target> <collection> <png>...)
#
# Generates, at build time and into the build tree, the image table of one embedded image
# collection from PNG files (tools/imagetable), and builds it as the static library <target>
# (position-independent, so plug-ins can link it too). Each image is found under its file name.
# The library's users include "<target>.h", which declares, in the namespace <collection>,
# registerImageCollection(), unregisterImageCollection(), findEmbeddedImage(name) and
# imageCollection(). The collection registers itself before main once the program links any of
# these functions.
function(nox_add_image_collection target collection)
  if(NOT ARGN)
    message(FATAL_ERROR "nox_add_image_collection(${target}): no images")
  endif()
  set(images)
  foreach(image IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH image BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND images "${image}")
  endforeach()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(source "${dir}/${target}.cpp")
  set(header "${dir}/${target}.h")
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND imagetable ${collection} "${source}" "${header}" ${images}
    DEPENDS imagetable ${images}
    COMMENT "Generating the image collection ${collection}"
    VERBATIM)

  add_library(${target} STATIC "${source}" "${header}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC "${dir}")
  # Headers only: whoever links the collection also links the framework's core, as a shared
  # library (tests) or as objects (the setup program), and the collection's calls bind to that.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/libraries)
  target_link_libraries(${target} PUBLIC Qt6::Gui)
endfunction()
