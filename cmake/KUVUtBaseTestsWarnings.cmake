# kuvutbasetests_set_warnings(<target>): this project's warning flags, kept PRIVATE so that
# they never reach the users of the library.
function(kuvutbasetests_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KUVUTBASETESTS_WARNINGS_AS_ERRORS}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
            $<$<BOOL:${KUVUTBASETESTS_WARNINGS_AS_ERRORS}>:-Werror>)
    endif()
endfunction()
