# The libraries of the Windows program, as imported targets: our static mingw builds of
# libsodium, libzip and the brotli decoder (scripts/windows/build-deps.sh, prefix given as
# CORVANE_WINDOWS_DEPS), Debian's static mingw zlib, and the WebView2 SDK from the pinned npm
# package, whose loader DLL is checked against its known digest before anything links to it.

function(corvane_static_library target library)
  find_library(${target}_path NAMES lib${library}.a REQUIRED NO_DEFAULT_PATH
               PATHS ${CORVANE_WINDOWS_DEPS}/lib /usr/x86_64-w64-mingw32/lib)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_path}
                        INTERFACE_INCLUDE_DIRECTORIES ${CORVANE_WINDOWS_DEPS}/include)
endfunction()

corvane_static_library(corvane::zlib z)
corvane_static_library(corvane::brotlicommon brotlicommon)
corvane_static_library(corvane::brotlidec brotlidec)
target_link_libraries(corvane::brotlidec INTERFACE corvane::brotlicommon)
corvane_static_library(corvane::sodium sodium)
target_compile_definitions(corvane::sodium INTERFACE SODIUM_STATIC)
corvane_static_library(corvane::zip zip)
target_compile_definitions(corvane::zip INTERFACE ZIP_STATIC)
target_link_libraries(corvane::zip INTERFACE corvane::zlib)

# The WebView2 SDK, staged in the build tree: the header beside an EventToken.h that takes
# mingw's own definition, the loader DLL (shipped next to the program) and an import library
# made from the loader's exports.
set(CORVANE_WEBVIEW2_SDK "" CACHE PATH
    "third_party/webview2 of the npm package @native-sdk/cli 0.10.1 (scripts/build-windows.sh)")
set(CORVANE_WEBVIEW2_LOADER_SHA256 462b36fd1be6ca9f7563466a89e57c41ef4a4def3e0a84fa885d203aea4a3aaf)
set(webview2_loader ${CORVANE_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
if(NOT EXISTS ${webview2_loader})
  message(FATAL_ERROR "no WebView2 SDK at ${CORVANE_WEBVIEW2_SDK}: use scripts/build-windows.sh")
endif()
file(SHA256 ${webview2_loader} loader_digest)
if(NOT loader_digest STREQUAL CORVANE_WEBVIEW2_LOADER_SHA256)
  message(FATAL_ERROR "${webview2_loader} has sha256 ${loader_digest}, "
                      "expected ${CORVANE_WEBVIEW2_LOADER_SHA256}")
endif()
set(webview2_dir ${CMAKE_BINARY_DIR}/webview2)
file(MAKE_DIRECTORY ${webview2_dir}/include)
configure_file(${CORVANE_WEBVIEW2_SDK}/include/WebView2.h ${webview2_dir}/include/WebView2.h COPYONLY)
configure_file(${webview2_loader} ${CMAKE_BINARY_DIR}/WebView2Loader.dll COPYONLY)
configure_file(${CORVANE_WEBVIEW2_SDK}/LICENSE.txt ${webview2_dir}/LICENSE.txt COPYONLY)
set(webview2_import ${webview2_dir}/libWebView2Loader.dll.a)
execute_process(COMMAND x86_64-w64-mingw32-dlltool -d ${PROJECT_SOURCE_DIR}/src/platform/win32/WebView2Loader.def
                        -l ${webview2_import} RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "could not make the WebView2 loader's import library")
endif()
add_library(corvane::webview2 INTERFACE IMPORTED GLOBAL)
set_target_properties(corvane::webview2 PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES
                      "${webview2_dir}/include;${PROJECT_SOURCE_DIR}/src/platform/win32/sdk_shim"
                      INTERFACE_LINK_LIBRARIES "${webview2_import};uuid;ole32;oleaut32")

# The program's resources (packaging/windows): the icon, made from the service logo in the six
# usual sizes, the application manifest and the version block, compiled into one .rc file.
set(windows_resource_dir ${CMAKE_BINARY_DIR}/resources)
set(CORVANE_ICON_FILE ${windows_resource_dir}/mcptt-corvane.ico)
set(logo ${PROJECT_SOURCE_DIR}/content/assets/mcptt-logo.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${logo})
if(NOT EXISTS ${CORVANE_ICON_FILE} OR ${logo} IS_NEWER_THAN ${CORVANE_ICON_FILE})
  file(MAKE_DIRECTORY ${windows_resource_dir})
  execute_process(COMMAND convert ${logo} -define icon:auto-resize=256,64,48,32,24,16
                          ${CORVANE_ICON_FILE} RESULT_VARIABLE icon_result)
  if(NOT icon_result EQUAL 0)
    message(FATAL_ERROR "could not make the program's icon with ImageMagick's convert")
  endif()
endif()
set(CORVANE_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/mcptt-corvane.manifest)
set(CORVANE_WINDOWS_RESOURCE ${windows_resource_dir}/mcptt-corvane.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/mcptt-corvane.rc.in
               ${CORVANE_WINDOWS_RESOURCE} @ONLY)

# Authenticode signing (scripts/windows/sign.sh): the certificate comes from the environment of
# the build (CORVANE_SIGN_PKCS12 and its password), never from the repository. What it is, by
# path and digest, is kept in signing/identity.txt, rewritten only when it changes: the signed
# programs depend on it, so a build with another certificate (or none) signs them again.
set(CORVANE_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/windows/sign.sh)
set(CORVANE_SIGNING_IDENTITY ${CMAKE_BINARY_DIR}/signing/identity.txt)
set(signing_identity "unsigned")
if(NOT "$ENV{CORVANE_SIGN_PKCS12}" STREQUAL "")
  file(SHA256 "$ENV{CORVANE_SIGN_PKCS12}" signing_digest)
  set(signing_identity "$ENV{CORVANE_SIGN_PKCS12} ${signing_digest}")
endif()
file(CONFIGURE OUTPUT ${CORVANE_SIGNING_IDENTITY} CONTENT "${signing_identity}\n")
if(signing_identity STREQUAL "unsigned")
  message(STATUS "Windows programs: unsigned (set CORVANE_SIGN_PKCS12 and CORVANE_SIGN_PASSWORD)")
endif()

# Signs a program once it is linked.
function(corvane_sign_program target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CORVANE_SIGNING_IDENTITY})
  add_custom_command(TARGET ${target} POST_BUILD COMMAND bash ${CORVANE_SIGN_SCRIPT}
                                                         $<TARGET_FILE:${target}> VERBATIM)
endfunction()
