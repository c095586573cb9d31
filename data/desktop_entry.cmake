# Writes and installs the desktop entry (run by `cmake --install`). In: APP_ID, APP_NAME, ENTRY_IN,
# ENTRY_OUT, PROGRAM (the installed program's full path), ENTRY_DIR.
get_filename_component(PROGRAM "${PROGRAM}" ABSOLUTE)
if(PROGRAM MATCHES "[\r\n]")
  message(FATAL_ERROR "The install prefix holds a line break; a desktop entry cannot name such a path.")
endif()
# A path with a character the Exec key reserves is quoted; inside the quotes \ " ` $ are escaped,
# and the key's value escapes each backslash once more. A per cent sign is doubled everywhere.
set(EXEC "${PROGRAM}")
string(REPLACE "%" "%%" EXEC "${EXEC}")
if(EXEC MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\\\\\" EXEC "${EXEC}")
  string(REPLACE "\"" "\\\\\"" EXEC "${EXEC}")
  string(REPLACE "`" "\\\\`" EXEC "${EXEC}")
  string(REPLACE "$" "\\\\$" EXEC "${EXEC}")
  set(EXEC "\"${EXEC}\"")
endif()
configure_file("${ENTRY_IN}" "${ENTRY_OUT}" @ONLY)
file(INSTALL DESTINATION "${ENTRY_DIR}" TYPE FILE FILES "${ENTRY_OUT}")
