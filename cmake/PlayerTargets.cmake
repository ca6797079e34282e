# Compiler flags shared by every target of the player.
add_library(player_flags INTERFACE)
target_compile_options(player_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  $<$<BOOL:${PLAYER_WERROR}>:-Werror>)
target_compile_definitions(player_flags INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_include_directories(player_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(PLAYER_SANITIZE)
  target_compile_options(player_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(player_flags INTERFACE -fsanitize=address,undefined)
endif()

# player_module(NAME SOURCES... [DEPS ...]): one static library per module.
function(player_module name)
  cmake_parse_arguments(PM "" "" "SOURCES;DEPS" ${ARGN})
  add_library(player_${name} STATIC ${PM_SOURCES})
  target_link_libraries(player_${name} PUBLIC player_flags ${PM_DEPS})
endfunction()

# player_test(NAME SOURCES... [DEPS ...]): one GoogleTest executable, its cases
# discovered by CTest.
function(player_test name)
  cmake_parse_arguments(PT "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${PT_SOURCES})
  target_link_libraries(${name} PRIVATE player_flags ${PT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${PT_PROPERTIES})
endfunction()
