# Fails unless PROGRAM is a hardened PE program that runs on any 64-bit
# Windows as it is: it imports only DLLs that every Windows machine has (no
# MinGW runtime DLL beside it), asks for ASLR and DEP, and carries the stack
# protector's failure handler, which only a function compiled with a canary
# links in. FORTIFY leaves no mark in a program that calls no checked
# function, so DEFINITIONS and CXX_FLAGS, the build's, must give it.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=payroll.exe
#         -DDEFINITIONS=... -DCXX_FLAGS=... -P check_pe.cmake
foreach(variable OBJDUMP PROGRAM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_pe.cmake needs -D${variable}=...")
  endif()
endforeach()

# The output parsed here is the tool's own English, whatever the builder's
# message language.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${result}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll_lower)
  # The stack protector's canary comes from ADVAPI32's random numbers.
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|advapi32)\\.dll$")
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()

if(NOT headers MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)")
  message(FATAL_ERROR "${PROGRAM} has no DllCharacteristics")
endif()
math(EXPR characteristics "0x${CMAKE_MATCH_1}")
foreach(pair IN ITEMS "ASLR (DYNAMIC_BASE):64" "64-bit ASLR (HIGH_ENTROPY_VA):32"
                      "DEP (NX_COMPAT):256")
  string(REGEX MATCH "^(.*):([0-9]+)$" pair "${pair}")
  math(EXPR set "${characteristics} & ${CMAKE_MATCH_2}")
  if(NOT set)
    message(FATAL_ERROR "${PROGRAM} does not ask for ${CMAKE_MATCH_1}")
  endif()
endforeach()
file(STRINGS ${PROGRAM} smashing LIMIT_COUNT 1 REGEX "stack smashing detected")
if(NOT smashing)
  message(FATAL_ERROR "${PROGRAM} has no stack protector: -fstack-protector-strong links "
                      "its failure handler in")
endif()
if(NOT "${DEFINITIONS} ${CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE=[1-3]")
  message(FATAL_ERROR "${PROGRAM} was built without _FORTIFY_SOURCE")
endif()
message(STATUS "${PROGRAM}: ASLR, DEP, a stack protector, and compiled with _FORTIFY_SOURCE")
