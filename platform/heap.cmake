# jemalloc, for a program that wants it as its heap (the central server):
# the target kv_jemalloc_heap links it and gives the program jemalloc's
# settings (jemalloc/settings.cpp). Made where jemalloc's development files
# are installed (scripts/packages/main/build.txt) and no sanitizer is in the
# build, which brings an allocator of its own; a program without it keeps
# the C library's heap.
find_library(KV_JEMALLOC_LIBRARY NAMES jemalloc)
if(KV_JEMALLOC_LIBRARY AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_library(kv_jemalloc_heap INTERFACE)
  target_sources(kv_jemalloc_heap INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/jemalloc/settings.cpp)
  target_link_libraries(kv_jemalloc_heap INTERFACE ${KV_JEMALLOC_LIBRARY})
else()
  message(STATUS "The central server uses the C library's allocator (jemalloc's development files are not installed, or a sanitizer is)")
endif()
