# Writes the page with its style sheet, its first screen's picture and its
# script put in where it says /*page.css*/, /*first-screen*/null and
# /*page.js*/. Nothing the page shows first waits for a second request, and
# the page takes keys from the moment it shows the first screen.
# Usage: cmake -DPAGE=<index.html> -DSTYLE=<page.css> -DPICTURE=<first_screen.json>
#              -DSCRIPT=<page.js> -DOUTPUT=<file> -P put_into_page.cmake
cmake_policy(VERSION 3.25)
file(READ ${PAGE} page)
foreach(pair "/*page.css*/;STYLE" "/*first-screen*/null;PICTURE" "/*page.js*/;SCRIPT")
  list(GET pair 0 marker)
  list(GET pair 1 variable)
  string(FIND "${page}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no place for ${${variable}}")
  endif()
  file(READ ${${variable}} content)
  string(STRIP "${content}" content)
  string(REPLACE "${marker}" "${content}" page "${page}")
endforeach()
file(WRITE ${OUTPUT} "${page}")
