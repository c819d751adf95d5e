# The signed drop: a throwaway RSA certificate made with openssl, this build's
# ZIP made with it as a release makes it (OSVARDI_SIGN_PFX at install time),
# a session run from the unpacked drop (release_session.cmake, without the
# samples' builds from the drop, whose sources signing does not touch), and then
# every image in it verified with osslsigncode against that certificate.
#   cmake <the arguments of release_session.cmake> -P release_signed_session.cmake
set(keys ${BUILD}/release-signing-key)
file(REMOVE_RECURSE ${keys})
file(MAKE_DIRECTORY ${keys})
string(TIMESTAMP now "%s" UTC)
execute_process(COMMAND openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out certificate.pem -days 2
                        -subj "/CN=Osvardi throwaway test signer"
                WORKING_DIRECTORY ${keys} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "openssl made no certificate:\n${output}")
endif()
set(ENV{OSVARDI_SIGN_PASSWORD} "not a secret")
execute_process(COMMAND openssl pkcs12 -export -inkey key.pem -in certificate.pem -out signer.pfx -passout env:OSVARDI_SIGN_PASSWORD
                WORKING_DIRECTORY ${keys} RESULT_VARIABLE status ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "openssl made no PKCS#12 file:\n${output}")
endif()
set(ENV{OSVARDI_SIGN_PFX} ${keys}/signer.pfx)
set(ENV{SOURCE_DATE_EPOCH} ${now})
string(TIMESTAMP signing_time "%H:%M:%S %Y GMT" UTC)  # of SOURCE_DATE_EPOCH

set(work ${BUILD}/release-signed-test)
# -DSESSION and -DIMAGES: another drop's session script and the images it ships (the ARM64 drop's).
if(NOT DEFINED SESSION)
    set(SESSION ${CMAKE_CURRENT_LIST_DIR}/release_session.cmake)
endif()
if(NOT DEFINED IMAGES)
    set(IMAGES bin/Osvardi.dll samples/host.exe samples/minimal_host.exe samples/linked_host.exe
               samples/check-companion.exe samples/check-companion-hook32.dll samples/check-companion-hook64.dll
               samples/Qorvsrv.dll samples/Qorvclt.dll)
endif()
set(SAMPLES_FROM_THE_DROP OFF)
include(${SESSION})

foreach(image ${IMAGES})
    execute_process(COMMAND osslsigncode verify -CAfile ${keys}/certificate.pem -in ${drop}/${image}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT output MATCHES "Signature verification: ok")
        message(FATAL_ERROR "${image} in the signed drop does not verify (exit ${status}):\n${output}")
    endif()
    if(NOT output MATCHES "Message digest algorithm *: SHA256" OR NOT output MATCHES "Signing time: [^\n]* ${signing_time}")
        message(FATAL_ERROR "${image} is not signed with SHA-256 at SOURCE_DATE_EPOCH (${signing_time}):\n${output}")
    endif()
    message(STATUS "${image}: signed with SHA-256 at ${signing_time}, verified")
endforeach()
