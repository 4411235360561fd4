# The registry's database is SQLite and log-ons are checked through PAM;
# both are loaded on first use (lazylibs.cpp), so only their headers are
# needed here.
