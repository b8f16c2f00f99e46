# optional_formats.cmake - the measured-data readers that need a library of
# their own: MATLAB files through libmatio, sound files through libsndfile.
#
# Included right after forcepsd_core is declared.  Each library found is
# linked into forcepsd_core with its compile definition (FORCEPSD_WITH_MATIO,
# FORCEPSD_WITH_SNDFILE), public so that the tests and benchmarks see it too.
# Without a library the build goes on and its reader says, when given such a
# file, which package it needs.  -DFORCEPSD_MATIO=OFF / -DFORCEPSD_SNDFILE=OFF
# build without a library even where it is installed.
option(FORCEPSD_MATIO "Read MATLAB files when libmatio is installed" ON)
option(FORCEPSD_SNDFILE "Read sound files when libsndfile is installed" ON)

find_package(PkgConfig QUIET)

# libmatio: pkg-config's module brings HDF5 for v7.3 along; without
# pkg-config the header and library are looked for directly.
set(FORCEPSD_MATIO_FOUND OFF)
if(FORCEPSD_MATIO)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FORCEPSD_MATIO_PC QUIET IMPORTED_TARGET matio)
  endif()
  if(FORCEPSD_MATIO_PC_FOUND)
    target_link_libraries(forcepsd_core PUBLIC PkgConfig::FORCEPSD_MATIO_PC)
    set(FORCEPSD_MATIO_FOUND ON)
  else()
    find_path(FORCEPSD_MATIO_INCLUDE_DIR matio.h)
    find_library(FORCEPSD_MATIO_LIBRARY matio)
    if(FORCEPSD_MATIO_INCLUDE_DIR AND FORCEPSD_MATIO_LIBRARY)
      target_include_directories(forcepsd_core PUBLIC ${FORCEPSD_MATIO_INCLUDE_DIR})
      target_link_libraries(forcepsd_core PUBLIC ${FORCEPSD_MATIO_LIBRARY})
      set(FORCEPSD_MATIO_FOUND ON)
    endif()
  endif()
endif()
if(FORCEPSD_MATIO_FOUND)
  target_compile_definitions(forcepsd_core PUBLIC FORCEPSD_WITH_MATIO)
elseif(FORCEPSD_MATIO)
  message(STATUS "libmatio not found: built without MATLAB files (.mat v5, v7, v7.3) "
                 "(to read them: apt-get install libmatio-dev)")
else()
  message(STATUS "FORCEPSD_MATIO=OFF: built without MATLAB files (.mat v5, v7, v7.3)")
endif()

# libsndfile: the shared library brings its codecs along, so without
# pkg-config the header and library found directly are enough.
set(FORCEPSD_SNDFILE_FOUND OFF)
if(FORCEPSD_SNDFILE)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FORCEPSD_SNDFILE_PC QUIET IMPORTED_TARGET sndfile)
  endif()
  if(FORCEPSD_SNDFILE_PC_FOUND)
    target_link_libraries(forcepsd_core PUBLIC PkgConfig::FORCEPSD_SNDFILE_PC)
    set(FORCEPSD_SNDFILE_FOUND ON)
  else()
    find_path(FORCEPSD_SNDFILE_INCLUDE_DIR sndfile.h)
    find_library(FORCEPSD_SNDFILE_LIBRARY sndfile)
    if(FORCEPSD_SNDFILE_INCLUDE_DIR AND FORCEPSD_SNDFILE_LIBRARY)
      target_include_directories(forcepsd_core PUBLIC ${FORCEPSD_SNDFILE_INCLUDE_DIR})
      target_link_libraries(forcepsd_core PUBLIC ${FORCEPSD_SNDFILE_LIBRARY})
      set(FORCEPSD_SNDFILE_FOUND ON)
    endif()
  endif()
endif()
if(FORCEPSD_SNDFILE_FOUND)
  target_compile_definitions(forcepsd_core PUBLIC FORCEPSD_WITH_SNDFILE)
endif()
if(NOT FORCEPSD_SNDFILE_FOUND)
  if(FORCEPSD_SNDFILE)
    message(STATUS "libsndfile not found: built without sound files (WAV, RF64, W64, FLAC, Ogg, "
                   "AIFF, AU, CAF) (to read them: apt-get install libsndfile1-dev)")
  else()
    message(STATUS "FORCEPSD_SNDFILE=OFF: built without sound files (WAV, RF64, W64, FLAC, Ogg, "
                   "AIFF, AU, CAF)")
  endif()
endif()
