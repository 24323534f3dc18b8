# payroll_debian_architecture(OUT TRIPLE): OUT is Debian's name of the
# architecture of the GNU triple TRIPLE (arm64 for aarch64-linux-gnu), which
# its packages carry, or a stand-in that says so where dpkg cannot tell.
function(payroll_debian_architecture out triple)
  execute_process(COMMAND dpkg-architecture -t ${triple} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT architecture)
    set(architecture "ARCH, Debian's name of ${triple}")
  endif()
  set(${out} "${architecture}" PARENT_SCOPE)
endfunction()
