# Writes a manual page with the project's version in its footer (the third
# argument of its .TH line, "NAME VERSION"), and beside it a copy compressed
# with gzip -9n (the best compression, no name or time stamp in the header,
# so the same page always gives the same bytes), as Debian keeps its pages.
#
#   cmake -DIN=docs/pelfry.1 -DOUT=man/pelfry.1 -DNAME=pelfry -DVERSION=1.3
#         [-DGZIP=/usr/bin/gzip] -P cmake/manpage.cmake

file(READ "${IN}" text)
set(th "^(\\.TH [^\n\"]* \"[^\"\n]*\" \"${NAME}) [^\"\n]*\"")
if(NOT text MATCHES "${th}")
  message(FATAL_ERROR "${IN}: no .TH line with \"${NAME} VERSION\" in its first line")
endif()
string(REGEX REPLACE "${th}" "\\1 ${VERSION}\"" text "${text}")
file(WRITE "${OUT}" "${text}")
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9nkf "${OUT}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${OUT} failed")
  endif()
endif()
