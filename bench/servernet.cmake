# Round trip of a small message through the server's socket stack, plain and
# TLS, beside a blocking thread-per-connection echo in the same run.
if(TARGET server_net)
  add_executable(socket_roundtrip_bench ${CMAKE_CURRENT_SOURCE_DIR}/SocketRoundTripBench.cpp)
  target_link_libraries(socket_roundtrip_bench PRIVATE server_net)
endif()
