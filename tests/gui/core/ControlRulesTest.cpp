// The rules of the controls without widgets: header clicks and sort orders,
// the row comparison and the sort that tolerates it, anchoring as resize
// deltas, and the drag-and-drop objects.
#include <random>

#include "gui/shell/core/Anchor.h"
#include "gui/shell/core/AutoPtr.h"
#include "gui/shell/core/DragDrop.h"
#include "gui/shell/core/ListSort.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::Text;

namespace {

// Renders a sort order as one string, so that a whole order can be compared in one check: column 0
// ascending and then 1 descending gives "0+ 1- ", with a space after the last entry too. A
// direction that is not above 0 prints as "-".
std::string Order(const std::vector<ListViewSortInfo>& order) {
    std::string out;
    for (const ListViewSortInfo& e : order) out += std::to_string(e.column) + (e.direction > 0 ? "+" : "-") + " ";
    return out;
}

// The map is walked in ascending column order, so the text does not depend on which arrow was set
// first.
std::string Arrows(const std::map<int, int>& arrows) {
    std::string out;
    for (auto& a : arrows) out += std::to_string(a.first) + (a.second > 0 ? "^" : "v") + " ";
    return out;
}

}  // namespace

// A column cycles through ascending, descending and out of the order. With Ctrl the other columns
// keep their place and direction, so a second Ctrl click on column 1 turns "0+ 1+ " into "0+ 1- ".
// Without Ctrl the others are dropped, yet the clicked column still goes on from its own
// direction: 3 is ascending in "1- 3+ " and becomes "3- ".
TEST(SortClicks, CycleAsTheHeaderRuleSays) {
    struct Click {
        int column;
        bool ctrl;
        const char* order;   // after the click
        const char* arrows;  // after the click
        int selected;
    };
    // One sequence of clicks, each row continuing from the row before.
    Click clicks[] = {
        {2, false, "2+ ", "2^ ", 2},
        {2, false, "2- ", "2v ", 2},
        {2, false, "", "", -1},  // no arrow, no selected column
        {2, false, "2+ ", "2^ ", 2},
        {0, false, "0+ ", "0^ ", 0},
        // With Ctrl the order grows, and the one arrow stays on its first
        // column.
        {1, true, "0+ 1+ ", "0^ ", 0},
        {1, true, "0+ 1- ", "0^ ", 0},
        {3, true, "0+ 1- 3+ ", "0^ ", 0},
        {0, true, "0- 1- 3+ ", "0v ", 0},
        {0, true, "1- 3+ ", "1v ", 1},  // the first column left the order: the arrow moves on
        {3, false, "3- ", "3v ", 3},        // without Ctrl: alone, cycled from where it was
    };
    std::vector<ListViewSortInfo> order;
    for (const Click& c : clicks) {
        // A wrong result also spoils the rows after it, so the trace names the click; the first
        // failing one is the one to look at.
        SCOPED_TRACE(std::to_string(c.column) + (c.ctrl ? " ctrl" : ""));
        ColumnClickResult result = ApplyColumnClick(order, c.column, c.ctrl);
        EXPECT_EQ(Order(result.order), c.order);
        EXPECT_EQ(Arrows(result.arrows), c.arrows);
        EXPECT_EQ(result.selectedColumn, c.selected);
        // Without this hand-over each click would start from an empty order, and the second click
        // on column 2 would give "2+ " again instead of "2- ".
        order = result.order;
    }
}

