# The README's and the docs' links, the tree's paths they name and the
# commands they show, against the tree and this build's programs.
add_test(NAME Docs.LinksAndCommandsExist
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_docs.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(Docs.LinksAndCommandsExist PROPERTIES TIMEOUT 120)
