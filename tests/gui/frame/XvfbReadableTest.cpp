// The program as a screen reader and a user with a narrow window find it: on
// an X server of the test's own (Xvfb), logged on to the real central
// server, driven with key presses and mouse moves (XTest, xdotool), and read
// over the accessibility bus (AT-SPI, a session bus of the test's own, as a
// screen reader reads it):
// - every menu item has its name however often the list is left and shown
//   again, and each top-level menu opens with its Alt key;
// - at 640x480 and 800x600 a text that does not fit ends in an ellipsis
//   with its whole text as its description and its tooltip (a list's cells,
//   the status line), the services' names stay whole, and the connection
//   pane can be dragged narrower; at 800x600 every text of the list is
//   whole (a runner's process ids and memory with its program's are the
//   figures cut first), and beside a name of 200 characters every row's
//   Status, Start Mode and Start Name;
// - the connection pane dragged to about 310 pixels is back at that width
//   after the window was narrowed and widened again;
// - a service installed or removed outside shows or leaves at the first
//   Refresh (the menu's and the tool bar's, and F5 with the connection tree
//   focused);
// - while the server is stopped (SIGSTOP) the list's rows are grey whole,
//   their pictures too, a selected row a grey band that stays visible, and
//   in colour again once it goes on (SIGCONT).
// The screens are kept in build/screenshots/xvfb-readable-*.png.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

// Last: it brings Xlib.
#include "LoggedOnProgram.h"

using namespace frametest;

namespace {

// An object of the program as the accessibility bus shows it.
struct Accessible {
    int depth = 0;
    std::string role, name, description, states;
    QRect box;
    int parent = -1;  // index in the tree, -1 for the application
    bool Showing() const { return states.find("showing") != std::string::npos; }
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    return fields;
}

// A session bus of the test's own with the accessibility turned on (its
// accessibility bus is started from it when first asked for, and ends with
// it), and the program's objects read over it. The buses' sockets and
// caches go to folders of the test's (the user's runtime and cache
// folders), never the user's own, where the buses of tests run side by side
// would take each other's place.
class ScreenReader {
public:
    explicit ScreenReader(std::string scratch) : m_scratch(std::move(scratch)) {
        m_env.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_folders.Path().c_str()));
        m_env.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (m_folders / "cache").c_str()));
        m_bus = std::make_unique<nettest::Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        std::string address = m_bus->ReadLine(20000);
        if (address.empty()) return;
        m_env.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address.c_str()));
        ok = Helper({"enable"}).code == 0;
    }
    RunResult Helper(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"60", "/usr/bin/python3", std::string(KV_TEST_SOURCE_DIR) + "/gui/frame/atspi_tree.py"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/timeout", all, m_scratch + "/atspi");
    }
    // Every object of the program, depth first; empty while it is not on
    // the bus (the helper's answer is kept as lastError then).
    std::vector<Accessible> Read() {
        std::vector<Accessible> tree;
        RunResult dumped = Helper({"dump", "kestrevane-ui"});
        if (dumped.code != 0) {
            lastError = "status " + std::to_string(dumped.code) + ": " + dumped.err;
            return tree;
        }
        std::istringstream lines(dumped.out);
        std::string line;
        std::vector<int> open;  // the last object read at each depth
        while (std::getline(lines, line)) {
            std::vector<std::string> f = Fields(line);
            if (f.size() < 2) continue;
            Accessible a;
            a.depth = atoi(f[0].c_str());
            a.role = f[1];
            a.name = f.size() > 2 ? f[2] : "";
            a.description = f.size() > 3 ? f[3] : "";
            a.states = f.size() > 4 ? f[4] : "";
            if (f.size() > 5) {
                std::istringstream box(f[5]);
                int x = 0, y = 0, w = 0, h = 0;
                box >> x >> y >> w >> h;
                a.box = QRect(x, y, w, h);
            }
            open.resize(static_cast<size_t>(a.depth) + 1);
            a.parent = a.depth > 0 ? open[static_cast<size_t>(a.depth) - 1] : -1;
            open[static_cast<size_t>(a.depth)] = static_cast<int>(tree.size());
            tree.push_back(a);
        }
        return tree;
    }
    // Reads until the condition holds on what is read (up to ms); the last
    // reading.
    std::vector<Accessible> ReadUntil(const std::function<bool(const std::vector<Accessible>&)>& condition,
                                      int ms = 30000) {
        std::vector<Accessible> tree;
        kvtest::WaitFor([&] { return condition(tree = Read()); }, ms, 200);
        return tree;
    }

    bool ok = false;
    std::string lastError;

private:
    std::string m_scratch;
    kvtest::TempDir m_folders{"bus"};
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<nettest::Child> m_bus;  // (goes first)
};

bool Within(const std::vector<Accessible>& tree, int index, int ancestor) {
    for (int at = tree[static_cast<size_t>(index)].parent; at >= 0; at = tree[static_cast<size_t>(at)].parent)
        if (at == ancestor) return true;
    return false;
}

int Find(const std::vector<Accessible>& tree, const std::function<bool(const Accessible&)>& what, int under = -1) {
    for (size_t i = 0; i < tree.size(); ++i)
        if (what(tree[i]) && (under < 0 || Within(tree, static_cast<int>(i), under))) return static_cast<int>(i);
    return -1;
}

int MenuBar(const std::vector<Accessible>& tree) {
    return Find(tree, [](const Accessible& a) { return a.role == "menu bar"; });
}

// The titles of the menu bar.
std::vector<std::string> Titles(const std::vector<Accessible>& tree) {
    std::vector<std::string> titles;
    int bar = MenuBar(tree);
    for (size_t i = 0; bar >= 0 && i < tree.size(); ++i)
        if (tree[i].parent == bar) titles.push_back(tree[i].name);
    return titles;
}

