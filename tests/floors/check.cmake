# cmake -DBUILD_DIR=<build> -DSEES=<target>|... -DREFUSES=<target>=<header>|... -P check.cmake
# Builds each floor-check target (CMakeLists.txt): those in SEES must build; those in REFUSES must
# fail, and for want of their header (not for any other reason).
string(REPLACE "|" ";" SEES "${SEES}")
string(REPLACE "|" ";" REFUSES "${REFUSES}")
set(_failures 0)

function(build_case target)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target ${target}
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    set(rc ${_rc} PARENT_SCOPE)
    set(out "${_out}" PARENT_SCOPE)
endfunction()

foreach(_target IN LISTS SEES)
    build_case(${_target})
    if(rc EQUAL 0)
        message(STATUS "${_target}: builds")
    else()
        message(SEND_ERROR "${_target}: a header of a floor below does not build:\n${out}")
    endif()
endforeach()

foreach(_case IN LISTS REFUSES)
    string(REPLACE "=" ";" _case "${_case}")
    list(GET _case 0 _target)
    list(GET _case 1 _header)
    build_case(${_target})
    string(REPLACE "." "\\." _pattern "${_header}")
    if(rc EQUAL 0)
        message(SEND_ERROR "${_target}: including ${_header} builds: the floor sees a floor above or beside it")
    elseif(NOT out MATCHES "${_pattern}'?:? (No such file|file not found)")
        message(SEND_ERROR "${_target}: failed, but not for want of ${_header}:\n${out}")
    else()
        message(STATUS "${_target}: ${_header} not found, as it should be")
    endif()
endforeach()
