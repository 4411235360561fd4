# The scripts of scripts/ on a copy of the tree.
add_test(NAME Scripts.AMovedCheckoutBuildsWithItsOldBuildFolder
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/moved_build.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Scripts.AMovedCheckoutBuildsWithItsOldBuildFolder PROPERTIES TIMEOUT 600)
