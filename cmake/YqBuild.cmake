# Build conventions shared by every deliverable: output layout, warnings, sanitizers, and the helper
# functions that create hosts, module libraries, test executables and benchmarks.

include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
# A static library's units and generated code (moc, protoc) wait only for the libraries it depends on
# that generate code of their own (their headers may be included), not for every archive below it:
# Qt's moc for a library otherwise waited for the archives it links, and the library's batches with it.
# What is linked into each program stays the same; only the order of the build steps changes.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
# Static libraries are thin archives: an index and the paths of their objects, which stay where the
# compiler wrote them, instead of a second copy of every object (680 MB over the build's archives). The
# linker reads the same objects in the same order, so every program and library it links is the same.
# No static library of the project leaves the build folder (what is installed is shared).
foreach(yq_lang IN ITEMS C CXX)
    set(CMAKE_${yq_lang}_ARCHIVE_CREATE "<CMAKE_AR> qc --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${yq_lang}_ARCHIVE_APPEND "<CMAKE_AR> q --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# ccache with paths taken relative to the source root and the working folder left out of the hash, so a
# fresh clone in any other folder (as CI makes) compiles from the cache that an earlier build filled.
# Set through the launcher, so no machine-wide ccache configuration is needed. Absolute folders passed
# as definitions would still differ between clones: yq_localize_path_definitions() confines them to the
# units that use them.
find_program(YQ_CCACHE ccache)
if(YQ_CCACHE)
    # Precompiled headers need the sloppiness ccache documents for them: a header's precompiled form is
    # taken from the cache by the text it was built from, and its users by that form.
    set(yq_ccache_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${YQ_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${yq_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${yq_ccache_launcher})
endif()

# A faster linker where one is installed (mold, from scripts/install_deps.sh, or else lld); the
# toolchain's default linker otherwise. Linking the test programs and module libraries, with their debug
# information, is a large share of a cold build.
set(YQ_LINKER "" CACHE STRING "Linker for -fuse-ld (empty: mold or lld when found, else the default)")
if(YQ_LINKER STREQUAL "")
    find_program(YQ_MOLD mold)
    find_program(YQ_LLD ld.lld)
    if(YQ_MOLD)
        set(YQ_LINKER mold)
    elseif(YQ_LLD)
        set(YQ_LINKER lld)
    endif()
endif()
if(NOT YQ_LINKER STREQUAL "" AND NOT YQ_LINKER STREQUAL "default")
    add_link_options(-fuse-ld=${YQ_LINKER})
endif()

# Sanitizers: YQ_SANITIZE=address (address + undefined behaviour) or thread.
set(YQ_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
if(YQ_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # Under ASan, Eigen switches to its own aligned allocator, while the installed PCL libraries allocate
    # with glibc's malloc: a cloud made inside PCL and freed here would free a wrong pointer.
    add_compile_definitions(EIGEN_MALLOC_ALREADY_ALIGNED=1)
    add_link_options(-fsanitize=address,undefined)
elseif(YQ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT YQ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "YQ_SANITIZE must be empty, address or thread, not '${YQ_SANITIZE}'")
endif()

# Sanitizer options of every registered test (a test property; host programs that a test starts as
# child processes inherit them): the project's suppression files in tests/sanitizers/. ThreadSanitizer
# also leaves out the memory accesses of uninstrumented libraries (Qt, glib, OpenCV, ...), whose internal
# ordering it cannot see, while it still sees the synchronisation they make through intercepted calls.
set(YQ_TEST_SANITIZER_PROPERTIES)
if(YQ_SANITIZE STREQUAL "thread")
    set(YQ_TEST_SANITIZER_PROPERTIES ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp:ignore_noninstrumented_modules=1")
elseif(YQ_SANITIZE STREQUAL "address")
    set(YQ_TEST_SANITIZER_PROPERTIES ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
endif()

# Unity builds: every target compiles its sources in batches of YQ_UNITY_BATCH_SIZE units, so the
# headers a batch shares are parsed once instead of once per source file. 0 turns them off (a plain
# build, one object per source, to check that every file still compiles on its own). A source that
# cannot share a batch is listed in cmake/UnityExclusions.cmake with the reason; sources with their own
# compile definitions or options stay out of batches. CMAKE_UNITY_BUILD only marks the targets that take
# batches: yq_write_unity_batches() writes the batch files itself (see there why). 16 sources a batch:
# two cold 2-core builds side by side took 39.4 min at 8 and 38.4 at 16 (user time 71.3 and 69.5 min);
# the largest batch then takes about 2 GB of memory to compile.
set(YQ_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch; 0 turns unity builds off")
if(YQ_UNITY_BATCH_SIZE GREATER 0)
    set(CMAKE_UNITY_BUILD ON)
endif()

option(YQ_TEST_PCH "Test programs share one precompiled header (tests/CMakeLists.txt)" ON)
option(YQ_BENCH_PCH "Benchmark programs share a precompiled header (bench/CMakeLists.txt)" ON)
option(YQ_TEST_PER_SUITE "CTest runs each GoogleTest suite in one process (else each test)" ON)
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

# Test and benchmark code: no debug info by default, which cuts about a third of their compile time
# (gtest's failure lines and backtraces of exported symbols need none); YQ_TEST_DEBUG_INFO=ON, or a
# sanitizer build, gives line tables (-g1) for a debugger or the sanitizers' file:line reports. Test
# units also compile without optimisation (-O0; the libraries they test keep the build type's level):
# most of a test batch's time is code generation for the test bodies, and measured in pairs five of the
# heaviest batches took 17 to 41 % less processor time than at -O1 (30 % over the five), while the
# real-log suites that run a driver of their own ran 0 to 9 % longer with the same figures.
# Debug builds keep full debug info. Test-support libraries (the test kit) take
# YQ_REDUCED_DEBUG_OPTIONS and keep their optimisation.
option(YQ_TEST_DEBUG_INFO "Line tables (-g1) in test and benchmark code" OFF)
# The programs and libraries of tests/ and bench/ are linked without debug sections by the same rule
# (YQ_REDUCED_LINK_OPTIONS, given by yq_reduce_test_support_debug): their own objects carry none, and
# the robot's libraries' debug information made up most of each program (yqCommTest 67 MB, 12 MB
# without; yqSpoolModuleTest 152 MB, 11 MB) and most of its link: copying and relocating it took 0.3
# to 0.9 s of processor time per program, measured in pairs.
if(YQ_TEST_DEBUG_INFO OR NOT YQ_SANITIZE STREQUAL "")
    set(YQ_REDUCED_DEBUG_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-g1>)
    set(YQ_REDUCED_LINK_OPTIONS)
else()
    set(YQ_REDUCED_DEBUG_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-g0>)
    set(YQ_REDUCED_LINK_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:LINKER:--strip-debug>")
endif()
# GCC's garbage collector first runs when its heap reaches ggc-min-heapsize (128 MB on any machine with
# 1 GB or more), then each time the heap doubles; a batch of test code reaches 1 to 2 GB and pays 5 to
# 10 % of its compile time walking the heap. From 512 MB, most batches never collect and the largest
# collect twice: the same objects to the byte, 4 to 7 % less compile time over test and benchmark
# batches, and up to 35 % more peak memory per batch (measured in pairs; see cmake/README.md). Test
# and benchmark code only: what runs on the robot keeps its compile options.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND YQ_REDUCED_DEBUG_OPTIONS --param=ggc-min-heapsize=524288)
endif()
# A test file in a unity batch is an included file to the compiler, which then takes a TEST_F on a
# fixture of the file's unnamed namespace for a header defect (-Wsubobject-linkage); in a source file it
# is none.
set(YQ_TEST_COMPILE_OPTIONS ${YQ_REDUCED_DEBUG_OPTIONS} $<$<CONFIG:RelWithDebInfo,Release>:-O0> -Wno-subobject-linkage)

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

# yq_module_core(<target>)
# A module's core library (the plain classes behind its shell, which the tests link directly): the
# project's warnings and include roots, and hidden visibility like the module library it goes into, so
# that two modules' private classes of the same name stay apart.
function(yq_module_core target)
    yq_target_defaults(${target})
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# yq_video_objects(<library> <object library>)
# The debug viewers' video writer: the objects of <object library> (OpenCV's video writer behind the
# viewers' video sink) and OpenCV's video module are linked into every program or library that links
# <library>, directly or through other static libraries, unless that target sets YQ_NO_VIDEO. OpenCV's
# video module brings some 100 libraries (GStreamer, FFmpeg, ...) that the dynamic loader binds at every
# start of the program; the objects are linked whole because a program's viewers reach them only through
# the maker they install.
function(yq_video_objects library objects)
    set(wanted "$<NOT:$<BOOL:$<TARGET_PROPERTY:YQ_NO_VIDEO>>>")
    target_link_libraries(${library} INTERFACE "$<${wanted}:$<TARGET_OBJECTS:${objects}>>" "$<${wanted}:opencv_videoio>")
endfunction()

# yq_add_gtest(<name> SOURCES ... [LIBS ...] [HOST] [ISOLATED] [VIDEO] [LABELS ...] [RESOURCE_LOCK <name>]
#              [SERIAL_SUITES ...] [ISOLATED_SUITES ...])
# One GoogleTest executable, registered with CTest suite by suite (yq_register_gtest_suites), or test by
# test with ISOLATED, for a program whose tests need a process each (a module library loaded once per
# process, say). SERIAL_SUITES: suites that CTest runs with no other test beside them (a fixed port that
# any robot of another test may hold). ISOLATED_SUITES: the suites of such a program whose tests need a
# process each (a parser registered once per process, say), when its other suites can share one as
# usual: each of their tests is a CTest test of its own, <program>/<suite>.<test>. HOST links the
# framework whole and exports it, for tests that load real module libraries. RESOURCE_LOCK: every test
# of the executable holds that CTest lock (tests that need a fixed port). VIDEO: the program records debug
# video and checks it (yq_video_objects); without it the viewers it links report every video as failing
# to open, and the program starts without OpenCV's video libraries.
function(yq_add_gtest name)
    if(NOT YQ_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "HOST;ISOLATED;VIDEO" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS;SERIAL_SUITES;ISOLATED_SUITES"
        ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    yq_target_defaults(${name})
    if(NOT ARG_VIDEO)
        set_target_properties(${name} PROPERTIES YQ_NO_VIDEO ON)
    endif()
    target_compile_options(${name} PRIVATE ${YQ_TEST_COMPILE_OPTIONS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # GoogleTest, GoogleMock and the common standard headers, precompiled once for all tests
    # (tests/CMakeLists.txt).
    # Position-independent code throughout (Qt's targets ask for -fPIC), so every test can load it.
    if(YQ_TEST_PCH)
        target_compile_options(${name} PRIVATE -fPIC)
        target_precompile_headers(${name} REUSE_FROM yqTestPch)
    endif()
    set(lock_property)
    if(ARG_RESOURCE_LOCK)
        set(lock_property RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${YQ_TEST_BIN_DIR})
    if(ARG_HOST)
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
        target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,yqFramework>")
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock yqGtestMain Threads::Threads)
    target_compile_definitions(${name} PRIVATE
        YQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" YQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(YQ_TEST_PER_SUITE AND NOT ARG_ISOLATED)
        yq_register_gtest_suites(${name} "${ARG_LABELS}" "${lock_property}" "${ARG_SERIAL_SUITES}"
            "${ARG_ISOLATED_SUITES}")
    else()
        gtest_discover_tests(${name}
            WORKING_DIRECTORY ${YQ_TEST_BIN_DIR}
            DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${YQ_TEST_SANITIZER_PROPERTIES} LABELS "${ARG_LABELS}"
                SKIP_RETURN_CODE 77 ${lock_property})
    endif()
endfunction()

# yq_register_gtest_suites(<target> <labels> <lock property>): one CTest test per GoogleTest suite of
# the program, named <program>/<suite>, which runs the suite's enabled tests in one process. Starting a
# test program costs 0.15 to 0.2 s (the dynamic loader binds the 150 to 250 libraries that OpenCV and
# PCL bring); once per suite instead of once per test saves ten minutes of processor time
# in the whole run. Only the suites named in tests/ctest_costs.txt (two seconds or more) and the serial
# ones get a test of their own: the program's other suites run together in one process, as the test
# <program>/ShortSuites, which saves another minute and a half of processor time over the 650 short
# suites. Disabled tests are registered one by one, as disabled. The list of suites is written after
# each build of the program (cmake/GtestSuites.cmake). OpenMP's threads (PCL, which tests compare
# against, runs them) sleep when idle instead of spinning: on a small machine their spinning took the
# processor from the tests beside them.
function(yq_register_gtest_suites name labels lock_property serial_suites isolated_suites)
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${name}> -DOUT=${base}_suites.cmake
            -P ${PROJECT_SOURCE_DIR}/cmake/GtestSuites.cmake
        WORKING_DIRECTORY ${YQ_TEST_BIN_DIR}
        VERBATIM)
    set(properties WORKING_DIRECTORY "${YQ_TEST_BIN_DIR}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        SKIP_RETURN_CODE 77 ${YQ_TEST_SANITIZER_PROPERTIES} ${lock_property})
    if(labels)
        list(APPEND properties LABELS "${labels}")
    endif()
    set(quoted)
    foreach(item IN LISTS properties)
        string(APPEND quoted " [==[${item}]==]")
    endforeach()
    file(GENERATE OUTPUT ${base}_include.cmake CONTENT "\
set(program [==[$<TARGET_FILE:${name}>]==])
set(serial [==[${serial_suites}]==])
set(isolated [==[${isolated_suites}]==])
set(environment [==[QT_QPA_PLATFORM=offscreen;OMP_WAIT_POLICY=PASSIVE]==])
if(EXISTS [==[${base}_suites.cmake]==])
    include([==[${base}_suites.cmake]==])
    set(long)
    if(EXISTS [==[${PROJECT_SOURCE_DIR}/tests/ctest_costs.txt]==])
        file(STRINGS [==[${PROJECT_SOURCE_DIR}/tests/ctest_costs.txt]==] cost_lines REGEX [==[^${name}/]==])
        foreach(line IN LISTS cost_lines)
            string(REGEX REPLACE \" .*$\" \"\" line \"\${line}\")
            list(APPEND long \"\${line}\")
        endforeach()
    endif()
    set(waiting)
    if(EXISTS [==[${PROJECT_SOURCE_DIR}/tests/ctest_waiting.txt]==])
        file(STRINGS [==[${PROJECT_SOURCE_DIR}/tests/ctest_waiting.txt]==] waiting REGEX [==[^${name}/]==])
    endif()
    set(short_filter)
    foreach(suite IN LISTS yq_suites)
        set(test_name \"${name}/\${suite}\")
        list(FIND isolated \"\${suite}\" is_isolated)
        if(NOT is_isolated EQUAL -1)
            foreach(test IN LISTS yq_tests)
                string(FIND \"\${test}\" \"\${suite}.\" at)
                if(NOT at EQUAL 0)
                    continue()
                endif()
                add_test(\"${name}/\${test}\" \"\${program}\" \"--gtest_filter=\${test}\")
                set_tests_properties(\"${name}/\${test}\" PROPERTIES${quoted})
                set_tests_properties(\"${name}/\${test}\" PROPERTIES ENVIRONMENT \"\${environment}\")
                list(FIND waiting \"${name}/\${test}\" is_waiting)
                if(is_waiting EQUAL -1)
                    set_tests_properties(\"${name}/\${test}\" PROPERTIES RESOURCE_GROUPS cores:1)
                endif()
            endforeach()
            continue()
        endif()
        list(FIND serial \"\${suite}\" is_serial)
        list(FIND long \"\${test_name}\" is_long)
        if(is_serial EQUAL -1 AND is_long EQUAL -1)
            list(APPEND short_filter \"\${suite}.*\")
            continue()
        endif()
        add_test(\"\${test_name}\" \"\${program}\" \"--gtest_filter=\${suite}.*\")
        set_tests_properties(\"\${test_name}\" PROPERTIES${quoted})
        set_tests_properties(\"\${test_name}\" PROPERTIES ENVIRONMENT \"\${environment}\")
        if(NOT is_serial EQUAL -1)
            set_tests_properties(\"\${test_name}\" PROPERTIES RUN_SERIAL TRUE)
        endif()
        list(FIND waiting \"\${test_name}\" is_waiting)
        if(is_waiting EQUAL -1)
            set_tests_properties(\"\${test_name}\" PROPERTIES RESOURCE_GROUPS cores:1)
        endif()
    endforeach()
    if(short_filter)
        list(JOIN short_filter \":\" short_filter)
        add_test(\"${name}/ShortSuites\" \"\${program}\" \"--gtest_filter=\${short_filter}\")
        set_tests_properties(\"${name}/ShortSuites\" PROPERTIES${quoted})
        set_tests_properties(\"${name}/ShortSuites\" PROPERTIES ENVIRONMENT \"\${environment}\")
        list(FIND waiting \"${name}/ShortSuites\" is_waiting)
        if(is_waiting EQUAL -1)
            set_tests_properties(\"${name}/ShortSuites\" PROPERTIES RESOURCE_GROUPS cores:1)
        endif()
    endif()
    foreach(test IN LISTS yq_disabled)
        set(test_name \"${name}/\${test}\")
        add_test(\"\${test_name}\" \"\${program}\" \"--gtest_filter=\${test}\" --gtest_also_run_disabled_tests)
        set_tests_properties(\"\${test_name}\" PROPERTIES DISABLED TRUE)
    endforeach()
else()
    add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# yq_add_run_dependencies(<target> <dependency>...)
# Programs and libraries that a test or benchmark starts or loads when it runs (hosts, module
# libraries, fixtures): they are built before the target links, not before it compiles. add_dependencies
# would hold every unit of the target until those links are done, and a module's link waits for its
# heaviest batches: on 8 cores the test batches of a whole chain then started only after them. A
# dependency without a file of its own (an object library, a custom target), or one that a later folder
# defines, still comes before the target's units.
function(yq_add_run_dependencies target)
    foreach(dependency IN LISTS ARGN)
        set(type "")
        if(TARGET ${dependency})
            get_target_property(type ${dependency} TYPE)
        endif()
        if(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY|STATIC_LIBRARY)$")
            set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${dependency}>")
        else()
            add_dependencies(${target} ${dependency})
        endif()
    endforeach()
endfunction()

# yq_add_bench(<name> SOURCES ... [LIBS ...])
function(yq_add_bench name)
    if(NOT YQ_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "HOST" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    yq_target_defaults(${name})
    target_compile_options(${name} PRIVATE ${YQ_REDUCED_DEBUG_OPTIONS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${YQ_BENCH_BIN_DIR})
    if(ARG_HOST)
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
        target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,yqFramework>")
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
    # The precompiled header is given at the end of bench/CMakeLists.txt, once every library the
    # program links (and so its code options) is known.
    set_property(GLOBAL APPEND PROPERTY YQ_BENCH_TARGETS ${name})
endfunction()

# yq_links_pic_interface(<target> <out>): TRUE when the target takes -fPIC from a library it links,
# directly or through the usage requirements of the libraries it links (Qt's core library asks it of
# every program that uses it). Libraries linked only for the link step ($<LINK_ONLY:...>) pass on no
# compile options and are not followed.
function(yq_links_pic_interface target out)
    get_target_property(pending ${target} LINK_LIBRARIES)
    set(seen)
    set(found FALSE)
    while(pending)
        list(POP_FRONT pending item)
        if(item MATCHES "^\\$<LINK_LIBRARY:[^,>]*,([^>]*)>$")
            set(item ${CMAKE_MATCH_1})
        endif()
        if(item MATCHES "^\\$<" OR NOT TARGET ${item} OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        get_target_property(options ${item} INTERFACE_COMPILE_OPTIONS)
        if(options AND "-fPIC" IN_LIST options)
            set(found TRUE)
            break()
        endif()
        get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
        if(next)
            list(APPEND pending ${next})
        endif()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# yq_compiled_targets(<out>): every target of the project that compiles sources (no interface or
# utility targets), for the whole-project passes at the end of the top-level CMakeLists.
function(yq_compiled_targets out)
    set(dirs ${PROJECT_SOURCE_DIR})
    set(targets)
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${sub})
        get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS here)
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
                list(APPEND targets ${target})
            endif()
        endforeach()
    endwhile()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# yq_reduce_test_support_debug(): called once at the end of the top-level CMakeLists, before the unity
# batches are written. The test programs, the test kit and the benchmarks take YQ_REDUCED_DEBUG_OPTIONS
# from their helpers; the other targets of tests/ and bench/ (fixture modules, probes, stand-ins, replay
# and mutation tools, made with yq_target_defaults alone) take them here, keeping their optimisation:
# their objects carried full debug information that no test reads, about a third of their compile time.
# Every program and shared library of tests/ and bench/ (test programs and benchmarks too) is linked
# with YQ_REDUCED_LINK_OPTIONS: the debug information of the robot's libraries it links is left out.
# Left as they are: what a robot runs (the runtime targets) and the targets named below.
#   crash_probe_host, crash_probe_lib: the crash-report test reads the faulting function's source file
#   and line, resolved from the probe's debug information.
function(yq_reduce_test_support_debug)
    yq_compiled_targets(targets)
    get_property(runtime GLOBAL PROPERTY YQ_RUNTIME_TARGETS)
    set(keep crash_probe_host crash_probe_lib)
    list(GET YQ_REDUCED_DEBUG_OPTIONS 0 reduced_marker)
    foreach(target IN LISTS targets)
        if(target IN_LIST runtime OR target IN_LIST keep)
            continue()
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" NORMALIZE in_source)
        if(NOT in_source)
            continue()
        endif()
        cmake_path(RELATIVE_PATH source_dir BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
        if(NOT relative MATCHES "^(tests|bench)(/|$)")
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        if(YQ_REDUCED_LINK_OPTIONS AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
            target_link_options(${target} PRIVATE ${YQ_REDUCED_LINK_OPTIONS})
        endif()
        get_target_property(options ${target} COMPILE_OPTIONS)
        if(options AND reduced_marker IN_LIST options)
            continue()
        endif()
        target_compile_options(${target} PRIVATE ${YQ_REDUCED_DEBUG_OPTIONS})
    endforeach()
endfunction()

# yq_localize_path_definitions(): called once at the end of the top-level CMakeLists. A compile
# definition whose value names a folder of this checkout (source or build folder, or a target's file)
# differs between two clones: every unit that sees it misses the compiler cache in another clone, and a
# unit with definitions of its own cannot share a unity batch.
#
# Such definitions are taken off their targets. Their values go into one small generated source per
# target (build/paths/<target>/build_paths.cpp, the only unit that differs between clones); the
# generated header build_paths.h declares them and defines each macro as the name of its value, with the
# same text in every clone. A unit that names a macro includes "build_paths.h". A unit that names one
# without including the header gets the definition on itself, as a unit of its own; a macro a header of
# the target names stays on the whole target.
function(yq_localize_path_definitions)
    yq_compiled_targets(targets)
    foreach(target IN LISTS targets)
        get_target_property(defs ${target} COMPILE_DEFINITIONS)
        if(NOT defs)
            continue()
        endif()
        set(kept)
        set(moved)
        foreach(def IN LISTS defs)
            string(FIND "${def}" "${PROJECT_SOURCE_DIR}" in_source)
            string(FIND "${def}" "${CMAKE_BINARY_DIR}" in_binary)
            string(FIND "${def}" "$<TARGET_FILE" target_file)
            if(in_source EQUAL -1 AND in_binary EQUAL -1 AND target_file EQUAL -1)
                list(APPEND kept "${def}")
            else()
                list(APPEND moved "${def}")
            endif()
        endforeach()
        if(NOT moved)
            continue()
        endif()
        set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        set(units)
        set(header_text)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE file)
            if(NOT EXISTS ${file})
                continue()
            endif()
            file(READ ${file} text)
            if(file MATCHES "\\.(c|cc|cpp|cxx)$")
                list(APPEND units ${file})
            elseif(NOT text MATCHES "#include \"build_paths.h\"")
                # A header that includes build_paths.h names the values, as a unit that does.
                string(APPEND header_text "${text}")
            endif()
        endforeach()

        set(declarations)
        set(macros)
        set(values)
        foreach(def IN LISTS moved)
            string(REGEX REPLACE "=.*" "" macro "${def}")
            string(REGEX REPLACE "^[^=]*=" "" value "${def}")
            # A header of the target that uses the macro may be included anywhere: keep it target-wide.
            string(FIND "${header_text}" "${macro}" in_header)
            if(NOT in_header EQUAL -1)
                set_property(TARGET ${target} APPEND PROPERTY COMPILE_DEFINITIONS "${def}")
                continue()
            endif()
            set(used_anywhere FALSE)
            foreach(file IN LISTS units)
                file(READ ${file} text)
                string(FIND "${text}" "${macro}" used)
                if(NOT used EQUAL -1)
                    set(used_anywhere TRUE)
                endif()
            endforeach()
            if(NOT used_anywhere)
                continue()
            endif()
            if(NOT value MATCHES "^\"")
                set(value "\"${value}\"")
            endif()
            string(APPEND declarations "extern char const ${macro}[];\n")
            string(APPEND macros "#define ${macro} (::yq_build_paths::${macro})\n")
            string(APPEND values "extern char const ${macro}[] = ${value};\n")
            foreach(file IN LISTS units)
                file(READ ${file} text)
                string(FIND "${text}" "${macro}" used)
                string(FIND "${text}" "\"build_paths.h\"" includes_header)
                if(NOT used EQUAL -1 AND includes_header EQUAL -1)
                    set_property(SOURCE ${file} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS "${def}")
                endif()
            endforeach()
        endforeach()
        if(declarations)
            set(paths_dir ${CMAKE_BINARY_DIR}/paths/${target})
            set(header_text "// Folders and files of this build that the target names, written by the build. The values\n")
            string(APPEND header_text "// are in build_paths.cpp, the only unit that differs between two clones of the project.\n")
            string(APPEND header_text "#pragma once\n\nnamespace yq_build_paths {\n${declarations}}\n\n${macros}")
            file(CONFIGURE OUTPUT ${paths_dir}/build_paths.h CONTENT "${header_text}" @ONLY)
            set(source_text "// Written by the build: the values of build_paths.h for this clone.\n")
            string(APPEND source_text "namespace yq_build_paths {\n${values}}\n")
            file(GENERATE OUTPUT ${paths_dir}/build_paths.cpp CONTENT "${source_text}")
            target_sources(${target} PRIVATE ${paths_dir}/build_paths.cpp)
            # The one unit that differs between clones, so it misses the compiler cache in each: no
            # precompiled header to load for a few lines of text.
            set_source_files_properties(${paths_dir}/build_paths.cpp TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            target_include_directories(${target} PRIVATE ${paths_dir})
        endif()
    endforeach()
endfunction()

# yq_write_unity_batches(): called once at the end of the top-level CMakeLists, after every target
# exists. Writes the unity batches of every target that has UNITY_BUILD on (all of them, unless
# YQ_UNITY_BATCH_SIZE is 0) and compiles those instead of the single sources.
#
# CMake's own unity files include each source by its absolute path, so a clone in another folder writes
# other batch text and misses the compiler cache for every batch. These batches include each source by a
# path relative to the batch file; with the build folder at the same place inside the clone (build/, as
# the scripts make it) the batch text and the compiler command are the same in every clone.
#
# Kept out of batches, as CMake's unity build keeps them: sources listed in
# cmake/UnityExclusions.cmake, sources with SKIP_UNITY_BUILD_INCLUSION, sources with their own compile
# definitions, options, flags or include folders, generated sources (but Qt's meta-object code and the
# protocol buffer messages, which join the batches: see below), and a source that a target without
# batches in the same folder also compiles.
function(yq_write_unity_batches)
    yq_compiled_targets(targets)
    include(${PROJECT_SOURCE_DIR}/cmake/UnityExclusions.cmake)
    set(excluded)
    foreach(rel IN LISTS YQ_UNITY_EXCLUDED_SOURCES)
        list(APPEND excluded ${PROJECT_SOURCE_DIR}/${rel})
    endforeach()

    set(batched_targets)
    set(plain_keys)
    set(batched_keys)
    foreach(target IN LISTS targets)
        get_target_property(unity ${target} UNITY_BUILD)
        get_target_property(source_dir ${target} SOURCE_DIR)
        if(unity)
            list(APPEND batched_targets ${target})
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(NOT source MATCHES "\\$<")
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE file)
                list(APPEND plain_keys "${source_dir}|${file}")
            endif()
        endforeach()
    endforeach()

    foreach(target IN LISTS batched_targets)
        set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        set(units)
        set(generated)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cc|cpp|cxx)$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE file)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${file}" NORMALIZE in_source)
            cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${file}" NORMALIZE in_binary)
            # Two kinds of generated code in the build folder join the batches too: Qt's meta-object
            # code (moc_<header>.cpp from qt5_wrap_cpp) and the protocol buffer messages (<schema>.pb.cc
            # from protoc). Alone, each such unit parses Qt or protobuf and its own headers again;
            # batched, those are parsed once.
            cmake_path(GET file FILENAME file_name)
            set(generated_unit FALSE)
            if(in_binary AND file_name MATCHES "^moc_.*\\.cpp$|\\.pb\\.cc$")
                set(generated_unit TRUE)
            endif()
            if((NOT generated_unit AND (NOT in_source OR in_binary)) OR file IN_LIST excluded
                    OR "${source_dir}|${file}" IN_LIST plain_keys)
                continue()
            endif()
            # A source that another target of the same folder already batched carries HEADER_FILE_ONLY
            # from that batching, not of its own.
            set(own_settings FALSE)
            foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_DEFINITIONS
                    COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
                if(generated_unit AND property STREQUAL "GENERATED")
                    continue()
                endif()
                get_property(value SOURCE ${file} TARGET_DIRECTORY ${target} PROPERTY ${property})
                if(value AND NOT (property STREQUAL "HEADER_FILE_ONLY" AND "${source_dir}|${file}" IN_LIST batched_keys))
                    set(own_settings TRUE)
                endif()
            endforeach()
            if(own_settings)
            elseif(generated_unit)
                list(APPEND generated ${file})
                list(APPEND batched_keys "${source_dir}|${file}")
            else()
                list(APPEND units ${file})
                list(APPEND batched_keys "${source_dir}|${file}")
            endif()
        endforeach()

        # A target of generated code only (the protocol buffer messages) batches it like sources.
        if(NOT units)
            set(units ${generated})
            set(generated)
        endif()
        list(LENGTH units count)
        # Test and benchmark code (the targets that take YQ_REDUCED_DEBUG_OPTIONS, which nothing the
        # robot runs takes) folds a short last batch, a third of a batch or less, into the one before:
        # alone, a batch of one to five test files loaded the precompiled header and parsed the
        # program's own, Qt's and OpenCV's headers again for little code of its own. The batches of
        # the robot's libraries stay as they are.
        set(tail_size 0)
        get_target_property(options ${target} COMPILE_OPTIONS)
        list(GET YQ_REDUCED_DEBUG_OPTIONS 0 reduced_marker)
        if(options AND reduced_marker IN_LIST options)
            math(EXPR tail_size "${YQ_UNITY_BATCH_SIZE} / 3")
        endif()
        math(EXPR merged_size "${YQ_UNITY_BATCH_SIZE} + ${tail_size}")
        set(batch_dir ${CMAKE_BINARY_DIR}/unity/${target})
        set(index 0)
        set(first 0)
        # Every unit goes into a batch, the last one too even when it is alone: another target of the
        # same folder may have batched it, which makes the source itself a header there.
        while(first LESS count)
            set(text "// Unity batch of ${target}, written by the build; the sources are included by relative path.\n")
            set(taken 0)
            set(batch_first ${first})
            math(EXPR remaining "${count} - ${first}")
            set(batch_size ${YQ_UNITY_BATCH_SIZE})
            if(remaining LESS_EQUAL merged_size)
                set(batch_size ${remaining})
            endif()
            while(taken LESS batch_size AND first LESS count)
                list(GET units ${first} file)
                cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${batch_dir} OUTPUT_VARIABLE relative)
                string(APPEND text "#include \"${relative}\"\n")
                set_property(SOURCE ${file} TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
                math(EXPR first "${first} + 1")
                math(EXPR taken "${taken} + 1")
            endwhile()
            # Generated code beside sources goes into the batch of the source of the same name
            # (moc_Foo.cpp beside Foo.cpp), whose headers it shares, else into the last batch; the
            # batches of the sources stay as they are.
            math(EXPR last "${first} - 1")
            foreach(generated_file IN LISTS generated)
                cmake_path(GET generated_file STEM generated_stem)
                string(REGEX REPLACE "^moc_" "" class_stem "${generated_stem}")
                set(joins FALSE)
                if(first EQUAL count)
                    set(joins TRUE)
                else()
                    foreach(position RANGE ${batch_first} ${last})
                        list(GET units ${position} unit)
                        cmake_path(GET unit STEM unit_stem)
                        if(unit_stem STREQUAL class_stem)
                            set(joins TRUE)
                        endif()
                    endforeach()
                endif()
                if(joins)
                    cmake_path(RELATIVE_PATH generated_file BASE_DIRECTORY ${batch_dir} OUTPUT_VARIABLE relative)
                    string(APPEND text "#include \"${relative}\"\n")
                    set_property(SOURCE ${generated_file} TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
                    list(REMOVE_ITEM generated ${generated_file})
                endif()
            endforeach()
            # Written only when the text changes, so a reconfigure does not rebuild every batch.
            file(CONFIGURE OUTPUT ${batch_dir}/unity_${index}.cpp CONTENT "${text}" @ONLY)
            target_sources(${target} PRIVATE ${batch_dir}/unity_${index}.cpp)
            math(EXPR index "${index} + 1")
        endwhile()
    endforeach()
endfunction()
