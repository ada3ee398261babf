# The libraries of the program, shared by the main build and the fuzz build:
#   machine      the virtual PC (its devices and the platform header's implementation)
#   platform     what the show builds on: the platform header, implemented by the machine
#   synth audio  the soundtrack and the card driver, once (no pixel size)
#   show32/24    the show proper, once per pixel size: frame video engine effects
#   host         the Linux application (SDL, libpng, libsndfile); only where INTRO_HOST is on
# INTRO_ROOT names the source tree.

function(intro_sources out folder)
    file(GLOB found CONFIGURE_DEPENDS ${INTRO_ROOT}/${folder}/*.cpp)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

find_package(Threads REQUIRED)

intro_sources(machine_src machine)
add_library(machine STATIC ${machine_src})
target_link_libraries(machine PUBLIC Threads::Threads)

add_library(platform INTERFACE)
target_link_libraries(platform INTERFACE machine)

intro_sources(synth_src synth)
add_library(synth STATIC ${synth_src})

intro_sources(audio_src audio)
add_library(audio STATIC ${audio_src})
target_link_libraries(audio PUBLIC synth platform)

foreach(bits 32 24)
    math(EXPR bytes "${bits} / 8")
    set(src "")
    foreach(folder frame video engine effects)
        intro_sources(folder_src ${folder})
        list(APPEND src ${folder_src})
    endforeach()
    add_library(show${bits} STATIC ${src})
    target_compile_definitions(show${bits} PUBLIC INTRO_PIXEL_BYTES=${bytes})
    target_link_libraries(show${bits} PUBLIC audio synth platform)
endforeach()

if(INTRO_HOST)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
    pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
    intro_sources(host_src host)
    list(FILTER host_src EXCLUDE REGEX "/host/main\\.cpp$")
    add_library(host STATIC ${host_src})
    # --version names the build; libsndfile has no version macro of its own.
    target_compile_definitions(host PRIVATE INTRO_BUILD_TYPE="${CMAKE_BUILD_TYPE}" INTRO_SNDFILE_VERSION="${SNDFILE_VERSION}")
    # The host runs the show it is linked with (frame/ of either pixel size) on the machine.
    target_link_libraries(host PUBLIC machine PkgConfig::SDL2 PkgConfig::PNG PkgConfig::SNDFILE Threads::Threads)
endif()
