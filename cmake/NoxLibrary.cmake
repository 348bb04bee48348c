# nox_add_library(<name> OUTPUT_NAME <file> SOURCES <files...>
#                 [DEPENDS <our libraries...>] [PRIVATE_DEPENDS <our libraries...>]
#                 [LIBS <other libraries...>] [PRIVATE_LIBS <other libraries...>]
#                 [AUTOMOC])
#
# One of the framework's libraries, compiled once into the object library <name>_objects:
#   - <name> is the shared library lib<file>.so over those objects, for the tests and for the
#     framework's libraries among themselves;
#   - the setup program links the objects themselves (and of every library it needs), so that it
#     carries the framework inside it and depends on system libraries only.
# DEPENDS names other libraries made by this function (or payload): their objects' usage
# requirements reach <name>_objects, their shared libraries reach <name>. Symbols are hidden unless
# a header marks them with its library's export macro; which of those the setup program exports
# to plug-ins is decided by its export list (install/exports.list).
# Sources added later go to <name>_objects (target_sources(<name>_objects ...)).
function(nox_add_library name)
  cmake_parse_arguments(ARG "AUTOMOC" "OUTPUT_NAME"
                        "SOURCES;DEPENDS;PRIVATE_DEPENDS;LIBS;PRIVATE_LIBS" ${ARGN})
  set(objects ${name}_objects)
  add_library(${objects} OBJECT ${ARG_SOURCES})
  target_include_directories(${objects} PUBLIC ${PROJECT_SOURCE_DIR}/libraries)
  if(ARG_AUTOMOC)
    set_target_properties(${objects} PROPERTIES AUTOMOC ON)
  endif()
  list(TRANSFORM ARG_DEPENDS APPEND _objects OUTPUT_VARIABLE public_objects)
  list(TRANSFORM ARG_PRIVATE_DEPENDS APPEND _objects OUTPUT_VARIABLE private_objects)
  target_link_libraries(${objects} PUBLIC ${public_objects} ${ARG_LIBS} PRIVATE ${private_objects} ${ARG_PRIVATE_LIBS})

  add_library(${name} SHARED)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  # Linked directly, the objects make up the shared library; its users get their usage
  # requirements (include folders, definitions, system libraries) but not their files, as CMake
  # links an object library's files into its direct users only.
  target_link_libraries(${name} PUBLIC ${objects} ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()
