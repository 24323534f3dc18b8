# Fails unless PROGRAM is a hardened ELF executable for MACHINE, a processor
# as GCC names it (x86_64, i686, aarch64, arm, powerpc64le, s390x, riscv64;
# any other is judged on all but the processor): position-independent, with
# read-only relocations bound at start-up, a stack that cannot execute and no
# .comment section. A program that shares the system's C library must also
# import its stack protector's failure handler, which only protected code
# calls. With STANDALONE on it must need no
# loader and no shared library, so that it runs on any Linux of its processor
# with nothing installed; with PACKED_RELOCATIONS on, which says the linker
# could pack them, its relative relocations must be packed.
#
# The builder's flags (BUILDER_FLAGS, compile and link flags in their order)
# come after the project's and win: a measure whose opposite they name last
# (-Wl,-z,lazy, say) is not judged, and the test says which flag undid it.
# With PROJECT_FLAGS off the project adds no flag of its own, and a measure is
# judged only when the builder's flags ask for it; .comment is then theirs too.
#   cmake -DREADELF=readelf -DPROGRAM=payroll -DMACHINE=x86_64 [-DSTANDALONE=ON]
#         [-DPACKED_RELOCATIONS=ON] [-DPROJECT_FLAGS=OFF] [-DBUILDER_FLAGS=...]
#         -P check_elf.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable READELF PROGRAM MACHINE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_elf.cmake needs -D${variable}=...")
  endif()
endforeach()

# The output parsed here is the tool's own English, whatever the builder's
# message language.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${READELF} -W --file-header --section-headers --program-headers
                        --dynamic --dyn-syms --notes ${PROGRAM}
                OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} ${PROGRAM} failed: ${result}")
endif()

if(NOT DEFINED PROJECT_FLAGS)
  set(PROJECT_FLAGS ON)
endif()
# The builder's flags as the compiler and the linker take them: -Wl,-z,now,
# -Wl,-znow, -Xlinker -z -Xlinker now and -z now are all -znow. Each is kept
# with the words that the builder wrote for it, which a verdict names.
separate_arguments(tokens UNIX_COMMAND "${BUILDER_FLAGS}")
set(words "")
set(written "")
set(for_linker OFF)
foreach(token IN LISTS tokens)
  if(for_linker)
    list(APPEND words "${token}")
    list(APPEND written "-Xlinker ${token}")
    set(for_linker OFF)
  elseif(token STREQUAL "-Xlinker")
    set(for_linker ON)
  elseif(token MATCHES "^-Wl,(.*)")
    string(REPLACE "," ";" parts "${CMAKE_MATCH_1}")
    foreach(part IN LISTS parts)
      list(APPEND words "${part}")
      list(APPEND written "${token}")
    endforeach()
  else()
    list(APPEND words "${token}")
    list(APPEND written "${token}")
  endif()
endforeach()
set(builder_flags "")
set(builder_written "")
set(after_z "")
foreach(word as_written IN ZIP_LISTS words written)
  if(NOT after_z STREQUAL "")
    list(APPEND builder_flags "-z${word}")
    if(as_written STREQUAL after_z)
      list(APPEND builder_written "${as_written}")
    else()
      list(APPEND builder_written "${after_z} ${as_written}")
    endif()
    set(after_z "")
  elseif(word STREQUAL "-z")
    set(after_z "${as_written}")
  else()
    list(APPEND builder_flags "${word}")
    list(APPEND builder_written "${as_written}")
  endif()
endforeach()

set(faults "")
set(not_judged "")
set(judged_any OFF)
# judged(OUT WHAT ASKING UNDOING): OUT is true when the measure WHAT is to be
# judged, given the flags that ask for it (ASKING) and those that undo it
# (UNDOING), of which the builder's last one wins; when it is not, says why.
function(judged out what asking undoing)
  set(last "")
  foreach(flag as_written IN ZIP_LISTS builder_flags builder_written)
    if(flag IN_LIST asking OR flag IN_LIST undoing)
      set(last "${flag}")
      set(last_written "${as_written}")
    endif()
  endforeach()
  set(verdict ON)
  if(NOT last STREQUAL "" AND last IN_LIST undoing)
    list(APPEND not_judged "${what}: the builder's flag ${last_written} undoes it")
    set(verdict OFF)
  elseif(NOT PROJECT_FLAGS AND last STREQUAL "")
    list(APPEND not_judged "${what}: the project's flags are off and the builder's do not ask for it")
    set(verdict OFF)
  endif()
  if(verdict)
    set(judged_any ON PARENT_SCOPE)
  endif()
  set(not_judged "${not_judged}" PARENT_SCOPE)
  set(${out} ${verdict} PARENT_SCOPE)
endfunction()

