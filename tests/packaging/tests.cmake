# The Debian package of scripts/package.sh: built from the programs of this
# build, unpacked into a temporary folder, its programs run on a temporary
# state root through the README's install steps, and checked by lintian.
add_test(NAME Packaging.TheDebianPackageInstallsRunsAndPassesLintian
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Packaging.TheDebianPackageInstallsRunsAndPassesLintian PROPERTIES TIMEOUT 600)

# The package installed with dpkg in a throw-away root without systemd, used,
# and taken off again (remove, purge): the service manager and every service
# stop, nothing is written under /usr/lib/kestrevane, and a purge leaves what
# was on the host before the package.
add_test(NAME Packaging.RemovingThePackageStopsEverythingAndPurgeLeavesWhatWasThereBefore
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/purge_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Packaging.RemovingThePackageStopsEverythingAndPurgeLeavesWhatWasThereBefore PROPERTIES TIMEOUT 600)
