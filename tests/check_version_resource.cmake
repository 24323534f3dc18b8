# Fails unless PROGRAM (payroll.exe) carries the version resource that Windows
# shows in its Properties, with the version, description, copyright holders and
# company given here, and an application manifest that runs it as the invoking
# user and names Windows 10 and 11, as windres reads them back from the program.
# It asks for long paths with LONG_PATHS, and only then.
#   cmake -DWINDRES=windres -DPROGRAM=payroll.exe [-DNAME=payroll] -DVERSION=1.0.0
#         -DDESCRIPTION="..." -DHOLDERS="..." -DCOMPANY="..." [-DLONG_PATHS=ON]
#         -P check_version_resource.cmake
foreach(variable WINDRES PROGRAM VERSION DESCRIPTION HOLDERS COMPANY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_version_resource.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT DEFINED NAME)
  set(NAME payroll)
endif()

# The output parsed here is the tool's own English, whatever the builder's
# message language.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${WINDRES} --input ${PROGRAM} --output-format rc
                OUTPUT_VARIABLE resource RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${PROGRAM}: ${result}")
endif()

string(REPLACE "." ", " numbers "${VERSION}, 0")
# windres writes a string as a resource script gives it: a quote as two.
foreach(variable COMPANY DESCRIPTION HOLDERS)
  string(REPLACE "\"" "\"\"" ${variable} "${${variable}}")
endforeach()
set(expected
    "FILEVERSION ${numbers}"
    "PRODUCTVERSION ${numbers}"
    "VALUE \"CompanyName\", \"${COMPANY}\""
    "VALUE \"FileDescription\", \"${DESCRIPTION}\""
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"LegalCopyright\", \"Copyright (c) ${HOLDERS}\""
    "VALUE \"InternalName\", \"${NAME}\""
    "VALUE \"OriginalFilename\", \"${NAME}.exe\""
    "VALUE \"ProductName\", \"payroll\""
    "VALUE \"ProductVersion\", \"${VERSION}\"")
set(faults "")
foreach(line IN LISTS expected)
  string(FIND "${resource}" " ${line}\n" at)
  if(at EQUAL -1)
    list(APPEND faults "has no ${line}")
  endif()
endforeach()
if(NOT resource MATCHES "\n1 24 /\\* RT_MANIFEST \\*/\nBEGIN\n")
  list(APPEND faults "has no application manifest (resource 1 of type 24)")
endif()
foreach(text IN ITEMS "<requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\"/>"
                      "<supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"/>")
  string(FIND "${resource}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND faults "has no ${text} in its manifest")
  endif()
endforeach()
# Long paths only for a program that asks for them, LONG_PATHS.
string(FIND "${resource}" "<ws2:longPathAware>true</ws2:longPathAware>" at)
if(LONG_PATHS AND at EQUAL -1)
  list(APPEND faults "asks for no long paths in its manifest")
elseif(NOT LONG_PATHS AND NOT at EQUAL -1)
  list(APPEND faults "asks for long paths in its manifest, which it does not use")
endif()
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "${PROGRAM}:\n  ${faults}\nwindres reads:\n${resource}")
endif()
message(STATUS "${PROGRAM}: ${resource}")
