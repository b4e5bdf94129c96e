# Fails when an option or argument that PROGRAM's help lists is missing from
# the man page PAGE. HELP_ARGS: a list of argument strings, each split on spaces.
file(READ ${PAGE} page)
# troff writes a hyphen in an option as "\-".
string(REPLACE "\\-" "-" page "${page}")
set(checked 0)
foreach(args IN LISTS HELP_ARGS)
    separate_arguments(args UNIX_COMMAND "${args}")
    execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${args} exited with ${status}")
    endif()
    # Options, upper-case arguments, and the subcommands of a help table.
    string(REGEX MATCHALL "(^|[ ,\n])(--?[A-Za-z0-9][-A-Za-z0-9]*|[A-Z][A-Z]+)|\n  [a-z][-a-z]+ "
           words "${help}")
    foreach(word IN LISTS words)
        string(STRIP "${word}" word)
        string(REGEX REPLACE "^," "" word "${word}")
        # Words of the help's own layout, not of the command line.
        if(word MATCHES "^(OPTIONS|TEXT|REQUIRED|SUBCOMMAND)$")
            continue()
        endif()
        # A whole word: --null must not pass for --null-data.
        if(NOT page MATCHES "(^|[^-A-Za-z0-9])${word}([^-A-Za-z0-9]|$)")
            message(SEND_ERROR "${PAGE} does not mention ${word} from: ${PROGRAM} ${args}")
        endif()
        math(EXPR checked "${checked} + 1")
    endforeach()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no option found in the help of ${PROGRAM}")
endif()
message(STATUS "${checked} options and arguments found in ${PAGE}")
