# Cross-compiles payroll for 64-bit ARM Linux with Debian's cross compiler, and
# links it with Debian's own arm64 C and C++ runtime (libc6-dev:arm64,
# libstdc++-12-dev:arm64 and libgcc-12-dev:arm64, installed beside the
# machine's through multiarch), which gets Debian's security updates; the cross
# toolchain's copies of it are older. Headers and libraries come from the same
# packages: only the compiler is the cross one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(gcc_dir /usr/lib/gcc/aarch64-linux-gnu/12)
set(include_dirs /usr/include/c++/12 /usr/include/aarch64-linux-gnu/c++/12
                 /usr/include/c++/12/backward ${gcc_dir}/include /usr/include/aarch64-linux-gnu
                 /usr/include)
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
