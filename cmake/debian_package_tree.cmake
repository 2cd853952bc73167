# Run by CPack once the package's tree is laid out and before it is packed: the tree as Debian
# keeps it. Manual pages and the changelog compressed with gzip -9n (no name or time stamp inside,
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

file(COPY "${CPACK_KAVRIN_LINTIAN_OVERRIDES}" DESTINATION "${tree}/usr/share/lintian/overrides"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
