# optional_resampler.cmake - libsamplerate, the band-limited resampler of
# --oversample.
#
# Included after the readers' wing, forcepsd_input, is declared: the
# resampler prepares histories there.  When found it is linked into
# forcepsd_input with the public compile definition FORCEPSD_WITH_SAMPLERATE.
# Without it the build goes on; --oversample 1 (the default) runs as always
# and a larger factor is refused with a message naming the package.
# -DFORCEPSD_SAMPLERATE=OFF builds without it even where it is installed.
option(FORCEPSD_SAMPLERATE "Resample histories for --oversample when libsamplerate is installed" ON)

find_package(PkgConfig QUIET)
set(FORCEPSD_SAMPLERATE_FOUND OFF)
if(FORCEPSD_SAMPLERATE)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FORCEPSD_samplerate_PC QUIET IMPORTED_TARGET samplerate)
  endif()
  if(FORCEPSD_samplerate_PC_FOUND AND TARGET PkgConfig::FORCEPSD_samplerate_PC)
    target_link_libraries(forcepsd_input PUBLIC PkgConfig::FORCEPSD_samplerate_PC)
    set(FORCEPSD_SAMPLERATE_FOUND ON)
  else()
    find_path(FORCEPSD_samplerate_INCLUDE_DIR samplerate.h)
    find_library(FORCEPSD_samplerate_LIBRARY samplerate)
    if(FORCEPSD_samplerate_INCLUDE_DIR AND FORCEPSD_samplerate_LIBRARY)
      target_include_directories(forcepsd_input PUBLIC ${FORCEPSD_samplerate_INCLUDE_DIR})
      target_link_libraries(forcepsd_input PUBLIC ${FORCEPSD_samplerate_LIBRARY})
      set(FORCEPSD_SAMPLERATE_FOUND ON)
    endif()
  endif()
endif()
if(FORCEPSD_SAMPLERATE_FOUND)
  target_compile_definitions(forcepsd_input PUBLIC FORCEPSD_WITH_SAMPLERATE)
elseif(FORCEPSD_SAMPLERATE)
  message(STATUS "libsamplerate not found: built without --oversample above 1 "
                 "(to get it: apt-get install libsamplerate0-dev)")
else()
  message(STATUS "FORCEPSD_SAMPLERATE=OFF: built without --oversample above 1")
endif()
