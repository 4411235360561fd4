# The Negotiate package's client runs on MIT Kerberos GSSAPI.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_KRB5 REQUIRED IMPORTED_TARGET krb5-gssapi krb5)
target_link_libraries(platform PRIVATE PkgConfig::KV_KRB5)
