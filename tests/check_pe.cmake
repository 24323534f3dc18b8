# Fails unless PROGRAM is a hardened PE program that runs on any 64-bit
# Windows as it is: it imports only DLLs that every Windows machine has (no
# MinGW runtime DLL beside it), asks for ASLR and DEP, and a function of its
# own (from OBJECT, payroll.cpp.obj unless given) keeps a canary: it loads
# __stack_chk_guard and calls __stack_chk_fail. The program's own code and
# the addresses of both come from LINK_MAP, the link map of the build that
# made it, so a stripped program is judged as well as the one built here.
# It also says whether the program has a load configuration directory and
# whether any call is checked by _FORTIFY_SOURCE, which leaves its mark only
# as a __*_chk function linked in.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=payroll.exe
#         -DLINK_MAP=payroll.map [-DOBJECT=payroll.cpp.obj] -P check_pe.cmake
foreach(variable OBJDUMP PROGRAM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_pe.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT LINK_MAP)
  message(FATAL_ERROR "the canary of ${PROGRAM} is found with the link map of the build that "
                      "made it: configure the tests with -DPAYROLL_TEST_LINK_MAP=BUILD/packaging/"
                      "payroll.map")
endif()
if(NOT DEFINED OBJECT)
  set(OBJECT payroll.cpp.obj)
endif()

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

# The canary: the link map gives the code that OBJECT put in the program (a
# long section name puts its address on the next line) and the addresses of
# the guard's pointer and of the failure handler; the disassembly of that
# code, stripped of names or not, must use both.
file(READ ${LINK_MAP} map)
string(REGEX MATCH "\n +0x0*([0-9a-f]+) +\\.refptr\\.__stack_chk_guard\n" found "${map}")
set(guard "${CMAKE_MATCH_1}")
string(REGEX MATCH "\n +0x0*([0-9a-f]+) +__stack_chk_fail\n" found "${map}")
set(handler "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n \\.text[^ \n]*[ \n]+0x[0-9a-f]+ +0x[0-9a-f]+ ([^\n]*[/(])?(${OBJECT})" ranges
       "${map}")
set(protected 0)
if(guard AND handler)
  foreach(range IN LISTS ranges)
    string(REGEX MATCH "0x([0-9a-f]+) +0x([0-9a-f]+)" found "${range}")
    math(EXPR start "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR stop "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
    if(start STREQUAL stop)
      continue()
    endif()
    execute_process(COMMAND ${OBJDUMP} -d --start-address=${start} --stop-address=${stop}
                            ${PROGRAM} OUTPUT_VARIABLE code RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} -d ${PROGRAM} failed: ${result}")
    endif()
    if(code MATCHES "# (0x)?0*${guard}[ \n]" AND code MATCHES "call +(0x)?0*${handler}[ \n]")
      math(EXPR protected "${protected} + 1")
    endif()
  endforeach()
endif()
if(NOT protected)
  # The verdict on a line of its own, which CMake does not wrap as it wraps
  # an error's text.
  message(NOTICE "check_pe.cmake: no stack protector")
  message(FATAL_ERROR "${PROGRAM} has no stack protector: no code of ${OBJECT} loads "
                      "__stack_chk_guard and calls __stack_chk_fail")
endif()

if(headers MATCHES "Entry [0-9a-f] ([0-9a-f]+) [0-9a-f]+ Load Configuration Directory"
   AND NOT CMAKE_MATCH_1 MATCHES "^0+$")
  set(load_config "a load configuration directory")
else()
  set(load_config "no load configuration directory, which the toolchain does not make")
endif()
string(REGEX MATCHALL "\n +0x[0-9a-f]+ +__[a-z0-9_]+_chk\n" checked "${map}")
list(FILTER checked EXCLUDE REGEX "__stack_chk")
list(LENGTH checked checked)
if(checked)
  set(fortified "${checked} checked functions of _FORTIFY_SOURCE linked in")
else()
  set(fortified "no call for _FORTIFY_SOURCE to check")
endif()
string(REPLACE "|" ", " objects "${OBJECT}")
message(STATUS "${PROGRAM}: ASLR, DEP, a canary in ${protected} of the code sections of "
               "${objects}, ${load_config}, ${fortified}")
