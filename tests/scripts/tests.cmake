# The scripts of scripts/ on a copy of the tree.
kv_script_test(NAME Scripts.AMovedCheckoutBuildsWithItsOldBuildFolder
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/moved_build.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Scripts.AMovedCheckoutBuildsWithItsOldBuildFolder PROPERTIES TIMEOUT 600)

# scripts/run.sh and scripts/stop.sh on a state root and a copy of the
# programs of the test's own, on a free port.
kv_script_test(NAME Scripts.RunShChecksItsPortKeepsARunningServerAndStopsWhatItStarted
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_script.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(Scripts.RunShChecksItsPortKeepsARunningServerAndStopsWhatItStarted PROPERTIES TIMEOUT 300)

# A first run of scripts/run.sh with port 1020 held by another program, in a
# throw-away root: its advice (the file and the lines to write there) done as
# printed, the next run's server makes its certificate and its pages answer
# on the new port.
kv_script_test(NAME Scripts.AFirstRunOnATakenPortFollowsItsOwnAdviceToPagesOnANewPort
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/first_run_taken_port.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(Scripts.AFirstRunOnATakenPortFollowsItsOwnAdviceToPagesOnANewPort PROPERTIES TIMEOUT 300)

# scripts/thread-safety.sh on copies of three sources, each without one of
# its locks (the registry's, the service manager's connection's, the
# runner's): the pass fails each, and passes the sources as they are.
kv_script_test(NAME Scripts.ThreadSafetyPassFailsASourceWithoutItsLock
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/lock_removed.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Scripts.ThreadSafetyPassFailsASourceWithoutItsLock PROPERTIES TIMEOUT 300)

# scripts/run.sh on a clean copy of the tree in a throw-away root, with the
# package and service tools recorded and an nginx of its own standing for the
# host's web server: only the main job's packages, no service started by the
# install, no service of the host touched.
kv_script_test(NAME Scripts.RunShOnACleanCloneInstallsOnlyTheMainJobsPackagesAndTouchesNoService
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/clean_clone_run.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(Scripts.RunShOnACleanCloneInstallsOnlyTheMainJobsPackagesAndTouchesNoService PROPERTIES TIMEOUT 300)

# scripts/setup.sh's lock in a throw-away root, with apt-get as a shim: a
# user's link and lock at the old name in /run/lock change nothing, a link in
# the lock's place is replaced and not followed, another set-up holding it is
# named and waited for, the set-up through sudo works, and no ordinary user
# can replace or hold the lock.
kv_script_test(NAME Scripts.SetupsLockIsRootsAloneAndNamesItsHolder
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/setup_lock.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Scripts.SetupsLockIsRootsAloneAndNamesItsHolder PROPERTIES TIMEOUT 300)

# The tree configured in temporary folders with each optional package hidden
# in turn (Qt 6, GoogleTest, the icon theme, clang) and with Qt 6 and
# GoogleTest both hidden: each part that needs a missing package is left out
# with the one line naming its package list, nothing fails, and the scripts
# that build with clang refuse in one line without it
# (scripts/check-optional-parts.sh).
kv_script_test(NAME Scripts.TheTreeConfiguresWithEachOptionalPackageMissing
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-optional-parts.sh)
set_tests_properties(Scripts.TheTreeConfiguresWithEachOptionalPackageMissing PROPERTIES TIMEOUT 600)

# The set-up's lock in a folder that is not root's alone (a /run that is a
# plain tmpfs, a folder of another user's): refused with the commands that
# mend it, which done as printed let the next set-up take the lock.
kv_script_test(NAME Scripts.TheSetupsLockSaysHowToMendAFolderThatIsNotRootsAlone
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/setup_lock_advice.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(Scripts.TheSetupsLockSaysHowToMendAFolderThatIsNotRootsAlone PROPERTIES TIMEOUT 120)
