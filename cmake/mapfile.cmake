# Map files beside executables: velmo_add_mapfile(<target>) makes the build
# write <executable without extension>.map next to the target's executable
# after every link. The crash trace reads it to name the functions of a call
# stack. scripts/mkmap builds it from the linker's symbol table (nm) and
# names each symbol's object file from the linker's own map.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELMO_MKMAP ${CMAKE_CURRENT_LIST_DIR}/../scripts/mkmap)

function(velmo_add_mapfile target)
    set(ldmap ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/${target}.ldmap)
    target_link_options(${target} PRIVATE "LINKER:-Map=${ldmap}")
    if(CMAKE_NM)
        set(nm ${CMAKE_NM})
    else()
        set(nm nm)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${VELMO_MKMAP} $<TARGET_FILE:${target}>
                --nm ${nm} --ldmap ${ldmap}
        COMMENT "Map file of ${target}"
        VERBATIM)
endfunction()
