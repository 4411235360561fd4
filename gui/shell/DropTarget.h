// Drag and drop with the desktop on Qt: a data object leaves as MIME data
// (CF_HDROP as file URLs, CF_TEXT as text/plain) through a QDrag, and a
// window's drop target (CIDropTarget) hears Qt's drag events (enter, move,
// leave, drop) through an event filter, with the keyboard state and the
// source's allowed actions as the OLE key state and effects.
//
// User-interface thread only.
#pragma once

#include <QObject>

#include "gui/shell/core/DragDrop.h"

class QMimeData;
class QWidget;
class QDropEvent;

// The data object of dragged MIME data: local file URLs as a file list
// (CF_HDROP); text as CF_TEXT only when there are no files (a file manager
// adds the names as text, which would otherwise be taken first).
Ref<CIDataObject> DataObjectFromMime(const QMimeData* mime);
// The MIME data of a data object (the caller owns it).
QMimeData* MimeFromDataObject(CIDataObject* data);

// The OLE key state and effects of Qt's modifiers, buttons and actions.
DWORD KeyStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
DWORD EffectsOf(Qt::DropActions actions);
Qt::DropAction ActionOf(DWORD effect);

// Connects a widget's drag events to a drop target for the adapter's life
// (the widget accepts drops while it is installed).
class DropTargetAdapter : public QObject {
public:
    DropTargetAdapter(QWidget* widget, Ref<CIDropTarget> target);
    ~DropTargetAdapter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    Ref<CIDropTarget> m_target;
    Ref<CIDataObject> m_current;  // the data of the drag over the widget
};

// Runs a drag of the data from the source widget (DoDragDrop); the effect
// the target chose, DROPEFFECT_NONE when it was cancelled. The drop source
// records whether the data was dropped.
DWORD DoDragDrop(QWidget* source, Ref<CIDataObject> data, Ref<CIDropSource> dropSource, DWORD okEffects);
