# Pressing a dialog's default button types a key through XTest; the controls
# of dialogs come from the accessibility bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
target_link_libraries(platform PUBLIC Xtst PRIVATE PkgConfig::KV_ATSPI)
