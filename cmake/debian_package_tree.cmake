# Run by CPack once the package's tree is laid out and before it is packed: the tree as Debian
# keeps it, and the package's dependencies. Manual pages and the changelog compressed with gzip -9n (no name or time stamp inside,
# so the same text gives the same bytes), which man and zless read; the binaries without the
# compilers' version notes (.comment), which nothing reads at run time; and the lintian overrides
# where lintian looks for a package's own.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")

file(GLOB_RECURSE pages "${tree}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+$")
if(NOT pages)
  message(FATAL_ERROR "no manual page under ${tree}")
endif()
file(GLOB changelogs "${tree}/usr/share/doc/*/changelog")
if(NOT changelogs)
  message(FATAL_ERROR "no changelog under ${tree}/usr/share/doc")
endif()
foreach(text IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf "${text}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${text}: ${result}")
  endif()
endforeach()

file(GLOB binaries "${tree}/usr/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_KAVRIN_OBJCOPY}" --remove-section=.comment "${binary}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${binary}: ${result}")
  endif()
endforeach()

# The package's dependencies: what dpkg-shlibdeps finds for the binaries and for the terminfo
# library's calls, in one list. kavrin loads that library by its soname only when it draws on a
# terminal, so the binaries alone do not show it; kavrin_terminfo_calls makes the same calls
# linked. Without dpkg-shlibdeps the package names no dependencies, as CPack's own use of it does.
find_program(shlibdeps dpkg-shlibdeps)
if(shlibdeps)
  set(work "${tree}.shlibdeps")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/debian")
  file(TOUCH "${work}/debian/control")
  set(analysed "")
  foreach(binary IN LISTS binaries CPACK_KAVRIN_TERMINFO_CALLS)
    list(APPEND analysed "-e${binary}")
  endforeach()
  execute_process(COMMAND "${shlibdeps}" -O ${analysed} WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE found ERROR_VARIABLE complaints RESULT_VARIABLE result)
  file(REMOVE_RECURSE "${work}")
  if(NOT result EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps ${analysed}: ${result} ${complaints}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()

file(COPY "${CPACK_KAVRIN_LINTIAN_OVERRIDES}" DESTINATION "${tree}/usr/share/lintian/overrides"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
