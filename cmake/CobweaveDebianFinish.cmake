# Run by CPack once the files of a package are installed in its staging
# folder and before the package is made (CPACK_PRE_BUILD_SCRIPTS).  For the
# Debian package it does what Debian's policy asks beyond a plain install:
# the manual page compressed, and the changelog beside the copyright file,
# compressed too.  Both are compressed with -9n: at the highest level and
# without the time stamp of the file in them, so that the same sources give
# the same package.  Other generators are left alone.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Without dpkg-shlibdeps CPack would make a package that names no library
# it needs, or names them without the versions that the program was built
# against.
find_program(COBWEAVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT COBWEAVE_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps, which finds the versions of the libraries the package "
    "depends on, was not found: install dpkg-dev (Debian: apt-get install -y dpkg-dev)")
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(man_page "${root}/${CPACK_COBWEAVE_MAN_PAGE}")
set(doc_dir "${root}/${CPACK_COBWEAVE_DOC_DIR}")

if(NOT EXISTS "${man_page}")
  message(FATAL_ERROR "no manual page to compress at ${man_page}")
endif()
file(REMOVE "${man_page}.gz")
execute_process(COMMAND "${CPACK_COBWEAVE_GZIP}" -9n "${man_page}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${man_page} failed: ${status}")
endif()

execute_process(COMMAND "${CPACK_COBWEAVE_GZIP}" -9nc "${CPACK_COBWEAVE_CHANGELOG}"
  OUTPUT_FILE "${doc_dir}/changelog.gz"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${CPACK_COBWEAVE_CHANGELOG} failed: ${status}")
endif()
# The file was created under the umask of whoever runs CPack.
file(CHMOD "${doc_dir}/changelog.gz"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
