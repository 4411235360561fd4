# The Debian package of scripts/package.sh: built from the programs of this
# build, unpacked into a temporary folder, its programs run on a temporary
# state root through the README's install steps, and checked by lintian.
kv_script_test(NAME Packaging.TheDebianPackageInstallsRunsAndPassesLintian
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Packaging.TheDebianPackageInstallsRunsAndPassesLintian PROPERTIES TIMEOUT 1200)

# The package installed with dpkg in a throw-away root without systemd, used,
# and taken off again (remove, purge): the service manager and every service
# stop, nothing is written under /usr/lib/kestrevane, and a purge leaves what
# was on the host before the package.
kv_script_test(NAME Packaging.RemovingThePackageStopsEverythingAndPurgeLeavesWhatWasThereBefore
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/purge_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Packaging.RemovingThePackageStopsEverythingAndPurgeLeavesWhatWasThereBefore PROPERTIES TIMEOUT 1200)

# The package's pre-removal step in a pid and mount namespace of the test's
# own, beside a manager of another root and an ordinary user's process that
# each hold a file of their own at the lock's path: it stops the root's real
# manager (by hand, or in a mount namespace of its own; on an upgrade as on a
# removal) and them never; with a link in the lock's place it stops nothing
# and names the manager to stop by hand; and of what a killed manager's
# services left it ends only what still matches the manager's records.
kv_script_test(NAME Packaging.ThePreRemovalStepStopsOnlyThisRootsManagerAndWhatItsRecordsStillName
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Packaging.ThePreRemovalStepStopsOnlyThisRootsManagerAndWhatItsRecordsStillName PROPERTIES TIMEOUT 300)
