# Writes the page with the first screen's picture put in where the page says
# /*first-screen*/null.
# Usage: cmake -DPAGE=<index.html> -DPICTURE=<first_screen.json> -DOUTPUT=<file> -P put_first_screen.cmake
cmake_policy(VERSION 3.25)
file(READ ${PAGE} page)
file(READ ${PICTURE} picture)
string(FIND "${page}" "/*first-screen*/null" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no place for the first screen")
endif()
string(REPLACE "/*first-screen*/null" "${picture}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
