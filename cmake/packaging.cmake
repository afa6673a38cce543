# Installation rules and packages.
#
# `cmake --install` puts bin/kelvor and share/man/man1/kelvor.1 under the
# prefix. `cpack` makes kelvor_<version>_<arch>.deb on Linux (binary
# stripped, manual gzipped, copyright and changelog under
# /usr/share/doc/kelvor) and, in a Windows build, kelvor-<version>-win32.zip
# with kelvor.exe, the manual as plain text and the licence. The version is
# the project's; the manual page and the changelog are configured with it.
# Both packages give their files the build stamp's time (build_stamp.cmake),
# so one commit always packs to the same bytes.
#
# Run with -P this file is a small helper of the build itself, so the build
# needs no shell redirection: -DKELVOR_ACTION=gzip (KELVOR_IN -> KELVOR_OUT,
# reproducible) or -DKELVOR_ACTION=render (the manual as plain text).

if(CMAKE_SCRIPT_MODE_FILE)
  if(KELVOR_ACTION STREQUAL "gzip")
    # -n leaves the name and time out of the header: the same page always
    # gives the same bytes.
    execute_process(COMMAND gzip -9 -n -c "${KELVOR_IN}"
                    OUTPUT_FILE "${KELVOR_OUT}" RESULT_VARIABLE result)
  elseif(KELVOR_ACTION STREQUAL "render")
    # Plain ASCII without overstriking or escape sequences, readable in any
    # Windows editor.
    execute_process(COMMAND "${KELVOR_GROFF}" -man -Tascii -ww -P-c -P-b -P-o -P-u "${KELVOR_IN}"
                    OUTPUT_FILE "${KELVOR_OUT}" ERROR_VARIABLE warnings RESULT_VARIABLE result)
    if(warnings)
      message(FATAL_ERROR "groff warns about ${KELVOR_IN}:\n${warnings}")
    endif()
  else()
    message(FATAL_ERROR "unknown KELVOR_ACTION '${KELVOR_ACTION}'")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${KELVOR_ACTION} of ${KELVOR_IN} failed: ${result}")
  endif()
  return()
endif()

include(GNUInstallDirs)

set(kelvor_manual ${PROJECT_BINARY_DIR}/kelvor.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/kelvor.1.in ${kelvor_manual} @ONLY)
# The text rendering is checked in, so a Windows build needs no groff.
set(kelvor_manual_text ${PROJECT_SOURCE_DIR}/docs/kelvor.txt)

find_program(KELVOR_GROFF groff)
if(KELVOR_GROFF)
  # Refreshes docs/kelvor.txt after a change of the manual page.
  add_custom_target(manual-text
    COMMAND ${CMAKE_COMMAND} -DKELVOR_ACTION=render -DKELVOR_GROFF=${KELVOR_GROFF}
            -DKELVOR_IN=${kelvor_manual} -DKELVOR_OUT=${kelvor_manual_text}
            -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Rendering the manual page as docs/kelvor.txt"
    VERBATIM)
endif()

if(NOT WIN32 AND NOT MSVC)
  # The usual hardening of a distribution binary: a read-only GOT and, in
  # optimised builds, the checked variants of the C library's functions.
  target_link_options(kelvor PRIVATE -Wl,-z,relro -Wl,-z,now)
  foreach(target kelvor kelvor_core)
    target_compile_definitions(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME kelvor)
set(CPACK_PACKAGE_VENDOR "Kelvor maintainers")
set(CPACK_PACKAGE_CONTACT "Kelvor maintainers <maintainers@users.noreply.c-seed-938190ff.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite VYK record files in place")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # A flat folder: the program beside its manual, ready to copy.
  install(TARGETS kelvor RUNTIME DESTINATION . COMPONENT program)
  # Windows editors expect CR LF line ends.
  configure_file(${kelvor_manual_text} ${CMAKE_CURRENT_BINARY_DIR}/kelvor.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvor.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION . COMPONENT program)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kelvor-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS kelvor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${kelvor_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)

  # What Debian policy asks of a package, only for the .deb: the manual
  # gzipped in place of the plain one, the copyright and the changelog.
  set(kelvor_deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
  set(kelvor_deb_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvor)
  configure_file(${PROJECT_SOURCE_DIR}/docs/debian/changelog.in ${kelvor_deb_dir}/changelog @ONLY)
  foreach(pair "${kelvor_manual}|kelvor.1.gz"
               "${kelvor_deb_dir}/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${kelvor_deb_dir}/${target}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvor_deb_dir}
      COMMAND ${CMAKE_COMMAND} -DKELVOR_ACTION=gzip -DKELVOR_IN=${source}
              -DKELVOR_OUT=${kelvor_deb_dir}/${target} -P ${CMAKE_CURRENT_LIST_FILE}
      DEPENDS ${source} ${CMAKE_CURRENT_LIST_FILE}
      VERBATIM)
  endforeach()
  add_custom_target(kelvor_debian_files ALL
    DEPENDS ${kelvor_deb_dir}/kelvor.1.gz ${kelvor_deb_dir}/changelog.gz)

  install(FILES ${kelvor_deb_dir}/kelvor.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${kelvor_deb_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/docs/debian/copyright
          DESTINATION ${kelvor_deb_doc} COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  # One package of the program and the Debian files; the plain manual page
  # stays out, its gzipped form is in.
  set(CPACK_COMPONENTS_ALL program debian)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME kelvor)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION text)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"kelvor converts text files in the VYK record format in place. It joins the
lines of each record and writes the record again with breaks of its own: at
a maximum data length, before field markers and around SCCS keywords. It
converts keywords between the SCCS notation %X% and the Ostrane notation
&X&, and it serves as the replace hook of the ZUL version-control system.
.
Every file is converted through a backup that is put back on any failure
or interrupt; the new contents reach the disk before the backup goes, the
file's permissions are kept and read-only files are left alone.")
endif()

# cpack stamps the packaged files, and the archives themselves, with
# SOURCE_DATE_EPOCH; without one from the caller it takes the build's.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_source_date.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT EXISTS "@PROJECT_BINARY_DIR@/source_date_epoch.txt")
    message(FATAL_ERROR "Build the project before packing it")
  endif()
  file(READ "@PROJECT_BINARY_DIR@/source_date_epoch.txt" kelvor_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${kelvor_epoch}")
endif()
]])

include(CPack)