// The items below the menu bar a screen reader cannot read (no name, or an
// error for an answer), "role at depth" a line; *items counts the items.
std::string NamelessItems(const std::vector<Accessible>& tree, int* items) {
    std::string out;
    int bar = MenuBar(tree);
    *items = 0;
    for (size_t i = 0; bar >= 0 && i < tree.size(); ++i) {
        const Accessible& a = tree[i];
        if (!Within(tree, static_cast<int>(i), bar)) continue;
        if (a.role == "error") {
            out += "an object that does not answer: " + a.name + "\n";
            continue;
        }
        if (a.role.find("menu item") == std::string::npos) continue;
        ++*items;
        if (a.name.empty()) {
            std::string path;
            for (int up = a.parent; up > bar; up = tree[static_cast<size_t>(up)].parent)
                if (!tree[static_cast<size_t>(up)].name.empty()) path = tree[static_cast<size_t>(up)].name + "/" + path;
            out += path + "(" + std::to_string(*items) + ") has no name\n";
        }
    }
    return out;
}

// How sure a cell's text is to stay the same while the list polls: 2 for
// a text (a state, a start mode, an account), 1 for a number alone (a
// process id), 0 for a figure that changes (CPU, memory).
int Steadiness(const std::string& text) {
    bool digits = !text.empty(), letters = false;
    for (char c : text) {
        digits = digits && isdigit(static_cast<unsigned char>(c));
        letters = letters || isalpha(static_cast<unsigned char>(c));
    }
    if (digits) return 1;
    return letters && text.find("KB") == std::string::npos ? 2 : 0;
}

// How many pixels of the picture in the rectangle are coloured (the largest
// of a pixel's channels exceeds its smallest by more than 80).
int ColouredPixels(const QImage& picture, const QRect& area) {
    int coloured = 0;
    QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            QColor c = picture.pixelColor(x, y);
            coloured += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
        }
    return coloured;
}

// Whether the text is a runner's process id with its program's ("14567
// (14585)") or its memory with its program's ("1,480 (92) KB").
bool WithProgramsFigures(const std::string& text) {
    size_t open = text.find(" ("), close = text.find(')');
    return !text.empty() && isdigit(static_cast<unsigned char>(text[0])) && open != std::string::npos &&
           close != std::string::npos && close > open;
}

class ReadableUnderXvfb : public ::testing::Test {
protected:
    static constexpr const char* kUnreachable = "Unreachable";
    static constexpr const char* kRunner = "Runner svc-r";

    // The services installed beside the runner service and started: the
    // example service as the main job installs it (its row shows its
    // runner's process id and memory with its program's).
    virtual std::vector<std::pair<std::string, std::string>> MoreServices() {
        return {{"kestrevane-example", guitest::ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/../examples/example.xml")}};
    }

    void SetUp() override {
        program.moreServices = MoreServices();
        reader = std::make_unique<ScreenReader>(program.home.dir.Path());
        ASSERT_TRUE(reader->ok) << "no session bus with the accessibility on";
        // A second connection to a port where nothing listens: its status
        // line is a long one.
        program.moreConnections = std::string("<Connection><Name>") + kUnreachable +
                                  "</Name><Protocol>HTTP</Protocol><Address>127.0.0.1</Address><Port>" +
                                  std::to_string(guitest::FreePort()) +
                                  "</Port><Username>nobody</Username><LogonType>NTLM</LogonType></Connection>";
        ASSERT_EQ(program.Start(), "");
        program.Choose(true);
        EXPECT_TRUE(program.server.AnswersAFewMore());
        // The list with the runner service: the server lists a service a
        // moment after it was installed, and the list reads the services
        // again on F5 (a click on its empty part gives it the keys).
        auto refreshed = std::chrono::steady_clock::now();
        std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
            int list = List(t);
            if (list < 0) return false;
            if (Find(t, [](const Accessible& a) { return a.name == kRunner; }, list) >= 0) return true;
            if (std::chrono::steady_clock::now() - refreshed < std::chrono::seconds(3)) return false;
            QRect box = t[static_cast<size_t>(list)].box;
            program.x->Focus(program.frame);
            program.x->Click(box.center().x(), box.bottom() - 10);
            program.x->Key("F5");
            refreshed = std::chrono::steady_clock::now();
            return false;
        }, 90000);
        std::string cells;
        for (const Accessible& a : tree)
            cells += std::string(static_cast<size_t>(a.depth), ' ') + a.role + ": " + a.name + " [" + a.states + "]\n";
        if (Find(tree, [](const Accessible& a) { return a.name == kRunner; }) < 0) Shot("setup-failed");
        ASSERT_GE(Find(tree, [](const Accessible& a) { return a.name == kRunner; }), 0)
            << "the list lacks " << kRunner << ": " << cells << "\n" << reader->lastError << "\n"
            << program.server.Diagnostics() << guitest::ReadFile(program.uiLog);
        // The example's program runs: its runner's row shows both process
        // ids and both memory figures.
        auto figures = [&](const std::vector<Accessible>& t) {
            int ids = 0, memory = 0;
            for (const Accessible& a : t) {
                if (a.role != "table cell" || !WithProgramsFigures(a.name)) continue;
                (a.name.find("KB") == std::string::npos ? ids : memory)++;
            }
            return ids > 0 && memory > 0;
        };
        tree = reader->ReadUntil(figures, 60000);
        if (!figures(tree)) Shot("setup-failed");
        ASSERT_TRUE(figures(tree)) << "the example's program is not shown running\n"
                                   << program.server.Diagnostics() << guitest::ReadFile(program.uiLog);
        FocusTree(tree);
    }

