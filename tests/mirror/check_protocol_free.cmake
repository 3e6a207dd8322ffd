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

set(forbidden "#include \"ftp/" "FtpClient" "FtpRemote" "QSslSocket" "QTcpSocket")
set(problems "")
foreach(source IN LISTS mirror_sources)
    file(READ ${source} text)
    foreach(pattern IN LISTS forbidden)
        string(FIND "${text}" "${pattern}" at)
        if(NOT at EQUAL -1)
            string(APPEND problems "\n  ${source}: ${pattern}")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "the mirror engine reaches a protocol:${problems}")
endif()
message(STATUS "${count} mirror sources talk to the remote interface only")
