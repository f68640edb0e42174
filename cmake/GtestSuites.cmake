# Run after a test program is built (yq_add_gtest): lists its tests and writes the CTest file that
# registers one CTest test per GoogleTest suite. Called as
#   cmake -DEXE=<program> -DOUT=<list file> -P GtestSuites.cmake
# The list file sets yq_suites (suites with at least one enabled test), yq_tests (the enabled tests,
# <suite>.<test>, for the suites whose tests run one per process) and yq_disabled (the disabled tests,
# registered one by one as disabled so that CTest counts them).
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXE} --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(disabled)
set(tests)
set(suite "")
set(suite_has_enabled FALSE)
foreach(line IN LISTS lines)
    # A comment after a name gives a typed or value-parameterised test's parameter.
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line STREQUAL "")
        continue()
    endif()
    if(line MATCHES "^  +(.+)$")
        set(test "${CMAKE_MATCH_1}")
        if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
            list(APPEND disabled "${suite}.${test}")
        else()
            list(APPEND tests "${suite}.${test}")
            if(NOT suite_has_enabled)
                list(APPEND suites "${suite}")
                set(suite_has_enabled TRUE)
            endif()
        endif()
    elseif(line MATCHES "^(.+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
        set(suite_has_enabled FALSE)
    endif()
endforeach()
file(WRITE "${OUT}.new"
    "set(yq_suites [==[${suites}]==])\nset(yq_tests [==[${tests}]==])\nset(yq_disabled [==[${disabled}]==])\n")
file(RENAME "${OUT}.new" "${OUT}")