// CompareRows adds up the sign of each column times its direction, so a later column can cancel an
// earlier one instead of only breaking ties. Equality is then not transitive: of the rows (a, c),
// (b, a) and (a, b), sorted ascending by both columns, the first equals the second and the second
// equals the third, but the first comes after the third. This is why the rows need a sort that
// tolerates such answers.
TEST(SortClicks, RowsCompareBySummingTheColumns) {
    // Two rows whose texts are b, a in column 0 and a, b in column 1.
    std::vector<std::vector<std::wstring>> cells = {{L"b", L"a"}, {L"a", L"b"}, {L"ab", L"a"}};
    // The comparison gets its texts only through this callback, by row and column, so plain
    // strings can stand in for a list control.
    auto text = [&](int row, int column) { return TString<wchar_t>(cells[row][column].c_str()); };
    std::vector<ListViewSortInfo> first = {{0, 1}};
    std::vector<ListViewSortInfo> both = {{0, 1}, {1, 1}};
    std::vector<ListViewSortInfo> mixed = {{0, 1}, {1, -1}};
    EXPECT_EQ(CompareRows(first, 0, 1, text), 1);
    EXPECT_EQ(CompareRows(both, 0, 1, text), 0) << "+1 - 1: equal";
    // Column 0 gives +1, and column 1 gives -1 times its direction -1, which is +1 as well. The
    // sum of 2 shows that callers may rely on the sign only, not on a result within -1 to 1.
    EXPECT_EQ(CompareRows(mixed, 0, 1, text), 2);
    EXPECT_EQ(CompareRows(first, 1, 2, text), -1) << "a prefix comes first";
    // With no sort column the sum is empty, so all rows count as equal and a stable sort leaves
    // them where they are.
    EXPECT_EQ(CompareRows({}, 0, 1, text), 0);
    EXPECT_EQ(CompareTexts(L"B", L"a"), -1) << "code unit order, case counts";
}

TEST(SortClicks, TheMergeSortIsStableAndSafeWithAnyComparison) {
    std::vector<int> items = {5, 3, 5, 1, 3};
    // Compare by value only: equal values keep their order.
    std::vector<int> idx = {0, 1, 2, 3, 4};
    // What gets sorted are indexes into items, so the result shows which of two equal values came
    // first.
    StableMergeSort(idx, [&](int a, int b) { return items[a] < items[b] ? -1 : items[a] > items[b] ? 1 : 0; });
    // The value 1 sits at index 3, the 3s at 1 and 4, the 5s at 0 and 2. An unstable sort could
    // return 4 before 1 or 2 before 0.
    EXPECT_EQ(idx, (std::vector<int>{3, 1, 4, 0, 2}));
    // A comparison that answers at random (no ordering at all) still yields
    // a permutation of the items, for every length.
    std::mt19937 random(7);
    // The lengths include 0, 1, odd numbers and powers of two, where the splitting into runs has
    // its edge cases. The generator has a fixed seed, so a failure comes back on the next run.
    for (int n = 0; n < 200; ++n) {
        std::vector<int> all(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) all[static_cast<size_t>(i)] = i;
        std::vector<int> sorted = all;
        StableMergeSort(sorted, [&](int a, int b) {
            // Each element equals its own index, so an argument outside 0 to n - 1 means that the
            // merge read something that is not an item.
            EXPECT_TRUE(a >= 0 && a < n && b >= 0 && b < n);
            // The cast comes before the subtraction because the generator's numbers are unsigned:
            // a remainder of 0 has to become -1, not wrap round to a huge value.
            return static_cast<int>(random() % 3) - 1;
        });
        // The order itself means nothing after random answers. Sorting again leaves only the
        // question whether an item was lost or doubled.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, all);
    }
}

