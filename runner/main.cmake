# The runner program, with its files in build/bin.
add_executable(sprocklet ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(sprocklet PRIVATE runner remote)
target_compile_definitions(sprocklet PRIVATE KV_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
                                             KV_VERSION_MINOR=${PROJECT_VERSION_MINOR}
                                             KV_VERSION_BUILD=${PROJECT_VERSION_PATCH})
target_link_options(sprocklet PRIVATE -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
