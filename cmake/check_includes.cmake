# Fails the build when a layer includes what it may not: run by the build
# (cmake -DSOURCE_DIR=... -DSTAMP=... -P check_includes.cmake) whenever a
# source of serial/, monitor/, platform/pc/ or platform/line/ changes.
#
#   serial/, monitor/  the standard library, their own headers and the
#                      platform's service headers: services.h, pc.h, and the
#                      chip's register headers (ports and bits, no code, as a
#                      DOS compiler's or the driver's own defines would give
#                      them; shared with the models so that both agree)
#   platform/pc/       its own headers only (and the system's)
#   platform/line/     its own, the PC's interfaces to it, the exit report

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
set(service_headers
  platform/api/services.h platform/api/pc.h platform/api/uart_regs.h platform/api/pic_regs.h
  platform/api/bios_com.h)

# layer: folder; own: the prefix of its own headers; allowed: other headers
# it may include; standard_only: whether <...> must be the standard library.
function(check_layer folder own allowed standard_only)
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    foreach(line ${includes})
      if(line MATCHES "\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        string(FIND "${header}" "${own}" at)
        list(FIND allowed "${header}" listed)
        # An allowed entry that ends in / is a folder: any header of it.
        foreach(entry ${allowed})
          if(entry MATCHES "/$")
            string(FIND "${header}" "${entry}" in_folder)
            if(in_folder EQUAL 0)
              set(listed 0)
            endif()
          endif()
        endforeach()
        if(NOT at EQUAL 0 AND listed EQUAL -1)
          list(APPEND problems "${name}: ${header} is not a header ${folder}/ may include")
        endif()
      elseif(standard_only AND line MATCHES "<([^>]+)>")
        list(FIND cxx_standard_headers "${CMAKE_MATCH_1}" listed)
        if(listed EQUAL -1)
          list(APPEND problems "${name}: <${CMAKE_MATCH_1}> is not of the standard library")
        endif()
      endif()
    endforeach()
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

set(problems)
check_layer(serial "serial/" "${service_headers}" TRUE)
check_layer(monitor "monitor/" "${service_headers};serial/serial.h" TRUE)
check_layer(platform/pc "platform/pc/" "${service_headers}" FALSE)
check_layer(platform/line "platform/line/"
            "platform/pc/byte_source.h;platform/pc/serial_backend.h;platform/host/"
            FALSE)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
file(TOUCH ${STAMP})
