/*
 * Turns a page kind into a newly made page object for the editor's tree. One switch picks the
 * class: pages about a single program receive that program, and the service-wide pages are made
 * without it. A kind that has no case ends in a blank page showing just its title in a group box,
 * so the caller still gets a page to place in the tree.
 */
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

#include "gui/editor/ProgramsPage.h"

#include "gui/editor/ProcessPages.h"

#include "gui/editor/EnvironmentPages.h"

#include "gui/editor/ProgramListPages.h"

// program events page

// program redirection page

#include "gui/editor/PopupsPage.h"

#include "model/Programs.h"

namespace {

// Id and title are both looked up by kind, so the blank page needs no data from its caller.
Ref<CPropertyPageBase> Blank(EditorPage page) {
    const EditorPageInfo& info = GetEditorPageInfo(page);
    return new CBlankPage(info.idd, EditorPageText(page));
}

}  // namespace

// The window becomes the Qt parent of layout and group box and deletes them with itself, so no
// member keeps them.
void CBlankPage::CreateControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(ToQString(m_text), window);
    layout->addWidget(group);
}

Ref<CPropertyPageBase> NewEditorPage(EditorPage page, Ref<Sprocklet::Program> program) {
    (void)program;
    // There is no default label: a kind without a case leaves the switch and reaches the blank
    // page below.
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
        return new CPropPagePrograms();

    // From here on the program matters. The environment page, for one, dereferences it unchecked
    // when loading and saving, so it must not be empty.
    case EditorPage::Program:
        return new CPropPageProgram(program);

    case EditorPage::ProgramEnvironment:
        return new CPropPageProgramEnvironment(program);

    case EditorPage::ProgramSchedules:
        return new CPropPageProgramSchedules(program);

    case EditorPage::ProgramEvents:
        return new CPropPageProgramEvents(program);

    case EditorPage::ProgramRedirection:
        return new CPropPageProgramRedirection(program);

    case EditorPage::ProgramPopups:
        return new CPropPageProgramPopups(program);
    }
    return Blank(page);
}