TEST(Anchoring, ControlsFollowTheResizeAsTheirFlagsSay) {
    Anchor::Rect client{0, 0, 300, 200};
    Anchor::Rect grown{0, 0, 340, 230};  // 40 wider, 30 higher
    // The four edges are decided one by one. Left and top move with the resize unless their flag
    // is set, right and bottom move only if theirs is set. With Bottom and Right, 200 to 280
    // becomes 240 to 320 and the width stays; with Left and Right only the right edge moves, so 10
    // to 290 becomes 10 to 330.
    struct Row {
        int flags;
        Anchor::Rect control;
        Anchor::Rect expected;
    } rows[] = {
        {Anchor::Bottom | Anchor::Right, {200, 170, 280, 190}, {240, 200, 320, 220}},  // 10: OK, Cancel
        {Anchor::Top | Anchor::Left | Anchor::Right, {10, 10, 290, 150}, {10, 10, 330, 150}},  // 13
        {Anchor::Bottom | Anchor::Left | Anchor::Right, {10, 160, 290, 165}, {10, 190, 330, 195}},  // 14
        {Anchor::Bottom | Anchor::Left, {10, 170, 90, 190}, {10, 200, 90, 220}},  // 6
        {0, {10, 10, 50, 50}, {50, 40, 50, 50}},  // left and top follow, right and bottom stay
        {Anchor::Top | Anchor::Bottom | Anchor::Left | Anchor::Right, {10, 10, 50, 50}, {10, 10, 90, 80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        // Only the difference between the two client rectangles counts, and the result is not
        // clamped. The row without flags therefore ends with no width (50 to 50) and can still be
        // taken back to its first position by the reverse call.
        Anchor::Rect moved = Anchor::Follow(row.control, client, grown, row.flags);
        EXPECT_TRUE(moved == row.expected) << moved.left << "," << moved.top << "," << moved.right << ","
                                           << moved.bottom;
        // Shrinking back restores the first position.
        EXPECT_TRUE(Anchor::Follow(moved, grown, client, row.flags) == row.control);
    }
}

TEST(DragDropObjects, QueryGetDataAnswersByFormatAndMedium) {
    Ref<CIDataObject> data = new CIDataObject();
    FORMATETC none{};
    none.cfFormat = CF_TEXT;
    // An empty object complains about the medium, not about the format, although no format could
    // match either.
    EXPECT_EQ(data->QueryGetData(&none), ole::kTymed) << "no format stored";
    FORMATETC files;
    files.cfFormat = CF_HDROP;
    files.tymed = TYMED_HGLOBAL;
    TStrings<wchar_t> paths;
    paths.Add(L"/tmp/a.xml");
    STGMEDIUM medium = MakeFileListMedium(paths);
    // With true the object takes over the medium; the next test passes false and keeps its own.
    ASSERT_EQ(data->SetData(&files, &medium, true), ole::kOk);
    // Each failing row differs from the stored format in one field only, so the expected code
    // shows which field was found not to match.
    struct Row {
        uint32_t format;
        DWORD tymed;
        DWORD aspect;
        HRESULT expected;
    } rows[] = {
        {CF_HDROP, TYMED_HGLOBAL, DVASPECT_CONTENT, ole::kOk},
        {CF_TEXT, TYMED_HGLOBAL, DVASPECT_CONTENT, ole::kClipFormat},
        {CF_HDROP, TYMED_ISTREAM, DVASPECT_CONTENT, ole::kTymed},
        {CF_HDROP, TYMED_HGLOBAL, 2, ole::kDvAspect},
    };
    for (const Row& row : rows) {
        FORMATETC query;
        query.cfFormat = row.format;
        query.tymed = row.tymed;
        query.dwAspect = row.aspect;
        EXPECT_EQ(data->QueryGetData(&query), row.expected) << row.format << " " << row.tymed;
    }
    EXPECT_EQ(data->QueryGetData(nullptr), ole::kInvalidArg);
    FORMATETC out;
    EXPECT_EQ(data->GetCanonicalFormatEtc(&files, &out), ole::kSameFormatEtc);
    EXPECT_EQ(data->GetDataHere(&files, &medium), ole::kNotImpl);
    EXPECT_EQ(data->DAdvise(), ole::kAdviseNotSupported);
}

TEST(DragDropObjects, GetDataGivesACopyEachTimeAndPathsStayWhole) {
    Ref<CIDataObject> data = new CIDataObject();
    FORMATETC files;
    files.cfFormat = CF_HDROP;
    // 5 + 300 + 12 = 317 characters, well beyond the classic path limit of 260.
    std::wstring longPath = L"/tmp/" + std::wstring(300, L'd') + L"/service.xml";
    TStrings<wchar_t> paths;
    paths.Add(longPath.c_str());
    paths.Add(L"/tmp/second.zip");
    STGMEDIUM medium = MakeFileListMedium(paths);
    data->SetData(&files, &medium, false);  // a duplicate is stored
    STGMEDIUM first, second;
    ASSERT_EQ(data->GetData(&files, &first), ole::kOk);
    ASSERT_EQ(data->GetData(&files, &second), ole::kOk);
    // The handles must differ from each other and from the medium that was stored, because each
    // receiver releases its own.
    EXPECT_NE(first.data.Get(), second.data.Get());
    EXPECT_NE(first.data.Get(), medium.data.Get());
    // The first copy is released before the second is read, so a shared block would show up here.
    ReleaseStgMedium(first);
    TStrings<wchar_t> back = DragQueryFiles(second);
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(back[0].GetLength(), longPath.size()) << "not cut at 260 characters";
    EXPECT_EQ(Text(back[1]), "/tmp/second.zip");
    FORMATETC text;
    text.cfFormat = CF_TEXT;
    // GetData answers kFormatEtc for a format that is not stored, where QueryGetData in the test
    // above gives kClipFormat.
    EXPECT_EQ(data->GetData(&text, &first), ole::kFormatEtc);

    Ref<CEnumFormatEtc> formats;
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &formats), ole::kNotImpl);
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), ole::kOk);
    FORMATETC got[2];
    ULONG fetched = 0;
    // Asking for more than is left still delivers what there is: kFalse means fewer than
    // requested, and fetched tells how many entries of the array are valid.
    EXPECT_EQ(formats->Next(2, got, &fetched), ole::kFalse) << "only one was left";
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].cfFormat, static_cast<uint32_t>(CF_HDROP));
    // The count may be null here because only one entry is asked for, so the return code says it
    // all.
    EXPECT_EQ(formats->Next(1, got, nullptr), ole::kFalse) << "at the end";
    formats->Reset();
    // With a single format stored, a skip of one from the start answers kFalse, and a copy made
    // afterwards still yields that format.
    EXPECT_EQ(formats->Skip(1), ole::kFalse);
    Ref<CEnumFormatEtc> copy;
    EXPECT_EQ(formats->Clone(nullptr), ole::kPointer);
    ASSERT_EQ(formats->Clone(&copy), ole::kOk);
    EXPECT_EQ(copy->Next(1, got, nullptr), ole::kOk);
}