    // The list's cells in the column of that title (by where they lie on
    // the screen; a group's header row spans the columns and is none).
    std::vector<Accessible> CellsOf(const std::vector<Accessible>& tree, const std::string& title) {
        std::vector<Accessible> cells;
        int list = List(tree);
        if (list < 0) return cells;
        int header = Find(
            tree, [&](const Accessible& a) { return a.role.find("header") != std::string::npos && a.name == title; },
            list);
        if (header < 0) return cells;
        QRect column = tree[static_cast<size_t>(header)].box;
        for (size_t i = 0; i < tree.size(); ++i) {
            const Accessible& a = tree[i];
            if (a.role != "table cell" || !Within(tree, static_cast<int>(i), list) || a.box.width() <= 0) continue;
            if (a.box.center().x() >= column.left() && a.box.center().x() <= column.right() &&
                a.box.width() <= column.width() + 2)
                cells.push_back(a);
        }
        return cells;
    }

    // The keys to the connection tree: a click on its empty part.
    void FocusTree(const std::vector<Accessible>& tree) {
        int pane = Pane(tree);
        if (pane < 0) return;
        QRect box = tree[static_cast<size_t>(pane)].box;
        program.x->Focus(program.frame);
        program.x->Click(box.center().x(), box.bottom() - 10);
    }

    // The service list and the connection tree on the bus.
    static bool IsView(const Accessible& a) {
        return (a.role == "tree" || a.role == "tree table" || a.role == "table");
    }
    int List(const std::vector<Accessible>& tree) {
        return Find(tree, [](const Accessible& a) { return a.name == "Services" && IsView(a); });
    }
    int Pane(const std::vector<Accessible>& tree) {
        return Find(tree, [](const Accessible& a) { return a.name == "Connections" && IsView(a); });
    }
    std::string Xdo(const std::vector<std::string>& args) {
        return RunProgram("/usr/bin/xdotool", args, program.home.dir / "xdotool").out;
    }
    // The main window at that size, once the X server says so.
    bool Resize(int width, int height) {
        std::string window = std::to_string(program.frame);
        Xdo({"windowsize", window, std::to_string(width), std::to_string(height)});
        return kvtest::WaitFor([&] { return program.x->Geometry(program.frame).width() == width; }, 10000, 100);
    }
    // The screen as build/screenshots/xvfb-readable-<name>.png.
    QImage Shot(const std::string& name) {
        std::string file = "xvfb-readable-" + name;
        EXPECT_TRUE(Grab(file, program.home.dir.Path()));
        return QImage(QString::fromStdString(std::string(KV_SHOT_DIR) + "/" + file + ".png"));
    }
    // The tooltip at the point; the pointer is brought there again, up to
    // twice, when no tip showed (on a loaded machine one may pass unseen;
    // with the whole test suite running, two in a row once did).
    std::string TipAt(const QPoint& point, const std::string& shot) {
        std::string text;
        for (int attempt = 0; attempt < 3 && text.empty(); ++attempt) text = TipAtOnce(point, shot);
        return text;
    }
    // The same for the item find picks in the tree, read again before each
    // attempt: a poll that changes the figures may give the columns other
    // widths between one attempt and the next. "" when no tip came, or the
    // item was not there to rest on.
    std::string TipOf(const std::function<int(const std::vector<Accessible>&)>& find, const std::string& shot) {
        std::string text;
        for (int attempt = 0; attempt < 3 && text.empty(); ++attempt) {
            std::vector<Accessible> tree =
                reader->ReadUntil([&](const std::vector<Accessible>& t) { return find(t) >= 0; }, 5000);
            int item = find(tree);
            if (item >= 0) text = TipAtOnce(tree[static_cast<size_t>(item)].box.center(), shot);
        }
        return text;
    }
    // The pointer rests on the point: the tooltip that comes up (its text
    // on the bus, the screen kept as shot), or "" when none comes within
    // 10 s.
    std::string TipAtOnce(const QPoint& point, const std::string& shot) {
        program.x->Focus(program.frame);
        program.x->Move(point.x() + 40, point.y() + 40);
        program.x->Move(point.x(), point.y());
        std::vector<Accessible> tree = reader->ReadUntil(
            [](const std::vector<Accessible>& t) {
                return Find(t, [](const Accessible& a) { return a.role == "tool tip" && !a.name.empty(); }) >= 0;
            },
            10000);
        int tip = Find(tree, [](const Accessible& a) { return a.role == "tool tip" && !a.name.empty(); });
        std::string text = tip < 0 ? std::string() : tree[static_cast<size_t>(tip)].name;
        // (Without a tip the screen is kept too: it shows where the pointer
        // rested and what lay under it.)
        Shot(tip >= 0 ? shot : shot + "-no-tip");
        // The pointer leaves the window, and the tip goes.
        program.x->Move(1270, 790);
        reader->ReadUntil(
            [](const std::vector<Accessible>& t) {
                return Find(t, [](const Accessible& a) { return a.role == "tool tip" && !a.name.empty(); }) < 0;
            },
            10000);
        return text;
    }

    // (The bus goes after the program.)
    std::unique_ptr<ScreenReader> reader;
    LoggedOnProgram program;
};

}  // namespace

