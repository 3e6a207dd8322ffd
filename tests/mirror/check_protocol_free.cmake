# Fails when the mirror engine reaches a protocol: the walk, the pool and the
# decisions talk to RemoteSession only. Only the session factory knows which
# protocols there are, and the runner program is a front end of its own.
file(GLOB mirror_sources ${SOURCE_DIR}/src/mirror/*.cpp ${SOURCE_DIR}/src/mirror/*.h
    ${SOURCE_DIR}/src/remote/*.cpp ${SOURCE_DIR}/src/remote/*.h)
list(FILTER mirror_sources EXCLUDE REGEX "/sessionfactory\\.cpp$")
list(LENGTH mirror_sources count)
if(count LESS 10)
    message(FATAL_ERROR "found only ${count} mirror sources under ${SOURCE_DIR}/src")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../check_forbidden_text.cmake)
set(forbidden "#include \"ftp/" "FtpClient" "FtpRemote" "QSslSocket" "QTcpSocket")
fail_on_forbidden_text("the mirror engine reaches a protocol" ${mirror_sources} PATTERNS ${forbidden})
message(STATUS "${count} mirror sources talk to the remote interface only")
