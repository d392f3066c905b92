# The one-way layers of the native half, checked on the sources: the bottom
# (src/base, src/net) and the mail core (src/mail without its command face)
# include neither the shell nor the composition root; imap/ does not reach
# up into routes/, mime/ not into smtp/, smtp/ not into routes/ or the face;
# the importers' readers (src/import, src/emclient, src/thunderbird) include
# no shell and not each other; and nothing outside src/lib includes lib/. Run by ctest:
#   cmake -DSOURCE_DIR=<repository> -P tests/structure/native_layers.cmake
set(failures "")
function(forbid glob pattern why)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${glob}")
  foreach(f IN LISTS files)
    if(f MATCHES "/src/mail/commands\\.(h|cpp)$" AND NOT why STREQUAL "lib")
      continue()
    endif()
    file(STRINGS "${f}" hits REGEX "${pattern}")
    foreach(h IN LISTS hits)
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      list(APPEND failures "${rel}: ${h} (${why})")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(area base net mail)
  forbid("src/${area}/*" "#include \"(shell|lib)/" "the ${area} layer knows no shell")
endforeach()
# The importers' readers answer values or refusals and know no shell; the two
# readers share only import/, never each other.
foreach(area import emclient thunderbird)
  forbid("src/${area}/*" "#include \"(shell|lib|mail|ews|attachments)/" "the importers' readers know no shell")
endforeach()
forbid("src/import/*" "#include \"(emclient|thunderbird)/" "import/ is below both readers")
forbid("src/emclient/*" "#include \"thunderbird/" "the readers share only import/")
forbid("src/thunderbird/*" "#include \"emclient/" "the readers share only import/")
foreach(area attachments ews shell snip)
  forbid("src/${area}/*" "#include \"lib/" "lib")
endforeach()
forbid("src/mail/imap/*" "#include \"mail/(routes|smtp)/|#include \"mail/commands" "imap/ is below the routes")
forbid("src/mail/mime/*" "#include \"mail/(routes|smtp)/|#include \"mail/commands" "mime/ is below smtp/ and the routes")
forbid("src/mail/smtp/*" "#include \"mail/routes/|#include \"mail/commands" "smtp/ is below the routes")
forbid("src/mail/routes/*" "#include \"mail/commands" "the routes are below the command face")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
