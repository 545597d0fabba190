# Compiler settings shared by every target.

if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")

# No fused multiply-add: the floating-point steps must round alike on the phone and on the host.
add_compile_options(-Wall -Wextra -ffp-contract=off)
# 32-bit readdir and stat fail on file systems with 64-bit inode numbers without this.
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(TARQ_WERROR)
    add_compile_options(-Werror)
endif()
if(TARQ_SANITIZE)
    add_compile_options(-fsanitize=${TARQ_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${TARQ_SANITIZE})
endif()
if(TARQ_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Marks a target as code that ships on the phone.
function(tarq_product target)
    # -Wcast-align speaks up in the ARM build: the emulator forgives unaligned access, the phone may not.
    target_compile_options(${target} PRIVATE -Wshadow -Wcast-align -fno-exceptions -fno-rtti)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
