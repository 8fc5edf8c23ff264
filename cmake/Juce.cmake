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
# JUCE builds its build tool (juceaide) while CMake configures, in a CMake run of its own that
# takes its compilers from CC and CXX, which CMake sets to the project's. A sanitizer folder
# (clang) builds it with the system's default compilers instead, as build/ does: the same
# commands, so that it comes from the compiler cache rather than costing some 230 s of CPU once
# more per folder.
if(LUMIRO_SANITIZE)
    set(ENV{CC} cc)
    set(ENV{CXX} c++)
endif()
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

# JUCE's modules, compiled once for every JUCE target of the project, in two static libraries:
#   juce_modules_base  every module whose code is the same whatever the plug-in hosting switches
#                      (JUCE_PLUGINHOST_...): all but juce_audio_processors and juce_audio_utils
#                      above it. The host tests (tests/host) link it as well, beside a copy of
#                      juce_audio_processors of their own with hosting on.
#   juce_modules       juce_audio_processors and juce_audio_utils, over juce_modules_base: what
#                      every JUCE floor (framework, product, plug-in modules, tests, tools,
#                      benchmarks) links.
# Both compile with every module's options (JUCE_MODULE_AVAILABLE_...), as one library did; which
# module sources a library compiles is chosen by its folder: the others' are marked
# HEADER_FILE_ONLY there (a source file property holds for the targets of one folder only).
# Users of juce_modules take its headers, options, flags and link libraries, never its sources:
# the modules are linked privately, so their sources stay here. The plug-in's shared-code target
# (plugin/) takes JUCE's plug-in client module without the modules it depends on.
set(LUMIRO_JUCE_HOSTING_MODULES juce_audio_processors juce_audio_utils)
set(LUMIRO_JUCE_BASE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_audio_basics juce_audio_formats juce_audio_devices juce_dsp)
foreach(_set BASE HOSTING)
    set(LUMIRO_JUCE_${_set}_SOURCES "")
    foreach(_module IN LISTS LUMIRO_JUCE_${_set}_MODULES)
        get_target_property(_sources ${_module} INTERFACE_JUCE_MODULE_SOURCES)
        list(APPEND LUMIRO_JUCE_${_set}_SOURCES ${_sources})
    endforeach()
endforeach()

# _juce_modules_library(<target>): a static library of JUCE's modules with the project's options.
function(_juce_modules_library target)
    add_library(${target} STATIC)
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_dsp
            # the system's image codecs, as Debian's tree links them to every JUCE target it adds
            $<$<TARGET_EXISTS:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>
            PkgConfig::CODECS
            juce::juce_recommended_config_flags
            $<$<BOOL:${LUMIRO_LTO}>:juce::juce_recommended_lto_flags>)
    target_compile_definitions(${target} PRIVATE ${LUMIRO_JUCE_DEFS})
    target_compile_options(${target} PRIVATE ${LUMIRO_CXX_ARCH_FLAGS})
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
    # The sanitizer tree builds JUCE's own sources with AddressSanitizer but without UBSan: its
    # checks of the framework's code add 60 % to the framework's compile time, the largest share of
    # that tree's, and what they would find is the framework's own; our code's calls into it, and
    # every memory access, stay checked.
    if(LUMIRO_SANITIZE STREQUAL "address")
        target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    endif()
endfunction()

add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/juce_base" "${CMAKE_BINARY_DIR}/juce_base")   # juce_modules_base

set_source_files_properties(${LUMIRO_JUCE_BASE_SOURCES} PROPERTIES HEADER_FILE_ONLY ON)
_juce_modules_library(juce_modules)
target_link_libraries(juce_modules
    PUBLIC
        juce_modules_base
        PkgConfig::CODECS
        juce::juce_recommended_config_flags
        $<$<BOOL:${LUMIRO_LTO}>:juce::juce_recommended_lto_flags>)
target_compile_definitions(juce_modules PUBLIC ${LUMIRO_JUCE_DEFS})
target_compile_options(juce_modules PUBLIC ${LUMIRO_CXX_ARCH_FLAGS})
# the module headers and the module options (JUCE_MODULE_AVAILABLE_..., JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED)
target_include_directories(juce_modules INTERFACE $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_modules INTERFACE $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)

# floor_juce(<target> [REUSE_FROM <floor>]): a floor of JUCE code: links JUCE's modules, hides
# its symbols as the plug-in modules do, and precompiles JUCE's headers (or reuses the
# precompiled header of a floor below, whose options are the same).
function(floor_juce target)
    cmake_parse_arguments(A "" "REUSE_FROM" "" ${ARGN})
    target_link_libraries(${target} PUBLIC juce_modules)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
    if(A_REUSE_FROM)
        reuse_juce_headers(${target} ${A_REUSE_FROM})
    else()
        precompile_juce_headers(${target})
    endif()
endfunction()

# reuse_juce_headers(<target> <from>): <target>'s C++ files take the precompiled header of <from>
# (made by precompile_juce_headers), whose options must be the same but for macros the header
# never reads.
function(reuse_juce_headers target from)
    target_precompile_headers(${target} REUSE_FROM ${from})
    _precompile_juce_headers_launcher(${target})
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _precompile_juce_headers_exclusions [[${target}]])")
endfunction()

# shared_juce_headers(<target> <floor> [HEADERS <more headers>...] [LIBS <their libraries>...]): one
# precompiled header for the targets of a kind (tests, benchmarks) over the same floor: JUCE's
# headers and the given ones, made once by a target of its own with the floor's options alone, and
# reused by each of them, whose own options may add macros of their own only (the compiler takes a
# precompiled header made with fewer macros, not one made with a macro the user lacks).
function(shared_juce_headers target floor)
    cmake_parse_arguments(A "" "" "HEADERS;LIBS" ${ARGN})
    string(MAKE_C_IDENTIFIER "${floor};${A_HEADERS}" _group)
    set(_owner juce_headers_${_group})
    if(NOT TARGET ${_owner})
        set(_source "${CMAKE_BINARY_DIR}/juce_headers/${_owner}.cpp")
        file(CONFIGURE OUTPUT "${_source}" CONTENT "// the precompiled header's own program\nint main() { return 0; }\n")
        # an executable, as its users are, so that its code model (-fPIE) is theirs; an empty
        # program that takes nothing from the libraries it links
        add_executable(${_owner} "${_source}")
        target_link_libraries(${_owner} PRIVATE ${floor} ${A_LIBS})
        precompile_juce_headers(${_owner} ${A_HEADERS})
    endif()
    reuse_juce_headers(${target} ${_owner})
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
