# The stages of the receive path never print and never call the system:
# demod/, hdlc/, dsp/, receive/ and the monitor's log format include no
# console, stream, file or POSIX header.
set(forbidden "<cstdio>" "<stdio.h>" "<iostream>" "<fstream>" "<ostream>" "<unistd.h>"
    "<fcntl.h>" "<termios.h>" "<poll.h>" "<pthread.h>" "<csignal>" "<signal.h>" "<sys/"
    "\"platform/")
set(stages "")
foreach(folder demod hdlc dsp receive)
  file(GLOB files ${SOURCE_DIR}/src/${folder}/*)
  list(APPEND stages ${files})
endforeach()
file(GLOB monitor ${SOURCE_DIR}/src/output/frame_monitor.*)
list(APPEND stages ${monitor})
set(found "")
foreach(f ${stages})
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
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "console or POSIX headers in the receive stages:\n${text}")
endif()