namespace {

// The base class does the drag-and-drop protocol and calls the two hooks below. They note what a
// drop delivers and apply the service list's own effect rule, so the tests run that rule without a
// list widget.
class RecordingTarget : public CIDropTarget {
public:
    // The accepted formats must be registered before the first drag; data in none of them gets no
    // effect.
    RecordingTarget() { AddServiceListFormats(this); }
    bool refuseDuringDrag = false;
    std::vector<std::string> dropped;
    uint32_t droppedFormat = 0;

protected:
    bool HandleDrop(const FORMATETC& format, STGMEDIUM& medium, DWORD*) override {
        droppedFormat = format.cfFormat;
        TStrings<wchar_t> paths = DragQueryFiles(medium);
        for (uint32_t i = 0; i < paths.GetCount(); ++i) dropped.push_back(Text(paths[i]));
        return true;
    }
    // The rule gets the effect so far and can reduce it to none. The fixed true says that an
    // account is present, which leaves the refusal flag as the one thing the tests vary.
    bool HandleDragOver(DWORD, DWORD* effect) override {
        *effect = ServiceListDragOverEffect(refuseDuringDrag, true, *effect);
        return true;
    }
};

// The medium is handed over with the data, so callers have only the returned reference to look
// after.
Ref<CIDataObject> FilesData(const wchar_t* path) {
    Ref<CIDataObject> data = new CIDataObject();
    FORMATETC files;
    files.cfFormat = CF_HDROP;
    TStrings<wchar_t> paths;
    paths.Add(path);
    STGMEDIUM medium = MakeFileListMedium(paths);
    data->SetData(&files, &medium, true);
    return data;
}

}  // namespace