// The list is left and shown again with the keys, a few times: every item of
// every menu has its name each time (they used to lose them once the list
// was left: most items of "File" and "Services" had none), and the menus are
// the same. Then each top-level menu opens with its Alt key.
TEST_F(ReadableUnderXvfb, MenuItemsKeepTheirNamesAndEachMenuOpensWithItsAltKey) {
    const std::vector<std::string> withList = {"File", "Connections", "Computer", "View", "Services", "Help"};
    const std::vector<std::string> without = {"File", "Connections", "Computer", "View", "Help"};
    struct Step {
        const char* what;
        bool list;
    } steps[] = {{"the list", true}, {"the tree's root", false}, {"the list again", true},
                 {"the root again", false}, {"the list a third time", true}};
    std::map<bool, int> counts;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        program.Choose(step.list);
        std::vector<Accessible> tree =
            reader->ReadUntil([&](const std::vector<Accessible>& t) { return Titles(t) == (step.list ? withList : without); });
        EXPECT_EQ(Titles(tree), step.list ? withList : without);
        int items = 0;
        EXPECT_EQ(NamelessItems(tree, &items), "");
        if (counts.count(step.list)) {
            EXPECT_EQ(items, counts[step.list]);
        }
        counts[step.list] = items;
    }
    EXPECT_GT(counts[true], counts[false] + 15) << "the list's commands are in the menus";

    // Alt and the underlined letter open that menu (the list shown).
    struct Key {
        const char* key;
        const char* menu;
    } keys[] = {{"alt+f", "File"}, {"alt+c", "Connections"}, {"alt+o", "Computer"},
                {"alt+v", "View"}, {"alt+s", "Services"},    {"alt+h", "Help"}};
    for (const Key& key : keys) {
        SCOPED_TRACE(key.key);
        program.x->Focus(program.frame);
        Xdo({"key", "--clearmodifiers", key.key});
        // The open menu: the one showing below its title in the bar.
        auto open = [&](const std::vector<Accessible>& t) {
            int bar = MenuBar(t);
            for (size_t i = 0; bar >= 0 && i < t.size(); ++i) {
                if (t[i].parent < 0 || t[static_cast<size_t>(t[i].parent)].parent != bar) continue;
                if (t[i].Showing() && t[i].role.find("menu") != std::string::npos &&
                    t[i].role.find("item") == std::string::npos)
                    return t[static_cast<size_t>(t[i].parent)].name;
            }
            return std::string();
        };
        std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) { return open(t) != ""; }, 10000);
        EXPECT_EQ(open(tree), key.menu);
        if (std::string(key.menu) == "Services") Shot("services-menu-by-alt-s");
        Xdo({"key", "Escape"});
        Xdo({"key", "Escape"});
        reader->ReadUntil([&](const std::vector<Accessible>& t) { return open(t) == ""; }, 10000);
    }
}

