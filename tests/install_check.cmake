# Installs the build into a scratch prefix and uses it as a user would: the files in their
# places, the launcher's answers, a working folder seeded from the installed files (not from
# the source tree), and a manual page that renders without warnings.
# cmake -DBUILD_DIR=... -DSCRATCH=... -P install_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/usr)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

include(GNUInstallDirs)
set(share ${prefix}/${CMAKE_INSTALL_DATADIR}/korvu)
foreach(f ${CMAKE_INSTALL_BINDIR}/korvu ${CMAKE_INSTALL_BINDIR}/korvu-ext ${CMAKE_INSTALL_BINDIR}/korvu-real
          ${CMAKE_INSTALL_DATADIR}/korvu/READ_ME.TXT ${CMAKE_INSTALL_DATADIR}/korvu/KORVU.DEF
          ${CMAKE_INSTALL_DATADIR}/korvu/DATFILES/HPFILTER.DAT
          ${CMAKE_INSTALL_DATADIR}/doc/korvu/copyright ${CMAKE_INSTALL_DATADIR}/doc/korvu/changelog.gz)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Every program on PATH has its page.
foreach(page korvu korvu-ext korvu-real)
  file(GLOB man ${prefix}/${CMAKE_INSTALL_MANDIR}/man1/${page}.1*)
  if(NOT man)
    message(FATAL_ERROR "not installed: the manual page ${page}.1")
  endif()
endforeach()
# The Python package, when built, imports from the installed tree alone.
if(EXISTS ${BUILD_DIR}/python/korvu/__init__.py)
  file(GLOB pydir ${prefix}/lib/python3*/dist-packages/korvu)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH /usr/bin/python3 -c
    "import sys; sys.path.insert(0, sys.argv[1]); import korvu; print(korvu.__file__)" ${pydir}/..
    OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT pydir OR NOT rc EQUAL 0 OR NOT out MATCHES "^${prefix}/")
    message(FATAL_ERROR "the installed Python package: '${pydir}', status ${rc}, '${out}' ${err}")
  endif()
endif()

# The full-screen programs answer --help without a terminal.
foreach(b korvu-ext korvu-real)
  execute_process(COMMAND ${prefix}/${CMAKE_INSTALL_BINDIR}/${b} --help OUTPUT_VARIABLE out RESULT_VARIABLE rc
    INPUT_FILE /dev/null)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^Usage: ${b}")
    message(FATAL_ERROR "${b} --help: status ${rc}, '${out}'")
  endif()
endforeach()

set(korvu ${prefix}/${CMAKE_INSTALL_BINDIR}/korvu)
execute_process(COMMAND ${korvu} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^korvu [0-9]")
  message(FATAL_ERROR "korvu --version: status ${rc}, '${out}'")
endif()

# A mark in the installed help file shows which seed the working folder came from. The
# program itself then refuses to start without a terminal; that is not this test's business.
file(APPEND ${share}/READ_ME.TXT "installed copy\r\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env KORVU_WORK_DIR=${SCRATCH}/work ${korvu} --real
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
file(READ ${SCRATCH}/work/READ_ME.TXT help)
if(NOT help MATCHES "installed copy")
  message(FATAL_ERROR "the working folder was not seeded from ${share}")
endif()
if(NOT EXISTS ${SCRATCH}/work/DATFILES/HPFILTER.DAT)
  message(FATAL_ERROR "the working folder has no example circuit")
endif()

find_program(GROFF groff)
if(GROFF)
  list(GET man 0 page)
  if(page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -dc ${page} OUTPUT_FILE ${SCRATCH}/korvu.1)
    set(page ${SCRATCH}/korvu.1)
  endif()
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page} ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR warnings)
    message(FATAL_ERROR "the manual page does not render cleanly:\n${warnings}")
  endif()
endif()
file(REMOVE_RECURSE ${SCRATCH})
