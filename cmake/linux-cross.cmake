# Cross-compiles payroll for another Debian architecture with Debian's cross
# compiler for the GNU triple PAYROLL_CROSS_TRIPLE (aarch64-linux-gnu, say),
# which the preset gives, and links it with Debian's own runtime of that
# architecture (libc6-dev, libstdc++-N-dev and libgcc-N-dev of it, N being the
# cross compiler's major version, installed beside the machine's through
# multiarch), which gets Debian's security updates; the cross toolchain's
# copies of it are older. Headers and libraries come from the same packages:
# only the compiler is the cross one.
if(NOT PAYROLL_CROSS_TRIPLE MATCHES "^([^-]+)-linux-gnu")
  message(FATAL_ERROR "cmake/linux-cross.cmake needs PAYROLL_CROSS_TRIPLE, a Debian GNU triple "
                      "such as aarch64-linux-gnu, from the preset or -D; it is "
                      "\"${PAYROLL_CROSS_TRIPLE}\"")
endif()
set(triple ${PAYROLL_CROSS_TRIPLE})
# The compiler checks run in projects of their own, which get it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PAYROLL_CROSS_TRIPLE)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})

set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)

# gcc -dumpversion gives Debian's compilers' major version alone (12, 14).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT gcc_version MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -dumpversion gave no major version "
                      "(\"${gcc_version}\"): is g++-${triple} installed?")
endif()
# Debian's multiarch folders are named by the compiler, not by the triple:
# i686-linux-gnu's are i386-linux-gnu.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
  set(multiarch ${triple})
endif()
set(gcc_dir /usr/lib/gcc/${triple}/${gcc_version})
if(NOT EXISTS /usr/include/${multiarch}/c++/${gcc_version})
  include(${CMAKE_CURRENT_LIST_DIR}/debian-architecture.cmake)
  payroll_debian_architecture(architecture ${triple})
  message(FATAL_ERROR "the ${triple} C++ runtime of GCC ${gcc_version} is not installed: "
                      "apt-get install libstdc++-${gcc_version}-dev:${architecture} "
                      "libgcc-${gcc_version}-dev:${architecture} libc6-dev:${architecture}")
endif()
set(include_dirs /usr/include/c++/${gcc_version} /usr/include/${multiarch}/c++/${gcc_version}
                 /usr/include/c++/${gcc_version}/backward ${gcc_dir}/include
                 /usr/include/${multiarch} /usr/include)
list(TRANSFORM include_dirs PREPEND "-isystem ")
list(JOIN include_dirs " " include_flags)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc ${include_flags}")
set(CMAKE_C_FLAGS_INIT "-nostdinc -isystem ${gcc_dir}/include -isystem /usr/include/${multiarch} -isystem /usr/include")
# -B finds the start-up objects there first, -L the libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-B${gcc_dir} -B/usr/lib/${multiarch} -L${gcc_dir} -L/usr/lib/${multiarch} -L/lib/${multiarch}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
