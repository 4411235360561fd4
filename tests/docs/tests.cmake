# The README's and the docs' links, the tree's paths they name and the
# commands they show, against the tree and this build's programs; the figures
# of docs/security.md's Limits table against the constants of the code.
kv_script_test(NAME Docs.LinksAndCommandsExist
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_docs.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(Docs.LinksAndCommandsExist PROPERTIES TIMEOUT 120)
# The Limits check on copies of the table and the code, each changed on one
# side: it fails naming the row.
kv_script_test(NAME Docs.LimitsCheckFailsOnAChangedConstantOrFigure
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/docs/limits_check_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(Docs.LimitsCheckFailsOnAChangedConstantOrFigure PROPERTIES TIMEOUT 120)
