# Generates the files that the program writes about itself and that are installed beside it: the
# bash, zsh and fish completion scripts and one manual page per available command (compressed
# as Debian's man-db expects). Run at build time with -DTALVO=<the built talvo> -DOUT=<folder>.
file(REMOVE_RECURSE "${OUT}/man1" "${OUT}/completions")
file(MAKE_DIRECTORY "${OUT}/man1" "${OUT}/completions")

# The pages show the --config default as the program computes it from the home folder; with
# HOME set to "~" (and no TALVO_CONFIG) they read "~/.talvo/config.yaml" rather than the
# builder's own home.
set(ENV{HOME} "~")
unset(ENV{TALVO_CONFIG})
execute_process(COMMAND "${TALVO}" --gen-man "${OUT}/man1" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "talvo --gen-man failed (${rc}): ${err}")
endif()
file(GLOB pages "${OUT}/man1/*.1")
find_program(GZIP gzip REQUIRED)
# -n: no name or time stamp in the header, so the same page gives the same bytes.
execute_process(COMMAND "${GZIP}" -9nf ${pages} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the manual pages failed (${rc})")
endif()

foreach(shell bash zsh fish)
  execute_process(COMMAND "${TALVO}" completion ${shell}
                  OUTPUT_FILE "${OUT}/completions/talvo.${shell}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "talvo completion ${shell} failed (${rc})")
  endif()
endforeach()
file(TOUCH "${OUT}/shell_files.stamp")
