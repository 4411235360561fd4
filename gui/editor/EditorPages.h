// The pages of the definition editor by kind: the editor asks for each page
// of its tree here.
#pragma once

#include <QLabel>

#include "gui/editor/PropertyPage.h"
#include "gui/editor/core/EditorRules.h"

namespace Sprocklet {
class Program;
}

// A new page of the kind; the program pages edit the program given.
Ref<CPropertyPageBase> NewEditorPage(EditorPage page, Ref<Sprocklet::Program> program);

// A page that shows only its title: what the editor shows for a kind of page
// this program does not have.
class CBlankPage : public CPropertyPage {
    KV_DECLARE_CLASS(CBlankPage, CPropertyPage)
public:
    CBlankPage(int idd, const TString<wchar_t>& title) : CPropertyPage(idd), m_text(title) {}

protected:
    void CreateControls(QWidget* window) override;

private:
    TString<wchar_t> m_text;
};
