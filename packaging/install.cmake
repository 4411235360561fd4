# Installing on a real host (`cmake --install build`, and the Debian package
# of scripts/package.sh, which installs with the prefix /usr).
#
# The programs and their read-only files live in <prefix>/lib/kestrevane; the
# runner, the service manager's command and the desktop application are on
# the PATH through links in <prefix>/bin. What the central server and the
# runner write beside their program file goes elsewhere through links that
# the program folder holds, so that removing or upgrading the programs keeps
# it:
#   Kestrevane.cfg, ssl.pem, kestrevane.crt, Sprocklet.cfg  -> /etc/kestrevane/
#   Logs/                                                    -> /var/log/kestrevane/
#   Users/ (each administrator's preferences)                -> /var/lib/kestrevane/users/
# The state root is /var/lib/kestrevane; the service manager runs from the
# systemd unit kestrevane-scmd.service.
set(KV_LIBDIR lib/kestrevane)
set(KV_CONFDIR /etc/kestrevane)
set(KV_LOGDIR /var/log/kestrevane)
set(KV_USERSDIR /var/lib/kestrevane/users)
set(KV_UNITDIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")

install(TARGETS kestrevane sprocklet scmd scmd-daemon RUNTIME DESTINATION ${KV_LIBDIR})
if(TARGET kestrevane-ui)
  install(TARGETS kestrevane-ui RUNTIME DESTINATION ${KV_LIBDIR})
endif()
install(TARGETS services_app LIBRARY DESTINATION ${KV_LIBDIR}/apps)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/webapp/www/ DESTINATION ${KV_LIBDIR}/apps/resources/www)

# The unit, its ExecStart pointing at the installed daemon (the prefix is the
# one of the install, which `cmake --install --prefix` may change).
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/kestrevane-scmd.service\" kv_unit)
  string(REPLACE \"/usr/lib/kestrevane/\" \"\${CMAKE_INSTALL_PREFIX}/${KV_LIBDIR}/\" kv_unit \"\${kv_unit}\")
  file(WRITE \"\$ENV{DESTDIR}${KV_UNITDIR}/kestrevane-scmd.service\" \"\${kv_unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}${KV_UNITDIR}/kestrevane-scmd.service\")")

install(FILES ${CMAKE_SOURCE_DIR}/packaging/man/sprocklet.1 DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/man/scmd.8 DESTINATION share/man/man8)
if(TARGET kestrevane-ui)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/man/kestrevane-ui.1 DESTINATION share/man/man1)
endif()
# The administrator's reference beside the manual pages: the definitions,
# running the system, and the example definitions.
install(FILES ${CMAKE_SOURCE_DIR}/docs/definitions.md ${CMAKE_SOURCE_DIR}/docs/running.md
        DESTINATION share/doc/kestrevane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/doc/kestrevane/examples)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kestrevane.pam DESTINATION /etc/pam.d RENAME kestrevane)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Sprocklet.cfg DESTINATION ${KV_CONFDIR})
install(DIRECTORY DESTINATION ${KV_LOGDIR})
install(DIRECTORY DESTINATION ${KV_USERSDIR})

# The links, made at install time (file(CREATE_LINK) keeps a link that is
# already there up to date).
set(kv_links
  "bin/sprocklet=../${KV_LIBDIR}/sprocklet"
  "bin/scmd=../${KV_LIBDIR}/scmd"
  "${KV_LIBDIR}/Kestrevane.cfg=${KV_CONFDIR}/Kestrevane.cfg"
  "${KV_LIBDIR}/ssl.pem=${KV_CONFDIR}/ssl.pem"
  "${KV_LIBDIR}/kestrevane.crt=${KV_CONFDIR}/kestrevane.crt"
  "${KV_LIBDIR}/Sprocklet.cfg=${KV_CONFDIR}/Sprocklet.cfg"
  "${KV_LIBDIR}/Logs=${KV_LOGDIR}"
  "${KV_LIBDIR}/Users=${KV_USERSDIR}")
if(TARGET kestrevane-ui)
  list(APPEND kv_links "bin/kestrevane-ui=../${KV_LIBDIR}/kestrevane-ui")
endif()
foreach(link ${kv_links})
  string(REPLACE "=" ";" parts "${link}")
  list(GET parts 0 name)
  list(GET parts 1 target)
  install(CODE "
    set(kv_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\")
    get_filename_component(kv_folder \"\${kv_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${kv_folder}\")
    file(REMOVE \"\${kv_link}\")
    file(CREATE_LINK \"${target}\" \"\${kv_link}\" SYMBOLIC)
    message(STATUS \"Link: \${kv_link} -> ${target}\")")
endforeach()
