# velkor_module(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# A static library of every .cpp in velkor/<name>/.
function(velkor_module name)
  cmake_parse_arguments(VM "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(velkor_${name} STATIC ${sources})
  target_include_directories(velkor_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velkor_${name} PUBLIC brantel ${VM_DEPS} PRIVATE ${VM_PRIVATE_DEPS})
endfunction()

# velkor_test(<name> [LIBS <targets>...] [LABELS <labels>...] [RESOURCE_LOCK <lock>])
# One GoogleTest binary of every .cpp in tests/<name>/; with a lock, none of
# its tests runs while another test holding that lock does.
function(velkor_test name)
  cmake_parse_arguments(VT "" "RESOURCE_LOCK" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a folder whose tests are still being written
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${VT_LIBS} velkor_test_support GTest::gtest_main GTest::gmock)
  add_dependencies(test_${name} velkor fake_agy fake_editor)
  set(props TIMEOUT 180)
  if(VT_LABELS)
    list(APPEND props LABELS "${VT_LABELS}")
  endif()
  if(VT_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${VT_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()
