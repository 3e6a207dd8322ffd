# Fails when the window, the dialogs or the panel reach past the run engine:
# the mirror engine, the remote interface and the protocols are the engine's
# alone (the views take the engine's and the model's values), and the window
# neither queues nor schedules runs itself.
file(GLOB_RECURSE gui_sources ${SOURCE_DIR}/src/app/*.cpp ${SOURCE_DIR}/src/app/*.h
    ${SOURCE_DIR}/src/dialogs/*.cpp ${SOURCE_DIR}/src/dialogs/*.h
    ${SOURCE_DIR}/src/panel/*.cpp ${SOURCE_DIR}/src/panel/*.h)
list(LENGTH gui_sources count)
if(count LESS 10)
    message(FATAL_ERROR "found only ${count} window sources under ${SOURCE_DIR}/src")
endif()

set(forbidden
    "#include \"mirror/"
    "#include \"ftp/"
    "#include \"remote/"
    "#include <mirror/"
    "#include <ftp/"
    "#include <remote/"
    "FtpClient"
    "MirrorWorker")
# The job dialog may show when a schedule fires; only the window may not act on it.
set(forbidden_in_window "nextRunTime(" "validateJob(" "QTimer *tick")
set(problems "")
foreach(source IN LISTS gui_sources)
    file(READ ${source} text)
    set(patterns ${forbidden})
    if(source MATCHES "/src/app/")
        list(APPEND patterns ${forbidden_in_window})
    endif()
    foreach(pattern IN LISTS patterns)
        string(FIND "${text}" "${pattern}" at)
        if(NOT at EQUAL -1)
            string(APPEND problems "\n  ${source}: ${pattern}")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "the window reaches past the run engine:${problems}")
endif()
message(STATUS "${count} window sources use the run engine only")
