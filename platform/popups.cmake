# Pressing a dialog's default button types a key through XTest.
target_link_libraries(platform PUBLIC Xtst)
