# tolvex_embed(<output.cpp> <symbol> <namespace> [TEXT] <input>...)
# Generates a source file defining `namespace <namespace> { extern const std::string_view <symbol>; }`
# holding the bytes of the inputs, concatenated, at build time.
function(tolvex_embed output symbol namespace)
    set(inputs ${ARGN})
    set(flags)
    list(FIND inputs TEXT text_at)
    if(NOT text_at EQUAL -1)
        list(REMOVE_AT inputs ${text_at})
        set(flags --text)
    endif()
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/embed.py
                --output ${output} --symbol ${symbol} --namespace ${namespace} ${flags} ${inputs}
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/embed.py ${inputs}
        COMMENT "Embedding ${symbol}"
        VERBATIM)
endfunction()

# tolvex_brotli(<input> <output.br> <comment>)
# Compresses a front-end file at build time; the shell decompresses it when it serves it.
function(tolvex_brotli input output comment)
    find_program(TOLVEX_BROTLI brotli REQUIRED)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${TOLVEX_BROTLI} --quality=11 --force --output=${output} ${input}
        DEPENDS ${input}
        COMMENT "${comment}"
        VERBATIM)
endfunction()
