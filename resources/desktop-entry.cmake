# Installs a desktop entry whose Exec names the installed launcher by its full
# path, so the menu works whether or not the prefix's bin folder is on PATH.
# Runs at install time: CMAKE_INSTALL_PREFIX is then the prefix installed to.
# Expects ENTRY (the template), BINDIR and DATADIR (relative or absolute) and
# WORK (a scratch folder in the build tree).
foreach(dir BINDIR DATADIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
# The path as one quoted argument of a desktop entry's Exec key: inside the
# quotes ", `, $ and \ take a backslash, then every backslash is doubled as in
# any string value, and % is doubled as the key's own escape.
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${BINDIR}/hopgate")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(HOPGATE_EXEC "\"${quoted}\"")
get_filename_component(name "${ENTRY}" NAME)
# Installs to different prefixes may run at once; each has its own scratch copy.
string(MD5 prefixKey "${DATADIR}")
configure_file("${ENTRY}" "${WORK}/${prefixKey}/${name}" @ONLY)
file(INSTALL "${WORK}/${prefixKey}/${name}" DESTINATION "${DATADIR}/applications")
