# The desktop application's tests. They run on a Qt application object of
# their own (GuiTestMain.cpp); the widget tests draw offscreen.
if(NOT TARGET gui_shell_core OR NOT TARGET kv_screen_grab)
  return()
endif()
# Qt's imported targets are visible in the folder that found them.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)

function(kv_gui_test name)
  cmake_parse_arguments(KV "WIDGETS" "TIMEOUT" "DIRS;LIBS" ${ARGN})
  if(NOT KV_TIMEOUT)
    set(KV_TIMEOUT 300)
  endif()
  set(srcs)
  foreach(d ${KV_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_CURRENT_SOURCE_DIR}/gui/GuiTestMain.cpp)
  target_link_libraries(${name} PRIVATE ${KV_LIBS} kv_test_support GTest::gtest)
  target_compile_definitions(${name} PRIVATE KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                             KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                                             KV_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  if(KV_WIDGETS)
    target_compile_definitions(${name} PRIVATE KV_GUI_WIDGETS)
  endif()
  kv_discover_tests(${name} PROPERTIES TIMEOUT ${KV_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

kv_gui_test(gui_core_tests DIRS gui/core LIBS gui_shell_core)
kv_gui_test(gui_widget_tests DIRS gui/widgets LIBS gui_shell Qt6::Test WIDGETS)


# The timed cross-thread call under AddressSanitizer: a call abandoned on
# time-out must never touch freed memory, whichever side ends last.
add_executable(gui_uicall_asan_tests ${CMAKE_CURRENT_SOURCE_DIR}/gui/core/UiCallTest.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/gui/asan/AsanMain.cpp
                                     ${CMAKE_SOURCE_DIR}/gui/shell/core/UiCall.cpp)
target_compile_options(gui_uicall_asan_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(gui_uicall_asan_tests PRIVATE -fsanitize=address)
target_link_libraries(gui_uicall_asan_tests PRIVATE Qt6::Core GTest::gtest)
kv_discover_tests(gui_uicall_asan_tests TEST_PREFIX "AddressSanitizer."
                  PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1")

# The main frame, its dialogs, the wizard and the program: real windows
# offscreen, the real central server for the logon, http.server for news
# and the update check. The user's journey under Xvfb takes minutes on a
# loaded machine.
kv_gui_test(gui_frame_tests DIRS gui/frame LIBS gui_shell Qt6::Test WIDGETS TIMEOUT 900)
if(TARGET gui_frame_tests)
  add_dependencies(gui_frame_tests scmd kestrevane kestrevane-ui sprocklet)
  # The program under Xvfb is driven with XTest input events.
  target_link_libraries(gui_frame_tests PRIVATE X11 Xtst)
endif()

# The definition editor: its rules as tables (no widget), its pages and
# dialogs offscreen, the editor against the real central server.
kv_gui_test(gui_editor_core_tests DIRS gui/editor/core
            LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,gui_editor_core>" gui_shell_core)
kv_gui_test(gui_editor_tests DIRS gui/editor LIBS gui_editor Qt6::Test WIDGETS)
# The editor on an X display of its own over a real connection (Xvfb).
add_executable(kv_editor_preview ${CMAKE_CURRENT_SOURCE_DIR}/gui/tools/EditorPreview.cpp)
target_link_libraries(kv_editor_preview PRIVATE gui_editor)
if(TARGET gui_editor_tests)
  add_dependencies(gui_editor_tests scmd kestrevane sprocklet kv_editor_preview kv_screen_grab)
endif()

# The screen of an X display as a PNG file (the application under Xvfb;
# tests/CMakeLists.txt makes it wherever Qt 6 is).
if(TARGET gui_frame_tests)
  add_dependencies(gui_frame_tests kv_screen_grab)
endif()
if(TARGET gui_editor_tests)
  add_dependencies(gui_editor_tests kv_screen_grab)
endif()