// The window at 800x600 and at 640x480, as the keys leave it: the
// connection pane takes a fifth of the width (it used to keep its 220
// pixels); at 800x600 every text of the list is whole and only figures
// are cut (the example's process ids and memory with its program's, their
// whole text the tooltip; the figures used to show their first digit and
// an ellipsis in every row), and the pane is dragged narrower
// still with the mouse, which gives the list its room; at 640x480 the
// services' names are whole (no description), a cut cell has its whole text
// as its description and in its tooltip, and the connection's long status
// line ends in an ellipsis with the whole line as its description and
// tooltip.
TEST_F(ReadableUnderXvfb, ANarrowWindowKeepsTheNamesAndEveryCutTextReadable) {
    struct Size {
        int width, height;
        bool textsWhole;  // (else: some text is cut)
        bool dragThePane;
    } sizes[] = {{800, 600, true, true}, {640, 480, false, false}};
    for (const Size& size : sizes) {
        std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        program.Choose(true);
        ASSERT_TRUE(Resize(size.width, size.height));
        EXPECT_TRUE(program.server.AnswersAFewMore());
        std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
            int list = List(t);
            return list >= 0 && Find(t, [](const Accessible& a) { return a.name == kRunner; }, list) >= 0;
        });
        int list = List(tree);
        ASSERT_GE(list, 0);
        int pane = Pane(tree);
        ASSERT_GE(pane, 0);
        QRect paneBox = tree[static_cast<size_t>(pane)].box, listBox = tree[static_cast<size_t>(list)].box;
        std::cout << name << ": the connection pane " << paneBox.width() << " pixels, the list " << listBox.width()
                  << std::endl;
        EXPECT_LE(paneBox.width(), size.width / 5) << "the pane keeps its room";
        Shot("list-" + name);
        // The names whole; every described cell tells its whole text.
        int cell = Find(tree, [](const Accessible& a) { return a.name == kRunner; }, list);
        ASSERT_GE(cell, 0);
        EXPECT_EQ(tree[static_cast<size_t>(cell)].description, "") << kRunner << " is cut";
        int cut = -1;
        std::string cutCells;
        for (size_t i = 0; i < tree.size(); ++i) {
            if (!Within(tree, static_cast<int>(i), list) || tree[i].description.empty()) continue;
            // (A figure the poll changes, CPU or memory, may change between
            // the reads of its name and its description.)
            if (Steadiness(tree[i].name) > 0) {
                EXPECT_EQ(tree[i].description, tree[i].name);
            }
            if (tree[i].role != "table cell") continue;
            cutCells += tree[i].name + "; ";
            // (The one whose text stays while the list polls: a text, else
            // a process id; not the CPU or memory.)
            if (tree[i].box.width() > 0 &&
                (cut < 0 || Steadiness(tree[i].name) > Steadiness(tree[static_cast<size_t>(cut)].name)))
                cut = static_cast<int>(i);
        }
        if (size.textsWhole) {
            // Only figures are cut: the example's process ids and memory
            // with its program's ("14567 (14585)", "1,480 (92) KB"), and
            // those as wide, give up their room to the texts beside the
            // server's long name. The cut process id's tooltip is its whole
            // text (it stays while the list polls).
            int figures = 0, ids = -1;
            for (size_t i = 0; i < tree.size(); ++i) {
                if (!Within(tree, static_cast<int>(i), list) || tree[i].role != "table cell") continue;
                const Accessible& a = tree[i];
                figures += WithProgramsFigures(a.name);
                if (a.description.empty()) continue;
                EXPECT_TRUE(isdigit(static_cast<unsigned char>(a.name[0]))) << a.name << " is cut";
                if (WithProgramsFigures(a.name) && a.name.find("KB") == std::string::npos && a.box.width() > 0)
                    ids = static_cast<int>(i);
            }
            EXPECT_GE(figures, 2) << "the example's figures are not in the list";
            if (ids >= 0) {
                // The cut process id, where it is when the pointer comes.
                std::string whole = tree[static_cast<size_t>(ids)].name;
                std::string tip = TipOf(
                    [&](const std::vector<Accessible>& t) {
                        return Find(t, [&](const Accessible& a) {
                            return a.role == "table cell" && a.name == whole && !a.description.empty() &&
                                   a.box.width() > 0;
                        }, List(t));
                    },
                    "figures-tip-" + name);
                EXPECT_EQ(tip, whole);
            }
        } else {
            EXPECT_GE(cut, 0) << "no cell is cut";
        }
        // A cut cell's tooltip has its whole text (a Status cell's tip names
        // each program with its state).
        if (cut >= 0 && Steadiness(tree[static_cast<size_t>(cut)].name) > 0) {
            const Accessible& shown = tree[static_cast<size_t>(cut)];
            std::string tip = TipAt(shown.box.center(), "cell-tip-" + name);
            EXPECT_NE(tip.find(shown.name), std::string::npos) << tip << " for " << shown.name;
        }

        // The connection pane dragged narrower by its edge: the list gains
        // the room.
        if (size.dragThePane) {
            int edge = paneBox.right() + 3, y = paneBox.center().y();
            Xdo({"mousemove", std::to_string(edge), std::to_string(y)});
            Xdo({"mousedown", "1"});
            for (int step = 1; step <= 5; ++step) Xdo({"mousemove", std::to_string(edge - step * 10), std::to_string(y)});
            Xdo({"mouseup", "1"});
            tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
                int p = Pane(t);
                return p >= 0 && t[static_cast<size_t>(p)].box.width() < paneBox.width() - 30;
            }, 10000);
            pane = Pane(tree);
            list = List(tree);
            ASSERT_TRUE(pane >= 0 && list >= 0);
            EXPECT_LT(tree[static_cast<size_t>(pane)].box.width(), paneBox.width() - 30) << "the pane did not narrow";
            EXPECT_GT(tree[static_cast<size_t>(list)].box.width(), listBox.width() + 30);
            Shot("pane-narrowed-" + name);
        }

        // The unreachable connection's status line.
        FocusTree(tree);
        program.Choose(true);
        program.x->Key("Down");
        auto isStatus = [](const Accessible& a) {
            return a.role == "label" && a.name.rfind("Server unreachable since ", 0) == 0;
        };
        tree = reader->ReadUntil([&](const std::vector<Accessible>& t) { return Find(t, isStatus) >= 0; });
        int line = Find(tree, isStatus);
        ASSERT_GE(line, 0) << "no status line";
        const Accessible& status = tree[static_cast<size_t>(line)];
        std::cout << name << " status line: " << status.name << " (" << status.box.width() << " pixels)" << std::endl;
        if (size.width == 640) {
            EXPECT_EQ(status.description, status.name) << "the status line is not cut";
        }
        if (!status.description.empty()) {
            EXPECT_EQ(status.description, status.name);
            EXPECT_EQ(TipAt(status.box.center(), "status-line-tip-" + name), status.name);
        }
        Shot("status-line-" + name);
    }
}

// The server stops (SIGSTOP): the list's rows turn grey whole, their
// pictures too (the pictures used to stay in colour); it goes on (SIGCONT):
// the rows are in colour again.
TEST_F(ReadableUnderXvfb, TheRowsGreyWholeWhileTheServerIsStoppedAndComeBackInColour) {
    std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) { return List(t) >= 0; });
    int list = List(tree);
    ASSERT_GE(list, 0);
    // The rows below the list's header (no row is selected: none is drawn
    // in the selection's colour).
    QRect rows = tree[static_cast<size_t>(list)].box.adjusted(2, 30, -2, -2);
    int before = ColouredPixels(Shot("rows-current"), rows);
    EXPECT_GT(before, 20) << "the rows' pictures are not in colour";

    pid_t serverPid = program.ServerPid();
    ASSERT_GT(serverPid, 0);
    size_t mark = program.LogSize();
    ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
    EXPECT_TRUE(kvtest::WaitFor([&] { return program.Said("are greyed: they are the server's last answer", mark); },
                                30000, 100))
        << guitest::ReadFile(program.uiLog).substr(mark);
    int greyed = -1;
    EXPECT_TRUE(kvtest::WaitFor([&] { return (greyed = ColouredPixels(Shot("rows-greyed"), rows)) < 5; }, 10000, 100))
        << greyed << " coloured pixels in the rows";

    mark = program.LogSize();
    ASSERT_EQ(kill(serverPid, SIGCONT), 0);
    EXPECT_TRUE(kvtest::WaitFor([&] { return program.Said("are current again", mark); }, 30000, 100))
        << guitest::ReadFile(program.uiLog).substr(mark);
    int after = -1;
    EXPECT_TRUE(kvtest::WaitFor([&] { return (after = ColouredPixels(Shot("rows-current-again"), rows)) > 20; }, 10000, 100))
        << after << " coloured pixels in the rows";
}

