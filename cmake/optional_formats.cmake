# optional_formats.cmake - the measured-data readers that need a library of
# their own: MATLAB files through libmatio, sound files through libsndfile.
#
# Included after the readers' wing, forcepsd_input, is declared.  Each
# library found is linked into forcepsd_input with its compile definition
# (FORCEPSD_WITH_MATIO, FORCEPSD_WITH_SNDFILE), public so that the tests and
# benchmarks see it too.
# Without a library the build goes on and its reader says, when given such a
# file, which package it needs.  -DFORCEPSD_MATIO=OFF / -DFORCEPSD_SNDFILE=OFF
# build without a library even where it is installed.
option(FORCEPSD_MATIO "Read MATLAB files when libmatio is installed" ON)
option(FORCEPSD_SNDFILE "Read sound files when libsndfile is installed" ON)

find_package(PkgConfig QUIET)

# Links the library of pkg-config module `module` (header `header`, library
# `library` when pkg-config or its module is missing) into forcepsd_input with
# the compile definition `definition`; otherwise says what the build lacks.
#   option_name  the ON/OFF option that asks for it
#   formats      what it reads, for the messages
#   package      the Debian package that brings it
function(forcepsd_optional_library option_name module header library definition formats package)
  set(found OFF)
  if(${option_name})
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(FORCEPSD_${module}_PC QUIET IMPORTED_TARGET ${module})
    endif()
    if(FORCEPSD_${module}_PC_FOUND AND TARGET PkgConfig::FORCEPSD_${module}_PC)
      target_link_libraries(forcepsd_input PUBLIC PkgConfig::FORCEPSD_${module}_PC)
      set(found ON)
    else()
      find_path(FORCEPSD_${module}_INCLUDE_DIR ${header})
      find_library(FORCEPSD_${module}_LIBRARY ${library})
      if(FORCEPSD_${module}_INCLUDE_DIR AND FORCEPSD_${module}_LIBRARY)
        target_include_directories(forcepsd_input PUBLIC ${FORCEPSD_${module}_INCLUDE_DIR})
        target_link_libraries(forcepsd_input PUBLIC ${FORCEPSD_${module}_LIBRARY})
        set(found ON)
      endif()
    endif()
  endif()
  if(found)
    target_compile_definitions(forcepsd_input PUBLIC ${definition})
  elseif(${option_name})
    message(STATUS "${library} not found: built without ${formats} (to read them: apt-get install ${package})")
  else()
    message(STATUS "${option_name}=OFF: built without ${formats}")
  endif()
endfunction()

# libmatio: pkg-config's module brings HDF5 for v7.3 along; libsndfile's
# shared library brings its codecs along.  Without pkg-config the header and
# library found directly are enough for both.
forcepsd_optional_library(FORCEPSD_MATIO matio matio.h matio FORCEPSD_WITH_MATIO
                          "MATLAB files (.mat v5, v7, v7.3)" libmatio-dev)
forcepsd_optional_library(FORCEPSD_SNDFILE sndfile sndfile.h sndfile FORCEPSD_WITH_SNDFILE
                          "sound files (WAV, RF64, W64, FLAC, Ogg, AIFF, AU, CAF)" libsndfile1-dev)
