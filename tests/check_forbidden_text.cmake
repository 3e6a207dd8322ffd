# fail_on_forbidden_text(<what> <sources...> PATTERNS <patterns...>): fails with
# "<what>:" and every source and pattern found in it, for the checks that keep
# a layer from reaching what it must not.
function(fail_on_forbidden_text what)
    cmake_parse_arguments(ARG "" "" "PATTERNS" ${ARGN})
    set(problems "")
    foreach(source IN LISTS ARG_UNPARSED_ARGUMENTS)
        file(READ ${source} text)
        foreach(pattern IN LISTS ARG_PATTERNS)
            string(FIND "${text}" "${pattern}" at)
            if(NOT at EQUAL -1)
                string(APPEND problems "\n  ${source}: ${pattern}")
            endif()
        endforeach()
    endforeach()
    if(problems)
        message(FATAL_ERROR "${what}:${problems}")
    endif()
endfunction()
