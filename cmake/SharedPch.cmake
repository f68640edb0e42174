# Shared precompiled headers for every library, test kit and benchmark of the project, with
# -DYQ_SHARED_PCH=ON (off by default: measured, it did not pay; see cmake/README.md).
#
# Most units of this project include a few heavy outside headers (Eigen, OpenCV, nlohmann JSON,
# PCL's point types with the Boost they bring): parsing them is about ten seconds of every unity batch,
# a third of a typical batch. They are parsed once per kind of target instead, by three anchor targets
# that only build a precompiled header, and every other target reuses the one of its kind:
#   yqPchLib     libraries, the test kit and benchmarks (-O2, default visibility);
#   yqPchHidden  module libraries and module cores (hidden visibility: a header parsed for the other
#                kind would give the module's inline functions default visibility);
#   yqTestPch    test programs (-O1, no debug information; tests/CMakeLists.txt, which adds GoogleTest).
# The compiler takes a precompiled header only when the options that shape code are the same: the
# position-independent code of libraries (benchmarks get -fPIC for it, as the tests do) and the
# visibility. Programs that run on the robot (the hosts) and targets with options of their own are left
# as they are. Each reusing target also gets the anchor's include folders, so a unit that the compiler
# refuses the precompiled form for still compiles, from the headers (-Winvalid-pch says so).

include_guard(GLOBAL)

if(YQ_SHARED_PCH)
    find_package(Eigen3 3.3 REQUIRED NO_MODULE)
    find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
    find_package(nlohmann_json REQUIRED)
    find_package(PCL 1.13 REQUIRED COMPONENTS common)
endif()

# The heavy outside headers every shared precompiled header holds. Not Qt's: its headers are cheap
# (under two seconds) and define the keywords emit, slots, signals and foreach as macros, which would
# silently rewrite a unit that uses one of them as a name.
set(YQ_HEAVY_HEADERS
    <Eigen/Core> <Eigen/Geometry>
    <opencv2/core.hpp> <opencv2/imgproc.hpp> <opencv2/imgcodecs.hpp>
    <nlohmann/json.hpp>
    <pcl/point_types.h> <pcl/point_cloud.h>)
# The standard headers most units include.
set(YQ_STANDARD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <functional> <fstream> <iostream> <map> <memory> <mutex> <random> <set> <sstream>
    <string> <thread> <unordered_map> <vector>)

# yq_heavy_header_folders(<target>): the include folders of the heavy headers.
function(yq_heavy_header_folders target)
    target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Eigen3::Eigen,INTERFACE_INCLUDE_DIRECTORIES>
        ${OpenCV_INCLUDE_DIRS}
        $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_INCLUDE_DIRECTORIES>
        ${PCL_INCLUDE_DIRS})
endfunction()

function(yq_pch_anchor name)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
    yq_target_defaults(${name})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    yq_heavy_header_folders(${name})
    target_precompile_headers(${name} PRIVATE ${YQ_STANDARD_HEADERS} ${YQ_HEAVY_HEADERS})
endfunction()

# yq_share_precompiled_headers(): called once at the end of the top-level CMakeLists, after every
# target exists.
function(yq_share_precompiled_headers)
    if(NOT YQ_SHARED_PCH)
        return()
    endif()
    yq_pch_anchor(yqPchLib)
    yq_pch_anchor(yqPchHidden)
    set_target_properties(yqPchHidden PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

    yq_compiled_targets(targets)
    foreach(target IN LISTS targets)
        if(target MATCHES "^(yqPchLib|yqPchHidden|yqTestPch)$")
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        get_target_property(own ${target} PRECOMPILE_HEADERS)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        get_target_property(options ${target} COMPILE_OPTIONS)
        get_target_property(output_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
        get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
        if(own OR reused)
            continue()
        endif()
        # Options of its own that shape code (OpenMP, a vectoriser model, another standard): alone.
        set(special FALSE)
        foreach(option IN LISTS options)
            if(option MATCHES "^-f" AND NOT option MATCHES "^-f(PIC|pic)$")
                set(special TRUE)
            endif()
            if(option MATCHES "^-(std|O[0-3s]$)")
                set(special TRUE)
            endif()
        endforeach()
        if(special)
            continue()
        endif()
        # C++ units only.
        get_target_property(sources ${target} SOURCES)
        set(cxx FALSE)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.(cc|cpp|cxx)$")
                set(cxx TRUE)
            endif()
        endforeach()
        if(NOT cxx)
            continue()
        endif()
        if(type STREQUAL "EXECUTABLE")
            # Benchmarks only: the host programs the robot runs keep their own code.
            if(NOT output_dir STREQUAL YQ_BENCH_BIN_DIR)
                continue()
            endif()
            target_compile_options(${target} PRIVATE -fPIC)
        endif()
        if(visibility STREQUAL "hidden")
            set(anchor yqPchHidden)
        else()
            set(anchor yqPchLib)
        endif()
        yq_heavy_header_folders(${target})
        target_precompile_headers(${target} REUSE_FROM ${anchor})
    endforeach()
endfunction()