// The connection pane dragged to about 310 pixels in a wide window, the
// window narrowed to 800x600 (the pane gives up its room to the list, down
// to a fifth) and widened again: the pane is back at the width it was
// dragged to. It came back at a fifth of the window (219 pixels at 1100).
TEST_F(ReadableUnderXvfb, ADraggedPaneKeepsItsWidthWhenTheWindowNarrowsAndWidensAgain) {
    auto paneBox = [&](const std::vector<Accessible>& t) {
        int pane = Pane(t);
        return pane < 0 ? QRect() : t[static_cast<size_t>(pane)].box;
    };
    ASSERT_TRUE(Resize(1100, 740));
    std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        int list = List(t);
        return !paneBox(t).isEmpty() && list >= 0 && t[static_cast<size_t>(list)].box.width() > 700;
    });
    QRect before = paneBox(tree);
    ASSERT_FALSE(before.isEmpty()) << "no connection pane";
    // The pane's edge dragged with the mouse to 310 pixels.
    int edge = before.right() + 3, y = before.center().y(), to = before.left() + 310 + 3;
    Xdo({"mousemove", std::to_string(edge), std::to_string(y)});
    Xdo({"mousedown", "1"});
    for (int step = 1; step <= 5; ++step)
        Xdo({"mousemove", std::to_string(edge + (to - edge) * step / 5), std::to_string(y)});
    Xdo({"mouseup", "1"});
    tree = reader->ReadUntil(
        [&](const std::vector<Accessible>& t) { return std::abs(paneBox(t).width() - 310) <= 10; }, 10000);
    int dragged = paneBox(tree).width();
    std::cout << "the pane dragged from " << before.width() << " to " << dragged << " pixels" << std::endl;
    EXPECT_NEAR(dragged, 310, 10) << "the drag did not take";
    Shot("pane-dragged-1100");

    // Narrowed: the list keeps its room, the pane gives up its own.
    ASSERT_TRUE(Resize(800, 600));
    tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        int list = List(t);
        return list >= 0 && t[static_cast<size_t>(list)].box.right() < 800 && paneBox(t).width() <= 800 / 5;
    });
    std::cout << "at 800x600 the pane " << paneBox(tree).width() << " pixels" << std::endl;
    EXPECT_LE(paneBox(tree).width(), 800 / 5) << "the pane keeps its width in a narrow window";
    Shot("pane-narrowed-800x600");

    // Widened again: the pane at the width it was dragged to.
    ASSERT_TRUE(Resize(1100, 740));
    tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        int list = List(t);
        return list >= 0 && t[static_cast<size_t>(list)].box.width() > 700 && paneBox(t).width() == dragged;
    });
    std::cout << "widened again, the pane " << paneBox(tree).width() << " pixels" << std::endl;
    EXPECT_EQ(paneBox(tree).width(), dragged) << "the pane lost the width it was dragged to";
    Shot("pane-widened-1100");
}

namespace {

// The readable fixture with one more service running, whose name is 200
// characters long.
class ReadableBesideALongName : public ReadableUnderXvfb {
protected:
    static std::string LongName() {
        std::string name = "Runner of a service whose name goes on";
        while (name.size() < 200) name += " and on";
        return name.substr(0, 200);
    }
    std::vector<std::pair<std::string, std::string>> MoreServices() override {
        std::vector<std::pair<std::string, std::string>> more = ReadableUnderXvfb::MoreServices();
        std::string definition = Definition("svc-long");
        std::string shown = "<DisplayName>Runner svc-long</DisplayName>";
        size_t at = definition.find(shown);
        if (at != std::string::npos) definition.replace(at, shown.size(), "<DisplayName>" + LongName() + "</DisplayName>");
        more.push_back({"svc-long", definition});
        return more;
    }
};

}  // namespace

// A service's name of 200 characters beside the example at 800x600: every
// row's Status, Start Mode and Start Name are whole, and the long name is cut (its
// whole text its description and tooltip). Every other column used to be
// squeezed to an ellipsis for a name that was cut anyway.
TEST_F(ReadableBesideALongName, EveryRowsStateStaysWholeBesideA200CharacterName) {
    ASSERT_EQ(LongName().size(), 200u);
    ASSERT_TRUE(Resize(800, 600));
    auto longCell = [&](const std::vector<Accessible>& t) {
        int list = List(t);
        return list < 0 ? -1 : Find(t, [](const Accessible& a) { return a.name == LongName(); }, list);
    };
    std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        int list = List(t);
        return longCell(t) >= 0 && t[static_cast<size_t>(list)].box.right() < 800 && CellsOf(t, "Status").size() >= 4;
    });
    ASSERT_GE(longCell(tree), 0) << "no row of the long name";
    Shot("long-name-800x600");
    for (const char* title : {"Status", "Start Mode", "Start Name"}) {
        SCOPED_TRACE(title);
        std::vector<Accessible> cells = CellsOf(tree, title);
        // The server's, the runner's, the example's and the long name's rows.
        EXPECT_GE(cells.size(), 4u);
        for (const Accessible& cell : cells) {
            EXPECT_FALSE(cell.name.empty());
            EXPECT_EQ(cell.description, "") << cell.name << " is cut to " << cell.box.width() << " pixels";
        }
    }
    const Accessible& name = tree[static_cast<size_t>(longCell(tree))];
    int list = List(tree);
    std::cout << "the long name's column " << name.box.width() << " of the list's " << tree[static_cast<size_t>(list)].box.width()
              << " pixels" << std::endl;
    EXPECT_EQ(name.description, LongName()) << "the long name is not cut";
    EXPECT_GE(name.box.width(), tree[static_cast<size_t>(list)].box.width() / 3) << "the name keeps a share of the list";
    std::string tip = TipAt(name.box.center(), "long-name-tip-800x600");
    EXPECT_EQ(tip, LongName());
}