# The processor is the ELF header's. Where MACHINE names one of Debian's
# architectures, the two must agree; any other is judged on the checks that
# every processor shares.
string(REGEX MATCH "Machine: +([^\n]*)" machine_line "${headers}")
set(elf_machine "${CMAKE_MATCH_1}")
set(expected "")
foreach(row IN ITEMS "x86_64=Advanced Micro Devices X86-64" "aarch64=AArch64"
                     "i[3-6]86=Intel 80386" "arm.*=ARM" "powerpc64le|ppc64le=PowerPC64"
                     "s390x=IBM S/390" "riscv64=RISC-V")
  string(REPLACE "=" ";" row "${row}")
  list(GET row 0 pattern)
  list(GET row 1 name)
  if(MACHINE MATCHES "^(${pattern})$")
    set(expected "${name}")
  endif()
endforeach()
if(expected STREQUAL "")
  list(APPEND not_judged
       "the processor: ${MACHINE} is none that this test knows, and the program is for ${elf_machine}")
elseif(NOT elf_machine STREQUAL expected)
  list(APPEND faults "is built for ${elf_machine}, not ${MACHINE}")
endif()
# The project makes the program position-independent after the builder's
# flags, where nothing of theirs undoes it.
if(PROJECT_FLAGS)
  set(no_pie "")
else()
  set(no_pie -no-pie -fno-pie -fno-PIE -nopie)
endif()
judged(check "position independence" "-pie;-static-pie;-fpie;-fPIE" "${no_pie}")
if(check AND NOT headers MATCHES "Type: +DYN ")
  list(APPEND faults "is not position-independent (its type is not DYN)")
endif()
judged(check "read-only relocations (GNU_RELRO)" -zrelro -znorelro)
if(check AND NOT headers MATCHES "\n +GNU_RELRO ")
  list(APPEND faults "has no GNU_RELRO segment")
endif()
judged(check "binding at start-up (BIND_NOW)" -znow -zlazy)
if(check AND NOT headers MATCHES "\\(FLAGS\\) +[^\n]*BIND_NOW|\\(FLAGS_1\\) +Flags:[^\n]* NOW")
  list(APPEND faults "does not bind its symbols at start-up (BIND_NOW)")
endif()
judged(check "a stack that cannot execute (GNU_STACK)" -znoexecstack -zexecstack)
if(check AND NOT headers MATCHES "\n +GNU_STACK +[^\n]* RW +0x")
  list(APPEND faults "has no GNU_STACK segment, or an executable one")
endif()
if(NOT PROJECT_FLAGS)
  list(APPEND not_judged ".comment: the project's flags are off, and with them its removal")
elseif(headers MATCHES "\\] \\.comment ")
  list(APPEND faults "keeps its .comment section")
endif()
if(STANDALONE)
  if(headers MATCHES "\n +INTERP ")
    list(APPEND faults "needs a program interpreter (INTERP)")
  endif()
  if(headers MATCHES "\\(NEEDED\\)")
    list(APPEND faults "needs shared libraries (NEEDED)")
  endif()
else()
  judged(check "stack protection (__stack_chk_fail)"
         "-fstack-protector;-fstack-protector-strong;-fstack-protector-all"
         "-fno-stack-protector;-fstack-protector-explicit")
  if(check AND NOT headers MATCHES " UND __stack_chk_fail@")
    list(APPEND faults "does not import __stack_chk_fail: no code is stack-protected")
  endif()
endif()
if(PACKED_RELOCATIONS AND NOT headers MATCHES "\\(RELR\\)")
  list(APPEND faults "has no packed relative relocations (RELR)")
endif()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "${PROGRAM}:\n  ${faults}")
endif()

# Control-flow protection is compiled in where the compiler takes it, but the
# kernel enforces it only when every object linked in was marked: say which,
# on the processors that have it (x86's IBT, Arm's BTI).
if(elf_machine MATCHES "X86-64|80386")
  set(cfi_note "x86 feature: [^\n]*IBT")
elseif(elf_machine STREQUAL "AArch64")
  set(cfi_note "AArch64 feature: [^\n]*BTI")
else()
  set(cfi_note "")
endif()
if(cfi_note STREQUAL "")
  set(cfi "no control-flow marking on ${elf_machine}")
elseif(headers MATCHES "${cfi_note}")
  set(cfi "marked for control-flow protection")
else()
  set(cfi "not marked for control-flow protection")
endif()
foreach(reason IN LISTS not_judged)
  message(STATUS "${PROGRAM}: not judged, ${reason}")
endforeach()
if(NOT judged_any)
  set(hardened "no hardening measure judged")
elseif(not_judged)
  set(hardened "hardened as far as judged")
else()
  set(hardened "hardened")
endif()
if(STANDALONE)
  message(STATUS "${PROGRAM}: ${hardened} and standalone, ${cfi}")
else()
  # _FORTIFY_SOURCE leaves its mark only where it checks a call: a __*_chk
  # function of the C library in place of the plain one.
  string(REGEX MATCHALL " UND __[a-z0-9_]+_chk@" checked "${headers}")
  list(FILTER checked EXCLUDE REGEX "__stack_chk_fail@")
  list(LENGTH checked checked)
  if(checked)
    set(fortified "${checked} checked functions of _FORTIFY_SOURCE imported")
  else()
    set(fortified "no call for _FORTIFY_SOURCE to check")
  endif()
  message(STATUS "${PROGRAM}: ${hardened}, ${cfi}, ${fortified}")
endif()
