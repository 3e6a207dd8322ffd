# Fails when the core library's link libraries or the shared libraries of an
# executable linked only against it mention QtWidgets.
if(CORE_LIBRARIES MATCHES "Widgets")
    message(FATAL_ERROR "skerrypull_core links ${CORE_LIBRARIES}")
endif()
if(NOT CORE_LIBRARIES MATCHES "Qt6::Core")
    message(FATAL_ERROR "could not read skerrypull_core's link libraries: '${CORE_LIBRARIES}'")
endif()

execute_process(COMMAND ldd ${EXECUTABLE} OUTPUT_VARIABLE shared RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT shared MATCHES "libQt6Core")
    message(FATAL_ERROR "ldd ${EXECUTABLE} failed or shows no QtCore:\n${shared}")
endif()
if(shared MATCHES "libQt6Widgets")
    message(FATAL_ERROR "${EXECUTABLE} loads QtWidgets:\n${shared}")
endif()
message(STATUS "core library is free of QtWidgets")
