# Writes the page with what it needs for its first paint put in: the style
# sheet where it says /*page.css*/ and the first screen's picture where it
# says /*first-screen*/null. Nothing the page shows first then waits for a
# second request.
# Usage: cmake -DPAGE=<index.html> -DSTYLE=<page.css> -DPICTURE=<first_screen.json>
#              -DOUTPUT=<file> -P put_into_page.cmake
cmake_policy(VERSION 3.25)
file(READ ${PAGE} page)
foreach(pair "/*page.css*/;STYLE" "/*first-screen*/null;PICTURE")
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
