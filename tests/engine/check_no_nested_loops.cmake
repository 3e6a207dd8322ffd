# Fails when the model or the engine handles events inside a call: a nested
# event loop lets the program re-enter code that is half-way through a load,
# a save or a change of the job list, and freezes whoever waits. They wait
# for nothing: answers come back as signals.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/model/*.cpp ${SOURCE_DIR}/src/model/*.h
    ${SOURCE_DIR}/src/engine/*.cpp ${SOURCE_DIR}/src/engine/*.h)
list(LENGTH sources count)
if(count LESS 20)
    message(FATAL_ERROR "found only ${count} model and engine sources under ${SOURCE_DIR}/src")
endif()

set(forbidden "QEventLoop" "processEvents" "QDBus::BlockWithGui")
set(problems "")
foreach(source IN LISTS sources)
    file(READ ${source} text)
    foreach(pattern IN LISTS forbidden)
        string(FIND "${text}" "${pattern}" at)
        if(NOT at EQUAL -1)
            string(APPEND problems "\n  ${source}: ${pattern}")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "nested event processing in the model or the engine:${problems}")
endif()
message(STATUS "${count} model and engine sources wait for nothing")
