# payroll_publish(DIR PACKAGE RECORD...): puts PACKAGE and its RECORDs (its SBOM,
# its buildinfo), all of them complete, into DIR, with PACKAGE.sha256 beside
# them. The caller has taken away the package of that name that DIR held
# before; each file comes in under its own name by a rename, the .sha256
# last: an interrupted packing leaves no package in DIR, and a .sha256 there
# says that all of them are. PACKAGE is copied, since cpack copies it again
# (finding it the same).
function(payroll_publish dir package)
  get_filename_component(name ${package} NAME)
  foreach(record IN LISTS ARGN)
    get_filename_component(record_name ${record} NAME)
    file(RENAME ${record} ${dir}/${record_name})
  endforeach()
  file(COPY_FILE ${package} ${dir}/.${name}.part)
  file(RENAME ${dir}/.${name}.part ${dir}/${name})
  file(SHA256 ${dir}/${name} sha256)
  file(WRITE ${dir}/.${name}.sha256.part "${sha256}  ${name}\n")
  file(RENAME ${dir}/.${name}.sha256.part ${dir}/${name}.sha256)
endfunction()
