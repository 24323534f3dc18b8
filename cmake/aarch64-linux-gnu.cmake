# Cross-compiles payroll for 64-bit ARM Linux with Debian's cross compiler, and
# links it with Debian's own arm64 C and C++ runtime (libc6-dev:arm64,
# libstdc++-N-dev:arm64 and libgcc-N-dev:arm64, N being the cross compiler's
# major version, installed beside the machine's through multiarch), which gets
# Debian's security updates; the cross toolchain's copies of it are older.
# Headers and libraries come from the same packages: only the compiler is the
# cross one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# gcc -dumpversion gives Debian's compilers' major version alone (12, 14).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion OUTPUT_VARIABLE gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT gcc_version MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} -dumpversion gave no major version "
                      "(\"${gcc_version}\"): is g++-aarch64-linux-gnu installed?")
endif()
set(gcc_dir /usr/lib/gcc/aarch64-linux-gnu/${gcc_version})
if(NOT EXISTS /usr/include/aarch64-linux-gnu/c++/${gcc_version})
  message(FATAL_ERROR "the arm64 C++ runtime of GCC ${gcc_version} is not installed: "
                      "apt-get install libstdc++-${gcc_version}-dev:arm64 "
                      "libgcc-${gcc_version}-dev:arm64 libc6-dev:arm64")
endif()
set(include_dirs /usr/include/c++/${gcc_version} /usr/include/aarch64-linux-gnu/c++/${gcc_version}
                 /usr/include/c++/${gcc_version}/backward ${gcc_dir}/include
                 /usr/include/aarch64-linux-gnu /usr/include)
list(TRANSFORM include_dirs PREPEND "-isystem ")
list(JOIN include_dirs " " include_flags)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc ${include_flags}")
set(CMAKE_C_FLAGS_INIT "-nostdinc -isystem ${gcc_dir}/include -isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
# -B finds the start-up objects there first, -L the libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-B${gcc_dir} -B/usr/lib/aarch64-linux-gnu -L${gcc_dir} -L/usr/lib/aarch64-linux-gnu -L/lib/aarch64-linux-gnu")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests run the program under user-mode emulation unless told otherwise; -L
# finds the loader and shared libraries of a dynamic program.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
endif()