// A service installed with the runner's "-i" outside the program shows at
// the first Refresh, and one removed with "-u" leaves at the first Refresh:
// once through Services > Refresh (the menu opened and its item clicked
// with the mouse), once through the tool bar's Refresh. (The server used to
// read the service manager's list only every sixth second: the first
// Refresh kept a removed row and lacked a new one.) Rows come and go only
// with a Refresh (the poll asks for the listed services' states alone), so
// the row is waited for after one click, never clicked again.
TEST_F(ReadableUnderXvfb, AServiceInstalledOrRemovedOutsideShowsAtTheFirstRefresh) {
    const std::string folder = program.server.Folder();
    auto runner = [&](const std::vector<std::string>& args) {
        return RunProgram(folder + "/sprocklet", args, folder + "/run-outside").code;
    };
    auto row = [](const std::string& name) {
        return [name](const Accessible& a) { return a.name == name && a.Showing(); };
    };
    // The program as read while the list is shown.
    auto shownList = [&] {
        return reader->ReadUntil([&](const std::vector<Accessible>& t) { return List(t) >= 0; });
    };
    // One Refresh: by the menu (Services, then its item Refresh) or the tool
    // bar's button, each found on the bus and clicked.
    auto refresh = [&](bool menu) {
        std::vector<Accessible> tree = shownList();
        if (!menu) {
            int button = Find(tree, [](const Accessible& a) {
                return a.role == "push button" && a.name == "Refresh" && a.Showing();
            });
            if (button < 0) return false;
            program.x->Click(tree[static_cast<size_t>(button)].box.center().x(),
                             tree[static_cast<size_t>(button)].box.center().y());
            return true;
        }
        int bar = MenuBar(tree);
        int services = -1;
        for (size_t i = 0; bar >= 0 && i < tree.size() && services < 0; ++i)
            if (tree[i].parent == bar && tree[i].name == "Services") services = static_cast<int>(i);
        if (services < 0) return false;
        QPoint title = tree[static_cast<size_t>(services)].box.center();
        program.x->Click(title.x(), title.y());
        tree = reader->ReadUntil([](const std::vector<Accessible>& t) {
            return Find(t, [](const Accessible& a) {
                       return a.role.find("menu item") != std::string::npos && a.name == "Refresh" && a.Showing();
                   }) >= 0;
        }, 10000);
        int item = Find(tree, [](const Accessible& a) {
            return a.role.find("menu item") != std::string::npos && a.name == "Refresh" && a.Showing();
        });
        if (item < 0) return false;
        Shot(std::string("refresh-menu"));
        program.x->Click(tree[static_cast<size_t>(item)].box.center().x(), tree[static_cast<size_t>(item)].box.center().y());
        return true;
    };

    struct Step {
        const char* what;
        bool menu;
    } steps[] = {{"Services > Refresh", true}, {"the tool bar's Refresh", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::string name = step.menu ? "svc-m" : "svc-t";
        std::string shown = "Runner " + name;
        ::WriteFile(folder + "/" + name + ".xml", Definition(name));
        std::vector<Accessible> tree = shownList();
        ASSERT_LT(Find(tree, row(shown)), 0) << shown << " listed before it was installed";

        ASSERT_EQ(runner({"-i", folder + "/" + name + ".xml"}), 0) << guitest::ReadFile(folder + "/run-outside");
        size_t mark = program.LogSize();
        ASSERT_TRUE(refresh(step.menu)) << "no Refresh to click";
        tree = reader->ReadUntil([&](const std::vector<Accessible>& t) { return Find(t, row(shown)) >= 0; });
        Shot(std::string("refresh-installed-") + (step.menu ? "menu" : "toolbar"));
        EXPECT_GE(Find(tree, row(shown)), 0) << shown << " not listed after one Refresh\n"
                                             << guitest::ReadFile(program.uiLog).substr(mark);

        ASSERT_EQ(runner({"-u", folder + "/" + name + ".xml"}), 0) << guitest::ReadFile(folder + "/run-outside");
        mark = program.LogSize();
        ASSERT_TRUE(refresh(step.menu)) << "no Refresh to click";
        tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
            return List(t) >= 0 && Find(t, row(shown)) < 0 && Find(t, row(kRunner)) >= 0;
        });
        Shot(std::string("refresh-removed-") + (step.menu ? "menu" : "toolbar"));
        EXPECT_LT(Find(tree, row(shown)), 0) << shown << " still listed after one Refresh\n"
                                             << guitest::ReadFile(program.uiLog).substr(mark);
        EXPECT_GE(Find(tree, row(kRunner)), 0);
    }
}

