# Fails the build when a file includes what its layer may not: run by the
# build (cmake -DSOURCE_DIR=... -DSTAMP=... -P check_includes.cmake) whenever
# a file of serial/, monitor/ or platform/ changes.
#
# Every file of platform/ is in one layer's folder, and each folder has a
# rule: the other folders (or single headers) of this tree whose headers its
# files may include with "...", and whether its <...> includes must be the
# standard library's. The arrows point down the design's order
# (doc/design.md):
#
#   serial/             platform/api/                         standard only
#   monitor/            platform/api/, serial/serial.h        standard only
#   platform/api/       nothing: the contract                 standard only
#   platform/pc/        platform/api/                         standard only
#   platform/host/      platform/api/
#   platform/console/   platform/host/, platform/api/
#   platform/line/      platform/pc/, platform/host/
#   platform/run/       every layer above but dos
#   platform/dos/       platform/api/                         its own standard headers
#
# The contract's headers (platform/api) are what a DOS compiler's headers or
# the driver's own defines would give the driver and the monitor, shared with
# the models so that both agree.

set(cxx_standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath compare complex concepts condition_variable coroutine
  csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  deque exception execution filesystem format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
  memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
  regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
  stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
  version)
# What the DOS program's own standard headers (platform/dos/include) stand on:
# the compiler's freestanding C headers.
set(freestanding_c_headers stdarg.h stddef.h stdint.h)

# The rules: folder, then what it may include, comma-separated ("-" for
# nothing), then STANDARD, SYSTEM or DOS for its <...> includes. An entry
# that ends in / is a folder of headers; any other a single header.
set(rules
  "serial|platform/api/|STANDARD"
  "monitor|platform/api/,serial/serial.h|STANDARD"
  "platform/api|-|STANDARD"
  "platform/pc|platform/api/|STANDARD"
  "platform/host|platform/api/|SYSTEM"
  "platform/console|platform/host/,platform/api/|SYSTEM"
  "platform/line|platform/pc/,platform/host/|SYSTEM"
  "platform/run|platform/pc/,platform/line/,platform/console/,platform/host/,platform/api/|SYSTEM"
  "platform/dos|platform/api/|DOS")

# Whether header is one of allowed (folders ending in /, or single headers).
function(is_allowed header allowed out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(entry ${allowed})
    if(entry MATCHES "/$")
      string(FIND "${header}" "${entry}" at)
      if(at EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
      endif()
    elseif(header STREQUAL entry)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(check_file source folder allowed angle)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  foreach(line ${includes})
    if(line MATCHES "\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      is_allowed("${header}" "${folder}/;${allowed}" ok)
      if(NOT ok)
        list(APPEND problems "${name}: ${header} is not a header ${folder}/ may include")
      endif()
    elseif(NOT angle STREQUAL "SYSTEM" AND line MATCHES "<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      list(FIND cxx_standard_headers "${header}" standard)
      list(FIND freestanding_c_headers "${header}" freestanding)
      if(standard EQUAL -1 AND NOT (angle STREQUAL "DOS" AND NOT freestanding EQUAL -1))
        list(APPEND problems "${name}: <${header}> is not of the standard library")
      endif()
    endif()
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

set(problems)
# Every file of the layers' folders, a build file or a linker script aside;
# a file of platform/ in no layer's folder is a problem of its own.
file(GLOB_RECURSE files ${SOURCE_DIR}/serial/* ${SOURCE_DIR}/monitor/* ${SOURCE_DIR}/platform/*)
list(FILTER files EXCLUDE REGEX "/CMakeLists\\.txt$|\\.ld$")
foreach(source ${files})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  set(ruled FALSE)
  foreach(rule ${rules})
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 1 allowed)
    list(GET parts 2 angle)
    string(REPLACE "," ";" allowed "${allowed}")
    if(name MATCHES "^${folder}/")
      if(allowed STREQUAL "-")
        set(allowed "")
      endif()
      check_file(${source} ${folder} "${allowed}" ${angle})
      set(ruled TRUE)
    endif()
  endforeach()
  if(NOT ruled)
    list(APPEND problems "${name}: in no layer's folder")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
file(TOUCH ${STAMP})
