#!/usr/bin/python3
"""check_source.py's reading of C++ on the shapes that could make it pass a
long function, a catch that swallows its error or a system header unseen (or see one that is
not there): braces in literals and comments, constructors whose initializer
lists hold braces, lambdas and local classes, operators, templates,
namespace-level initializers, a head split across #if branches, includes in
comments; and the checks run whole on a small tree: a long function let be,
the table of exceptions to the system headers, and exceptions that outlived
their cause."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_source  # noqa: E402


def body(lines):
    return "\n".join("    x = %d;" % i for i in range(lines))


class Functions(unittest.TestCase):
    CASES = [
        # (what, source, [(name, first line, last line)])
        ("a plain function", "int f(int a) {\n    return a;\n}\n", [("f", 1, 3)]),
        ("braces in strings, characters, comments and raw strings count for nothing",
         'void f() {\n    s = "{{";\n    c = \'{\';\n    // }\n    /* } */\n    r = R"x(}})x";\n}\n',
         [("f", 1, 7)]),
        ("a directive's braces count for nothing", "#define OPEN {\nvoid f() {\n}\n", [("f", 2, 3)]),
        ("a constructor's initializer list with braces, the body measured whole",
         "A::A(int v)\n    : a{v}, b(2), c{} {\n    go();\n}\n", [("A::A", 1, 4)]),
        ("a lambda and a local class belong to their function",
         "void f() {\n    auto g = [] {\n        return 1;\n    };\n    struct L {\n        void m() {}\n    };\n}\n",
         [("f", 1, 8)]),
        ("member functions in a class, namespaces and extern \"C\"",
         'namespace a::b {\nextern "C" {\nclass C : public B {\npublic:\n    int g() const override {\n'
         '        return 1;\n    }\n};\n}\n}\n',
         [("g", 5, 7)]),
        ("operators and templates",
         "bool operator==(const A& a, const A& b) {\n    return true;\n}\n"
         "template <class T = int>\nT X<T>::operator()(T v) noexcept(true) {\n    return v;\n}\n",
         [("operator==", 1, 3), ("X<T>::operator()", 5, 7)]),
        ("namespace-level initializers, enums and lambdas are no functions",
         "const int k[] = {1, 2};\nenum class E { A, B };\nstd::function<void()> cb{nullptr};\n"
         "auto h = [](int v) {\n    return v;\n};\n",
         []),
        ("a trailing return type", "auto f() -> std::vector<int> {\n    return {};\n}\n", [("f", 1, 3)]),
    ]

    def test_cases(self):
        for what, source, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(list(check_source.functions(source)), expected)

    def test_a_long_function_is_measured_from_its_name_to_its_brace(self):
        source = "int\nlong_one(int a)\n{\n%s\n}\n" % body(150)
        self.assertEqual(list(check_source.functions(source)), [("long_one", 2, 154)])

    def test_a_head_split_across_if_branches_is_unreadable(self):
        source = "#ifdef X\nvoid f(int a) {\n#else\nvoid f() {\n#endif\n}\n"
        with self.assertRaises(check_source.Unreadable):
            list(check_source.functions(source))


def catch(body, caught="..."):
    """A try with one catch block whose body is the lines given (the catch
    stands on line 2)."""
    return "try {\n} catch (%s) {\n%s\n}\n" % (caught, "\n".join("    " + line for line in body))


class SilentCatches(unittest.TestCase):
    SWALLOWED = [
        # (what, source): each catch stands on line 2
        ("an empty block", catch([])),
        ("a comment only", catch(["// nothing to do"])),
        ("a flag of its own set", catch(["m_everyCycle = true;"])),
        ("a pause and on to the next turn", catch(["std::this_thread::sleep_for(pause);", "continue;"])),
        ("a call that is not told the error", catch(["m_connection->Close();"])),
        ("a plain return", catch(["return;"])),
        ("success returned", catch(["return true;"])),
        ("an empty text returned", catch(['return "";'])),
        ("a call's result returned", catch(["return Finish();"])),
        ("the error named only in a condition", catch(["if (e.code() == 1) done = true;"], "const E& e")),
        ("the error only traced: DebugTrace writes nothing",
         catch(['DebugTrace("FAILED (%d)\\n", e->GetCode());'], "Ref<NetError>& e")),
        ("the error cast to void", catch(["(void)e;"], "const E& e")),
        ("a log, a throw and a return in comments and strings",
         catch(["// Debug::Print(L\"x\"); throw;", 's = "return false; throw";'])),
        ("a member of something else named like the error", catch(["other.e = 1;", "x = y->e;"], "E& e")),
    ]
    HANDLED = [
        ("logged", catch(['Debug::Print(L"The pass failed: %ls, ignoring", CaughtErrorText().GetString());'])),
        ("logged in UTF-8", catch(['Debug::PrintA("x %s", name);'])),
        ("logged once while it lasts", catch(['m_failure.Ignore(L"A report failed", Net::CaughtErrorText());'])),
        ("shown to the user", catch(["MessageBox(e.text, title, MB_ICONWARNING);"], "DDX_ValidationException& e")),
        ("answered to the HTTP client", catch(["response = ErrorResponse(500);", "close = true;"])),
        ("rethrown after its cleanup", catch(["CloseHandle(token);", "throw;"])),
        ("another error thrown", catch(["throw HttpError::FromStatus(500);"])),
        ("rethrown unless it is the expected one",
         catch(["if (e->GetCode() != WSAEWOULDBLOCK) throw;", "got = 0;"], "Ref<NetError>& e")),
        ("false returned", catch(["::close(epoll);", "return false;"])),
        ("FALSE returned", catch(["return FALSE;"])),
        ("nullptr returned", catch(["return nullptr;"])),
        ("an empty value returned", catch(["return {};"])),
        ("an empty reference returned", catch(["return Ref<CService>();"])),
        ("an empty text of the framework returned", catch(["return TString<char>();"])),
        ("a text returned", catch(['return L"an unknown error";'])),
        ("the system's last error set", catch(["SetLastError(LsaNtStatusToWinError(e.code));", "return;"],
                                              "const SecurityPolicyException& e")),
        ("an out-parameter set", catch(["*hasError = true;", "return;"])),
        ("a field of an out-parameter set", catch(["lookups->faulted = true;"])),
        ("the error's code kept", catch(["code = e->GetCode();"], "Ref<NetError>& e")),
        ("the error kept unless it is the expected one",
         catch(["if (e->GetCode() != WSAEWOULDBLOCK) failure = e;"], "Ref<NetError>& e")),
        ("the error passed to its handler", catch(["OnNetError(error, &retry);"], "Ref<Net::NetError>& error")),
        ("what the error holds passed on", catch(["reply->SetFault(fault);"], "Ref<XMLRPC::Exception>& fault")),
        ("the error returned", catch(["return error ? error->ToString() : fallback;"], "Ref<NetError>& error")),
    ]

    def test_a_catch_that_swallows_its_error_is_found(self):
        for what, source in self.SWALLOWED:
            with self.subTest(what):
                self.assertEqual(list(check_source.silent_catches(source)), [2], source)

    def test_a_catch_that_logs_throws_returns_or_hands_on_its_error_passes(self):
        for what, source in self.HANDLED:
            with self.subTest(what):
                self.assertEqual(list(check_source.silent_catches(source)), [], source)

    def test_each_catch_of_a_try_counts_alone_and_a_catch_in_a_string_is_none(self):
        source = ('s = "catch (...) {}";\ntry {\n} catch (A&) {\n    throw;\n} catch (B&) {\n} catch (...) {\n'
                  '    return false;\n}\n')
        self.assertEqual(list(check_source.silent_catches(source)), [5])


class SystemHeaders(unittest.TestCase):
    CASES = [
        # (what, source, [(line, header)])
        ("POSIX and Linux headers", "#include <unistd.h>\n#include <sys/stat.h>\n# include <linux/openat2.h>\n",
         [(1, "unistd.h"), (2, "sys/stat.h"), (3, "linux/openat2.h")]),
        ("standard C and C++ headers and libraries' are none",
         "#include <cstdio>\n#include <time.h>\n#include <errno.h>\n#include <QWidget>\n#include <openssl/ssl.h>\n"
         "#include <X11/Xlib.h>\n#include <zlib.h>\n",
         []),
        ("our own headers in quotes are none, even under net/", '#include "net/Socket.h"\n#include "sys/x.h"\n', []),
        ("a header named in a comment or a string is not included",
         '// #include <unistd.h>\n/*\n#include <fcntl.h>\n*/\nconst char* s = "#include <pwd.h>";\n#include <poll.h>\n',
         [(6, "poll.h")]),
    ]

    def test_cases(self):
        for what, source, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(list(check_source.system_headers(source)), expected)

    def test_the_table_of_exceptions_is_read_after_its_heading(self):
        markdown = ("# x\n\n| a | b | c |\n| --- | --- | --- |\n| `elsewhere.cpp` | `<unistd.h>` | not this table |\n\n"
                    "## System headers above this folder\n\nText.\n\n| source | headers | why |\n| --- | --- | --- |\n"
                    "| `net/A.cpp` | `<fcntl.h>`, `<sys/socket.h>` | sockets |\n| `server/B.h` | `<sys/stat.h>` | status |\n\n"
                    "| `after.cpp` | `<pwd.h>` | a later table |\n## Next\n")
        self.assertEqual(check_source.header_exceptions(markdown),
                         {"net/A.cpp": {"fcntl.h", "sys/socket.h"}, "server/B.h": {"sys/stat.h"}})
        with self.assertRaises(ValueError):
            check_source.header_exceptions("# No such heading\n| `a.cpp` | `<unistd.h>` | x |\n")


class WholeRuns(unittest.TestCase):
    """The checker run as the tests run it, on a small tree of its own."""

    def setUp(self):
        self.top = tempfile.TemporaryDirectory()
        self.addCleanup(self.top.cleanup)

    def write(self, rel, text):
        path = os.path.join(self.top.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def run_check(self, *args):
        done = subprocess.run([sys.executable, check_source.__file__] + list(args), capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_a_long_function_let_be_passes_and_its_exception_ends_with_it(self):
        self.write("src/a.cpp", "void Long() {\n%s\n}\nvoid Short() {\n}\n" % body(130))
        self.write("src/b.cpp", "void Other() {\n%s\n}\n" % body(130))
        rows = [
            # (what, --allow values, exit code, texts the output holds)
            ("without an exception both fail", [], 1, ["src/a.cpp:1: Long has 132", "src/b.cpp:1: Other has 132"]),
            ("one let be, the other fails", ["src/a.cpp:Long"], 1, ["src/b.cpp:1: Other", "(1 let be by --allow)"]),
            ("both let be", ["src/a.cpp:Long", "src/b.cpp:Other"], 0, ["0 functions over 120 lines"]),
            ("an exception for a short function fails", ["src/a.cpp:Long", "src/b.cpp:Other", "src/a.cpp:Short"], 1,
             ["src/a.cpp: Short is let be long (--allow) but is not over 120 lines"]),
            ("an exception for a function that is gone fails", ["src/a.cpp:Long", "src/b.cpp:Other", "src/c.cpp:Gone"],
             1, ["src/c.cpp: Gone is let be long"]),
        ]
        for what, allows, code, texts in rows:
            with self.subTest(what):
                args = ["long-functions"] + [a for allow in allows for a in ("--allow", allow)] + [self.top.name, "src"]
                rc, out = self.run_check(*args)
                self.assertEqual(rc, code, out)
                for text in texts:
                    self.assertIn(text, out)

    def test_a_silent_catch_fails_the_run_until_it_says_why(self):
        self.write("src/ok.cpp", catch(['Debug::Print(L"x: %ls, ignoring", why);']))
        rows = [
            # (what, the catch's body, exit code, text the output holds)
            ("swallowed", ["m_everyCycle = true;"], 1,
             "src/a.cpp:2: a catch block that swallows its error: log it with \", ignoring\""),
            ("logged", ['m_failure.Ignore(L"A pass failed", CaughtErrorText());', "m_everyCycle = true;"], 0,
             "2 sources read, 0 silent catch blocks"),
        ]
        for what, lines, code, text in rows:
            with self.subTest(what):
                self.write("src/a.cpp", catch(lines))
                rc, out = self.run_check("silent-catches", self.top.name, "src")
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)

    def test_system_headers_pass_only_as_listed_exceptions(self):
        self.write("net/Socket.cpp", "#include <fcntl.h>\n#include <cstdio>\n")
        self.write("gui/View.cpp", "#include <QWidget>\n#include <unistd.h>\n")
        table = "## System headers above this folder\n\n| source | headers | why |\n| --- | --- | --- |\n%s\n"
        rows = [
            # (what, table rows, exit code, texts the output holds)
            ("an unlisted header fails", "| `net/Socket.cpp` | `<fcntl.h>` | sockets |", 1,
             ["gui/View.cpp:2: includes <unistd.h>, a system header", "(1 listed as exceptions in 1 sources)"]),
            ("every header listed passes",
             "| `net/Socket.cpp` | `<fcntl.h>` | sockets |\n| `gui/View.cpp` | `<unistd.h>` | why not |", 0,
             ["0 system headers outside the exceptions"]),
            ("a header of another source's row does not count", "| `net/Socket.cpp` | `<fcntl.h>`, `<unistd.h>` | x |",
             1, ["gui/View.cpp:2: includes <unistd.h>",
                 "net/Socket.cpp: listed in README.md with <unistd.h>, which it does not include"]),
        ]
        for what, listed, code, texts in rows:
            with self.subTest(what):
                self.write("README.md", table % listed)
                rc, out = self.run_check("system-headers", "--exceptions", "README.md", self.top.name, "net", "gui")
                self.assertEqual(rc, code, out)
                for text in texts:
                    self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
