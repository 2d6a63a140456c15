# Turns the table of known Infocom releases (a TSV file kept as plain text in
# the tree) into a C++ source, so that the program carries the table and the
# data stays one file that anyone can read and correct.
#
#     cmake -DIN=catalogue/data/infocom-releases.tsv -DOUT=.../infocom_releases.cpp -P embed_releases.cmake
#
# Columns: version, game, release, serial, notes.  Lines starting with '#'
# and the header line are skipped.
cmake_policy(SET CMP0007 NEW)  # empty fields stay in a list
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(rows "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line MATCHES "^version\t")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  # An empty last field (no notes) is dropped by the list; give it back.
  while(count LESS 5)
    list(APPEND fields "")
    math(EXPR count "${count} + 1")
  endwhile()
  list(GET fields 0 version)
  list(GET fields 1 game)
  list(GET fields 2 release)
  list(GET fields 3 serial)
  list(GET fields 4 notes)
  foreach(text game serial notes)
    string(REPLACE "\\" "\\\\" ${text} "${${text}}")
    string(REPLACE "\"" "\\\"" ${text} "${${text}}")
  endforeach()
  string(APPEND rows "    {${version}, ${release}, \"${serial}\", \"${game}\", \"${notes}\"},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from catalogue/data/infocom-releases.tsv by cmake/embed_releases.cmake.\n"
  "#include \"catalogue/releases.h\"\n\n"
  "const InfocomRelease infocom_releases[] = {\n${rows}};\n"
  "const std::size_t infocom_release_count = sizeof infocom_releases / sizeof infocom_releases[0];\n")
# Rewritten only when it changed, so a rebuild does not recompile it.
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)
file(REMOVE "${OUT}.tmp")
