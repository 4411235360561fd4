// Drag and drop with the desktop: a data object leaves as file URLs and
// text, and a drop of file URLs arrives at a window's drop target through
// Qt's enter, move and drop events with the key state and allowed effects.
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include "gui/shell/DropTarget.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

using widgettest::Text;

namespace {

// Checks the conversion between data objects and Qt's mime data in both directions. Going out, a
// data object with a file list and a text becomes mime data and is turned back again. Coming in,
// hand-made drag events are sent to a label, whose DropTargetAdapter passes them on to a
// FileTarget; that keeps the callbacks in log and the received paths in dropped. A drop has to
// follow an enter that no leave has ended.
class FileTarget : public CIDropTarget {
public:
    // Registers the formats the target takes; a drag that offers none of them is not accepted.
    FileTarget() { AddServiceListFormats(this); }
    std::vector<std::string> dropped;
    std::vector<std::string> log;

protected:
    // The format number is logged first, so the test can tell which of the offered formats was
    // delivered.
    bool HandleDrop(const FORMATETC& format, STGMEDIUM& medium, DWORD*) override {
        log.push_back("drop " + std::to_string(format.cfFormat));
        TStrings<wchar_t> paths = DragQueryFiles(medium);
        for (uint32_t i = 0; i < paths.GetCount(); ++i) dropped.push_back(Text(paths[i]));
        return true;
    }
    // Leaves the effect untouched, so the copy or move the test expects is not decided in this
    // class.
    bool HandleDragOver(DWORD, DWORD*) override {
        log.push_back("over");
        return true;
    }
    void HandleDragLeave() override { log.push_back("leave"); }
};

}  // namespace

TEST(DragOut, DefinitionsLeaveAsFileUrlsAndText) {
    Ref<CIDataObject> data = new CIDataObject();
    FORMATETC files;
    files.cfFormat = CF_HDROP;
    TStrings<wchar_t> paths;
    // 13 + 280 + 4 = 297 characters, longer than the 260 of Windows' MAX_PATH, so a fixed path
    // buffer on the way would show.
    std::wstring longPath = L"/tmp/kv-drag/" + std::wstring(280, L'n') + L".xml";
    paths.Add(longPath.c_str());
    paths.Add(L"/tmp/kv-drag/cron.xml");
    STGMEDIUM medium = MakeFileListMedium(paths);
    data->SetData(&files, &medium, true);
    FORMATETC text;
    text.cfFormat = CF_TEXT;
    STGMEDIUM names = MakeTextMedium("cron");
    data->SetData(&text, &names, true);

    // The caller owns the returned mime data; it has to live until the conversion back below has
    // read it.
    std::unique_ptr<QMimeData> mime(MimeFromDataObject(data.Get()));
    ASSERT_EQ(mime->urls().size(), 2);
    EXPECT_TRUE(mime->urls()[0].isLocalFile());
    EXPECT_EQ(mime->urls()[0].toLocalFile().toStdWString(), longPath);
    EXPECT_EQ(mime->urls()[1].toString(), "file:///tmp/kv-drag/cron.xml");
    EXPECT_EQ(mime->text(), "cron");
    EXPECT_TRUE(mime->hasFormat("text/uri-list"));

    // And back: what arrives is what left.
    Ref<CIDataObject> back = DataObjectFromMime(mime.get());
    STGMEDIUM arrived;
    ASSERT_EQ(back->GetData(&files, &arrived), ole::kOk);
    TStrings<wchar_t> arrivedPaths = DragQueryFiles(arrived);
    ASSERT_EQ(arrivedPaths.GetCount(), 2u);
    EXPECT_EQ(arrivedPaths[0].GetLength(), longPath.size());
}

TEST(DropIn, FileUrlsArriveThroughEnterMoveAndDrop) {
    QLabel window("Drop service definitions here");
    window.resize(300, 80);
    window.show();
    Ref<FileTarget> target = new FileTarget();
    // The label does not accept drops by default; the adapter switches that on. It gets a second
    // reference to the same object, so the test can read the results through target.
    new DropTargetAdapter(&window, Ref<CIDropTarget>(target.Get()));
    EXPECT_TRUE(window.acceptDrops());

    QMimeData mime;
    // 17 + 270 + 8 = 295 characters, again past 260.
    QString longPath = "/srv/definitions/" + QString(270, 'd') + "/web.xml";
    mime.setUrls({QUrl::fromLocalFile(longPath), QUrl::fromLocalFile("/srv/definitions/all.zip")});
    QPoint at(20, 20);
    struct Row {
        Qt::KeyboardModifiers modifiers;
        Qt::DropActions allowed;
        Qt::DropAction expected;
    } rows[] = {
        {Qt::ControlModifier, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
        {Qt::ShiftModifier, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction},
        {Qt::NoModifier, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
    };
    // Ctrl asks for a copy and Shift for a move; with no key held, copy is chosen although both
    // are allowed. Each round ends with a leave, so the next enter begins a new drag.
    for (const Row& row : rows) {
        QDragEnterEvent enter(at, row.allowed, &mime, Qt::LeftButton, row.modifiers);
        QApplication::sendEvent(&window, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), row.expected);
        QDragMoveEvent move(at, row.allowed, &mime, Qt::LeftButton, row.modifiers);
        QApplication::sendEvent(&window, &move);
        EXPECT_EQ(move.dropAction(), row.expected);
        QDragLeaveEvent leave;
        QApplication::sendEvent(&window, &leave);
    }
    // The loop ended with a leave, so the drop needs a new enter first.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // No button is given because a drop happens when the mouse button is released.
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    // The drags in the loop dropped nothing, so both paths come from this one drop.
    ASSERT_EQ(target->dropped.size(), 2u);
    EXPECT_EQ(QString::fromStdString(target->dropped[0]), longPath) << "not cut at 260 characters";
    EXPECT_EQ(target->dropped[1], "/srv/definitions/all.zip");
    // 15 is CF_HDROP, the file list format.
    EXPECT_EQ(target->log.back(), "drop 15");
    widgettest::Shot(&window, "drop-target");

    // Something that is not a file nor text is refused at the door.
    QMimeData image;
    image.setData("image/png", QByteArray("png"));
    QDragEnterEvent refused(at, Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &refused);
    EXPECT_FALSE(refused.isAccepted());
}
