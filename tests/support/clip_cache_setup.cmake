# The clip cache's setup, run by ctest (cmake -DCACHE=<folder> -P clip_cache_setup.cmake)
# before every test program that may make clips with the ffmpeg command.
#
# Clips are kept in the cache under a hash of the ffmpeg version and the clip's
# arguments. The version is what `ffmpeg -version` says, asked only once per ffmpeg
# binary (told apart by its resolved path, size and time stamp), so a run with every clip
# cached starts no ffmpeg at all. The setup writes the version to <folder>/ffmpeg-version,
# where the test programs read it; without ffmpeg that file is removed and the tests make
# nothing from the cache.
if(NOT CACHE)
  message(FATAL_ERROR "clip_cache_setup: no CACHE folder given")
endif()
file(MAKE_DIRECTORY "${CACHE}")
set(version_file "${CACHE}/ffmpeg-version")

find_program(ffmpeg NAMES ffmpeg)
if(NOT ffmpeg)
  file(REMOVE "${version_file}")
  message(STATUS "clip cache: no ffmpeg command, nothing cached")
  return()
endif()

# Every file is written under a name of its own first and then renamed, so that two
# setups running at once never leave a half-written file under the final name.
string(RANDOM LENGTH 12 unique)
function(write_atomically path content)
  file(WRITE "${path}.tmp${unique}" "${content}")
  file(RENAME "${path}.tmp${unique}" "${path}")
endfunction()

get_filename_component(binary "${ffmpeg}" REALPATH)
file(SIZE "${binary}" size)
file(TIMESTAMP "${binary}" stamp "%Y-%m-%dT%H:%M:%S" UTC)
string(SHA1 identity "${binary}\n${size}\n${stamp}")
set(known "${CACHE}/ffmpeg-${identity}.version")
if(NOT EXISTS "${known}")
  execute_process(COMMAND "${ffmpeg}" -version
                  OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR version STREQUAL "")
    file(REMOVE "${version_file}")
    message(STATUS "clip cache: ${ffmpeg} -version failed, nothing cached")
    return()
  endif()
  write_atomically("${known}" "${version}")
endif()
file(READ "${known}" version)
file(TOUCH "${known}")
write_atomically("${version_file}" "${version}")

# Temporary clips of runs that were killed while ffmpeg wrote them (after an hour), and
# clips no test has used for 30 days (of another ffmpeg version, or arguments no test
# gives any more): a test program stamps a clip with the time whenever it uses it.
string(TIMESTAMP now "%s" UTC)
function(remove_older_than pattern seconds)
  file(GLOB found "${CACHE}/${pattern}")
  foreach(old IN LISTS found)
    file(TIMESTAMP "${old}" stamp "%s" UTC)
    math(EXPR age "${now} - ${stamp}")
    if(age GREATER ${seconds})
      file(REMOVE "${old}")
    endif()
  endforeach()
endfunction()
remove_older_than("making-*" 3600)
remove_older_than("*.*" 2592000)
