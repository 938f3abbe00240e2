# The hardening Debian builds its programs with: a stack protector, checked
# string and memory functions, and a relocation table made read-only once
# every symbol is bound at start (relro with bind-now).
#
# The checked functions need optimisation, and are left out under the
# sanitizers: those check the same calls better, and the fortified versions
# would hide them.
add_compile_options(-fstack-protector-strong)
if(NOT NMEAMON_SANITIZE)
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

# glibc 2.36 (Debian 12) has no checked ppoll for a 64-bit time_t: on a
# 32-bit target built with one, the checked ppoll calls the C library's
# 32-bit ppoll with the 64-bit timespec, so every timed wait ends at once
# and the delivery's slices become a busy loop. Where a probe built as the
# project builds its files calls that ppoll, the files that wait with ppoll
# are built without the checks (every other file keeps them):
#   nmeamon_unchecked_ppoll(SOURCES...)
set(nmeamon_ppoll_unchecked OFF)
if(NOT NMEAMON_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/ppoll_probe)
  file(WRITE ${probe}.cpp
       "#include <poll.h>\n"
       "int main() {\n"
       "  pollfd fd{0, POLLIN, 0};\n"
       "  const timespec wait{0, 1};\n"
       "  return ppoll(&fd, 1, &wait, nullptr);\n"
       "}\n")
  get_directory_property(project_definitions COMPILE_DEFINITIONS)
  list(TRANSFORM project_definitions PREPEND -D)
  try_compile(probe_built ${probe} SOURCES ${probe}.cpp
              COMPILE_DEFINITIONS -O2 -D_FORTIFY_SOURCE=2 ${project_definitions}
              COPY_FILE ${probe}.out)
  if(probe_built)
    execute_process(COMMAND ${CMAKE_NM} -u ${probe}.out OUTPUT_VARIABLE probe_symbols)
    if(NOT probe_symbols MATCHES "__ppoll64")
      set(nmeamon_ppoll_unchecked ON)
      message(STATUS "The checked ppoll takes a 32-bit time: ppoll's callers are built unchecked")
    endif()
  endif()
endif()
function(nmeamon_unchecked_ppoll)
  if(nmeamon_ppoll_unchecked)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -U_FORTIFY_SOURCE)
  endif()
endfunction()
