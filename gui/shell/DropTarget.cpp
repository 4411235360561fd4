/*
 * Translates drags between Qt and OLE-style data objects and drop targets, in both directions. For
 * an incoming drag the event filter builds the data object on enter, keeps it while the drag is
 * over the widget and lets go of it on leave or drop; enter, move and drop pass the allowed
 * effects to the target and answer Qt with the resulting effect. For an outgoing drag DoDragDrop
 * converts the data object to MIME data and blocks until the drag ends.
 */
#include "gui/shell/DropTarget.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "gui/shell/WindowEx.h"

Ref<CIDataObject> DataObjectFromMime(const QMimeData* mime) {
    Ref<CIDataObject> data = new CIDataObject();
    if (!mime) return data;
    bool files = false;
    if (mime->hasUrls()) {
        TStrings<wchar_t> paths;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) paths.Add(FromQString(url.toLocalFile()));
        // A drag of web links alone adds no path, so files stays false and its text can still be
        // taken below.
        if (paths.GetCount() > 0) {
            FORMATETC format;
            format.cfFormat = CF_HDROP;
            STGMEDIUM medium = MakeFileListMedium(paths);
            data->SetData(&format, &medium, true);
            files = true;
        }
    }
    // A drag of files from a file manager carries their names as text as
    // well, which a desktop of the original kind does not offer: the files
    // count, not the text.
    if (!files && mime->hasText()) {
        FORMATETC format;
        format.cfFormat = CF_TEXT;
        STGMEDIUM medium = MakeTextMedium(FromQString(mime->text()).ToUtf8());
        data->SetData(&format, &medium, true);
    }
    return data;
}

QMimeData* MimeFromDataObject(CIDataObject* data) {
    auto* mime = new QMimeData();
    if (!data) return mime;
    FORMATETC files;
    files.cfFormat = CF_HDROP;
    STGMEDIUM medium;
    if (data->GetData(&files, &medium) == ole::kOk) {
        QList<QUrl> urls;
        TStrings<wchar_t> paths = DragQueryFiles(medium);
        for (uint32_t i = 0; i < paths.GetCount(); ++i) urls.push_back(QUrl::fromLocalFile(ToQString(paths[i])));
        mime->setUrls(urls);
    }
    FORMATETC text;
    text.cfFormat = CF_TEXT;
    if (data->GetData(&text, &medium) == ole::kOk) mime->setText(QString::fromUtf8(MediumText(medium).GetString()));
    return mime;
}

DWORD KeyStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    DWORD state = 0;
    if (modifiers & Qt::ControlModifier) state |= MK_CONTROL;
    if (modifiers & Qt::ShiftModifier) state |= MK_SHIFT;
    if (buttons & Qt::LeftButton) state |= MK_LBUTTON;
    if (buttons & Qt::RightButton) state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) state |= MK_MBUTTON;
    return state;
}

DWORD EffectsOf(Qt::DropActions actions) {
    DWORD effects = DROPEFFECT_NONE;
    if (actions & Qt::CopyAction) effects |= DROPEFFECT_COPY;
    if (actions & Qt::MoveAction) effects |= DROPEFFECT_MOVE;
    if (actions & Qt::LinkAction) effects |= DROPEFFECT_LINK;
    return effects;
}

Qt::DropAction ActionOf(DWORD effect) {
    // One action for possibly several effects, in the order copy, move, link: DROPEFFECT_COPY |
    // DROPEFFECT_MOVE gives Qt::CopyAction.
    if (effect & DROPEFFECT_COPY) return Qt::CopyAction;
    if (effect & DROPEFFECT_MOVE) return Qt::MoveAction;
    if (effect & DROPEFFECT_LINK) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// The widget is the adapter's parent, so it deletes the adapter with itself.
DropTargetAdapter::DropTargetAdapter(QWidget* widget, Ref<CIDropTarget> target)
    : QObject(widget), m_widget(widget), m_target(target) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

DropTargetAdapter::~DropTargetAdapter() = default;

bool DropTargetAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_widget) return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Qt's enter and move events derive from QDropEvent, so one cast serves all three.
        auto* drop = static_cast<QDropEvent*>(event);
        DWORD keyState = KeyStateOf(drop->modifiers(), drop->buttons());
        DWORD effect = EffectsOf(drop->possibleActions());
        if (event->type() == QEvent::DragEnter) {
            m_current = DataObjectFromMime(drop->mimeData());
            m_target->DragEnter(m_current.Get(), keyState, &effect);
        } else if (event->type() == QEvent::DragMove) {
            m_target->DragOver(keyState, &effect);
        } else {
            // A drop with no enter before it still gets its data, from the event itself.
            Ref<CIDataObject> data = m_current ? m_current : DataObjectFromMime(drop->mimeData());
            // The target chooses on a copy, and that choice is what Qt is told: Drop gets the
            // allowed effects through its own pointer, and what it leaves there is overwritten.
            DWORD chosen = effect;
            m_target->ChooseDropEffect(keyState, &chosen);
            m_target->Drop(data.Get(), keyState, &effect);
            effect = chosen;
            m_current = Ref<CIDataObject>();
        }
        if (effect != DROPEFFECT_NONE) {
            drop->setDropAction(ActionOf(effect));
            drop->accept();
        } else {
            drop->ignore();
        }
        // Handled here, so the widget's own drag handlers do not see the event.
        return true;
    }
    case QEvent::DragLeave:
        m_target->DragLeave();
        m_current = Ref<CIDataObject>();
        return true;
    default:
        return false;
    }
}

DWORD DoDragDrop(QWidget* source, Ref<CIDataObject> data, Ref<CIDropSource> dropSource, DWORD okEffects) {
    // Qt deletes the drag object itself once the drag is over.
    auto* drag = new QDrag(source);
    drag->setMimeData(MimeFromDataObject(data.Get()));
    Qt::DropActions actions;
    if (okEffects & DROPEFFECT_COPY) actions |= Qt::CopyAction;
    if (okEffects & DROPEFFECT_MOVE) actions |= Qt::MoveAction;
    if (okEffects & DROPEFFECT_LINK) actions |= Qt::LinkAction;
    Qt::DropAction done = drag->exec(actions, ActionOf(okEffects));
    // No escape and no button held is how OLE tells a source that the data was dropped; a
    // cancelled drag makes no call.
    if (dropSource && done != Qt::IgnoreAction) dropSource->QueryContinueDrag(false, 0);
    return EffectsOf(done);
}
