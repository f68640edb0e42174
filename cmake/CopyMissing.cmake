# cmake -DSOURCE=<folder> -DTARGET=<folder> -P CopyMissing.cmake
# Copies every file of SOURCE to the same place under TARGET unless a file is already there, so that
# files edited under TARGET are never overwritten.
file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(f IN LISTS files)
    if(NOT EXISTS "${TARGET}/${f}")
        get_filename_component(dir "${TARGET}/${f}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY "${SOURCE}/${f}" DESTINATION "${dir}")
    endif()
endforeach()
