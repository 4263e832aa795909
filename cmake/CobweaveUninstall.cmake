# Takes away what the last `cmake --install` from a build folder put in
# place, by the list that the install left in COBWEAVE_INSTALLED: its first
# line is the folder installed into (with DESTDIR), the others the files.
# The folders below it that are the program's own (share/doc/cobweave and
# what it holds) go once empty; folders that other programs share, such as
# bin and share/man/man1, stay.
#
#   cmake -DCOBWEAVE_INSTALLED=BUILD/installed_files.txt -P CobweaveUninstall.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${COBWEAVE_INSTALLED}")
  message(STATUS "Nothing to uninstall: no install from this build folder is recorded "
    "(${COBWEAVE_INSTALLED})")
  return()
endif()
file(STRINGS "${COBWEAVE_INSTALLED}" files)
list(POP_FRONT files root)

# own_folder DIR OUT: OUT is true where DIR lies below the root and a folder
# named cobweave is DIR or one above it there.
function(own_folder dir out)
  set(${out} FALSE PARENT_SCOPE)
  string(LENGTH "${root}/" root_length)
  string(SUBSTRING "${dir}/" 0 ${root_length} start)
  if(NOT start STREQUAL "${root}/" OR dir STREQUAL root)
    return()
  endif()
  string(SUBSTRING "${dir}" ${root_length} -1 below)
  if(below MATCHES "(^|/)cobweave(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "could not remove ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  while(TRUE)
    own_folder("${dir}" own)
    if(NOT own OR NOT IS_DIRECTORY "${dir}")
      break()
    endif()
    file(GLOB left "${dir}/*" "${dir}/.*")
    if(left)
      break()
    endif()
    message(STATUS "Removing: ${dir}/")
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
file(REMOVE "${COBWEAVE_INSTALLED}")
