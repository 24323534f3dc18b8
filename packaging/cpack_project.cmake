# Read by cpack before it packs: what it would otherwise take from the machine.
if(CPACK_PAYROLL_NO_NOTICES)
  message(FATAL_ERROR "${CPACK_PAYROLL_NO_NOTICES}")
endif()
# Archive members are dated SOURCE_DATE_EPOCH, or the changelog's date.
include(${CPACK_PAYROLL_SOURCE_DIR}/packaging/source_date_epoch.cmake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PAYROLL_SOURCE_DATE_EPOCH}")
endif()
# A zip stores local times: in UTC they are the same in every time zone.
set(ENV{TZ} UTC0)
# A standalone program embeds its runtime: only the pinned one goes out.
if(CPACK_PAYROLL_STATIC)
  include(${CPACK_PAYROLL_SOURCE_DIR}/packaging/runtime_pin.cmake)
endif()
