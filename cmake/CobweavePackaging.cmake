# Files that the packages carry in a form of their own: text with the line
# ends of the platform it is installed on, and Debian's copyright file.
# They are made at configure time in the build folder from the one source
# of each in the repository, and made again when that source changes.

# Writes CONTENT to FILE unless FILE holds it already, so that an unchanged
# file keeps its time stamp and nothing is installed again for nothing.
function(cobweave_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

# cobweave_text_file(SOURCE DESTINATION LF|CRLF)
# Copies the text file SOURCE to DESTINATION with every line ending in LF
# or in CR LF, whatever the line ends of SOURCE (a checkout on Windows may
# have turned them into CR LF), and with a line end after the last line.
function(cobweave_text_file source destination style)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(REPLACE "\r" "" text "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  if(style STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  elseif(NOT style STREQUAL "LF")
    message(FATAL_ERROR "cobweave_text_file: line ends must be LF or CRLF, not ${style}")
  endif()
  cobweave_write_if_changed("${destination}" "${text}")
endfunction()

# cobweave_debian_copyright(LICENSE DESTINATION)
# Writes Debian's machine-readable copyright file for the whole source tree
# from the MIT licence in LICENSE: the holder from its Copyright line, the
# licence text from "Permission is hereby granted" on.  Debian's name for
# the MIT licence in this form is Expat.
function(cobweave_debian_copyright license destination)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${license}")
  file(READ "${license}" text)
  string(REPLACE "\r" "" text "${text}")
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "${license} has no line \"Copyright (c) YEAR HOLDER\"")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${text}" "Permission is hereby granted" start)
  if(start LESS 0)
    message(FATAL_ERROR "${license} does not hold the MIT licence text")
  endif()
  string(SUBSTRING "${text}" ${start} -1 body)
  string(STRIP "${body}" body)
  # In a field of the copyright file every further line begins with a
  # blank, and an empty line is written as " .".
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  string(CONCAT content
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
    "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
    "Source: ${CPACK_DEBIAN_PACKAGE_HOMEPAGE}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "Comment: This is the licence widely known as the MIT licence.\n"
    "\n"
    "License: Expat\n"
    " ${body}\n")
  cobweave_write_if_changed("${destination}" "${content}")
endfunction()
