// The contract between the main frame and a view panel (the window shown in
// the frame's right pane for a tree item below a connection), and the
// modules of a connection: one "Services" module whose panel is the service
// list.
//
// User-interface thread only.
#pragma once

#include <QString>
#include <functional>

#include "gui/shell/core/AutoPtr.h"
#include "gui/shell/core/KestrevaneProxy.h"

class QTreeWidgetItem;
class QWidget;

class AbstractViewPanel {
public:
    virtual ~AbstractViewPanel();
    // Creates the panel's window below parent for the connection.
    virtual bool Create(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host) = 0;
    // Destroys the window (the panel's item is going).
    virtual void Destroy() = 0;
    // A command the frame does not handle; true when the panel handled it.
    virtual bool ProcessCommand(unsigned /*id*/) { return false; }
    // The panel is shown: the window for the right pane.
    virtual QWidget* Activate() = 0;
    virtual void Deactivate() {}
    // A right click on the panel's tree item; true when handled.
    virtual bool OnTreeContextMenu(QTreeWidgetItem*) { return false; }
    // The connection logged on again (after its server was lost or ended
    // the session).
    virtual void OnConnectionUp() {}
};

using ViewPanelPtr = AutoPtr<AbstractViewPanel, 1>;

class Module : public Object {
    KV_DECLARE_CLASS(Module, Object)
public:
    TString<wchar_t> Name;
    TString<wchar_t> Icon;
    Ref<ViewPanelPtr> Panel;
};

// The modules of one connection: "Services" with the service list's panel.
Ref<ObjArray<Ref<Module>>> CreateViewModules();

// Makes the service list's panel (tests install their own; an empty
// function: the service list, ServiceListPanel).
using ServicePanelFactory = std::function<AbstractViewPanel*()>;
void SetServicePanelFactory(ServicePanelFactory factory);
