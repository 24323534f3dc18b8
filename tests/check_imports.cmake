# Fails unless PROGRAM imports only DLLs that every Windows machine has, so that
# payroll.exe runs without any MinGW runtime DLL beside it.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=payroll.exe -P check_imports.cmake
foreach(variable OBJDUMP PROGRAM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_imports.cmake needs -D${variable}=...")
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
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
