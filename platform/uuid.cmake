# UUIDs (session ids) come from libuuid.
target_link_libraries(platform PUBLIC uuid)
