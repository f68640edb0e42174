# Build conventions shared by every deliverable: output layout, warnings, sanitizers, and the helper
# functions that create hosts, module libraries, test executables and benchmarks.

include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(YQ_CCACHE ccache)
if(YQ_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${YQ_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${YQ_CCACHE})
endif()

# Sanitizers: YQ_SANITIZE=address (address + undefined behaviour) or thread.
set(YQ_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
if(YQ_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(YQ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT YQ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "YQ_SANITIZE must be empty, address or thread, not '${YQ_SANITIZE}'")
endif()

option(YQ_BUILD_TESTS "Build the GoogleTest suites" ON)
option(YQ_BUILD_BENCH "Build the Google Benchmark programs" ON)
option(YQ_FUZZ "Build libFuzzer targets (needs clang)" OFF)

# Runtime tree mirrors a robot: bin/<host>, bin/lib/libyq<Name>.so, params/ and log/ beside bin/.
set(YQ_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(YQ_LIB_DIR ${CMAKE_BINARY_DIR}/bin/lib)
set(YQ_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests/bin)
set(YQ_BENCH_BIN_DIR ${CMAKE_BINARY_DIR}/bench/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${YQ_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${YQ_BIN_DIR})
file(MAKE_DIRECTORY ${YQ_LIB_DIR} ${CMAKE_BINARY_DIR}/log)

set(YQ_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Qt's moc for the classes that need it; every target that has a Q_OBJECT turns it on itself.
set(CMAKE_AUTOMOC OFF)

# yq_target_defaults(<target>): warnings and include roots every target of the project shares.
function(yq_target_defaults target)
    target_compile_options(${target} PRIVATE ${YQ_WARNINGS})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/inc)
endfunction()

# yq_add_host(<name> SOURCES ... [LIBS ...])
# A host program: links the whole framework library and exports its symbols so that module libraries
# loaded at run time bind to the host's single copy of the framework.
function(yq_add_host name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    yq_target_defaults(${name})
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON RUNTIME_OUTPUT_DIRECTORY ${YQ_BIN_DIR})
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,yqFramework>" ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY YQ_RUNTIME_TARGETS ${name})
endfunction()

# yq_add_module(<Name> SOURCES ... [LIBS ...])
# A module library bin/lib/libyq<Name>.so. It is compiled against the framework's headers only and
# leaves the framework's symbols undefined; the host that loads it provides them. Hidden visibility:
# only create_module_impl and destory_module_impl are exported.
function(yq_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target yq${name})
    add_library(${target} MODULE ${ARG_SOURCES})
    yq_target_defaults(${target})
    set_target_properties(${target} PROPERTIES
        PREFIX "lib" OUTPUT_NAME "yq${name}"
        LIBRARY_OUTPUT_DIRECTORY ${YQ_LIB_DIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${target} PRIVATE yqFrameworkHeaders ${ARG_LIBS})
    # Static libraries linked into a module (the algorithm library, say) stay private to it: their
    # symbols are not exported, so a host that carries the same library never interposes its copy
    # (two constructions and two destructions of one global at exit).
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
    set_property(GLOBAL APPEND PROPERTY YQ_RUNTIME_TARGETS ${target})
endfunction()

# yq_add_gtest(<name> SOURCES ... [LIBS ...] [HOST] [LABELS ...] [RESOURCE_LOCK <name>])
# One GoogleTest executable, registered with CTest test by test. HOST links the framework whole and
# exports it, for tests that load real module libraries. RESOURCE_LOCK: every test of the executable
# holds that CTest lock (tests that need a fixed port).
function(yq_add_gtest name)
    if(NOT YQ_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "HOST" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    yq_target_defaults(${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set(lock_property)
    if(ARG_RESOURCE_LOCK)
        set(lock_property RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${YQ_TEST_BIN_DIR})
    if(ARG_HOST)
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
        target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,yqFramework>")
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        YQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" YQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${YQ_TEST_BIN_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_LABELS}" ${lock_property})
endfunction()

# yq_add_bench(<name> SOURCES ... [LIBS ...])
function(yq_add_bench name)
    if(NOT YQ_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "HOST" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    yq_target_defaults(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${YQ_BENCH_BIN_DIR})
    if(ARG_HOST)
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
        target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,yqFramework>")
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
