// DragDropBase: what the application's own tree and list views answer to its
// drag-and-drop framework. No view of the application starts a drag of its
// own (CanBeginDrag answers false in every one), so the framework's part is
// the refusal; drags from the desktop go through the drop targets of
// gui/shell/core/DragDrop.h instead.
#pragma once

class QWidget;

class DragDropBase {
public:
    virtual ~DragDropBase() = default;
    // Whether a press-and-drag on an item starts a drag: never, here.
    virtual bool CanBeginDrag() { return false; }
    // Whether a drag from the source window may be dropped here.
    virtual bool CanDropFrom(QWidget* source) = 0;
};

// The framework's object of a window: the view itself when it is one.
DragDropBase* DragDropOf(QWidget* window);
