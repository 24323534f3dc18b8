# Fails unless PROGRAM is a hardened ELF executable for MACHINE (x86_64 or
# aarch64): position-independent, with read-only relocations bound at start-up,
# a stack that cannot execute and no .comment section. A program that shares
# the system's C library must also import its stack protector's failure
# handler, which only protected code calls. With STANDALONE on it must need no
# loader and no shared library, so that it runs on any Linux of its processor
# with nothing installed; with PACKED_RELOCATIONS on, which says the linker
# could pack them, its relative relocations must be packed.
#   cmake -DREADELF=readelf -DPROGRAM=payroll -DMACHINE=x86_64 [-DSTANDALONE=ON]
#         [-DPACKED_RELOCATIONS=ON] -P check_elf.cmake
foreach(variable READELF PROGRAM MACHINE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_elf.cmake needs -D${variable}=...")
  endif()
endforeach()
if(MACHINE STREQUAL "x86_64")
  set(machine_name "Advanced Micro Devices X86-64")
  set(cfi_note "x86 feature: [^\n]*IBT")
elseif(MACHINE STREQUAL "aarch64")
  set(machine_name "AArch64")
  set(cfi_note "AArch64 feature: [^\n]*BTI")
else()
  message(FATAL_ERROR "check_elf.cmake knows no machine ${MACHINE}")
endif()

# The output parsed here is the tool's own English, whatever the builder's
# message language.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${READELF} -W --file-header --section-headers --program-headers
                        --dynamic --dyn-syms --notes ${PROGRAM}
                OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} ${PROGRAM} failed: ${result}")
endif()

set(faults "")
if(NOT headers MATCHES "Machine: +${machine_name}\n")
  list(APPEND faults "is not built for ${MACHINE}")
endif()
if(NOT headers MATCHES "Type: +DYN ")
  list(APPEND faults "is not position-independent (its type is not DYN)")
endif()
if(NOT headers MATCHES "\n +GNU_RELRO ")
  list(APPEND faults "has no GNU_RELRO segment")
endif()
if(NOT headers MATCHES "\\(FLAGS\\) +[^\n]*BIND_NOW|\\(FLAGS_1\\) +Flags:[^\n]* NOW")
  list(APPEND faults "does not bind its symbols at start-up (BIND_NOW)")
endif()
if(NOT headers MATCHES "\n +GNU_STACK +[^\n]* RW +0x")
  list(APPEND faults "has no GNU_STACK segment, or an executable one")
endif()
if(headers MATCHES "\\] \\.comment ")
  list(APPEND faults "keeps its .comment section")
endif()
if(STANDALONE)
  if(headers MATCHES "\n +INTERP ")
    list(APPEND faults "needs a program interpreter (INTERP)")
  endif()
  if(headers MATCHES "\\(NEEDED\\)")
    list(APPEND faults "needs shared libraries (NEEDED)")
  endif()
elseif(NOT headers MATCHES " UND __stack_chk_fail@")
  list(APPEND faults "does not import __stack_chk_fail: no code is stack-protected")
endif()
if(PACKED_RELOCATIONS AND NOT headers MATCHES "\\(RELR\\)")
  list(APPEND faults "has no packed relative relocations (RELR)")
endif()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "${PROGRAM}:\n  ${faults}")
endif()

# Control-flow protection is compiled in where the compiler takes it, but the
# kernel enforces it only when every object linked in was marked: say which.
if(headers MATCHES "${cfi_note}")
  set(cfi "marked for control-flow protection")
else()
  set(cfi "not marked for control-flow protection")
endif()
if(STANDALONE)
  message(STATUS "${PROGRAM}: hardened and standalone, ${cfi}")
else()
  message(STATUS "${PROGRAM}: hardened, ${cfi}")
endif()
