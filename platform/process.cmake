target_link_libraries(platform PUBLIC X11 XRes)
