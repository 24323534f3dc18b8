# Hardening and size flags for a program built by GCC or Clang.
#
# payroll_harden(TARGET...) hardens each TARGET as Debian's hardening=+all builds a
# program: position-independent, read-only relocations bound at start-up, a
# stack that cannot execute, stack protection and checked buffers. A PE
# program takes the last two; MinGW-w64's linker gives it ASLR and DEP itself.
# payroll_trim(STATIC TARGET...) keeps each small: unused sections go, and a static PIE
# packs the relative relocations that it applies to itself at start-up.
#
# Each flag is tried first, so a toolchain without one still builds. The
# flags go in front of the builder's own CXXFLAGS and LDFLAGS, in this
# directory's CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS (only there do they
# come before them): the compiler and the linker take the last of two opposite
# flags, so -fno-stack-protector or -Wl,-z,lazy from the builder wins.
#
# payroll_builder_flags(OUT) sets OUT to the builder's own compile and link
# flags, in their order: what the hardening test reads as the builder's choice.
# payroll_trim sets PAYROLL_PACKED_RELOCATIONS in the caller's scope, ON when
# the linker packs relative relocations.
include_guard()
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CMakePushCheckState)

# _payroll_supported(OUT KIND FLAG...): the FLAGs that the toolchain takes,
# KIND being COMPILE or LINK (each given as -z,now, say).
function(_payroll_supported out kind)
  set(supported "")
  cmake_push_check_state(RESET)
  # Objects of a position-independent program are compiled as such.
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  foreach(flag IN LISTS ARGN)
    if(kind STREQUAL "COMPILE")
      string(MAKE_C_IDENTIFIER "PAYROLL_HAS${flag}" result)
      check_cxx_compiler_flag(${flag} ${result})
      set(option ${flag})
    else()
      # A linker that cannot do it may only warn, as aarch64 ld 2.40 does for
      # packed relative relocations.
      string(MAKE_C_IDENTIFIER "PAYROLL_HAS_LINKER_${flag}" result)
      check_linker_flag(CXX LINKER:--fatal-warnings,${flag} ${result})
      set(option -Wl,${flag})
    endif()
    if(${result})
      list(APPEND supported ${option})
    endif()
  endforeach()
  cmake_pop_check_state()
  set(${out} ${supported} PARENT_SCOPE)
endfunction()

# _payroll_prepend(VARIABLE FLAG...): FLAGs in front of VARIABLE, both in the
# function that calls it and in that function's caller.
macro(_payroll_prepend variable)
  set(_payroll_flags ${ARGN})
  list(JOIN _payroll_flags " " _payroll_flags)
  string(STRIP "${_payroll_flags} ${${variable}}" ${variable})
  set(${variable} "${${variable}}" PARENT_SCOPE)
endmacro()

function(payroll_builder_flags out)
  # CMake starts each of these from the builder's CXXFLAGS or LDFLAGS and the
  # toolchain file's _INIT flags (a cross toolchain's paths), and by now has
  # put the builder's into _INIT too: only the builder's are judged as such. A
  # toolchain's flag that undoes hardening fails the hardening test.
  set(builder_flags "")
  foreach(pair IN ITEMS CMAKE_CXX_FLAGS:CXXFLAGS CMAKE_EXE_LINKER_FLAGS:LDFLAGS)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 flags)
    list(GET pair 1 environment)
    set(toolchain "${${flags}_INIT}")
    if(NOT "$ENV{${environment}}" STREQUAL "")
      string(REPLACE "$ENV{${environment}}" "" toolchain "${toolchain}")
    endif()
    string(STRIP "${toolchain}" toolchain)
    set(own "${${flags}}")
    if(NOT toolchain STREQUAL "")
      string(REPLACE "${toolchain}" "" own "${own}")
    endif()
    string(APPEND builder_flags " ${own}")
  endforeach()
  string(STRIP "${builder_flags}" builder_flags)
  set(${out} "${builder_flags}" PARENT_SCOPE)
endfunction()

function(payroll_harden)
  set_target_properties(${ARGN} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(compile -fstack-protector-strong)
  # Windows programs probe every page of a frame larger than one already
  # (MinGW-w64's GCC calls ___chkstk_ms), which -fstack-clash-protection
  # would only repeat; with it, GCC 12 stops with an internal error in its
  # unwind data for payroll-week (seh_emit_stackalloc).
  if(NOT WIN32)
    list(APPEND compile -fstack-clash-protection)
  endif()
  # Control-flow protection: clang takes either flag for any processor and
  # only warns that the other one's is unused.
  if(PAYROLL_TARGET_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND compile -mbranch-protection=standard)
  else()
    list(APPEND compile -fcf-protection)
  endif()
  _payroll_supported(compile COMPILE ${compile})
  _payroll_supported(link LINK -z,relro -z,now -z,noexecstack)
  _payroll_prepend(CMAKE_CXX_FLAGS ${compile})
  _payroll_prepend(CMAKE_EXE_LINKER_FLAGS ${link})

  # glibc checks buffers only in optimised code, and warns without it. A define
  # given twice is an error under -Werror, so the builder's level is the one.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "_FORTIFY_SOURCE")
    foreach(target IN LISTS ARGN)
      target_compile_definitions(${target} PRIVATE
        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endforeach()
  endif()
endfunction()

function(payroll_trim static)
  _payroll_supported(compile COMPILE -ffunction-sections -fdata-sections)
  set(link_flags --gc-sections)
  if(static)
    list(APPEND link_flags -z,pack-relative-relocs)
  endif()
  _payroll_supported(link LINK ${link_flags})
  _payroll_prepend(CMAKE_CXX_FLAGS ${compile})
  _payroll_prepend(CMAKE_EXE_LINKER_FLAGS ${link})
  if("-Wl,-z,pack-relative-relocs" IN_LIST link)
    set(PAYROLL_PACKED_RELOCATIONS ON PARENT_SCOPE)
  else()
    set(PAYROLL_PACKED_RELOCATIONS OFF PARENT_SCOPE)
  endif()

  # The compiler's version string is all that .comment holds; distributions
  # strip it from what they ship, and so do we.
  if(CMAKE_OBJCOPY)
    foreach(target IN LISTS ARGN)
      add_custom_command(TARGET ${target} POST_BUILD
                         COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
                         VERBATIM)
    endforeach()
  endif()
endfunction()
