# Compiler and linker options: those of every build, then those of each preset.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

include_directories(${PROJECT_SOURCE_DIR})
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64 _GLIBCXX_ASSERTIONS)
# No program has threads, so local statics need no guards.
add_compile_options(-fno-exceptions -fno-rtti -fno-threadsafe-statics)
add_compile_options(-Wall -Wextra -Wformat-security -Wimplicit-fallthrough -Wvla -Werror
                    -Wno-missing-field-initializers -Wno-psabi)
add_link_options(LINKER:--as-needed)

if(VX_PRESET STREQUAL "native")
    # The sanitizers' instrumentation misleads GCC's flow analysis; the optimised builds keep that warning.
    add_compile_options(-Og -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
                        -Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined -fuse-ld=mold)
elseif(VX_PRESET STREQUAL "fuzz")
    add_compile_options(-O1 -g1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
elseif(VX_PRESET MATCHES "^(armhf|release)$")
    set(VX_SHIPPING ON)
    add_compile_definitions(_FORTIFY_SOURCE=2)
    add_compile_options($<IF:$<STREQUAL:${VX_PRESET},armhf>,-Os,-O2> -g1 -fstack-protector-strong
                        -ffunction-sections -fdata-sections -fno-semantic-interposition)
    add_link_options(LINKER:--gc-sections,-O1,-z,relro,-z,now,-z,noexecstack)
    # The router's pages are 4 KiB. Segments aligned for 64 KiB ones would pad each small file to twice that.
    if(VX_PRESET STREQUAL "armhf")
        add_link_options(LINKER:-z,max-page-size=4096)
    endif()
    # GCC's flow analysis sees phantoms at -O2, which must not stop a benchmark.
    add_compile_options($<$<STREQUAL:${VX_PRESET},release>:-Wno-error>)
else()
    message(FATAL_ERROR "Configure with one of the presets: cmake --preset native|armhf|release|fuzz")
endif()
