# Included at configure and by cpack: stops unless SOURCE_DATE_EPOCH, where it
# is set, is an integer count of seconds, as reproducible builds define it.
# Set but empty is an error too: it dates nothing, and is what a failed
# $(git log -1 --format=%ct) gives.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR
    "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\": it must be an integer count of seconds "
    "since 1970-01-01 00:00:00 UTC, as `date +%s` writes, or not set at all, which dates "
    "the packages by the newest entry of CHANGELOG.")
endif()
