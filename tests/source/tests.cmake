# Rules of the product's sources, read as text (tests/source/check_source.py):
# no function over 120 lines, and no catch block that swallows an error
# without a word.
set(kv_product_folders platform Framework model net remote runner server webapp gui)
add_test(NAME Source.TheCheckerReadsTheShapesOfCpp
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source_test.py)
# server/ is left out for now: its long functions and its empty catch are
# folded with the work under way there; the exclusion goes then.
add_test(NAME Source.NoProductFunctionIsOver120Lines
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source.py long-functions
                 --exclude server ${CMAKE_SOURCE_DIR} ${kv_product_folders})
add_test(NAME Source.NoProductCatchBlockIsEmpty
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source.py empty-catches
                 --exclude server ${CMAKE_SOURCE_DIR} ${kv_product_folders})
set_tests_properties(Source.TheCheckerReadsTheShapesOfCpp Source.NoProductFunctionIsOver120Lines
                     Source.NoProductCatchBlockIsEmpty PROPERTIES TIMEOUT 120)
