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

include(${CMAKE_CURRENT_LIST_DIR}/../check_forbidden_text.cmake)
set(forbidden "QEventLoop" "processEvents" "QDBus::BlockWithGui")
fail_on_forbidden_text("nested event processing in the model or the engine" ${sources} PATTERNS ${forbidden})
message(STATUS "${count} model and engine sources wait for nothing")
