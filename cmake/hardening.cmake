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
