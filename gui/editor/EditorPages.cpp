#include "gui/editor/EditorPages.h"

#include <QGroupBox>
#include <QVBoxLayout>

// The pages, one include each (kept on lines of their own).

#include "gui/editor/PropPageService.h"

#include "gui/editor/AuthenticationPage.h"

#include "gui/editor/DependencyPages.h"

#include "gui/editor/RecoveryPage.h"

// dependencies page (in DependencyPages.h)

#include "gui/editor/NotificationsPage.h"

// managed programs page

// program page

// program environment page

// program schedules page

// program events page

// program redirection page

// program popups page

#include "model/Programs.h"

namespace {

Ref<CPropertyPageBase> Blank(EditorPage page) {
    const EditorPageInfo& info = GetEditorPageInfo(page);
    return new CBlankPage(info.idd, EditorPageText(page));
}

}  // namespace

void CBlankPage::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(ToQString(m_text), window);
    layout->addWidget(group);
}

Ref<CPropertyPageBase> NewEditorPage(EditorPage page, Ref<Sprocklet::Program> program) {
    (void)program;
    switch (page) {
    case EditorPage::Service:
        return new CPropPageService();

    case EditorPage::Authentication:
        return new CPropPageServiceAuthentication();

    case EditorPage::HardwareProfiles:
        return new CPropPageServiceHwProfiles();

    case EditorPage::Recovery:
        return new CPropPageServiceRecovery();

    case EditorPage::Dependencies:
        return new CPropPageServiceDependencies();

    case EditorPage::NotificationAccounts:
        return new CPropPageSettingsNotifications();

    case EditorPage::Programs:
        return Blank(page);

    case EditorPage::Program:
        return Blank(page);

    case EditorPage::ProgramEnvironment:
        return Blank(page);

    case EditorPage::ProgramSchedules:
        return Blank(page);

    case EditorPage::ProgramEvents:
        return Blank(page);

    case EditorPage::ProgramRedirection:
        return Blank(page);

    case EditorPage::ProgramPopups:
        return Blank(page);
    }
    return Blank(page);
}
