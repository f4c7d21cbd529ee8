# The stages of the receive path never print and never call the system:
# demod/, hdlc/ and monitor/ include no console, stream, file or POSIX header.
set(forbidden "<cstdio>" "<stdio.h>" "<iostream>" "<fstream>" "<ostream>" "<unistd.h>"
    "<fcntl.h>" "<termios.h>" "<poll.h>" "<pthread.h>" "<csignal>" "<signal.h>" "<sys/"
    "\"platform/")
set(found "")
foreach(folder demod hdlc monitor)
  file(GLOB files ${SOURCE_DIR}/src/${folder}/*)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      foreach(bad ${forbidden})
        string(FIND "${line}" "${bad}" at)
        if(NOT at EQUAL -1)
          list(APPEND found "${f}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "console or POSIX headers in the receive stages:\n${text}")
endif()
