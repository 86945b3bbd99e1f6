# The FFmpeg libraries the frame source decodes and converts with (libavcodec, libavutil,
# libswscale), as one target: tavelkin_ffmpeg.
#
# TAVELKIN_FFMPEG_PREFIX names the prefix of the small static build that tools/build-ffmpeg
# makes. Its archives are linked by their full paths, with what its own pkg-config files
# say they need (--static), so that the system's shared libraries of the same names can
# never be picked instead. Linked into libdgdecode.so this leaves the library depending on
# little more than the C library, which makes loading it cheap. Empty (the default): the
# system's shared FFmpeg.
set(TAVELKIN_FFMPEG_PREFIX "" CACHE PATH
    "Prefix of a static FFmpeg made by tools/build-ffmpeg (empty: the system's FFmpeg)")

find_package(PkgConfig REQUIRED)
add_library(tavelkin_ffmpeg INTERFACE IMPORTED GLOBAL)

if(NOT TAVELKIN_FFMPEG_PREFIX)
  pkg_check_modules(TAVELKIN_SYSTEM_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
  target_link_libraries(tavelkin_ffmpeg INTERFACE PkgConfig::TAVELKIN_SYSTEM_FFMPEG)
  return()
endif()

# pkg-config is asked directly, on every configure, and only about the prefix's own files
# (PKG_CONFIG_LIBDIR replaces the system's search path): pkg_check_modules would keep the
# answer for a previous prefix in the cache.
set(_ffmpeg_lib "${TAVELKIN_FFMPEG_PREFIX}/lib")
foreach(_ffmpeg_query cflags-only-I libs)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${_ffmpeg_lib}/pkgconfig"
            ${PKG_CONFIG_EXECUTABLE} --static --${_ffmpeg_query} libavcodec libavutil libswscale
    OUTPUT_VARIABLE _ffmpeg_out ERROR_VARIABLE _ffmpeg_err RESULT_VARIABLE _ffmpeg_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _ffmpeg_result EQUAL 0)
    message(FATAL_ERROR "TAVELKIN_FFMPEG_PREFIX=${TAVELKIN_FFMPEG_PREFIX} holds no usable "
                        "FFmpeg (run tools/build-ffmpeg): ${_ffmpeg_err}")
  endif()
  separate_arguments(_ffmpeg_${_ffmpeg_query} UNIX_COMMAND "${_ffmpeg_out}")
endforeach()

set(_ffmpeg_includes "")
foreach(_ffmpeg_flag IN LISTS _ffmpeg_cflags-only-I)
  string(REGEX REPLACE "^-I" "" _ffmpeg_dir "${_ffmpeg_flag}")
  list(APPEND _ffmpeg_includes "${_ffmpeg_dir}")
endforeach()

# The order of the libraries is kept: a static archive must come before those it uses.
set(_ffmpeg_links "")
foreach(_ffmpeg_flag IN LISTS _ffmpeg_libs)
  if(_ffmpeg_flag MATCHES "^-L")
    continue()
  endif()
  set(_ffmpeg_archive "")
  if(_ffmpeg_flag MATCHES "^-l(.+)$")
    set(_ffmpeg_archive "${_ffmpeg_lib}/lib${CMAKE_MATCH_1}.a")
  endif()
  if(_ffmpeg_archive AND EXISTS "${_ffmpeg_archive}")
    list(APPEND _ffmpeg_links "${_ffmpeg_archive}")
  else()
    list(APPEND _ffmpeg_links "${_ffmpeg_flag}")
  endif()
endforeach()
foreach(_ffmpeg_name avcodec avutil swscale)
  if(NOT "${_ffmpeg_lib}/lib${_ffmpeg_name}.a" IN_LIST _ffmpeg_links)
    message(FATAL_ERROR "TAVELKIN_FFMPEG_PREFIX=${TAVELKIN_FFMPEG_PREFIX} has no static "
                        "lib${_ffmpeg_name}.a (run tools/build-ffmpeg)")
  endif()
endforeach()

set_target_properties(tavelkin_ffmpeg PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_ffmpeg_includes}"
  INTERFACE_LINK_LIBRARIES "${_ffmpeg_links}")
message(STATUS "Frame source FFmpeg: static, from ${TAVELKIN_FFMPEG_PREFIX}")
