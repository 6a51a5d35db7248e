# Writes a manual page from a program's --help: the usage lines become the synopsis and the
# rest the description, so the page says what --help says.
# cmake -DPROGRAM=... -DNAME=... -DSECTION=... -DSUMMARY=... -DVERSION=... -DOUTPUT=... -P
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()
# roff: backslashes doubled, lines starting with a dot or quote protected.
string(REPLACE "\\" "\\\\" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX MATCH "^[^\n]*(\n[ ]+[^\n]*)*" usage "${help}")
string(LENGTH "${usage}" usage_length)
string(SUBSTRING "${help}" ${usage_length} -1 rest)
string(REGEX REPLACE "^\n+" "" rest "${rest}")
string(REGEX REPLACE "(^|\n)usage: " "\\1" usage "${usage}")
string(REGEX REPLACE "\n[ ]+" "\n" usage "${usage}")
string(TOUPPER "${NAME}" title)
file(WRITE ${OUTPUT}.tmp
".TH ${title} ${SECTION} \"\" \"${NAME} ${VERSION}\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH SYNOPSIS
.nf
${usage}
.fi
.SH DESCRIPTION
.nf
${rest}.fi
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
