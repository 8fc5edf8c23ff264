# JUCE 8 from Debian's patched source tree (fetched into .deps/ by scripts/fetch-juce.sh),
# the FST headers for VST2, and the module options every JUCE target of the project shares.

set(JUCE_SOURCE_DIR "" CACHE PATH "Unpacked, Debian-patched JUCE 8 tree; empty = run scripts/fetch-juce.sh")
if(NOT JUCE_SOURCE_DIR OR NOT EXISTS "${JUCE_SOURCE_DIR}/CMakeLists.txt")
    execute_process(
        COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-juce.sh"
        OUTPUT_VARIABLE _deps_file
        RESULT_VARIABLE _rc
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "scripts/fetch-juce.sh failed (${_rc})")
    endif()
    string(REGEX REPLACE ".*\n" "" _deps_file "${_deps_file}")   # its last line names deps.cmake
    include("${_deps_file}")
    set(JUCE_SOURCE_DIR "${JUCE_SOURCE_DIR}" CACHE PATH "Unpacked, Debian-patched JUCE 8 tree" FORCE)
    set(FST_VST2_SDK_DIR "${FST_VST2_SDK_DIR}" CACHE PATH "Folder holding pluginterfaces/vst2.x/aeffect.h" FORCE)
endif()
message(STATUS "JUCE tree: ${JUCE_SOURCE_DIR}")
add_subdirectory("${JUCE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_juce" EXCLUDE_FROM_ALL)

# Debian's tree carries no bundled codecs: link the system's FLAC and Ogg Vorbis.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

set(LUMIRO_HAVE_VST2 OFF)
if(LUMIRO_VST2 AND FST_VST2_SDK_DIR AND EXISTS "${FST_VST2_SDK_DIR}/pluginterfaces/vst2.x/aeffectx.h")
    juce_set_vst2_sdk_path("${FST_VST2_SDK_DIR}")
    set(LUMIRO_HAVE_VST2 ON)
elseif(LUMIRO_VST2)
    message(WARNING "No FST headers found (FST_VST2_SDK_DIR): the VST2 module is not built")
endif()

set(LUMIRO_JUCE_DEFS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # Tests and the offline render tool pump the message loop themselves.
    JUCE_MODAL_LOOPS_PERMITTED=1)

# The code outside the two signal libraries targets processors with AVX, without FMA.
set(LUMIRO_CXX_ARCH_FLAGS -mavx)

# juce_modules: JUCE's modules, compiled once for every JUCE floor (framework, product, plug-in
# modules, tests, tools, benchmarks). Its users take its headers, options, flags and link
# libraries, never its sources: the modules are linked privately, so their sources stay here. The
# plug-in's shared-code target (plugin/) takes JUCE's plug-in client module without the modules
# it depends on, and the host tests (tests/host) compile a copy of their own with hosting on.
add_library(juce_modules STATIC)
target_link_libraries(juce_modules
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        # the system's image codecs, as Debian's tree links them to every JUCE target it adds
        $<$<TARGET_EXISTS:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>
    PUBLIC
        PkgConfig::CODECS
        juce::juce_recommended_config_flags
        $<$<BOOL:${LUMIRO_LTO}>:juce::juce_recommended_lto_flags>)
target_compile_definitions(juce_modules PUBLIC ${LUMIRO_JUCE_DEFS})
target_compile_options(juce_modules PUBLIC ${LUMIRO_CXX_ARCH_FLAGS})
# the module headers and the module options (JUCE_MODULE_AVAILABLE_..., JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED)
target_include_directories(juce_modules INTERFACE $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_modules INTERFACE $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
set_target_properties(juce_modules PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
# The sanitizer tree builds JUCE's own sources with AddressSanitizer but without UBSan: its checks
# of the framework's code add 60 % to the framework's compile time, the largest share of that
# tree's, and what they would find is the framework's own; our code's calls into it, and every
# memory access, stay checked.
if(LUMIRO_SANITIZE STREQUAL "address")
    target_compile_options(juce_modules PRIVATE -fno-sanitize=undefined)
endif()

# floor_juce(<target> [REUSE_FROM <floor>]): a floor of JUCE code: links JUCE's modules, hides
# its symbols as the plug-in modules do, and precompiles JUCE's headers (or reuses the
# precompiled header of a floor below, whose options are the same).
function(floor_juce target)
    cmake_parse_arguments(A "" "REUSE_FROM" "" ${ARGN})
    target_link_libraries(${target} PUBLIC juce_modules)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
    if(A_REUSE_FROM)
        target_precompile_headers(${target} REUSE_FROM ${A_REUSE_FROM})
        _precompile_juce_headers_launcher(${target})
        cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _precompile_juce_headers_exclusions [[${target}]])")
    else()
        precompile_juce_headers(${target})
    endif()
endfunction()

# precompile_juce_headers(<target> [<more headers>...]): one precompiled header of JUCE's module
# headers (and the given ones) for the C++ files of <target>, which would otherwise each parse
# them (most of their compile time); C files have none. Files that set JUCE's options before
# including it (#define JUCE_..., as JUCE's own module sources do) compile without it, since it
# includes JUCE first. ccache caches compilations with a precompiled header only when it may
# ignore the header's macros and time stamps.
file(GLOB LUMIRO_JUCE_MODULE_SOURCES "${JUCE_SOURCE_DIR}/modules/juce_*/*.cpp")
function(precompile_juce_headers target)
    set(_headers <juce_audio_processors/juce_audio_processors.h> ${ARGN})
    list(TRANSFORM _headers REPLACE ">$" "$<ANGLE-R>")
    list(TRANSFORM _headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    target_precompile_headers(${target} PRIVATE ${_headers})
    set_source_files_properties(${LUMIRO_JUCE_MODULE_SOURCES} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    # once every folder has added its files to the target (a deferred call reads variables when
    # it runs: the target's name goes in as text)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _precompile_juce_headers_exclusions [[${target}]])")
    _precompile_juce_headers_launcher(${target})
endfunction()

function(_precompile_juce_headers_launcher target)
    if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
        set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                     env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
endfunction()

function(_precompile_juce_headers_exclusions target)
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    foreach(_source IN LISTS _sources)
        if(NOT _source MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(_source "${_source}" ABSOLUTE BASE_DIR "${_dir}")
        file(STRINGS "${_source}" _options REGEX "^[ \t]*#[ \t]*define[ \t]+JUCE_" LIMIT_COUNT 1)
        if(_options)
            set_source_files_properties("${_source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()
