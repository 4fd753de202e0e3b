# keo_embed_version(<target> DESCRIPTION <text> INTERNAL_NAME <text>
#                   [VERSION <a.b.c.d>] [PRODUCT_NAME <text>])
#
# Gives <target> a version resource, so that the library's version reader
# finds its file version, description and internal name. VERSION defaults to
# the project's version, padded to four parts.
#
# ELF platforms: the keo_version_blob generator writes the raw resource at
# build time and the assembler's .incbin puts it into the section
# .keo_version of the target. Windows: a generated resource script. Other
# platforms (Mach-O): nothing, as the reader does not read those files.
include_guard(GLOBAL)

set(_keo_version_resource_dir ${CMAKE_CURRENT_LIST_DIR})

function(_keo_version_default out)
  set(parts)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND parts 0)
    else()
      list(APPEND parts ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN parts "." version)
  set(${out} ${version} PARENT_SCOPE)
endfunction()

function(keo_embed_version target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;INTERNAL_NAME;VERSION;PRODUCT_NAME" "")
  if(NOT arg_VERSION)
    _keo_version_default(arg_VERSION)
  endif()
  if(NOT arg_PRODUCT_NAME)
    set(arg_PRODUCT_NAME ${PROJECT_NAME})
  endif()
  if(NOT arg_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "keo_embed_version(${target}): VERSION must have four parts, not '${arg_VERSION}'")
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set(file_type app)
  else()
    set(file_type dll)
  endif()

  if(WIN32)
    string(REPLACE "." "," KEO_VERSION_COMMAS ${arg_VERSION})
    if(file_type STREQUAL "app")
      set(KEO_VERSION_FILE_TYPE 0x1)
    else()
      set(KEO_VERSION_FILE_TYPE 0x2)
    endif()
    set(KEO_VERSION_TEXT ${arg_VERSION})
    # A quote inside a resource-script string is written twice.
    string(REPLACE "\"" "\"\"" KEO_VERSION_DESCRIPTION "${arg_DESCRIPTION}")
    string(REPLACE "\"" "\"\"" KEO_VERSION_INTERNAL_NAME "${arg_INTERNAL_NAME}")
    string(REPLACE "\"" "\"\"" KEO_VERSION_PRODUCT_NAME "${arg_PRODUCT_NAME}")
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${_keo_version_resource_dir}/KEOVersionResource.rc.in ${script} @ONLY)
    target_sources(${target} PRIVATE ${script})
    return()
  endif()
  if(APPLE)
    return()
  endif()

  if(NOT TARGET keo_version_blob)
    add_executable(keo_version_blob ${_keo_version_resource_dir}/KEOVersionBlob.cpp)
    target_link_libraries(keo_version_blob PRIVATE keo_warnings)
  endif()
  set(KEO_VERSION_BLOB ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.bin)
  add_custom_command(OUTPUT ${KEO_VERSION_BLOB}
    COMMAND keo_version_blob ${KEO_VERSION_BLOB} ${arg_VERSION} ${file_type}
            ${arg_DESCRIPTION} ${arg_INTERNAL_NAME} ${arg_PRODUCT_NAME}
    DEPENDS keo_version_blob
    COMMENT "Version resource of ${target}"
    VERBATIM)
  set(section_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  configure_file(${_keo_version_resource_dir}/KEOVersionSection.cpp.in ${section_source} @ONLY)
  set_source_files_properties(${section_source} PROPERTIES OBJECT_DEPENDS ${KEO_VERSION_BLOB})
  target_sources(${target} PRIVATE ${section_source} ${KEO_VERSION_BLOB})
endfunction()
