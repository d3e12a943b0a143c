# The build-time generators of the web build (the glyph tables, the icon,
# the page's first screen) run on the machine that builds, so they are built
# for it: a native build
# of this project configured with VORENDIL_HOST_TOOLS_ONLY, in <build>/host,
# with the host's compilers. The targets below name the programs.
include(ExternalProject)
set(VORENDIL_HOST_DIR ${PROJECT_BINARY_DIR}/host)
set(VORENDIL_HOST_FONTGEN ${VORENDIL_HOST_DIR}/src/screen/vorendil_fontgen)
set(VORENDIL_HOST_ICONGEN ${VORENDIL_HOST_DIR}/tools/icongen/vorendil_icongen)
set(VORENDIL_HOST_FIRSTSCREEN ${VORENDIL_HOST_DIR}/tools/firstscreen/vorendil_firstscreen)
ExternalProject_Add(vorendil_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${VORENDIL_HOST_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DVORENDIL_HOST_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${VORENDIL_HOST_DIR} --target vorendil_fontgen vorendil_icongen
    vorendil_firstscreen
  INSTALL_COMMAND ""
  # The generators' sources are this project's: let the host build decide
  # what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${VORENDIL_HOST_FONTGEN} ${VORENDIL_HOST_ICONGEN} ${VORENDIL_HOST_FIRSTSCREEN})
