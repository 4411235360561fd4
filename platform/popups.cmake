# Windows come from Xlib with its X-Resource extension, pressing a dialog's
# default button types a key through XTest, and the controls of dialogs come
# from the accessibility bus. Only the headers are used at build time:
# lazylibs.cpp loads each library on its first call, so a program that never
# touches a display or the bus never maps them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_ATSPI REQUIRED atspi-2 gobject-2.0)
# System headers: their warnings are not ours to mend.
target_include_directories(platform SYSTEM PRIVATE ${KV_ATSPI_INCLUDE_DIRS})
