#!/usr/bin/python3
"""check_source.py's reading of C++ on the shapes that could make it pass a
long function or an empty catch unseen (or see one that is not there): braces
in literals and comments, constructors whose initializer lists hold braces,
lambdas and local classes, operators, templates, namespace-level
initializers, and a head split across #if branches."""
import os
import sys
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


class EmptyCatches(unittest.TestCase):
    CASES = [
        ("an empty block", "try {\n} catch (...) {\n}\n", [2]),
        ("a comment only", "try {\n} catch (const E& e) {\n    // nothing to do\n}\n", [2]),
        ("a statement", "try {\n} catch (...) {\n    Log(\"x, ignoring\");\n}\n", []),
        ("a catch in a string is no catch", 's = "catch (...) {}";\n', []),
        ("the second of two", "try {\n} catch (A&) {\n    f();\n} catch (B&) {\n}\n", [4]),
    ]

    def test_cases(self):
        for what, source, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(list(check_source.empty_catches(source)), expected)


if __name__ == "__main__":
    unittest.main()