// The list's keys act wherever the focus is in the main window while the
// list is shown, as its menu items say: with the connection tree focused
// (its "Services" item clicked), F5 pressed with xdotool lists a service
// installed outside and drops one removed outside. (They used to act only
// while the list itself had the focus: F5 from the tree did nothing.) Each
// row is waited for after one press, never pressed again: rows come and go
// only with a Refresh.
TEST_F(ReadableUnderXvfb, F5RefreshesTheListWithTheFocusInTheConnectionTree) {
    const std::string folder = program.server.Folder();
    auto runner = [&](const std::vector<std::string>& args) {
        return RunProgram(folder + "/sprocklet", args, folder + "/run-outside").code;
    };
    const std::string name = "svc-f", shown = "Runner svc-f";
    auto listed = [&](const std::vector<Accessible>& t) {
        return Find(t, [&](const Accessible& a) { return a.name == shown && a.Showing(); }, List(t)) >= 0;
    };
    // The "Services" item of the connection tree, clicked: the tree has the
    // focus, the list is shown beside it.
    std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        int pane = Pane(t);
        return List(t) >= 0 && pane >= 0 &&
               Find(t, [](const Accessible& a) { return a.name == "Services" && a.Showing(); }, pane) >= 0;
    });
    int pane = Pane(tree);
    ASSERT_GE(pane, 0);
    int item = Find(tree, [](const Accessible& a) { return a.name == "Services" && a.Showing(); }, pane);
    ASSERT_GE(item, 0) << "no Services item in the connection tree";
    QRect box = tree[static_cast<size_t>(item)].box;
    program.x->Focus(program.frame);
    program.x->Click(box.center().x(), box.center().y());
    tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        int at = Find(t, [](const Accessible& a) { return a.name == "Services" && a.Showing(); }, Pane(t));
        return List(t) >= 0 && at >= 0 && t[static_cast<size_t>(at)].states.find("focused") != std::string::npos;
    }, 10000);
    ASSERT_FALSE(listed(tree)) << shown << " listed before it was installed";

    ::WriteFile(folder + "/" + name + ".xml", Definition(name));
    ASSERT_EQ(runner({"-i", folder + "/" + name + ".xml"}), 0) << guitest::ReadFile(folder + "/run-outside");
    size_t mark = program.LogSize();
    Xdo({"key", "--clearmodifiers", "F5"});
    tree = reader->ReadUntil(listed);
    Shot("f5-tree-installed");
    EXPECT_TRUE(listed(tree)) << shown << " not listed after F5 with the tree focused\n"
                              << guitest::ReadFile(program.uiLog).substr(mark);

    ASSERT_EQ(runner({"-u", folder + "/" + name + ".xml"}), 0) << guitest::ReadFile(folder + "/run-outside");
    mark = program.LogSize();
    Xdo({"key", "--clearmodifiers", "F5"});
    tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        return List(t) >= 0 && !listed(t) &&
               Find(t, [](const Accessible& a) { return a.name == kRunner && a.Showing(); }, List(t)) >= 0;
    });
    Shot("f5-tree-removed");
    EXPECT_FALSE(listed(tree)) << shown << " still listed after F5 with the tree focused\n"
                               << guitest::ReadFile(program.uiLog).substr(mark);
    EXPECT_GE(Find(tree, [](const Accessible& a) { return a.name == kRunner && a.Showing(); }), 0);
}

// The server stops (SIGSTOP) with a row selected: the selected row greys
// with the others (it used to stay bright blue) and its selection stays
// visible, a grey band the other rows lack.
TEST_F(ReadableUnderXvfb, TheSelectedRowGreysWithTheOthersAndStaysVisible) {
    std::vector<Accessible> tree = reader->ReadUntil([&](const std::vector<Accessible>& t) {
        return Find(t, [](const Accessible& a) { return a.name == kRunner && a.Showing(); }) >= 0;
    });
    int list = List(tree);
    int cell = Find(tree, [](const Accessible& a) { return a.name == kRunner && a.Showing(); });
    ASSERT_GE(list, 0);
    ASSERT_GE(cell, 0);
    QRect listBox = tree[static_cast<size_t>(list)].box;
    QRect cellBox = tree[static_cast<size_t>(cell)].box;
    program.x->Focus(program.frame);
    program.x->Click(cellBox.center().x(), cellBox.center().y());
    // The selected row's band: the width of the list, the cell's height.
    QRect band(listBox.left() + 2, cellBox.top() + 1, listBox.width() - 4, cellBox.height() - 2);
    // The selection in colour while the server answers.
    int selected = -1;
    EXPECT_TRUE(kvtest::WaitFor([&] { return (selected = ColouredPixels(Shot("selected-current"), band)) > 200; },
                                10000, 100))
        << selected << " coloured pixels in the selected row";

    pid_t serverPid = program.ServerPid();
    ASSERT_GT(serverPid, 0);
    size_t mark = program.LogSize();
    ASSERT_EQ(kill(serverPid, SIGSTOP), 0);
    EXPECT_TRUE(kvtest::WaitFor([&] { return program.Said("are greyed: they are the server's last answer", mark); },
                                30000, 100))
        << guitest::ReadFile(program.uiLog).substr(mark);
    QRect rows = listBox.adjusted(2, 30, -2, -2);
    QImage greyed;
    int coloured = -1;
    EXPECT_TRUE(kvtest::WaitFor([&] { return (coloured = ColouredPixels(greyed = Shot("selected-greyed"), rows)) < 5; },
                                10000, 100))
        << coloured << " coloured pixels in the rows (the selected row among them)";
    // Visible: the band is darker than the list's empty part below the rows.
    auto lightness = [&](const QRect& area) {
        long sum = 0, n = 0;
        QRect inside = area.intersected(greyed.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x, ++n) sum += QColor(greyed.pixel(x, y)).lightness();
        return n ? sum / n : 0;
    };
    QRect empty(listBox.left() + 2, listBox.bottom() - 12, listBox.width() - 4, 8);
    long bandLight = lightness(band), emptyLight = lightness(empty);
    EXPECT_LT(bandLight + 15, emptyLight) << "the greyed selection is not seen: band " << bandLight << ", empty part "
                                          << emptyLight;

    mark = program.LogSize();
    ASSERT_EQ(kill(serverPid, SIGCONT), 0);
    EXPECT_TRUE(kvtest::WaitFor([&] { return program.Said("are current again", mark); }, 30000, 100))
        << guitest::ReadFile(program.uiLog).substr(mark);
    EXPECT_TRUE(kvtest::WaitFor([&] { return (selected = ColouredPixels(Shot("selected-current-again"), band)) > 200; },
                                10000, 100))
        << selected << " coloured pixels in the selected row";
}
