# The event log's message table, compiled into a Windows program: windmc
# turns the .mc file into a resource script and its binary table, windres
# turns those into an object file that is linked in.
function(velmo_add_message_table target mcfile)
    get_filename_component(name ${mcfile} NAME_WE)
    set(dir ${CMAKE_BINARY_DIR}/messagetable)
    set(object ${dir}/${name}.res.o)
    string(REGEX REPLACE "windres$" "windmc" windmc "${CMAKE_RC_COMPILER}")
    add_custom_command(
        OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${windmc} -h ${dir} -r ${dir} ${mcfile}
        COMMAND ${CMAKE_RC_COMPILER} -I ${dir} -i ${dir}/${name}.rc -o ${object}
        DEPENDS ${mcfile}
        COMMENT "Message table ${name}"
        VERBATIM)
    target_sources(${target} PRIVATE ${object})
endfunction()
