# The module's own objects run no code at load and register no exit work: every
# static object is constant-initialized and has no destructor. A dynamic
# initializer (_GLOBAL__sub_I_*) or a reference to atexit fails the check.
#   cmake -DNM=<nm> -DOBJECTS=<a;b;...> -P no_load_time_code.cmake
foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${NM} ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    if(symbols MATCHES "_GLOBAL__sub_I_|[ _]atexit")
        message(FATAL_ERROR "${object} runs code at load or registers exit work:\n${symbols}")
    endif()
endforeach()
list(LENGTH OBJECTS count)
message(STATUS "${count} objects: no load-time code")