TEST(DragDropObjects, TheDropEffectFollowsTheKeysAndWhatTheSourceAllows) {
    Ref<RecordingTarget> target = new RecordingTarget();
    Ref<CIDataObject> data = FilesData(L"/tmp/x.xml");
    // Ctrl asks for a copy, Shift for a move and both together for a link. If the source does not
    // allow that effect the result is none, without falling back: Shift with only copy allowed
    // gives none, not copy. Without keys the first allowed one of copy, move and link is taken.
    struct Row {
        DWORD keys;
        DWORD allowed;
        DWORD expected;
    } rows[] = {
        {MK_LBUTTON | MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
        {MK_LBUTTON | MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {MK_LBUTTON, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
        {MK_LBUTTON, DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_MOVE},
        {MK_LBUTTON, DROPEFFECT_LINK, DROPEFFECT_LINK},
        {MK_LBUTTON | MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_LINK, DROPEFFECT_LINK},
        {MK_LBUTTON | MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY, DROPEFFECT_NONE},
        {MK_LBUTTON | MK_SHIFT, DROPEFFECT_COPY, DROPEFFECT_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.keys) + " " + std::to_string(row.allowed));
        DWORD effect = row.allowed;
        // DragEnter has to come first: DragOver is not given the data object, so the target must
        // already know whether the data is acceptable.
        ASSERT_EQ(target->DragEnter(data.Get(), row.keys, &effect), ole::kOk);
        EXPECT_EQ(effect, row.expected);
        // The effect goes in as what the source allows and comes out as the one chosen. Without
        // setting it again, DragOver would see only the choice DragEnter left behind.
        effect = row.allowed;
        target->DragOver(row.keys, &effect);
        EXPECT_EQ(effect, row.expected);
    }
    // While the list's own drag-out runs, nothing can be dropped on it.
    target->refuseDuringDrag = true;
    DWORD effect = DROPEFFECT_COPY;
    target->DragOver(MK_LBUTTON, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    target->refuseDuringDrag = false;

    // A drop hands the files to the target and ends with no effect left.
    effect = DROPEFFECT_COPY;
    target->Drop(data.Get(), 0, &effect);
    EXPECT_EQ(target->dropped, std::vector<std::string>{"/tmp/x.xml"});
    EXPECT_EQ(target->droppedFormat, static_cast<uint32_t>(CF_HDROP));
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    // Nothing of the drag may remain after the drop, or the next one could start with a stale
    // format.
    EXPECT_EQ(target->CurrentFormat(), nullptr);
    // Data in no accepted format: no effect, no drop.
    Ref<CIDataObject> other = new CIDataObject();
    effect = DROPEFFECT_COPY;
    target->DragEnter(other.Get(), MK_LBUTTON, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(target->DragEnter(nullptr, 0, &effect), ole::kInvalidArg);
}

TEST(DragDropObjects, TheDropSourceEndsOnReleaseOrEscape) {
    Ref<CIDropSource> source = new CIDropSource();
    EXPECT_EQ(source->QueryContinueDrag(false, MK_LBUTTON), ole::kOk);
    EXPECT_FALSE(source->IsDropped());
    // Escape wins even while the button is still down.
    EXPECT_EQ(source->QueryContinueDrag(true, MK_LBUTTON), ole::kCancel);
    // Only the left button counts for the release; Ctrl still being held does not keep the drag
    // going.
    EXPECT_EQ(source->QueryContinueDrag(false, MK_CONTROL), ole::kDrop);
    EXPECT_TRUE(source->IsDropped());
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), ole::kUseDefaultCursors);
}

// The built-in accounts are recognised whatever their case, and the two service accounts with or
// without the space in their name. Other names, the empty one included, come back unchanged.
TEST(ServiceListPieces, AccountsShowTheirDisplayNames) {
    struct Row {
        const wchar_t* account;
        const char* shown;
    } rows[] = {
        {L"LocalSystem", "root (Local System)"},
        {L"localsystem", "root (Local System)"},
        {L"NT AUTHORITY\\LOCAL SERVICE", "Local Service"},
        {L"nt authority\\localservice", "Local Service"},
        {L"NT AUTHORITY\\NETWORK SERVICE", "Network Service"},
        {L"NT Authority\\NetworkService", "Network Service"},
        {L".\\alice", ".\\alice"},
        {L"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(Text(GetAccountDisplayName(row.account)), row.shown);
    EXPECT_EQ(ServiceListDragOverEffect(false, false, DROPEFFECT_COPY), DROPEFFECT_NONE) << "no account";
    EXPECT_EQ(ServiceListDragOverEffect(false, true, DROPEFFECT_COPY), DROPEFFECT_COPY);
}

namespace {
// Reports its own destruction through the flag, which therefore has to outlive the object.
struct Panel {
    explicit Panel(bool* gone) : m_gone(gone) {}
    virtual ~Panel() { *m_gone = true; }
    bool* m_gone;
};
}  // namespace

TEST(SmallObjects, AutoPtrOwnsItsPointerUntilTheLastReference) {
    bool gone = false;
    Ref<AutoPtr<Panel, 1>> held = new AutoPtr<Panel, 1>(new Panel(&gone));
    EXPECT_STREQ(held->GetClassName(), "AutoPtr<T>");
    EXPECT_TRUE(held->IsKindOf("autoptr<t>"));
    Ref<Object> shared(held.Get());
    // The cast gets back from the general Object reference to the exact AutoPtr type. The extra
    // parentheses keep the comma between the template arguments from splitting the macro's
    // argument.
    EXPECT_TRUE((Ref<AutoPtr<Panel, 1>>::CastFrom(shared)));
    // One of two references goes; the panel must survive, since shared still holds the AutoPtr
    // that owns it.
    held = Ref<AutoPtr<Panel, 1>>();
    EXPECT_FALSE(gone);
    shared = Ref<Object>();
    EXPECT_TRUE(gone);
}
