# Load on the web server with wrk (a small file and an XML-RPC echo, plain and
# TLS), beside Python's http.server and xmlrpc.server in the same run.
if(TARGET server_net)
  add_executable(web_load_bench ${CMAKE_CURRENT_SOURCE_DIR}/WebLoadBench.cpp)
  target_link_libraries(web_load_bench PRIVATE server_net)
  target_compile_definitions(web_load_bench PRIVATE KV_BENCH_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endif()
