/*
 * Builds a connection's module list, asking a replaceable process-wide factory for the panel.
 */
#include "gui/shell/ViewPanel.h"

#include <QWidget>

#include "gui/shell/ServiceListView.h"

AbstractViewPanel::~AbstractViewPanel() = default;


namespace {

ServicePanelFactory& Factory() {
    static ServicePanelFactory factory;
    return factory;
}

}  // namespace

void SetServicePanelFactory(ServicePanelFactory factory) { Factory() = std::move(factory); }

Ref<ObjArray<Ref<Module>>> CreateViewModules() {
    Ref<ObjArray<Ref<Module>>> modules = new ObjArray<Ref<Module>>();
    Ref<Module> services = new Module();
    services->Name = L"Services";
    services->Icon = L"IDI_SERVICES";
    // The factory is asked on every call, so a replacement affects later lists only. No factory,
    // or one that returns null, leads to ServiceListPanel.
    AbstractViewPanel* panel = Factory() ? Factory()() : nullptr;
    services->Panel = new ViewPanelPtr(panel ? panel : new ServiceListPanel());
    modules->Add(services);
    return modules;
}
