# Rules of the product's sources, read as text (tests/source/check_source.py):
# no function over 120 lines, no catch block that swallows an error without a
# word, and no system header above platform/ but the exceptions that
# platform/README.md lists.
set(kv_product_folders platform Framework model net remote runner server webapp gui)
kv_script_test(NAME Source.TheCheckerReadsTheShapesOfCpp
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source_test.py)
kv_script_test(NAME Source.NoProductFunctionIsOver120Lines
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source.py long-functions
                 ${CMAKE_SOURCE_DIR} ${kv_product_folders})
kv_script_test(NAME Source.NoProductCatchSwallowsItsError
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source.py silent-catches
                 ${CMAKE_SOURCE_DIR} ${kv_product_folders})
set(kv_above_platform ${kv_product_folders})
list(REMOVE_ITEM kv_above_platform platform)
kv_script_test(NAME Source.SystemHeadersOnlyInPlatform
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/source/check_source.py system-headers
                 --exceptions platform/README.md ${CMAKE_SOURCE_DIR} ${kv_above_platform})
set_tests_properties(Source.TheCheckerReadsTheShapesOfCpp Source.NoProductFunctionIsOver120Lines
                     Source.NoProductCatchSwallowsItsError Source.SystemHeadersOnlyInPlatform PROPERTIES TIMEOUT 120)
