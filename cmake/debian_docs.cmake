# The two documents every Debian package carries in /usr/share/doc/pelfry:
#   copyright     the licence of LICENSE in Debian's machine-readable format
#                 (copyright-format 1.0; MIT is called "Expat" there);
#   changelog.gz  NEWS.md in Debian's changelog format, which a native
#                 package keeps under this name, compressed with gzip -9n.
#
#   cmake -DLICENSE=... -DNEWS=... -DOUT_DIR=... -DPACKAGE=pelfry
#         -DMAINTAINER="name <address>" -DGZIP=/usr/bin/gzip -P cmake/debian_docs.cmake

# --- copyright
file(STRINGS "${LICENSE}" licence_lines)
set(holder "")
set(body "")
set(blank_pending FALSE)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
  elseif(holder STREQUAL "")
    # The licence's title, above the copyright line.
  elseif(line STREQUAL "")
    if(NOT body STREQUAL "")
      set(blank_pending TRUE)
    endif()
  else()
    if(blank_pending)
      string(APPEND body " .\n")
      set(blank_pending FALSE)
    endif()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
if(holder STREQUAL "" OR body STREQUAL "")
  message(FATAL_ERROR "${LICENSE}: no \"Copyright (c) ...\" line followed by the licence text")
endif()
file(WRITE "${OUT_DIR}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PACKAGE}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  "${body}")

# --- changelog
# NEWS.md: "## VERSION (YYYY-MM-DD)" opens a version; "- " opens an item,
# lines indented by two spaces go on with it, any other text line is an
# item of its own.  Everything above the first version is the preface.

# The day of the week of a date, for the changelog's RFC 5322 time stamp.
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m "${month} - 1")
  list(GET offsets ${m} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR w "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  list(GET days ${w} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(changelog "")
set(trailer "")
set(in_item FALSE)
file(STRINGS "${NEWS}" news_lines)
foreach(line IN LISTS news_lines)
  if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(version "${CMAKE_MATCH_1}")
    set(y "${CMAKE_MATCH_2}")
    # "1MM - 100" strips a leading zero for the arithmetic.
    math(EXPR mo "1${CMAKE_MATCH_3} - 100")
    math(EXPR d "1${CMAKE_MATCH_4} - 100")
    weekday(${y} ${mo} ${d} wd)
    math(EXPR mi "${mo} - 1")
    list(GET month_names ${mi} mname)
    if(d LESS 10)
      set(d "0${d}")
    endif()
    string(APPEND changelog "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${wd}, ${d} ${mname} ${y} 12:00:00 +0000\n\n")
    set(in_item FALSE)
  elseif(trailer STREQUAL "")
    # The preface.
  elseif(line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    set(in_item TRUE)
  elseif(line MATCHES "^  +(.*)$" AND in_item)
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^#")
    message(FATAL_ERROR "${NEWS}: \"${line}\" is no \"## VERSION (YYYY-MM-DD)\" heading")
  elseif(NOT line STREQUAL "")
    string(APPEND changelog "  * ${line}\n")
    set(in_item TRUE)
  endif()
endforeach()
if(trailer STREQUAL "")
  message(FATAL_ERROR "${NEWS}: no \"## VERSION (YYYY-MM-DD)\" heading")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE "${OUT_DIR}/changelog" "${changelog}${trailer}")
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9nkf "${OUT_DIR}/changelog" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${OUT_DIR}/changelog failed")
  endif()
endif()
