# The compiler and linker flags Debian builds its packages with, from
# dpkg-buildflags with every hardening feature on (stack protector, fortified
# functions, full RELRO with immediate binding, PIE, format checks), for the
# packager's plain configure. Included before any target is made, so that
# every layer and the program get them. The presets' test builds (with
# BUILD_TESTING, sanitizers, -O0 and -Werror) keep their own flags.
if(BUILD_TESTING OR NOT VORENDIL_SANITIZE STREQUAL "")
  set(vorendil_debian_flags_default OFF)
else()
  set(vorendil_debian_flags_default ON)
endif()
option(VORENDIL_DEBIAN_BUILD_FLAGS "Build with dpkg-buildflags (hardening=+all), as Debian packages are"
       ${vorendil_debian_flags_default})

if(VORENDIL_DEBIAN_BUILD_FLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "VORENDIL_DEBIAN_BUILD_FLAGS needs dpkg-buildflags (Debian package dpkg-dev); "
                        "configure with -DVORENDIL_DEBIAN_BUILD_FLAGS=OFF to build without them")
  endif()
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    # Run from the source directory: its -ffile-prefix-map maps the
    # directory it is run in to ".".
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE vorendil_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
  endforeach()
  string(APPEND CMAKE_C_FLAGS " ${vorendil_CPPFLAGS} ${vorendil_CFLAGS}")
  string(APPEND CMAKE_CXX_FLAGS " ${vorendil_CPPFLAGS} ${vorendil_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${vorendil_LDFLAGS}")
  message(STATUS "Debian build flags (hardening=+all): ${vorendil_CPPFLAGS} ${vorendil_CXXFLAGS} ${vorendil_LDFLAGS}")
endif()
