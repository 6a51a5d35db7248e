# Writes a manual page from a hand-written roff template and the program's own --help, so the
# lists that change as the program grows (options, commands) are never copied by hand:
#   cmake -DPROGRAM=... -DTEMPLATE=NAME.N.in -DVERSION=... -DOUTPUT=... -P manual_page.cmake
# The template's placeholders, each on a line of its own:
#   @OPTIONS@          one .TP entry for each option line of `PROGRAM --help`
#   @COMMAND_SYNOPSIS@ for a program of commands (`PROGRAM WORD... ARGUMENTS` lines in its
#   @COMMANDS@         --help): a synopsis line, an entry, and the options of each command,
#   @COMMAND_OPTIONS@  which are those of `PROGRAM WORD... --help`
# and @VERSION@ and @DATE@ (SOURCE_DATE_EPOCH, when set, fixes the date) anywhere.
#
# An option line starts, after its indentation, with "-": the option and its argument, then two
# or more spaces and the help, continued on the lines below that are indented further.
cmake_minimum_required(VERSION 3.25)
get_filename_component(program_name "${PROGRAM}" NAME)
string(REPLACE "-" "\\-" roff_name "${program_name}")

function(run_help out)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " words)
    message(FATAL_ERROR "${program_name} ${words} --help failed (${status})")
  endif()
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

# A CMake list of the text's lines. Semicolons and brackets, which lists treat specially, stand
# as control characters until `unescape`.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
function(split_lines text out)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(unescape var)
  string(REPLACE "${semicolon}" ";" text "${${var}}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Text as a roff input line: backslashes printed as such, the dashes of an option name as
# minus signs, and no line read as a request.
function(roff_text text out)
  unescape(text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|[^-A-Za-z0-9])--([a-z])" "\\1\\\\-\\\\-\\2" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "--shot N:FILE", "-h, --help", "[IN2.wav IN3.wav]...": each option bold, each word it takes
# italic; brackets, commas and the dots of repetition roman.
function(roff_words text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX MATCHALL "[^ ]+" words "${text}")
  set(result "")
  foreach(word IN LISTS words)
    string(REGEX MATCH "^(${open}*)(.*[^${close}.,]|)([${close}.,]*)$" parts "${word}")
    set(lead "${CMAKE_MATCH_1}")
    set(core "${CMAKE_MATCH_2}")
    set(tail "${CMAKE_MATCH_3}")
    if(core MATCHES "^-")
      string(REPLACE "-" "\\-" core "${core}")
      set(core "\\fB${core}\\fR")
    elseif(NOT core STREQUAL "")
      set(core "\\fI${core}\\fR")
    endif()
    string(APPEND result " ${lead}${core}${tail}")
  endforeach()
  string(STRIP "${result}" result)
  unescape(result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The .TP entries of the option lines of a --help text.
function(option_entries help out)
  split_lines("${help}" lines)
  set(entries "")
  set(option_indent -1)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^ +" indent "${line}")
    string(LENGTH "${indent}" indent)
    if(line MATCHES "^ +(-[-a-zA-Z][^ ]*( [^ ]+)*)(  +(.*))?$")
      set(left "${CMAKE_MATCH_1}")
      set(help_text "${CMAKE_MATCH_4}")
      roff_words("${left}" left)
      string(APPEND entries ".TP\n${left}\n")
      if(NOT help_text STREQUAL "")
        roff_text("${help_text}" help_text)
        string(APPEND entries "${help_text}\n")
      endif()
      set(option_indent ${indent})
    elseif(option_indent GREATER_EQUAL 0 AND indent GREATER option_indent AND
           line MATCHES "^ +([^ ].*)$")
      set(help_text "${CMAKE_MATCH_1}")
      roff_text("${help_text}" help_text)
      string(APPEND entries "${help_text}\n")
    else()
      set(option_indent -1)
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

string(TIMESTAMP date "%Y-%m-%d" UTC)
file(READ "${TEMPLATE}" page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@DATE@" "${date}" page "${page}")

run_help(help)
if(page MATCHES "@OPTIONS@")
  option_entries("${help}" options)
  string(REPLACE "@OPTIONS@\n" "${options}" page "${page}")
endif()

if(page MATCHES "@COMMANDS@")
  # "  PROGRAM text encode IN.txt OUT.COD" and its description on the lines below.
  split_lines("${help}" lines)
  set(synopsis "")
  set(commands "")
  set(command_options "")
  # Below a command line, the lines indented further describe it; option lines among them
  # (and their continuations) come from the command's own --help instead.
  set(command_indent -1)
  set(option_indent -1)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^ +" indent "${line}")
    string(LENGTH "${indent}" indent)
    if(option_indent GREATER_EQUAL 0 AND indent GREATER option_indent)
      continue()
    endif()
    set(option_indent -1)
    if(line MATCHES "^ +${program_name} (([a-z]+ )*[a-z]+)( (.*))?$")
      set(words "${CMAKE_MATCH_1}")
      set(arguments "${CMAKE_MATCH_4}")
      string(REPLACE " " ";" word_list "${words}")
      run_help(command_help ${word_list})
      option_entries("${command_help}" entries)
      roff_words("${arguments}" arguments)
      set(takes "")
      if(NOT entries STREQUAL "")
        if(NOT arguments MATCHES "OPTION")
          set(takes " [\\fIOPTION\\fR]...")
        endif()
        string(APPEND command_options ".SS ${words}\n${entries}")
      endif()
      string(APPEND synopsis "\\fB${roff_name} ${words}\\fR${takes} ${arguments}\n.br\n")
      string(APPEND commands ".TP\n\\fB${words}\\fR${takes} ${arguments}\n")
      set(command_indent ${indent})
    elseif(command_indent GREATER_EQUAL 0 AND indent GREATER command_indent AND
           line MATCHES "^ +-[-a-zA-Z]")
      set(option_indent ${indent})
    elseif(command_indent GREATER_EQUAL 0 AND indent GREATER command_indent AND
           line MATCHES "^ +([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" text)
      string(APPEND commands "${text}\n")
    else()
      set(command_indent -1)
    endif()
  endforeach()
  if(commands STREQUAL "")
    message(FATAL_ERROR "${program_name} --help lists no commands")
  endif()
  string(REPLACE "@COMMAND_SYNOPSIS@\n" "${synopsis}" page "${page}")
  string(REPLACE "@COMMANDS@\n" "${commands}" page "${page}")
  string(REPLACE "@COMMAND_OPTIONS@\n" "${command_options}" page "${page}")
endif()

if(page MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${TEMPLATE}: unknown placeholder ${CMAKE_MATCH_0}")
endif()
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
