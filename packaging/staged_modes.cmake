# Run by cpack before it packs: every directory and program in the staged tree
# gets mode 0755 and every other file 0644, whatever the umask of whoever runs
# cpack: the directories that install() and cpack make follow the umask. The
# programs are those in a bin directory.
set(exec OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(plain OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" LISTS entries)
  if(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
    file(CHMOD "${entry}" PERMISSIONS ${exec})
  else()
    file(CHMOD "${entry}" PERMISSIONS ${plain})
  endif()
endforeach()
