# The Negotiate package's client runs on MIT Kerberos GSSAPI, which
# lazylibs.cpp loads on the first call: only its headers are needed here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_KRB5 REQUIRED krb5-gssapi krb5)
target_compile_options(platform PRIVATE ${KV_KRB5_CFLAGS})
