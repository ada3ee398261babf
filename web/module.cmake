# The page's module script: the two programs' scripts with their .wasm name taken out must be the
# same, or the page could not run both from one. Their .wasm files go beside it.
foreach(bits 32 24)
    file(READ ${PROGRAMS}/intro${bits}.js glue)
    string(REPLACE "\"intro${bits}.wasm\"" "\"intro.wasm\"" neutral "${glue}")
    if(neutral STREQUAL glue)
        message(FATAL_ERROR "intro${bits}.js does not name intro${bits}.wasm")
    endif()
    if(DEFINED first AND NOT neutral STREQUAL first)
        message(FATAL_ERROR "the module scripts of intro32 and intro24 differ beyond their .wasm name")
    endif()
    set(first "${neutral}")
    file(COPY_FILE ${PROGRAMS}/intro${bits}.wasm ${PAGE}/intro${bits}.wasm ONLY_IF_DIFFERENT)
    # Left by builds from before the page had one module script.
    file(REMOVE ${PAGE}/intro${bits}.js)
endforeach()
file(WRITE ${PAGE}/module.js.new "${first}")
file(COPY_FILE ${PAGE}/module.js.new ${PAGE}/module.js ONLY_IF_DIFFERENT)
file(REMOVE ${PAGE}/module.js.new)
