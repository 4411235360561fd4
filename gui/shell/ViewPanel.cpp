#include "gui/shell/ViewPanel.h"

#include <QWidget>

AbstractViewPanel::~AbstractViewPanel() = default;


namespace {

// The panel shown while no service list is linked in: an empty window.
class EmptyPanel : public AbstractViewPanel {
public:
    ~EmptyPanel() override { Destroy(); }
    bool Create(QWidget* parent, Ref<KestrevaneProxy>, const TString<wchar_t>&) override {
        m_window = new QWidget(parent);
        m_window->setObjectName("ServicesPanel");
        m_window->setAutoFillBackground(true);
        m_window->hide();
        return true;
    }
    void Destroy() override {
        delete m_window;
        m_window = nullptr;
    }
    QWidget* Activate() override { return m_window; }

private:
    QWidget* m_window = nullptr;
};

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
    AbstractViewPanel* panel = Factory() ? Factory()() : nullptr;
    services->Panel = new ViewPanelPtr(panel ? panel : new EmptyPanel());
    modules->Add(services);
    return modules;
}
